#pragma once
// One way to read a sub-command's arguments for every command: options come
// until "--", each as "--name", "--name VALUE" or "--name=VALUE"; the rest are
// operands. A usage error is printed once, with the command's help hint, and
// ends the reading.
#include "logic/FolderBatch.h"

#include <optional>
#include <string>

namespace tkv::cli {

class TArgs {
public:
    TArgs(const char* Command, int argc, char** argv) : FCommand(Command), FArgc(argc), FArgv(argv) {}

    // Moves to the next argument; false after the last one or after an error.
    bool Next();
    const std::string& Arg() const { return FArg; }
    // The current argument is an option rather than an operand ("-" alone is an operand).
    bool IsOption() const { return FIsOption; }
    bool IsHelp() const { return FIsOption && (FArg == "--help" || FArg == "-h"); }
    // True when the current option is Name, with its value in Value; a
    // missing value is a usage error (see Failed).
    bool Value(const char* Name, std::string& Value);

    // Prints Format (one %s, filled with Arg) and the help hint; returns the
    // usage exit code, which Failed then keeps.
    int UsageError(const char* Format, const std::string& Arg = {});
    int UnknownOption();
    int ExtraArgument();
    std::optional<int> Failed() const { return FFailed; }

private:
    const char* FCommand;
    int FArgc;
    char** FArgv;
    int FIndex = 0;
    bool FOptionsEnded = false;
    bool FIsOption = false;
    std::string FArg;
    std::optional<int> FFailed;
};

// The options that fix-dir and check share: --recursive and --kinds LIST.
// True when the current option was one of them.
bool ReadFolderOption(TArgs& Args, bool& Recursive, TBatchKinds& Kinds);

} // namespace tkv::cli
