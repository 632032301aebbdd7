#pragma once
// A serial port for tests: records what is written (with the virtual time of
// the write) and what is asked of it, and lets the test deliver bytes as the
// reader thread would.
#include "base/EventLoop.h"
#include "link/SerialPort.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tkv::test {

class TFakePort final : public TSerialPortBase {
public:
    explicit TFakePort(IEventLoop* Clock = nullptr) : FClock(Clock) {}

    bool OpenPort() override
    {
        ++OpenCalls;
        if (FOpen) throw ECommsError("Заданный порт уже открыт!");
        if (!OpenError.empty()) throw ECommsError(OpenError);
        if (!OpenResult) return false;
        FOpen = true;
        OpenedPath = CommPort;
        OpenedBaud = BaudRate;
        return true;
    }

    void ClosePort() override
    {
        ++CloseCalls;
        if (!FOpen) return;
        FOpen = false;
        ClosedAfterWrites = Writes.size();
        if (CloseThrows) throw ECommsError("close");
    }

    bool WriteData(const std::uint8_t* Buffer, std::uint16_t Count) override
    {
        if (!FOpen) return false;
        // The engine promises the bytes stay put until sent; copying at once
        // is what a prompt writer thread sees.
        Writes.push_back({std::vector<std::uint8_t>(Buffer, Buffer + Count), FClock ? FClock->NowMs() : 0, Buffer});
        if (OnWrite) OnWrite(Writes.back().bytes);
        return true;
    }

    bool EscapeFunction(int Code) override
    {
        Escapes.push_back(Code);
        return FOpen;
    }

    bool Opened() const override { return FOpen; }

    // Bytes from the line, delivered on the main thread.
    void Deliver(const std::vector<std::uint8_t>& Bytes)
    {
        if (OnReceiveData) OnReceiveData(Bytes.data(), static_cast<std::uint16_t>(Bytes.size()));
    }

    struct Write {
        std::vector<std::uint8_t> bytes;
        std::int64_t at;
        const std::uint8_t* address;
    };
    std::vector<Write> Writes;
    std::vector<int> Escapes;
    std::function<void(const std::vector<std::uint8_t>&)> OnWrite;

    std::string OpenError; // non-empty: OpenPort raises it
    bool OpenResult = true;
    bool CloseThrows = false;
    int OpenCalls = 0, CloseCalls = 0;
    std::string OpenedPath;
    std::uint32_t OpenedBaud = 0;
    std::size_t ClosedAfterWrites = 0;

private:
    IEventLoop* FClock;
    bool FOpen = false;
};

} // namespace tkv::test
