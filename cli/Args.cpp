/*
 * Walks a sub-command's arguments one at a time and turns usage errors into an exit code. Next
 * loads the current argument and the other calls examine it; Value may consume one more. An error
 * stays in FFailed and makes Next return false, so a caller must look at Failed once its loop
 * ends.
 */
#include "Args.h"

#include "Commands.h"
#include "Kinds.h"
#include "Messages.h"

#include "base/Text.h"

#include <cstdio>
#include <cstring>

namespace tkv::cli {

bool TArgs::Next()
{
    while (!FFailed && ++FIndex < FArgc) {
        FArg = FArgv[FIndex];
        FIsOption = !FOptionsEnded && FArg.size() > 1 && FArg[0] == '-';
        if (FIsOption && FArg == "--") {
            FOptionsEnded = true;
            continue;
        }
        return true;
    }
    return false;
}

bool TArgs::Value(const char* Name, std::string& Value)
{
    if (!FIsOption) return false;
    const std::size_t n = std::strlen(Name);
    if (FArg.compare(0, n, Name) != 0) return false;
    if (FArg.size() == n) {
        if (FIndex + 1 >= FArgc) {
            // Still returns true, since the option was recognised: callers must check Failed
            // before they use Value, which is left unchanged.
            UsageError(msg::kMissingValue, FArg);
            return true;
        }
        Value = FArgv[++FIndex];
        return true;
    }
    // "--kindsX" passes the prefix test for "--kinds" but is refused here, while "--kinds=" gives
    // an empty Value.
    if (FArg[n] != '=') return false;
    Value = FArg.substr(n + 1);
    return true;
}

int TArgs::UsageError(const char* Format, const std::string& Arg)
{
    if (!FFailed) {
        std::fprintf(stderr, "%s\n", FormatText(Format, Arg).c_str());
        std::fprintf(stderr, "%s\n", FormatText(msg::kHelpHint, FCommand).c_str());
    }
    FFailed = exUsage;
    return exUsage;
}

int TArgs::UnknownOption()
{
    return UsageError(msg::kUnknownOption, FArg);
}

int TArgs::ExtraArgument()
{
    return UsageError(msg::kExtraArgument, FArg);
}

bool ReadFolderOption(TArgs& Args, bool& Recursive, TBatchKinds& Kinds)
{
    if (Args.IsOption() && Args.Arg() == "--recursive") {
        Recursive = true;
        return true;
    }
    std::string list;
    if (!Args.Value("--kinds", list)) return false;
    std::string bad;
    if (!Args.Failed() && !ParseKinds(list, Kinds, bad)) Args.UsageError(msg::kUnknownKind, bad);
    return true;
}

} // namespace tkv::cli
