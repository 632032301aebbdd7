// tkv-stime-cli check: the state of files without changing anything.
#include "Args.h"
#include "Commands.h"
#include "Json.h"
#include "Messages.h"

#include "logic/CheckFiles.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tkv::cli {

namespace {

// Builds the whole document in memory and writes it with one call. Only a file with a reason gets
// the "reason" key.
void PrintJson(const std::vector<TCheckedFile>& Files, const TCheckCounts& Counts)
{
    std::string out = "{\n  \"files\": [";
    for (std::size_t i = 0; i < Files.size(); ++i) {
        const TCheckedFile& f = Files[i];
        out += i ? ",\n    " : "\n    ";
        out += "{\"path\": " + JsonString(f.Path) + ", \"state\": " + JsonString(FileStateKey(f.State));
        if (!f.Reason.empty()) out += ", \"reason\": " + JsonString(f.Reason);
        out += "}";
    }
    // With no files the bracket closes on the same line, giving "files": [].
    out += Files.empty() ? "],\n  \"counts\": {" : "\n  ],\n  \"counts\": {";
    for (int s = 0; s < kFileStates; ++s) {
        out += s ? ", " : "";
        // Counts go out in enum order, zeros included, so the set of keys stays the same from run
        // to run.
        out += JsonString(FileStateKey(static_cast<TFileState>(s))) + ": " + std::to_string(Counts[s]);
    }
    out += "}\n}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

} // namespace

int RunCheck(int argc, char** argv)
{
    bool recursive = false;
    bool json = false;
    TBatchKinds kinds;
    std::vector<std::string> paths;
    TArgs args("check", argc, argv);
    while (args.Next()) {
        if (args.IsHelp()) {
            std::fputs(msg::kCheckHelp, stdout);
            return exWritten;
        }
        if (!args.IsOption()) {
            paths.push_back(args.Arg());
        } else if (args.Arg() == "--json") {
            json = true;
        } else if (!ReadFolderOption(args, recursive, kinds)) {
            return args.UnknownOption();
        }
    }
    // Next also returns false after a usage error. Without this test "check a.t0 --kinds" would
    // report the missing value and then check a.t0 all the same.
    if (auto failed = args.Failed()) return *failed;
    if (paths.empty()) return args.UsageError(msg::kMissingPath);

    // Files as given are checked whatever their extension; folders give the
    // files of the chosen kinds, collected as fix-dir collects them.
    std::vector<TCheckedFile> checked;
    // Text lines appear as each file is done, while JSON waits for the full list, since its output
    // must be a single document.
    const TCheckResult result = CheckPaths(paths, kinds, recursive, [&](const TCheckedFile& f) {
        if (!json) std::printf("%s\n", CheckedLine(f).c_str());
        checked.push_back(f);
    });
    const TCheckCounts& counts = result.Counts;

    if (json) {
        PrintJson(checked, counts);
    } else {
        for (const std::string& line : CheckCountLines(counts)) std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);

    const auto count = [&](TFileState s) { return counts[static_cast<int>(s)]; };
    // These states are tested first so that they outrank a needed fix: one damaged file and five
    // to fix give 1, not 4.
    if (count(TFileState::Damaged) || count(TFileState::Unreadable) || count(TFileState::NotConfiguration))
        return exFailure;
    if (count(TFileState::FixNeeded) || count(TFileState::FixNeededBodySum)) return exFixNeeded;
    // Nothing was written here; the constant is used for its value 0, which for check means that
    // no file needs attention.
    return exWritten;
}

} // namespace tkv::cli
