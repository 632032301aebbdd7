#pragma once
// A scripted device and a rig around the engine for the engine's tests: the
// device answers the frames the engine writes to the fake port and sends its
// next frame when the test steps it, on the manual loop's virtual time.
#include "link/PD.h"
#include "support/FakePort.h"
#include "support/ManualLoop.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace tkv::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes DevFrame(std::uint8_t marker, std::uint8_t code, const Bytes& payload)
{
    Bytes f;
    f.reserve(payload.size() + 4);
    f.push_back(marker);
    f.push_back(static_cast<std::uint8_t>(payload.size() + 1));
    f.push_back(code);
    for (std::uint8_t b : payload) f.push_back(b);
    f.push_back(static_cast<std::uint8_t>(std::accumulate(f.begin(), f.end(), 0u)));
    return f;
}

class TFakeDevice {
public:
    explicit TFakeDevice(TFakePort& Port) : FPort(Port)
    {
        FPort.OnWrite = [this](const Bytes& f) { OnFrame(f); };
    }

    // What the device is.
    int Type = 2;
    int MemoryKind = 0; // 0 flash, 1 EEPROM
    int SizeCode = 1;   // 2048 bytes of flash
    Bytes Memory;
    std::size_t StatusLength = 7;
    std::uint8_t FirstMarker = 0xD3;
    int FirstFrames = 1; // how many frames of FirstMarker open the talk
    bool AnswerStatus = true;
    bool EnterProgramming = true;
    bool Silent = false;
    bool GiveTurns = true; // false: sends only device frames (0x03)
    int BadReads = 0;      // the next n read replies carry the previous index
    int BadWrites = 0;     // the next n write replies carry other bytes
    bool WriteReplyAs83 = false;
    bool NoRoom = false;      // only polls, each followed at once by another frame
    int CorruptBlock = -1;    // this block is stored with a byte changed, yet confirmed as sent
    int DropAfterWrites = -1; // falls silent after storing this many write blocks
    bool Hold = false;        // Step keeps its frames until Release (a reader held up)

    // What it saw.
    std::vector<Bytes> Received;
    int StatusRequests = 0, Reads = 0, Writes = 0, Leaves = 0;
    bool Programming = false;

    void Step()
    {
        if (Silent) return;
        Bytes f;
        if (FFirstSent < FirstFrames && FirstMarker != 0xD3)
            f = DevFrame(FirstMarker, 0x10, {0x20});
        else if (NoRoom) {
            f = DevFrame(0xD3, Programming ? 0x80 : 0x00, {0});
            const Bytes stray = DevFrame(0xD3, 0x10, {0x20});
            f.insert(f.end(), stray.begin(), stray.end());
        } else if (!GiveTurns)
            f = DevFrame(0x03, 0x10, {0x20});
        else if (!FPending.empty()) {
            f = FPending.front();
            FPending.pop_front();
        } else
            f = DevFrame(0xD3, Programming ? 0x80 : 0x00, {0});
        ++FFirstSent;
        if (Hold) {
            FHeld.insert(FHeld.end(), f.begin(), f.end());
            return;
        }
        FPort.Deliver(f);
    }

    // Everything held back arrives in one delivery.
    void Release()
    {
        Hold = false;
        Bytes held;
        held.swap(FHeld);
        if (!held.empty()) FPort.Deliver(held);
    }

private:
    void OnFrame(const Bytes& f)
    {
        Received.push_back(f);
        EXPECT_GE(f.size(), 5u);
        EXPECT_EQ(f[0], 0xD3);
        EXPECT_EQ(f[1], f.size() - 3);
        EXPECT_EQ(f.back(), static_cast<std::uint8_t>(std::accumulate(f.begin(), f.end() - 1, 0u)));
        const std::uint8_t code = f[2];
        const Bytes p(f.begin() + 3, f.end() - 1);
        switch (code) {
        case 0x80:
            if (EnterProgramming) {
                Programming = true;
                FPending.push_back(DevFrame(0xD3, 0x80, {0}));
            }
            break;
        case 0x8B: {
            ++StatusRequests;
            if (!AnswerStatus) break;
            Bytes s{static_cast<std::uint8_t>(Type << 4),
                    0x00,
                    static_cast<std::uint8_t>(MemoryKind << 4 | SizeCode),
                    0x5A,
                    1,
                    2,
                    3,
                    4};
            s.resize(StatusLength);
            FPending.push_back(DevFrame(0xD3, 0x8B, s));
            break;
        }
        case 0x81:
        case 0x85: {
            ++Reads;
            const int index = p.at(0);
            Bytes r{static_cast<std::uint8_t>(index)};
            for (int i = 0; i < 16; ++i) r.push_back(At(16 * index + i));
            if (BadReads > 0) {
                --BadReads;
                r[0] = static_cast<std::uint8_t>(index - 1);
            }
            FPending.push_back(DevFrame(0xD3, code, r));
            break;
        }
        case 0x82:
        case 0x86: {
            if (DropAfterWrites >= 0 && Writes >= DropAfterWrites) {
                Silent = true;
                break;
            }
            ++Writes;
            const int index = p.at(0);
            if (Memory.size() < 16u * index + 16) Memory.resize(16u * index + 16, 0xFF);
            std::copy(p.begin() + 1, p.begin() + 17, Memory.begin() + 16 * index);
            Bytes r{static_cast<std::uint8_t>(index)};
            for (int i = 0; i < 16; ++i) r.push_back(At(16 * index + i));
            if (index == CorruptBlock) Memory[16 * index + 7] ^= 0x40;
            if (BadWrites > 0) {
                --BadWrites;
                r[1] ^= 0xFF;
            }
            FPending.push_back(DevFrame(0xD3, WriteReplyAs83 ? 0x83 : code, r));
            break;
        }
        case 0x8F:
            ++Leaves;
            Programming = false;
            break;
        default:
            break;
        }
    }

