#pragma once
// The Qt dialogs and message boxes behind IWindowDialogs, and the text
// conversions between the page logic and Qt.
#include "logic/WindowDialogs.h"

#include <filesystem>
#include <optional>
#include <string>

class QCoreApplication;
class QWidget;
class QString;

namespace tkv {

// The real dialogs, parented to Owner.
class TQtDialogs final : public IWindowDialogs {
public:
    explicit TQtDialogs(QWidget* Owner) : FOwner(Owner) {}
    void ShowError(const std::string& Text) override;
    void ShowFailure(const std::string& Text) override;
    std::optional<std::filesystem::path> AskOpenFile(const std::string& StartDir, const std::string& Filter) override;
    std::optional<std::string> AskSaveFile(const TSaveRequest& Request) override;
    std::optional<std::string> AskDirectory(const TDirectoryRequest& Request) override;
    void OpenUrl(const std::string& Address) override;
    bool Confirm(const std::string& Text) override;
    void OpenDocument(const std::filesystem::path& File) override;

private:
    QWidget* FOwner;
};

// "Desc|*.a;*.b|Desc2|*.c" -> "Desc (*.a *.b);;Desc2 (*.c)". "*.*" becomes "*",
// which is what it means on the systems the filters were written for.
std::string ToQtFilter(const std::string& Filter);
// "\r\n" -> "\n": the texts are written with Windows line breaks.
std::string ToDisplayText(const std::string& Text);

// Makes Qt's own texts (the standard dialogs and buttons) Russian, as the
// rest of the window is. False when the system has no Russian Qt translations
// (Debian: qt6-translations-l10n).
bool InstallRussianQtTexts(QCoreApplication& App);

QString ToQString(const std::string& Utf8);
QString ToQString(const std::filesystem::path& Path);
std::filesystem::path ToPath(const QString& Text);

} // namespace tkv
