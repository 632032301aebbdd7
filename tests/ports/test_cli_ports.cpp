// tkv-stime-cli ports, run as a program over ptys in a link folder.
#include "PtyPorts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using namespace tkv::test;

namespace {

struct TRun {
    // Stays -1 when popen fails; a child ended by a signal gives -1 as well.
    int Exit = -1;
    std::string Out;
};

TRun Cli(const std::string& args)
{
    // Only standard output is captured, so messages on standard error cannot satisfy or break a
    // text check.
    std::string cmd = std::string(TKV_BIN_DIR) + "/tkv-stime-cli ports " + args + " 2>/dev/null";
    TRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.Out += buf;
    int status = pclose(p);
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(CliPorts, AllListsOpenablePortsInChooserOrderAndWritesNoSettings)
{
    TPtyPorts ports;
    // Added out of order, and with numbers that tell the two sortings apart: as text "COM10" comes
    // before "COM2", by number after it.
    ports.Add(10);
    ports.Add(2);
    ports.Add(40);
    ports.Hold(40);
    std::filesystem::path config = ports.Dir() / "config";
    std::filesystem::create_directory(config);
    // The child inherits this variable, so settings it saved there would show up in the empty
    // folder checked at the end.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    TRun r = Cli("--all");
    EXPECT_EQ(r.Exit, 0);
    std::size_t com2 = r.Out.find("COM2 (Псевдотерминал)\n");
    std::size_t com10 = r.Out.find("COM10 (Псевдотерминал)\n");
    ASSERT_NE(com2, std::string::npos) << r.Out;
    ASSERT_NE(com10, std::string::npos) << r.Out;
    EXPECT_LT(com2, com10);
    EXPECT_EQ(r.Out.find("COM40"), std::string::npos);

    // Without --all only FTDI adapters count; ptys are not.
    r = Cli("");
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Out.find("Псевдотерминал"), std::string::npos);

    EXPECT_TRUE(std::filesystem::is_empty(config));
    unsetenv("XDG_CONFIG_HOME");
}

TEST(CliPorts, HelpAndUsageErrors)
{
    TRun r = Cli("--help");
    EXPECT_EQ(r.Exit, 0);
    EXPECT_NE(r.Out.find("--all"), std::string::npos);
    // An unknown option and a stray argument, even one that is a valid port name, both end with
    // exit code 2.
    EXPECT_EQ(Cli("--everything").Exit, 2);
    EXPECT_EQ(Cli("COM3").Exit, 2);
}

} // namespace
