#pragma once
// The window's dialogs on Windows: the shell's file dialogs (IFileDialog) and
// message boxes, owned by the main window.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "logic/WindowDialogs.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tkv::winui {

class TWin32Dialogs final : public IWindowDialogs {
public:
    explicit TWin32Dialogs(HWND Owner = nullptr) : FOwner(Owner) {}
    void SetOwner(HWND Owner) { FOwner = Owner; }

    // Error boxes: error icon, one OK button; they return when closed.
    void ShowError(const std::string& Text) override;
    void ShowFailure(const std::string& Text) override;
    // Filter in the "Description|*.a;*.b|..." form; the first entry is chosen.
    std::optional<std::filesystem::path> AskOpenFile(const std::string& StartDir, const std::string& Filter) override;
    // Asks before a file is overwritten; DefaultExt with or without its dot.
    std::optional<std::string> AskSaveFile(const TSaveRequest& Request) override;
    // The shell's folder picker. Empty optional: cancelled, or the choice has
    // no file-system path.
    std::optional<std::string> AskDirectory(const TDirectoryRequest& Request) override;
    void OpenUrl(const std::string& Address) override;
    bool Confirm(const std::string& Text) override;
    void OpenDocument(const std::filesystem::path& File) override;

private:
    void ShowMessage(const char* Caption, const std::string& Text);

    HWND FOwner;
};

// "Desc|*.a;*.b|Desc2|*.c" as (description, patterns) pairs.
std::vector<std::pair<std::wstring, std::wstring>> SplitFilter(const std::string& Filter);

} // namespace tkv::winui