    std::uint8_t At(std::size_t i) const { return i < Memory.size() ? Memory[i] : 0xFF; }

    TFakePort& FPort;
    std::deque<Bytes> FPending;
    Bytes FHeld;
    int FFirstSent = 0;
};

// Records the status log; AddStatus lines are followed by an empty line as on
// the window.
struct TLogLines final : IStatusLog {
    std::vector<std::string> lines;
    void AddStatus(const std::string& t) override
    {
        lines.push_back(t);
        lines.push_back("");
    }
    void Append(const std::string& t) override { lines.push_back(t); }
    bool Has(const std::string& t) const { return std::find(lines.begin(), lines.end(), t) != lines.end(); }
};

struct TRig {
    explicit TRig(std::uint16_t Timeout = 5000, const std::string& PortName = "COM3") : portName(PortName)
    {
        auto p = std::make_unique<TFakePort>(&loop);
        port = p.get();
        device = std::make_unique<TFakeDevice>(*port);
        pd = std::make_unique<TPD>(loop, log, Timeout, std::move(p));
        // The write's read-back has tests of its own; the others see the write alone.
        pd->VerifyAfterWrite = false;
        pd->OnConnect = [this] { events.push_back("connect"); };
        pd->OnDisconnect = [this] {
            events.push_back("disconnect");
            log.AddStatus("Связь прервана.");
        };
        pd->OnProgress = [this](int max, int pos) {
            events.push_back("progress " + std::to_string(max) + " " + std::to_string(pos));
        };
        pd->OnConfigRead = [this] {
            events.push_back("read");
            if (onRead) onRead(*pd);
        };
        pd->OnConfigWritten = [this] {
            events.push_back("written");
            if (onWritten) onWritten(*pd);
        };
    }

    bool Connect() { return pd->Connect(portName); }

    // The engine's destructor fires events that need the rest of the rig.
    ~TRig() { pd.reset(); }

    // Lets the device send frames until the link closes or Steps run out.
    void Run(int Steps = 2000, int StepMs = 20)
    {
        for (int i = 0; i < Steps && pd->Active(); ++i) {
            device->Step();
            loop.AdvanceBy(StepMs);
        }
    }

    // Frames written with the given code.
    std::vector<Bytes> Sent(std::uint8_t code) const
    {
        std::vector<Bytes> out;
        for (const auto& w : port->Writes)
            if (w.bytes.size() > 2 && w.bytes[2] == code) out.push_back(w.bytes);
        return out;
    }

    // When the engine began to leave programming mode (before its two pauses).
    std::int64_t LeftAt() const
    {
        for (const auto& w : port->Writes)
            if (w.bytes.size() > 2 && w.bytes[2] == 0x8F) return w.at - TPD::kLeaveDelayMs;
        return -1;
    }

    int Count(const std::string& prefix) const
    {
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }

    TManualLoop loop;
    TLogLines log;
    std::string portName;
    TFakePort* port = nullptr;
    std::unique_ptr<TFakeDevice> device;
    std::unique_ptr<TPD> pd;
    std::vector<std::string> events;
    std::function<void(TPD&)> onRead;
    std::function<void(TPD&)> onWritten;
};

} // namespace tkv::test
