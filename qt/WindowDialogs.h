#pragma once
// The dialogs and message boxes the window opens. The window only talks to
// IWindowDialogs, so tests can answer them without a real modal loop.
#include "base/UiSinks.h"

#include <filesystem>
#include <optional>
#include <string>

class QWidget;
class QString;

namespace tkv {

struct TDirectoryRequest {
    std::string Title;
    std::string StatusText;
    std::string StartDir;
};

class IWindowDialogs {
public:
    virtual ~IWindowDialogs() = default;
    // The program's own error box.
    virtual void ShowError(const std::string& Text) = 0;
    // The box for a failure that no workflow caught.
    virtual void ShowFailure(const std::string& Text) = 0;
    // Filter in the "Description|*.a;*.b|..." form.
    virtual std::optional<std::filesystem::path> AskOpenFile(const std::string& StartDir,
                                                             const std::string& Filter) = 0;
    virtual std::optional<std::string> AskSaveFile(const std::string& Filter, const std::string& DefaultExt) = 0;
    // Empty optional: cancelled, or the choice has no file-system path.
    virtual std::optional<std::string> AskDirectory(const TDirectoryRequest& Request) = 0;
    // Opens a web page in the default browser.
    virtual void OpenUrl(const std::string& Address) = 0;
};

// The real dialogs, parented to Owner.
class TQtDialogs final : public IWindowDialogs {
public:
    explicit TQtDialogs(QWidget* Owner) : FOwner(Owner) {}
    void ShowError(const std::string& Text) override;
    void ShowFailure(const std::string& Text) override;
    std::optional<std::filesystem::path> AskOpenFile(const std::string& StartDir, const std::string& Filter) override;
    std::optional<std::string> AskSaveFile(const std::string& Filter, const std::string& DefaultExt) override;
    std::optional<std::string> AskDirectory(const TDirectoryRequest& Request) override;
    void OpenUrl(const std::string& Address) override;

private:
    QWidget* FOwner;
};

// "Desc|*.a;*.b|Desc2|*.c" -> "Desc (*.a *.b);;Desc2 (*.c)". "*.*" becomes "*",
// which is what it means on the systems the filters were written for.
std::string ToQtFilter(const std::string& Filter);
// "\r\n" -> "\n": the texts are written with Windows line breaks.
std::string ToDisplayText(const std::string& Text);

QString ToQString(const std::string& Utf8);
QString ToQString(const std::filesystem::path& Path);
std::filesystem::path ToPath(const QString& Text);

// What the fixing operations see of the window's dialogs.
class TSaveDialogAdapter final : public ISaveDialog, public IErrorBox {
public:
    explicit TSaveDialogAdapter(IWindowDialogs& Dialogs) : FDialogs(Dialogs) {}
    std::optional<std::string> AskSaveFileName(const std::string& Filter, const std::string& DefaultExt) override
    {
        return FDialogs.AskSaveFile(Filter, DefaultExt);
    }
    void ShowError(const std::string& Text) override { FDialogs.ShowError(Text); }

private:
    IWindowDialogs& FDialogs;
};

} // namespace tkv
