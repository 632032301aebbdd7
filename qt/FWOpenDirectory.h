#pragma once
// The folder chooser of the folder page: a thin component over the window's
// directory dialog.
#include <string>

namespace tkv {

class IWindowDialogs;

class TFWOpenDirectory {
public:
    // Dialogs: who shows the chooser; null uses the real Qt dialog.
    explicit TFWOpenDirectory(IWindowDialogs* Dialogs = nullptr);

    std::string Title;
    std::string StatusText;
    std::string StartDir;
    // The chosen folder after Execute returned true.
    std::string Directory;

    // True when a folder with a file-system path was chosen.
    bool Execute();

private:
    IWindowDialogs* FDialogs;
};

} // namespace tkv
