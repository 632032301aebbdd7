#pragma once
// The window's dialogs on Windows: the shell's file dialogs (IFileDialog) and
// message boxes, owned by the main window.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tkv::winui {

struct TFolderRequest {
    std::string Title;
    std::string StatusText;
    std::string StartDir;
};

class TWin32Dialogs {
public:
    explicit TWin32Dialogs(HWND Owner = nullptr) : FOwner(Owner) {}
    void SetOwner(HWND Owner) { FOwner = Owner; }

    // Error icon, one OK button, the given caption; returns when closed.
    void ShowMessage(const std::string& Caption, const std::string& Text);
    // Filter in the "Description|*.a;*.b|..." form; the first entry is chosen.
    std::optional<std::filesystem::path> AskOpenFile(const std::string& StartDir, const std::string& Filter);
    // Asks before a file is overwritten; DefaultExt with or without its dot.
    std::optional<std::string> AskSaveFile(const std::string& Filter, const std::string& DefaultExt);
    // Empty optional: cancelled, or the choice has no file-system path.
    std::optional<std::string> AskFolder(const TFolderRequest& Request);
    void OpenUrl(const std::string& Address);

private:
    HWND FOwner;
};

// "Desc|*.a;*.b|Desc2|*.c" as (description, patterns) pairs.
std::vector<std::pair<std::wstring, std::wstring>> SplitFilter(const std::string& Filter);

} // namespace tkv::winui
