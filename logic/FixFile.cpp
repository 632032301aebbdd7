#include "logic/FixFile.h"

#include "formats/Messages.h"
#include "fsys/Paths.h"

#include <optional>
#include <string>

namespace tkv {

TFixOutcome FixFile(const TFixUi& Ui, const std::filesystem::path& FileName, bool Backup, bool SaveToNew,
                    bool Interactive, TDeferredFlush* Flush, TFileState* State, const TReadRules& Rules)
{
    if (State) *State = TFileState::Unreadable;
    TFileFix fix(Ui.log, FileName, Rules);
    if (State) *State = fix.State();
    IErrorBox* box = Interactive ? Ui.errors : nullptr;
    if (!fix.NeedsFix()) {
        if (box && fix.State() == TFileState::Unreadable)
            box->ShowError(FsErrorText(fix.ReadError()));
        else if (box && fix.Outcome() == TFixOutcome::Failed)
            box->ShowError(msg::FormatText(msg::kDamagedBox, DisplayFileName(FileName)));
        return fix.Outcome();
    }
    if (SaveToNew) {
        std::optional<std::string> chosen;
        if (Ui.saveDialog)
            chosen = Ui.saveDialog->AskSaveFile({FileKindFilter(fix.Kind()), LowerExtension(FileName), {}, {}});
        if (!chosen || chosen->empty()) {
            Ui.log.AddStatus(msg::kSaveCancelled);
            return TFixOutcome::Cancelled;
        }
        fix.WriteTo(PathFromUtf8(*chosen), Flush);
    } else {
        fix.WriteInPlace(Backup, Flush);
    }
    fix.Tell(Ui.log);
    return TFixOutcome::Written;
}

} // namespace tkv
