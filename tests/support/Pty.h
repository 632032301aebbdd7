#pragma once
// Pseudo-terminal pairs and child programs for tests and benchmarks that need a
// serial line: the port under test opens the slave, the test plays the device
// on the master (or starts the device simulator, which serves its own pty).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tkvtest {

inline std::int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class TPtyPair {
public:
    TPtyPair()
    {
        Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return;
        char name[128];
        if (ptsname_r(Master, name, sizeof name) != 0) return;
        SlavePath = name;
        // Raw from the start, so nothing is echoed before the port sets its mode.
        int s = open(name, O_RDWR | O_NOCTTY);
        if (s >= 0) {
            termios t{};
            tcgetattr(s, &t);
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
            close(s);
        }
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    }
    ~TPtyPair() { CloseMaster(); }
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    bool Ok() const { return Master >= 0 && !SlavePath.empty(); }
    void CloseMaster()
    {
        if (Master >= 0) close(Master);
        Master = -1;
    }

    // Writes all bytes to the master (the device's side).
    bool Send(const std::vector<std::uint8_t>& bytes)
    {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = write(Master, bytes.data() + off, bytes.size() - off);
            if (n > 0) {
                off += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{Master, POLLOUT, 0};
                poll(&p, 1, 100);
            } else {
                return false;
            }
        }
        return true;
    }

    // Reads from the master until `want` bytes have come or timeoutMs passed.
    std::vector<std::uint8_t> Receive(std::size_t want, int timeoutMs)
    {
        std::vector<std::uint8_t> out;
        std::int64_t end = NowMs() + timeoutMs;
        std::uint8_t buf[4096];
        while (out.size() < want) {
            std::int64_t left = end - NowMs();
            if (left <= 0) break;
            pollfd p{Master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            ssize_t n = read(Master, buf, sizeof buf);
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            else if (n == 0)
                break;
        }
        return out;
    }

    int Master = -1;
    std::string SlavePath;
};

// A child program with its standard output on a pipe.
class TChildProcess {
public:
    explicit TChildProcess(const std::vector<std::string>& argv)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        Pid = fork();
        if (Pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        Out = fds[0];
    }
    ~TChildProcess()
    {
        Stop();
        if (Out >= 0) close(Out);
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // One line of the child's output, without its line break; "" on timeout.
    std::string ReadLine(int timeoutMs)
    {
        std::int64_t end = NowMs() + timeoutMs;
        for (;;) {
            auto nl = Buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = Buffer.substr(0, nl);
                Buffer.erase(0, nl + 1);
                return line;
            }
            std::int64_t left = end - NowMs();
            if (left <= 0 || Out < 0) return {};
            pollfd p{Out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[256];
            ssize_t n = read(Out, buf, sizeof buf);
            if (n <= 0) return {};
            Buffer.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Asks the child to end and reaps it; returns its exit status or -1.
    int Stop(int timeoutMs = 3000)
    {
        if (Pid <= 0) return Status;
        kill(Pid, SIGTERM);
        return Wait(timeoutMs);
    }

    int Wait(int timeoutMs)
    {
        if (Pid <= 0) return Status;
        std::int64_t end = NowMs() + timeoutMs;
        int st = 0;
        for (;;) {
            pid_t r = waitpid(Pid, &st, WNOHANG);
            if (r == Pid) break;
            if (NowMs() >= end) {
                kill(Pid, SIGKILL);
                waitpid(Pid, &st, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Pid = -1;
        Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return Status;
    }

    pid_t Pid = -1;
    int Out = -1;
    int Status = -1;

private:
    std::string Buffer;
};

} // namespace tkvtest
