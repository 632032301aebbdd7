#pragma once
// The dialogs and message boxes a window opens for its pages. The page logic
// only talks to IWindowDialogs: each window implements it with its toolkit's
// dialogs (qt/WindowDialogs, the Win32 window its own), and tests answer it
// without a modal loop.
#include "base/UiSinks.h"

#include <filesystem>
#include <optional>
#include <string>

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
    // Asks before overwriting an existing file. Empty optional: cancelled.
    virtual std::optional<std::string> AskSaveFile(const TSaveRequest& Request) = 0;
    // Empty optional: cancelled, or the choice has no file-system path.
    virtual std::optional<std::string> AskDirectory(const TDirectoryRequest& Request) = 0;
    // Opens a web page in the default browser.
    virtual void OpenUrl(const std::string& Address) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool Confirm(const std::string& Text) = 0;
    // Opens a local document (the user guide) in the system's viewer for it.
    virtual void OpenDocument(const std::filesystem::path& File) = 0;
};

// What the fixing operations see of the window's dialogs.
class TSaveDialogAdapter final : public ISaveDialog, public IErrorBox {
public:
    explicit TSaveDialogAdapter(IWindowDialogs& Dialogs) : FDialogs(Dialogs) {}
    std::optional<std::string> AskSaveFile(const TSaveRequest& Request) override
    {
        return FDialogs.AskSaveFile(Request);
    }
    void ShowError(const std::string& Text) override { FDialogs.ShowError(Text); }

private:
    IWindowDialogs& FDialogs;
};

} // namespace tkv
