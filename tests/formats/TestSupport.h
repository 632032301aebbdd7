#pragma once
// Recording stand-ins for the window's log, error box and save dialog, and a
// scratch folder with a Cyrillic name.
#include "base/UiSinks.h"
#include "formats/FileFix.h"
#include "fsys/Paths.h"

#include <algorithm>
#include <cstdint>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tkv::test {

using TBytes = std::vector<std::uint8_t>;

struct TRecorder : IStatusLog, IErrorBox, ISaveDialog {
    std::vector<std::string> lines; // AddStatus adds the line and an empty one
    std::vector<std::string> errors;
    std::optional<std::string> answer; // save dialog's answer; empty: cancelled
    int dialogCalls = 0;
    std::string lastFilter, lastExt, lastStartDir, lastName;

    void AddStatus(const std::string& text) override
    {
        lines.push_back(text);
        lines.emplace_back();
    }
    void Append(const std::string& text) override { lines.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    std::optional<std::string> AskSaveFile(const tkv::TSaveRequest& request) override
    {
        ++dialogCalls;
        lastFilter = request.Filter;
        lastExt = request.DefaultExt;
        lastStartDir = request.StartDir;
        lastName = request.FileName;
        return answer;
    }
    // The lines without the separating empty ones.
    std::vector<std::string> Status() const
    {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (!l.empty()) out.push_back(l);
        return out;
    }
    TFixUi Ui() { return TFixUi{*this, this, this}; }
};

// The file fix in place as a batch or the command line runs it, without boxes.
inline TFixOutcome FixInPlace(IStatusLog& Log, const std::filesystem::path& File, bool Backup = false)
{
    TFileFix fix(Log, File);
    fix.WriteInPlace(Backup, nullptr);
    fix.Tell(Log);
    return fix.Outcome();
}

class TScratchDir {
public:
    TScratchDir()
    {
        static int counter = 0;
        FPath = std::filesystem::temp_directory_path() /
                PathFromUtf8("формат-тест-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(FPath);
        std::filesystem::create_directories(FPath);
    }
    ~TScratchDir()
    {
        std::error_code ec;
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(FPath, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return FPath / PathFromUtf8(name); }
    const std::filesystem::path& Path() const { return FPath; }
    // Names of the entries, to see that nothing else (temporary files) was left.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(FPath))
            names.push_back(PathToUtf8(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path FPath;
};

inline void WriteBytes(const std::filesystem::path& p, const TBytes& data)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline TBytes ReadBytes(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Offsets where two equally long buffers differ.
inline std::vector<int> DiffOffsets(const TBytes& a, const TBytes& b)
{
    std::vector<int> out;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) out.push_back(static_cast<int>(i));
    return out;
}

} // namespace tkv::test
