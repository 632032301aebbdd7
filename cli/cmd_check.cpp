// tkv-stime-cli check: the state of files without changing anything.
#include "Args.h"
#include "Commands.h"
#include "Json.h"
#include "Messages.h"

#include "formats/FileCheck.h"
#include "fsys/FileSystem.h"
#include "fsys/Paths.h"
#include "logic/FolderBatch.h"

#include "base/Text.h"

#include <array>
#include <iterator>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace tkv::cli {

namespace {

constexpr int kStates = static_cast<int>(TFileState::Count);

struct TChecked {
    std::string Path; // as given, or the given folder joined with the name found; escaped as the log shows it
    TFileState State;
    std::string Reason; // why it could not be read
};

void PrintJson(const std::vector<TChecked>& Files, const std::array<std::size_t, kStates>& Counts)
{
    std::string out = "{\n  \"files\": [";
    for (std::size_t i = 0; i < Files.size(); ++i) {
        const TChecked& f = Files[i];
        out += i ? ",\n    " : "\n    ";
        out += "{\"path\": " + JsonString(f.Path) + ", \"state\": " + JsonString(FileStateKey(f.State));
        if (!f.Reason.empty()) out += ", \"reason\": " + JsonString(f.Reason);
        out += "}";
    }
    out += Files.empty() ? "],\n  \"counts\": {" : "\n  ],\n  \"counts\": {";
    for (int s = 0; s < kStates; ++s) {
        out += s ? ", " : "";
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
    if (auto failed = args.Failed()) return *failed;
    if (paths.empty()) return args.UsageError(msg::kMissingPath);

    // Files as given are checked whatever their extension; folders give the
    // files of the chosen kinds, collected as fix-dir collects them.
    const std::vector<std::string> extensions = BatchExtensions(kinds);
    std::vector<TChecked> checked;
    std::array<std::size_t, kStates> counts{};
    auto check = [&](const std::string& shown, const std::filesystem::path& file, const std::filesystem::path& within) {
        TChecked c{shown, TFileState::Unreadable, {}};
        c.State = CheckFile(file, c.Reason, within);
        ++counts[static_cast<int>(c.State)];
        if (!json) {
            std::string line = FormatText(msg::kStateLines[static_cast<int>(c.State)], DisplayName(file));
            if (!c.Reason.empty()) line += " (" + c.Reason + ")";
            std::printf("%s\n", line.c_str());
        }
        checked.push_back(std::move(c));
    };
    for (const std::string& given : paths) {
        const auto path = PathFromUtf8(given);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            std::vector<std::filesystem::path> files;
            std::vector<std::filesystem::path> tooLong, outside;
            CollectFiles(path, extensions, recursive, files, &tooLong, TCollectMode::ReadOnly, &outside);
            // As fix-dir: no file is read through a link out of the folder.
            std::filesystem::path within;
            FileSystem().RealPath(path, within);
            for (const auto& f : files) check(DisplayName(f), f, within);
            tooLong.insert(tooLong.end(), outside.begin(), outside.end());
            for (std::size_t i = 0; i < tooLong.size(); ++i) {
                const auto& f = tooLong[i];
                const bool out = i + outside.size() >= tooLong.size();
                TChecked c{DisplayName(f), TFileState::Unreadable, out ? msg::kLinkOutside : msg::kPathTooLong};
                ++counts[static_cast<int>(c.State)];
                if (!json)
                    std::printf("%s (%s)\n",
                                FormatText(msg::kStateLines[static_cast<int>(c.State)], DisplayName(f)).c_str(),
                                c.Reason.c_str());
                checked.push_back(std::move(c));
            }
        } else {
            check(EscapedText(given), path, {});
        }
    }

    if (json) {
        PrintJson(checked, counts);
    } else {
        std::printf("%s\n", msg::kCheckSeparator);
        for (const TFileState state : msg::kCountOrder) {
            const int s = static_cast<int>(state);
            std::printf("%s\n", FormatNumber(msg::kStateCounts[s], static_cast<long long>(counts[s])).c_str());
        }
    }
    std::fflush(stdout);

    const auto count = [&](TFileState s) { return counts[static_cast<int>(s)]; };
    if (count(TFileState::Damaged) || count(TFileState::Unreadable) || count(TFileState::NotConfiguration))
        return exFailure;
    if (count(TFileState::FixNeeded) || count(TFileState::FixNeededBodySum)) return exFixNeeded;
    return exWritten;
}

} // namespace tkv::cli
