#pragma once
// Runs the built command-line program as a user does, in a scratch folder.
#include "formats/Samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tkv::test {

namespace fs = std::filesystem;
using tkv::samples::TBytes;

struct TRun {
    int Exit = -1;
    std::string Out, Err;
};

inline std::string Quote(const std::string& Arg)
{
    std::string q = "'";
    for (char c : Arg) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string ReadText(const fs::path& File)
{
    std::ifstream in(File, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& File, const TBytes& Bytes)
{
    fs::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Dir = fs::temp_directory_path() / ("tkv-cli-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        // The program must not touch settings: give it folders of its own to watch.
        ConfigHome = Dir / "config";
        fs::create_directories(ConfigHome);
        // The record of fixes goes beside the settings: keep it in the test's folder.
        RecordFolder = ConfigHome / "Velmorit LTD" / "TKV";
        fs::create_directories(RecordFolder);
    }
    void TearDown() override { fs::remove_all(Dir); }

    // Promptly: a run that hangs is ended after 20 s and reads as exit 124.
    TRun Run(const std::vector<std::string>& Args, bool Promptly = false)
    {
        return RunProgram(TKV_CLI_PATH, Args, Promptly);
    }

    TRun RunProgram(const std::string& Program, const std::vector<std::string>& Args, bool Promptly = false)
    {
        std::string cmd =
            "XDG_CONFIG_HOME=" + Quote(ConfigHome.string()) + " " + (Promptly ? "timeout 20 " : "") + Quote(Program);
        for (const auto& a : Args) cmd += " " + Quote(a);
        cmd += " >" + Quote((Dir / "out.txt").string()) + " 2>" + Quote((Dir / "err.txt").string());
        const int status = std::system(cmd.c_str());
        TRun r;
        r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.Out = ReadText(Dir / "out.txt");
        r.Err = ReadText(Dir / "err.txt");
        fs::remove(Dir / "out.txt");
        fs::remove(Dir / "err.txt");
        return r;
    }

    // Nothing but the record of fixes (when Allowed) in the settings folders.
    bool OnlyTheRecord(bool Allowed = true) const
    {
        for (const auto& e : fs::recursive_directory_iterator(ConfigHome))
            if (e.is_regular_file() && !(Allowed && e.path().filename() == "tkv_stime_record.csv")) return false;
        return true;
    }

    fs::path Dir, ConfigHome, RecordFolder;
};

inline void WriteText(const fs::path& File, const std::string& Text)
{
    fs::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary) << Text;
}

} // namespace tkv::test
