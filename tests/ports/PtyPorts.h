/*
 * Gives tests real, openable serial ports by linking pseudo-terminals under COM names in a private
 * folder and pointing the port folder variable at it. The variable belongs to the whole process,
 * so child programs started meanwhile see the same ports. Destruction closes the descriptors, puts
 * the old variable back and deletes the folder.
 */
#pragma once
// Ports made of ptys, linked as comN in a temporary TKV_STIME_PORT_DIR folder.
#include "link/PortNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <pty.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tkv::test {

class TPtyPorts {
public:
    TPtyPorts()
    {
        char tmpl[] = "/tmp/tkv_ports_XXXXXX";
        FDir = mkdtemp(tmpl);
        const char* old = std::getenv(kPortDirVariable);
        // Copied at once, because the setenv below may invalidate the pointer from getenv.
        if (old) FOldDir = old;
        FHadOld = old != nullptr;
        setenv(kPortDirVariable, FDir.c_str(), 1);
    }
    ~TPtyPorts()
    {
        for (auto& [n, p] : FPtys) {
            if (p.Holder >= 0) close(p.Holder);
            close(p.Slave);
            close(p.Master);
        }
        if (FHadOld)
            setenv(kPortDirVariable, FOldDir.c_str(), 1);
        else
            unsetenv(kPortDirVariable);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
    TPtyPorts(const TPtyPorts&) = delete;
    TPtyPorts& operator=(const TPtyPorts&) = delete;

    const std::filesystem::path& Dir() const { return FDir; }

    // A pty that opens as COMn.
    void Add(int n)
    {
        TPty p;
        char name[256] = {};
        EXPECT_EQ(openpty(&p.Master, &p.Slave, name, nullptr, nullptr), 0);
        std::filesystem::create_symlink(name, FDir / ("com" + std::to_string(n)));
        FPtys[n] = p;
    }
    // Another program holds COMn exclusively.
    void Hold(int n)
    {
        std::string path = (FDir / ("com" + std::to_string(n))).string();
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        // flock locks belong to the open file description, so this one also conflicts with other
        // opens in this same process.
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        // The descriptor must stay open, since closing it would release the lock.
        FPtys[n].Holder = fd;
    }

private:
    struct TPty {
        int Master = -1, Slave = -1, Holder = -1;
    };
    std::filesystem::path FDir;
    std::string FOldDir;
    bool FHadOld = false;
    std::map<int, TPty> FPtys;
};

} // namespace tkv::test
