#pragma once
// The fix of one file as the window's file page and the command line run it:
// the steps of TFileFix, with the save dialog for a new file and, when
// Interactive, error boxes for a file that cannot be read or is damaged.
#include "base/UiSinks.h"
#include "formats/FileFix.h"

#include <filesystem>

namespace tkv {

// Failures to write the backup copy or the target (EFileWriteError) are not
// caught: callers report them (the window's log and error box, the batch's
// log, the console). Flush: a batch's deferred flush; null flushes each
// write at once. State: where given, what the file was found to be
// (Unreadable until read). Rules: how the file may be read. Written: where
// given, the file the fixed bytes went to (FileName, or the new file), empty
// when none was written.
TFixOutcome FixFile(const TFixUi& Ui, const std::filesystem::path& FileName, bool Backup, bool SaveToNew,
                    bool Interactive, TDeferredFlush* Flush = nullptr, TFileState* State = nullptr,
                    const TReadRules& Rules = TFileFix::FixReadRules(), std::filesystem::path* Written = nullptr);

// The name the save dialog offers for a fix into a new file: beside the file,
// "name_fixed.ext", or "name_fixed_2.ext" and on when that one exists (never
// a name the backup or the file itself goes by).
std::filesystem::path NewFileNameFor(const std::filesystem::path& FileName);

} // namespace tkv
