/*
 * Asks for a folder through the given dialogs, or through a Qt dialog made for the one call.
 */
#include "FWOpenDirectory.h"

#include "logic/Messages.h"
#include "WindowDialogs.h"

#include <QDir>

namespace tkv {

TFWOpenDirectory::TFWOpenDirectory(IWindowDialogs* Dialogs)
    : Title(wmsg::DirTitle), StatusText(wmsg::DirStatusText), StartDir(QDir::rootPath().toStdString()),
      FDialogs(Dialogs)
{
}

bool TFWOpenDirectory::Execute()
{
    // Cleared first, so that a cancelled dialog does not leave the folder of an earlier call
    // behind.
    Directory.clear();
    const TDirectoryRequest request{Title, StatusText, StartDir};
    std::optional<std::string> chosen;
    if (FDialogs) {
        chosen = FDialogs->AskDirectory(request);
    } else {
        TQtDialogs real(nullptr);
        chosen = real.AskDirectory(request);
    }
    if (!chosen || chosen->empty()) return false;
    Directory = *chosen;
    return true;
}

} // namespace tkv
