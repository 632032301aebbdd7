/*
 * Reads and judges one configuration file, then writes the fixed bytes either in place or to a
 * file picked in the save dialog. A file that needs no fix, or cannot be given one, ends the run
 * before anything is written. The caller learns the result from the return value and the optional
 * out pointers, and the fix's own log lines come after the write.
 */
#include "logic/FixFile.h"

#include "formats/Messages.h"
#include "fsys/FileSystem.h"
#include "fsys/Paths.h"

#include <optional>
#include <string>

namespace tkv {

TFixOutcome FixFile(const TFixUi& Ui, const std::filesystem::path& FileName, bool Backup, bool SaveToNew,
                    bool Interactive, TDeferredFlush* Flush, TFileState* State, const TReadRules& Rules,
                    std::filesystem::path* Written)
{
    // Both outputs get their failure values before the file is touched, so they hold even when a
    // later step throws.
    if (State) *State = TFileState::Unreadable;
    if (Written) Written->clear();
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
        if (Ui.saveDialog) {
            // Opens beside the file, with a name that keeps the two apart.
            const std::filesystem::path offered = NewFileNameFor(FileName);
            chosen = Ui.saveDialog->AskSaveFile({FileKindFilter(fix.Kind()), LowerExtension(FileName),
                                                 PathToUtf8(offered.parent_path()), PathToUtf8(offered.filename())});
        }
        // Having no dialog at all counts as a cancel, and so does an empty name.
        if (!chosen || chosen->empty()) {
            Ui.log.AddStatus(msg::kSaveCancelled);
            return TFixOutcome::Cancelled;
        }
        const std::filesystem::path target = PathFromUtf8(*chosen);
        fix.WriteTo(target, Flush);
        // Set after the write, so a write that throws leaves it empty.
        if (Written) *Written = target;
    } else {
        fix.WriteInPlace(Backup, Flush);
        if (Written) *Written = FileName;
    }
    fix.Tell(Ui.log);
    return TFixOutcome::Written;
}

std::filesystem::path NewFileNameFor(const std::filesystem::path& FileName)
{
    // Made absolute first, so that a bare file name still has a folder to offer.
    const std::filesystem::path full = FullPath(FileName);
    const std::filesystem::path folder = full.parent_path();
    const std::filesystem::path stem = full.stem(), ext = full.extension();
    std::filesystem::path name;
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path base = stem;
        // For "a.b.t0" the names tried are "a.b_fixed.t0", then "a.b_fixed_2.t0"; += joins without
        // a path separator.
        base += n == 1 ? std::string("_fixed") : "_fixed_" + std::to_string(n);
        base += ext;
        name = folder / base;
        // Anything under the name, a dangling link too, takes it.
        TFileFacts facts;
        if (FileSystem().FactsAt(name, false, facts)) break;
    }
    return name;
}

} // namespace tkv
