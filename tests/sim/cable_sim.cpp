// The cable path under every fault, on virtual time, driven by a seed.
//
// Each seed draws one to three devices and one to six runs of the real cable
// workflow over the real engine against them, with real kept-write files in a
// scratch folder, and the device model that tkv-devsim plays. It draws faults
// too: delays and pauses on either side, bytes dropped, doubled or changed,
// noise, frames of marker 0x02 and 0x03, stalls, the cable pulled, the device
// switched off and on, Stop or closing the window at any moment, a late
// start; across runs, devices swapped on one port, one device under several
// port names, checks among the fixes. After every run it checks that no
// device and no kept write was lost and that the log told the truth; at the
// end one undisturbed run on each device must leave it fixed.
//
//   tkv_cable_sim --seeds 0:2000          a range of seeds (CI runs a fixed one)
//   tkv_cable_sim --seeds 0:1000000 --jobs 2
//   tkv_cable_sim --seed 1234 --verbose   one seed, with what happened
//
// A failing seed prints the one command that replays it.
#include "SimLoop.h"

#include "formats/DeviceImageFix.h"
#include "fsys/Paths.h"
#include "fsys/Source.h"
#include "formats/Image.h"
#include "formats/Samples.h"
#include "link/Messages.h"
#include "link/PD.h"
#include "logic/DeviceWorkflow.h"
#include "logic/KeptWrites.h"
#include "logic/Messages.h"
#include "logic/Settings.h"
#include "tools/devsim/DeviceModel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace tkv;
using namespace tkv::sim;
using TBytes = std::vector<std::uint8_t>;

constexpr std::int64_t kMs = 1000;
constexpr std::int64_t kSecond = 1000 * kMs;
constexpr std::int64_t kByteUs = devsim::kByteUs;

// splitmix64: small, fast and the same everywhere.
class TRandom {
public:
    explicit TRandom(std::uint64_t Seed) : FState(Seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Lo..Hi, both included.
    std::int64_t Int(std::int64_t Lo, std::int64_t Hi)
    {
        return Lo + std::int64_t(Next() % std::uint64_t(Hi - Lo + 1));
    }
    double Real() { return double(Next() >> 11) / double(1ull << 53); }
    bool Chance(double P) { return Real() < P; }

private:
    std::uint64_t FState;
};

// ---------------------------------------------------------------------------
// Devices

struct TDevice {
    std::string Name;
    devsim::TDeviceOptions Options;
    std::unique_ptr<devsim::TDeviceModel> Model;
    TBytes Original;
    TBytes Fixed; // what an undisturbed fix leaves; empty when none is due
    // Bytes from the start that the fix writes. A write command damaged on
    // the line can reach a block behind them (its index byte lost, the sum
    // fitting by chance); no program can undo that, and no check here holds
    // it against the program: such blocks are counted instead.
    std::size_t Region = 0;
    bool Supported = true; // answers with a type and memory the program fixes
    bool Silent = false;   // never answers the status request
    // A read took bytes the device never sent as its own (a frame damaged on
    // the line whose sum still fit): what follows is outside any program's
    // reach, and no check holds it against the program.
    bool Tainted = false;
    // Blocks stored otherwise than confirmed, and not written right since.
    std::map<int, TBytes> Lies;
    // Blocks written by commands the program never sent (see Commanded).
    std::map<int, TBytes> Phantoms;
    // Switched off until then.
    std::int64_t OffUntil = -1;
    std::int64_t StalledUntil = -1;
    std::uint64_t WakeGeneration = 0;
};

TBytes ReferenceFix(const TBytes& Memory, std::uint32_t Size)
{
    TBytes image = FixedDeviceImage(Memory, Size);
    if (image.empty()) return {};
    TBytes out = Memory;
    std::copy(image.begin(), image.end(), out.begin());
    return out;
}

std::unique_ptr<TDevice> MakeDevice(TRandom& R, int Index)
{
    auto d = std::make_unique<TDevice>();
    d->Name = "D" + std::to_string(Index);
    devsim::TDeviceOptions& o = d->Options;
    o.ByteUs = kByteUs;
    o.WindowMs = int(R.Int(20, 80));
    o.NoiseSeed = std::uint32_t(R.Next() | 1);
    const bool signal = R.Chance(0.3);
    TBytes memory;
    if (signal) {
        o.Type = R.Chance(0.5) ? 6 : 9;
        o.MemoryKind = 1;
        o.SizeCode = int(R.Int(4, 8)); // 256 .. 4096 bytes
        const std::size_t size = devsim::MemorySizeOf(1, o.SizeCode);
        const int record = int(R.Int(7, 200));
        const bool flagSet = R.Chance(0.1);
        memory.assign(size, 0xFF);
        TBytes image =
            samples::MakeSignalImage(record, R.Chance(0.5) ? "GRWs" : "PEDs", flagSet, 0, std::uint32_t(R.Next()));
        std::copy(image.begin(), image.begin() + record + 1, memory.begin());
    } else {
        static const int kTypes[] = {2, 3, 4, 6, 9};
        o.Type = kTypes[R.Int(0, 4)];
        o.MemoryKind = R.Chance(0.8) ? 0 : 2;
        o.SizeCode = int(R.Int(0, 2)); // 1024 .. 4096 bytes
        const int size = int(devsim::MemorySizeOf(o.MemoryKind, o.SizeCode));
        const int header = int(R.Int(38, 120));
        const int trailer = R.Chance(0.5) ? int(R.Int(9, 60)) : 0;
        const int total = int(R.Int(header + 2, size - 16 - trailer - 16));
        memory.assign(std::size_t(size), 0xFF);
        TBytes image = samples::MakeControllerImage(total, header, trailer, R.Chance(0.1), std::uint32_t(R.Next()));
        std::copy(image.begin(), image.end(), memory.begin());
    }
    // Some devices are damaged, some need no fix, some cannot be fixed at all.
    if (R.Chance(0.08)) memory[std::size_t(R.Int(0, 30))] ^= std::uint8_t(1u << R.Int(0, 7));
    const double odd = R.Real();
    if (odd < 0.04) {
        static const int kUnsupported[] = {1, 5, 7, 8};
        o.Type = kUnsupported[R.Int(0, 3)];
        d->Supported = false;
    } else if (odd < 0.07) {
        o.NoStatus = true;
        d->Supported = false;
        d->Silent = true;
    } else if (odd < 0.10) {
        o.FirstMarker02 = true;
        d->Supported = false;
    }
    if (R.Chance(0.2)) o.Marker03 = true;
    if (R.Chance(0.15)) o.Noise = true;
    if (R.Chance(0.2)) o.WriteReply83 = true;
    if (R.Chance(0.2)) o.PollMs = int(R.Int(15, 60));
    d->Original = memory;
    // A device that opens with marker 0x02 frames serves like any other once
    // they are lost on the line: it too may end fixed.
    const bool fixable = d->Supported || o.FirstMarker02;
    d->Fixed = fixable ? ReferenceFix(memory, std::uint32_t(memory.size())) : TBytes{};
    d->Region = fixable ? FixedDeviceImage(memory, std::uint32_t(memory.size())).size() : 0;
    d->Model = std::make_unique<devsim::TDeviceModel>(o, memory);
    return d;
}

std::unique_ptr<TDevice> Twin(const TDevice& Of, int Index)
{
    auto d = std::make_unique<TDevice>();
    d->Name = "D" + std::to_string(Index) + "(twin of " + Of.Name + ")";
    d->Options = Of.Options;
    d->Original = Of.Original;
    d->Fixed = Of.Fixed;
    d->Region = Of.Region;
    d->Supported = Of.Supported;
    d->Silent = Of.Silent;
    d->Model = std::make_unique<devsim::TDeviceModel>(d->Options, d->Original);
    return d;
}

// ---------------------------------------------------------------------------
// What one run meets

struct TFaults {
    double Drop = 0, Double = 0, Flip = 0;                   // per byte, each way
    double NoiseRate = 0;                                    // stray bytes per second toward the program
    int ReaderLatencyMaxUs = 500;                            // the port's reader hands bytes on after up to this
    std::vector<std::pair<std::int64_t, std::int64_t>> Busy; // the main thread elsewhere: from, for
    std::int64_t PullAt = -1;                                // the cable pulled
    std::int64_t PowerOffAt = -1, PowerOffFor = 0;
    std::int64_t StallAt = -1, StallFor = 0;
    bool OpenFails = false;
    int LieBlock = -1; // the device stores this block otherwise and confirms it as sent
};

struct TRunPlan {
    int Device = 0;
    std::string Port;
    bool Check = false;
    bool Verify = true;
    bool SavePrevious = false;
    int SaveAnswer = 0; // 0 a file, 1 cancelled, 2 a file that cannot be written
    std::int64_t AnswerAfter = 0;
    int TimeoutMs = 5000;
    std::int64_t LateStart = 0;
    std::int64_t StopAt = -1;
    std::int64_t CloseAt = -1;
    bool CloseAnswer = true;
    TFaults Faults;
};

std::string Describe(const TRunPlan& P)
{
    std::ostringstream s;
    s << (P.Check ? "check" : "fix") << " D" << P.Device << " on " << P.Port << (P.Verify ? "" : " no-verify")
      << (P.SavePrevious ? " save-previous(" + std::to_string(P.SaveAnswer) + ")" : "") << " timeout " << P.TimeoutMs
      << " late " << P.LateStart / kMs << "ms";
    if (P.StopAt >= 0) s << " stop@" << P.StopAt / kMs;
    if (P.CloseAt >= 0) s << " close@" << P.CloseAt / kMs << (P.CloseAnswer ? "(yes)" : "(no)");
    const TFaults& f = P.Faults;
    if (f.Drop + f.Double + f.Flip > 0) s << " line(" << f.Drop << "," << f.Double << "," << f.Flip << ")";
    if (f.NoiseRate > 0) s << " noise " << f.NoiseRate << "/s";
    for (auto [at, d] : f.Busy) s << " busy@" << at / kMs << "+" << d / kMs;
    if (f.PullAt >= 0) s << " pull@" << f.PullAt / kMs;
    if (f.PowerOffAt >= 0) s << " off@" << f.PowerOffAt / kMs << "+" << f.PowerOffFor / kMs;
    if (f.StallAt >= 0) s << " stall@" << f.StallAt / kMs << "+" << f.StallFor / kMs;
    if (f.OpenFails) s << " port-busy";
    if (f.LieBlock >= 0) s << " lie@" << f.LieBlock;
    return s.str();
}

TRunPlan PlanRun(TRandom& R, int Devices, const std::vector<std::string>& Ports, int Swarm)
{
    TRunPlan p;
    p.Device = int(R.Int(0, Devices - 1));
    p.Port = Ports[std::size_t(R.Int(0, std::int64_t(Ports.size()) - 1))];
    p.Check = R.Chance(0.25);
    p.Verify = p.Check || R.Chance(0.85);
    p.SavePrevious = !p.Check && R.Chance(0.3);
    p.SaveAnswer = R.Chance(0.8) ? 0 : int(R.Int(1, 2));
    p.AnswerAfter = R.Int(0, 8000) * kMs;
    p.TimeoutMs = R.Chance(0.5) ? 2000 : int(R.Int(2000, 6000));
    p.LateStart = R.Chance(0.3) ? R.Int(0, 3000) * kMs : 0;
    // Interruptions land anywhere in a run of a few seconds.
    const auto someTime = [&] { return R.Int(0, R.Chance(0.5) ? 3000 : 15000) * kMs; };
    if (Swarm & 1 && R.Chance(0.25)) p.StopAt = someTime();
    if (Swarm & 2 && R.Chance(0.2)) {
        p.CloseAt = someTime();
        p.CloseAnswer = R.Chance(0.6);
    }
    TFaults& f = p.Faults;
    // Without the read-back the program trusts the device's confirmations,
    // which a byte damaged on the line can slip past: such runs meet no
    // damaged bytes here.
    if (Swarm & 4 && p.Verify) {
        // From a clean line to one far worse than any in the field.
        const auto rate = [&] { return R.Chance(0.5) ? std::pow(10.0, -5.0 + 2.3 * R.Real()) : 0.0; };
        f.Drop = rate();
        f.Double = rate();
        f.Flip = rate();
    }
    if (Swarm & 8 && R.Chance(0.3)) f.NoiseRate = double(R.Int(1, 40));
    if (Swarm & 16) {
        f.ReaderLatencyMaxUs = int(R.Int(0, 20000));
        for (int i = int(R.Int(0, 3)); i > 0; --i) f.Busy.push_back({someTime(), R.Int(10, 900) * kMs});
    }
    if (Swarm & 32 && R.Chance(0.2)) f.PullAt = someTime();
    if (Swarm & 64 && R.Chance(0.15)) {
        f.PowerOffAt = someTime();
        f.PowerOffFor = R.Int(50, 3000) * kMs;
    }
    if (Swarm & 128 && R.Chance(0.15)) {
        f.StallAt = someTime();
        f.StallFor = R.Int(10, 4000) * kMs;
    }
    if (Swarm & 256 && R.Chance(0.03)) f.OpenFails = true;
    // A device that lies about a stored block, in a run that writes and reads it back.
    if (Swarm & 512 && !p.Check && p.Verify && R.Chance(0.08)) f.LieBlock = int(R.Int(0, 20));
    return p;
}

// ---------------------------------------------------------------------------
// The world: the line between the program and the device it is plugged into.

class TWorld;

class TSimPort final : public TSerialPortBase {
public:
    explicit TSimPort(TWorld& W) : FWorld(W) {}
    bool OpenPort() override;
    void ClosePort() override { FOpen = false; }
    bool WriteData(const std::uint8_t* Buffer, std::uint16_t Count) override;
    bool EscapeFunction(int) override { return FOpen; }
    bool Opened() const override { return FOpen; }

private:
    TWorld& FWorld;
    bool FOpen = false;
};

class TWorld {
public:
    TWorld(TSimLoop& Loop, TRandom& R, bool Verbose) : Loop(Loop), R(R), Verbose(Verbose) {}

    void Plug(TDevice* D, TSimPort* P, const TFaults& F)
    {
        Device = D;
        Port = P;
        Faults = F;
        Pulled = false;
        ToProgramFree = ToDeviceFree = Loop.NowUs();
        Pending.clear();
        FlushScheduled = false;
        StatusDelivered = false;
        WriteFramesSent = 0;
        SentWrites.clear();
        D->Model->OnCommand = [this](const TBytes& Frame) { Commanded(Frame); };
        D->Model->LineOpened(Loop.NowUs());
        D->Model->OnStored = [this](int Block, bool AsSent) { Stored(Block, AsSent); };
        WakeDevice(Loop.NowUs());
    }
    void Unplug()
    {
        if (Device) {
            Device->Model->OnStored = nullptr;
            Device->Model->OnCommand = nullptr;
            ++Device->WakeGeneration;
        }
        Device = nullptr;
        Port = nullptr;
    }

    // The program's bytes, as the port's writer puts them on the line.
    void ProgramSends(const std::uint8_t* Data, std::size_t Size)
    {
        if (Frames) Trace("> " + Hex(Data, Size));
        // Frames as the program built them: a check must send no write.
        if (Size > 2 && Data[0] == 0xD3 && (Data[2] == 0x82 || Data[2] == 0x86)) {
            ++WriteFramesSent;
            SentWrites.insert(TBytes(Data, Data + Size));
        }
        ToDeviceFree = Transmit(Data, Size, std::max(Loop.NowUs(), ToDeviceFree), true);
    }

    // Bytes the device sends at T; a status reply among them from StatusFrom on.
    void DeviceSends(const TBytes& Bytes, std::int64_t T, std::size_t StatusFrom = SIZE_MAX)
    {
        if (Frames) Trace("< " + Hex(Bytes.data(), Bytes.size()));
        ToProgramFree = Transmit(Bytes.data(), Bytes.size(), std::max(T, ToProgramFree), false, StatusFrom);
    }

    void Noise()
    {
        if (Faults.NoiseRate <= 0) return;
        const std::int64_t gap = std::int64_t(R.Real() * 2.0 / Faults.NoiseRate * double(kSecond));
        Loop.World(Loop.NowUs() + gap, [this] {
            if (!Device) return;
            TBytes b(std::size_t(R.Int(1, 6)));
            for (auto& x : b) x = std::uint8_t(R.Next());
            // A stray frame of marker 0x03 now and then, well formed.
            if (R.Chance(0.2)) b = {0x03, 0x02, 0x10, 0x00, 0x15};
            DeviceSends(b, Loop.NowUs());
            Noise();
        });
    }

    void WakeDevice(std::int64_t At)
    {
        TDevice* d = Device;
        const std::uint64_t generation = ++d->WakeGeneration;
        Loop.World(At, [this, d, generation] {
            if (d != Device || generation != d->WakeGeneration) return;
            RunDevice();
        });
    }

    void RunDevice()
    {
        TDevice* d = Device;
        const std::int64_t now = Loop.NowUs();
        if (now < d->OffUntil) return WakeDevice(d->OffUntil);
        if (now < d->StalledUntil) return WakeDevice(d->StalledUntil);
        TBytes out;
        std::size_t statusFrom = SIZE_MAX;
        d->Model->OnStatusReply = [&] { statusFrom = out.size() - 11; };
        const std::int64_t next = d->Model->Advance(now, out);
        d->Model->OnStatusReply = nullptr;
        if (!out.empty()) DeviceSends(out, now, statusFrom);
        if (next < TSimLoop::kNever) WakeDevice(std::max(next, now + 1));
    }

    void PowerOff(std::int64_t For)
    {
        if (!Device) return;
        Device->OffUntil = Loop.NowUs() + For;
        TDevice* d = Device;
        Loop.World(d->OffUntil, [this, d] {
            if (d != Device) return;
            d->Model->PowerCycle(Loop.NowUs());
            WakeDevice(Loop.NowUs());
        });
        Trace("device off");
    }

    void Trace(const std::string& What)
    {
        if (Verbose) std::printf("  %9.3f  %s\n", double(Loop.NowUs()) / kSecond, What.c_str());
    }

    static std::string Hex(const std::uint8_t* Data, std::size_t Size)
    {
        std::string out;
        char b[4];
        for (std::size_t i = 0; i < Size; ++i) {
            std::snprintf(b, sizeof b, "%02X ", Data[i]);
            out += b;
        }
        return out;
    }

    TSimLoop& Loop;
    TRandom& R;
    bool Verbose;
    bool Frames = std::getenv("TKV_SIM_FRAMES") != nullptr;
    TDevice* Device = nullptr;
    TSimPort* Port = nullptr;
    TFaults Faults;
    bool Pulled = false;
    bool StatusDelivered = false; // a status reply reached the program whole
    int WriteFramesSent = 0;
    std::set<TBytes> SentWrites;

private:
    // Bytes on their way, one character time each from Start; returns when
    // the line is free again. Each byte may be lost, changed or doubled; the
    // bytes arrive in pieces cut at random, as a reader thread hands them on.
    std::int64_t Transmit(const std::uint8_t* Data, std::size_t Size, std::int64_t Start, bool ToDevice,
                          std::size_t StatusFrom = SIZE_MAX)
    {
        constexpr std::size_t kStatusFrame = 11;
        std::int64_t t = Start;
        bool statusIntact = true;
        std::int64_t statusEnd = 0;
        TBytes piece;
        const auto send = [&](std::int64_t At) {
            if (piece.empty()) return;
            if (ToDevice)
                Loop.World(At, [this, p = std::move(piece)] { ArrivesAtDevice(p); });
            else
                Loop.World(At, [this, p = std::move(piece)] { ArrivesAtProgram(p); });
            piece.clear();
        };
        for (std::size_t i = 0; i < Size; ++i) {
            t += kByteUs;
            std::uint8_t b = Data[i];
            bool intact = !Pulled;
            int copies = Pulled ? 0 : 1;
            if (copies && R.Chance(Faults.Drop)) {
                copies = 0;
                intact = false;
            }
            if (copies && R.Chance(Faults.Flip)) {
                b ^= std::uint8_t(1u << R.Int(0, 7));
                intact = false;
            }
            if (copies && R.Chance(Faults.Double)) {
                copies = 2;
                intact = false;
            }
            for (int c = 0; c < copies; ++c) piece.push_back(b);
            if (i >= StatusFrom && i < StatusFrom + kStatusFrame) {
                statusIntact = statusIntact && intact;
                statusEnd = t;
            }
            if (i + 1 == Size || R.Chance(0.15)) send(t);
        }
        // Whole, and there while the port is open: the program had it.
        if (StatusFrom < Size && statusIntact)
            Loop.World(statusEnd, [this] {
                if (Port && Port->Opened() && !Pulled) StatusDelivered = true;
            });
        return t;
    }

    void ArrivesAtDevice(const TBytes& Bytes)
    {
        if (!Device || Pulled) return;
        const std::int64_t now = Loop.NowUs();
        if (now < Device->OffUntil) return;
        Device->Model->Receive(Bytes.data(), Bytes.size(), now);
        if (now >= Device->StalledUntil) RunDevice();
    }

    void ArrivesAtProgram(const TBytes& Bytes)
    {
        if (!Port || !Port->Opened() || Pulled) return;
        Pending.insert(Pending.end(), Bytes.begin(), Bytes.end());
        if (FlushScheduled) return;
        FlushScheduled = true;
        // The reader thread hands the bytes to the main thread a little later.
        Loop.Main(Loop.NowUs() + R.Int(0, Faults.ReaderLatencyMaxUs), [this] {
            FlushScheduled = false;
            if (!Port || !Port->Opened() || Pending.empty() || !Port->OnReceiveData) {
                Pending.clear();
                return;
            }
            TBytes bytes;
            bytes.swap(Pending);
            for (std::size_t at = 0; at < bytes.size(); at += 4096)
                Port->OnReceiveData(bytes.data() + at, std::uint16_t(std::min<std::size_t>(4096, bytes.size() - at)));
        });
    }

    // A write the device took that the program never sent: a command damaged
    // on the line whose sum still fit. What it stores is the line's doing.
    void Commanded(const TBytes& Frame)
    {
        if (Frame.size() != 21 || (Frame[2] != 0x82 && Frame[2] != 0x86)) return;
        const int block = Frame[3];
        if (SentWrites.count(Frame)) {
            Device->Phantoms.erase(block);
        } else {
            Device->Phantoms[block] = TBytes(Frame.begin() + 4, Frame.begin() + 20);
            Trace("the line made a write of block " + std::to_string(block));
        }
    }

    void Stored(int Block, bool AsSent)
    {
        TDevice* d = Device;
        if (Frames) Trace("device stored block " + std::to_string(Block));
        if (Faults.LieBlock == Block && AsSent) {
            // Flash that did not take a bit, behind a confirmation of what came.
            TBytes& m = d->Model->Memory();
            m[std::size_t(Block) * 16 + 5] ^= 0x10;
            d->Lies[Block] = TBytes(m.begin() + Block * 16, m.begin() + Block * 16 + 16);
            Faults.LieBlock = -1;
            Trace("device stored block " + std::to_string(Block) + " wrong");
        } else if (AsSent) {
            d->Lies.erase(Block);
        }
    }

    std::int64_t ToProgramFree = 0, ToDeviceFree = 0;
    TBytes Pending;
    bool FlushScheduled = false;
};

bool TSimPort::OpenPort()
{
    if (FOpen) throw ECommsError("Заданный порт уже открыт!");
    if (FWorld.Faults.OpenFails) throw ECommsError("Порт занят другой программой.", TPortFailure::Busy);
    FOpen = true;
    return true;
}

bool TSimPort::WriteData(const std::uint8_t* Buffer, std::uint16_t Count)
{
    if (!FOpen) return false;
    FWorld.ProgramSends(Buffer, Count);
    return true;
}

// ---------------------------------------------------------------------------
// The checks

struct TLog final : IStatusLog {
    std::vector<std::string> Lines;
    bool Verbose = false;
    TWorld* World = nullptr;
    void AddStatus(const std::string& T) override { Append(T); }
    void Append(const std::string& T) override
    {
        if (T.empty()) return;
        Lines.push_back(T);
        if (Verbose && World) World->Trace("| " + T);
    }
    bool Has(const std::string& T) const { return std::find(Lines.begin(), Lines.end(), T) != Lines.end(); }
    bool HasPrefix(const std::string& T) const
    {
        return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.rfind(T, 0) == 0; });
    }
};

// Every file below Folder with its bytes (a link is read as the link).
std::map<std::string, TBytes> Snapshot(const fs::path& Folder)
{
    std::map<std::string, TBytes> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        TBytes data;
        if (it->is_regular_file(ec)) {
            std::string error;
            TSourceFile f;
            f.Read(p, 1 << 22, data, error);
        }
        out[PathToUtf8(p)] = data;
    }
    return out;
}

// Memory holds Image where the fix writes; behind that, the device's own
// bytes (or blocks a damaged command put there, counted).
bool Holds(const TDevice& D, const TBytes& Memory, const TBytes& Image)
{
    const std::size_t region = D.Region ? D.Region : Memory.size();
    return std::equal(Memory.begin(), Memory.begin() + std::ptrdiff_t(region), Image.begin());
}

bool Intact(const TBytes& Memory, TDeviceImageState* State = nullptr)
{
    const TDeviceImageState s = DeviceImageState(Memory.data(), int(Memory.size()));
    if (State) *State = s;
    return s == TDeviceImageState::FlagSet || s == TDeviceImageState::FixNeeded;
}

class TFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void Require(bool Ok, const std::string& What)
{
    if (!Ok) throw TFailure(What);
}

// ---------------------------------------------------------------------------
// One seed

struct TStats {
    std::uint64_t Runs = 0, Written = 0, Finished = 0, Interrupted = 0, Checks = 0, LiesHidden = 0, Misaddressed = 0,
                  ReadsMisled = 0, PhantomsHeld = 0;
};

class TSeed {
public:
    TSeed(std::uint64_t Seed, const fs::path& Scratch, bool Verbose)
        : FSeed(Seed), FScratch(Scratch), R(Seed), FVerbose(Verbose), FWorld(FLoop, R, Verbose)
    {
    }

    void Run(TStats& Stats)
    {
        fs::remove_all(FScratch);
        fs::create_directories(FScratch / "appdata" / "Velmorit LTD" / "TKV");
        fs::create_directories(FScratch / "bin");
        fs::create_directories(FScratch / "saved");
        OverrideSettingsFolders(TSettingsFolders{FScratch / "appdata", FScratch / "bin"});

        const int devices = int(R.Int(1, 3));
        for (int i = 0; i < devices; ++i)
            FDevices.push_back(i > 0 && R.Chance(0.2) ? Twin(*FDevices[std::size_t(R.Int(0, i - 1))], i)
                                                      : MakeDevice(R, i));
#ifdef _WIN32
        const std::vector<std::string> ports{"COM3", "COM5", "COM7"};
#else
        const std::vector<std::string> ports{"COM3", "COM5", "COM7", "/dev/ttyUSB1"};
#endif
        // Swarm: each seed turns on its own mix of faults.
        const int swarm = int(R.Next() & 0x3FF);
        const int runs = int(R.Int(1, 6));
        if (FVerbose) {
            std::printf("seed %llu: %d devices, %d runs, faults %03x\n", (unsigned long long)FSeed, devices, runs,
                        swarm);
            for (const auto& d : FDevices)
                std::printf("  %s: type %d, memory kind %d size %zu%s%s%s%s\n", d->Name.c_str(), d->Options.Type,
                            d->Options.MemoryKind, d->Original.size(), d->Supported ? "" : ", unsupported",
                            d->Fixed.empty() ? ", nothing to fix" : "", d->Options.PollMs ? ", own clock" : "",
                            d->Options.FirstMarker02 ? ", marker 0x02" : "");
        }
        for (int i = 0; i < runs; ++i) {
            const TRunPlan plan = PlanRun(R, devices, ports, swarm);
            OneRun(plan, Stats, i);
            CheckDevices("after run " + std::to_string(i + 1));
        }
        // One undisturbed run on each device: each ends fixed.
        for (int i = 0; i < devices; ++i) {
            TDevice& d = *FDevices[std::size_t(i)];
            if (!d.Lies.empty() && !LiesRecorded(d)) {
                ++Stats.LiesHidden;
                continue;
            }
            if (d.Tainted) continue;
            if (HoldsPhantom(d)) {
                ++Stats.PhantomsHeld;
                continue;
            }
            TRunPlan plan;
            plan.Device = i;
            plan.Port = ports[std::size_t(R.Int(0, std::int64_t(ports.size()) - 1))];
            plan.Faults.ReaderLatencyMaxUs = 200;
            d.Model->PowerCycle(FLoop.NowUs());
            const TBytes before = d.Model->Memory();
            OneRun(plan, Stats, runs + i);
            const TBytes& m = d.Model->Memory();
            if (d.Options.FirstMarker02)
                Require(m == before || Holds(d, m, d.Fixed),
                        d.Name + ": a device that says it has no clock change was changed, and not fixed");
            else if (!d.Fixed.empty())
                Require(Holds(d, m, d.Fixed), d.Name + ": an undisturbed run did not leave it fixed");
            else
                Require(m == d.Original, d.Name + ": a device with nothing to fix was changed");
        }
        CheckDevices("at the end");
    }

private:
    // The device holds a block the line wrote, and no kept write knows it.
    bool HoldsPhantom(const TDevice& D)
    {
        const TBytes& m = D.Model->Memory();
        const TKeptWrites kept = LoadKeptWrites();
        for (const auto& [block, bytes] : D.Phantoms) {
            if (!std::equal(bytes.begin(), bytes.end(), m.begin() + block * 16)) continue;
            bool known = false;
            for (const TKeptWrite& w : kept.Writes)
                for (const TKeptBlock& b : w.Wrong)
                    known = known || (b.Index == block && std::equal(b.Bytes.begin(), b.Bytes.end(), bytes.begin()));
            if (!known) return true;
        }
        return false;
    }

    // A kept write on disk tells each lie as the device holds it.
    bool LiesRecorded(const TDevice& D)
    {
        const TKeptWrites kept = LoadKeptWrites();
        for (const auto& [block, bytes] : D.Lies) {
            bool found = false;
            for (const TKeptWrite& w : kept.Writes)
                for (const TKeptBlock& b : w.Wrong)
                    found = found || (b.Index == block && std::equal(b.Bytes.begin(), b.Bytes.end(), bytes.begin()));
            if (!found) return false;
        }
        return true;
    }

    void OneRun(const TRunPlan& Plan, TStats& Stats, int Index)
    {
        ++Stats.Runs;
        TDevice& dev = *FDevices[std::size_t(Plan.Device)];
        const TBytes before = dev.Model->Memory();
        if (FVerbose) std::printf("run %d: %s\n", Index + 1, Describe(Plan).c_str());

        FLoop.NotBusy();
        const std::int64_t start = FLoop.NowUs();
        TLog log;
        log.Verbose = FVerbose;
        log.World = &FWorld;
        auto portOwned = std::make_unique<TSimPort>(FWorld);
        TSimPort* port = portOwned.get();
        auto engine = std::make_unique<TPD>(FLoop, log, Plan.TimeoutMs, std::move(portOwned));
        engine->VerifyAfterWrite = Plan.Verify;

        // The user at the save dialog: a modal dialog runs the loop meanwhile.
        struct TDialog final : ISaveDialog {
            TSeed& S;
            const TRunPlan& P;
            int Asked = 0;
            TDialog(TSeed& Seed, const TRunPlan& Plan) : S(Seed), P(Plan) {}
            std::optional<std::string> AskSaveFile(const TSaveRequest& Request) override
            {
                ++Asked;
                S.FLoop.RunUntil(S.FLoop.NowUs() + P.AnswerAfter);
                if (P.SaveAnswer == 1) return std::nullopt;
                const fs::path folder = S.FScratch / (P.SaveAnswer == 2 ? "missing folder" : "saved");
                return PathToUtf8(folder / PathFromUtf8(Request.FileName));
            }
        } dialog(*this, Plan);
        struct TView final : ICableView {
            bool Ended = false;
            void CableEnded() override { Ended = true; }
        } view;
        TFixRecord record;
        TDeviceWorkflow workflow(*engine, log, FLoop, &dialog, view);
        // What was read against what the device held: a difference is a fault
        // of the line that the frames' sums could not show.
        const auto onRead = engine->OnConfigRead;
        engine->OnConfigRead = [&, onRead] {
            const std::size_t have = engine->Device().BytesRead;
            const TBytes& m = dev.Model->Memory();
            if (!std::equal(engine->Image().begin(), engine->Image().begin() + std::ptrdiff_t(have), m.begin())) {
                dev.Tainted = true;
                ++Stats.ReadsMisled;
                FWorld.Trace("the read was misled by the line");
            }
            onRead();
        };

        FWorld.Plug(&dev, port, Plan.Faults);
        FWorld.Noise();
        const TFaults& f = Plan.Faults;
        const std::int64_t t0 = start + Plan.LateStart;
        for (auto [at, d] : f.Busy) FLoop.World(t0 + at, [this, d = d] { FLoop.BusyUntil(FLoop.NowUs() + d); });
        if (f.PullAt >= 0)
            FLoop.World(t0 + f.PullAt, [this] {
                FWorld.Pulled = true;
                FWorld.Trace("cable pulled");
            });
        if (f.PowerOffAt >= 0) FLoop.World(t0 + f.PowerOffAt, [this, d = f.PowerOffFor] { FWorld.PowerOff(d); });
        if (f.StallAt >= 0)
            FLoop.World(t0 + f.StallAt, [this, &dev, d = f.StallFor] {
                dev.StalledUntil = FLoop.NowUs() + d;
                FWorld.Trace("device stalls");
            });
        bool closed = false;
        bool stopped = false; // the user ended the run (Stop, or closing the window)
        if (Plan.StopAt >= 0)
            FLoop.Main(t0 + Plan.StopAt, [&] {
                FWorld.Trace("Stop");
                stopped = stopped || workflow.Running();
                workflow.Stop();
            });
        if (Plan.CloseAt >= 0)
            FLoop.Main(t0 + Plan.CloseAt, [&] {
                const bool running = workflow.Running();
                closed = workflow.Close([&](const std::string&) { return Plan.CloseAnswer; });
                stopped = stopped || (closed && running);
                FWorld.Trace(closed ? "window closed" : "closing declined");
            });

        const auto snapshot = Plan.Check ? Snapshot(FScratch) : std::map<std::string, TBytes>{};
        bool started = false, refused = false;
        FLoop.Main(t0, [&] {
            if (closed) return;
            TCableRequest request;
            request.Port = Plan.Port;
            request.CheckOnly = Plan.Check;
            request.SavePrevious = Plan.SavePrevious;
            request.SaveFolder = PathToUtf8(FScratch / "saved");
            if (!Plan.Check) request.Record = &record;
            const TCableStart s = workflow.Start(request);
            started = s == TCableStart::Started;
            refused = s != TCableStart::Started;
        });

        // A run may take long (a slow device, retries, a dialog left open),
        // never without end.
        const std::int64_t blocks = std::int64_t(dev.Original.size() / 16);
        const std::int64_t bound = t0 + 8 * std::int64_t(Plan.TimeoutMs) * kMs +
                                   blocks * 3 * (std::int64_t(Plan.TimeoutMs) * kMs / 4 + 400 * kMs) + 30 * kSecond +
                                   Plan.AnswerAfter;
        while (!(view.Ended || refused || (closed && !started)) && FLoop.Step(bound)) {
        }
        Require(view.Ended || refused || (closed && !started),
                "the run did not end within its bound (" + std::to_string((bound - t0) / kSecond) + " s)");
        const std::int64_t ended = FLoop.NowUs();
        // The window goes, or the next run starts: the program lets go of
        // the line. What it sent still reaches the device.
        workflow.Stop();
        const std::int64_t drain = FLoop.NowUs() + 500 * kMs;
        while (FLoop.Step(drain)) {
        }
        FWorld.Unplug();
        FLoop.Clear();
        FLoop.RunUntil(FLoop.NowUs() + 10 * kMs);
        const TBytes& after = dev.Model->Memory();

        // 3. A check writes nothing: not to the device, not to the disk.
        if (Plan.Check) {
            ++Stats.Checks;
            Require(FWorld.WriteFramesSent == 0, "a check sent a write frame");
            Require(after == before, "a check changed the device");
            Require(Snapshot(FScratch) == snapshot, "a check changed files on disk");
        }
        // 2. The last lines tell the truth about the device.
        if (!dev.Tainted) CheckClaims(Plan, dev, log, workflow, after, before);
        CheckLastLines(Plan, log, stopped);
        if (dev.Region && !std::equal(after.begin() + std::ptrdiff_t(dev.Region), after.end(),
                                      before.begin() + std::ptrdiff_t(dev.Region)))
            ++Stats.Misaddressed;
        if (workflow.Written()) ++Stats.Written;
        if (log.Has(msg::kInterruptedFound)) ++Stats.Finished;
        if (log.Has(msg::kWriteInterrupted)) ++Stats.Interrupted;
        (void)ended;
    }

    void CheckClaims(const TRunPlan& Plan, const TDevice& Dev, const TLog& Log, const TDeviceWorkflow& Workflow,
                     const TBytes& After, const TBytes& Before)
    {
        TDeviceImageState state{};
        const bool intact = Intact(After, &state);
        const bool fixedImage = !Dev.Fixed.empty() && Holds(Dev, After, Dev.Fixed);
        if (Workflow.Written() || Log.Has(msg::kConfigWrittenVerified) || Log.Has(msg::kClockChangeOff)) {
            if (!fixedImage && FVerbose && !Dev.Fixed.empty())
                for (std::size_t b = 0; b * 16 < After.size(); ++b)
                    if (!std::equal(After.begin() + b * 16, After.begin() + b * 16 + 16, Dev.Fixed.begin() + b * 16))
                        std::printf("  block %zu differs from the fixed image\n", b);
            Require(fixedImage, "said written, yet the device does not hold its fixed image");
        }
        if (Log.Has(msg::kFlagAlreadySet))
            Require(intact && state == TDeviceImageState::FlagSet,
                    "said the flag is already set, yet the device's image is not whole with the flag set");
        if (Log.Has(msg::kNoStatusAnswer))
            Require(!FWorld.StatusDelivered, "said not supported of a device whose status reply came through");
        if (Log.Has(msg::kNoClockChange))
            Require(Dev.Options.FirstMarker02, "said no clock change of a device that has one");
        if (Log.Has(msg::kNoSeasonChange)) Require(!Dev.Supported, "said no season change of a device that has one");
        if (Log.Has(msg::kImageDamaged) || Log.Has(msg::kImageUnknown) || Log.Has(msg::kImageHalfWritten))
            Require(!intact || After != Before, "called a whole image damaged");
        // Silence is all the program knows of a device whose every status
        // reply was lost on the line.
        if (Workflow.NoChangeNeeded() && !Workflow.Written())
            Require(!Dev.Supported || (intact && state == TDeviceImageState::FlagSet) ||
                        (Log.Has(msg::kNoStatusAnswer) && !FWorld.StatusDelivered),
                    "said nothing to do of a device that needs the fix");
        if (Plan.Check && Workflow.CheckedState()) {
            switch (*Workflow.CheckedState()) {
            case TDeviceState::FlagSet:
                Require(intact && state == TDeviceImageState::FlagSet, "a check said flag set");
                break;
            case TDeviceState::FixNeeded:
                Require(intact && state == TDeviceImageState::FixNeeded, "a check said fix needed");
                break;
            case TDeviceState::Interrupted:
                Require(IdentifiedByKept(Dev), "a check said interrupted of a device no kept write identifies");
                break;
            case TDeviceState::NotSupported:
                Require(!FWorld.StatusDelivered || !Dev.Supported,
                        "a check said not supported of a device that answered");
                break;
            case TDeviceState::Damaged:
                Require(!intact, "a check said damaged of a whole image");
                break;
            case TDeviceState::Unreadable:
            case TDeviceState::Count:
                break;
            }
        }
    }

    // A run's last lines: "stopped" only after a Stop, "nothing written" only
    // when no write frame went out, and at most one step to take, after the
    // link's last line (a save dialog still open may answer later).
    void CheckLastLines(const TRunPlan& Plan, const TLog& Log, bool Stopped)
    {
        const bool stopLine = Log.Has(msg::kStoppedUnchanged) || Log.Has(msg::kStoppedDuringWrite);
        if (stopLine) Require(Stopped, "said stopped by the user, yet nobody stopped the run");
        for (const char* unchanged : {msg::kStoppedUnchanged, msg::kNextDamaged, msg::kNextUnknownDevice})
            if (Log.Has(unchanged))
                Require(FWorld.WriteFramesSent == 0,
                        std::string("said nothing was written, yet a write frame went out: ") + unchanged);
        if (Log.Has(msg::kNextNoAnswer)) Require(!Log.Has(msg::kLinkUp), "said the device never answered, yet it did");
        const char* const steps[] = {
            msg::kNextNoAnswer, msg::kNextLinkLost, msg::kNextRestarted, msg::kNextFinishWrite,   msg::kNextCheckWrite,
            msg::kNextVerify,   msg::kNextDamaged,  msg::kNextNoStatus,  msg::kNextUnknownDevice, msg::kNextPort};
        int said = 0;
        for (const char* step : steps) said += int(std::count(Log.Lines.begin(), Log.Lines.end(), std::string(step)));
        Require(said <= 1, "more than one step to take");
        if (said == 1) {
            Require(!Plan.Check, "a check ended with a step to take");
            const auto isStep = [&](const std::string& Line) {
                return std::any_of(std::begin(steps), std::end(steps), [&](const char* Step) { return Line == Step; });
            };
            const auto step = std::find_if(Log.Lines.begin(), Log.Lines.end(), isStep);
            Require(std::find(step, Log.Lines.end(), std::string(msg::kLinkDown)) == Log.Lines.end() &&
                        std::find(Log.Lines.begin(), step, std::string(msg::kLinkDown)) != step,
                    "the step to take does not follow the link's last line");
        }
        if (Log.Has(msg::kClockChangeOff)) Require(said == 0 && !stopLine, "a fixed device with a step to take");
    }

    bool IdentifiedByKept(const TDevice& D)
    {
        const TBytes& m = D.Model->Memory();
        for (const TKeptWrite& w : LoadKeptWrites().Writes)
            if (MatchKeptWrite(w, D.Options.Type, std::uint32_t(m.size()), m.data(), m.size()) ==
                TKeptMatch::Interrupted)
                return true;
        return false;
    }

    // 1 and 5: every device holds its original image, its fixed image, or a
    // state a kept write of ours identifies; twins need a write each.
    void CheckDevices(const std::string& When)
    {
        const TKeptWrites kept = LoadKeptWrites();
        Require(kept.Refused.empty(), When + ": a kept file of ours does not hold together");
        std::map<TBytes, int> unfinished; // per original
        for (const auto& d : FDevices) {
            const TBytes& m = d->Model->Memory();
            if (d->Tainted) continue;
            if (HoldsPhantom(*d)) {
                ++FPhantomsHeld;
                continue;
            }
            if (Holds(*d, m, d->Original) || (!d->Fixed.empty() && Holds(*d, m, d->Fixed))) continue;
            Require(!d->Fixed.empty(), When + ": " + d->Name + " had nothing to fix, yet it changed");
            if (!d->Lies.empty() && !LiesRecorded(*d)) continue; // the device's own lie, cut before any read-back
            bool identified = false;
            for (const TKeptWrite& w : kept.Writes)
                if (MatchKeptWrite(w, d->Options.Type, std::uint32_t(m.size()), m.data(), m.size()) ==
                        TKeptMatch::Interrupted &&
                    w.Before == TBytes(d->Original.begin(), d->Original.begin() + std::ptrdiff_t(w.Before.size()))) {
                    identified = true;
                    Require(fs::exists(KeptBeforePath(w)), When + ": a kept write lost its old configuration");
                }
            if (!identified && FVerbose)
                for (const TKeptWrite& w : kept.Writes) {
                    std::string map;
                    for (std::size_t b = 0; b * 16 < w.After.size(); ++b) {
                        const bool isNew =
                            std::equal(m.begin() + b * 16, m.begin() + b * 16 + 16, w.After.begin() + b * 16);
                        const bool isOld =
                            std::equal(m.begin() + b * 16, m.begin() + b * 16 + 16, w.Before.begin() + b * 16);
                        map += isNew && isOld ? '=' : isNew ? 'N' : isOld ? 'o' : 'X';
                    }
                    std::printf("  kept %s: %s\n", FileNameOnly(w.File).c_str(), map.c_str());
                }
            Require(identified, When + ": " + d->Name + " holds neither image and no kept write identifies it");
            ++unfinished[d->Original];
        }
        for (const auto& [original, count] : unfinished) {
            int writes = 0;
            for (const TKeptWrite& w : kept.Writes)
                writes += w.Before == TBytes(original.begin(), original.begin() + std::ptrdiff_t(w.Before.size()));
            Require(writes >= count, When + ": twins share fewer kept writes than are unfinished");
        }
    }

    std::uint64_t FSeed;
    fs::path FScratch;
    TRandom R;
    bool FVerbose;
    TSimLoop FLoop;
    TWorld FWorld;
    std::vector<std::unique_ptr<TDevice>> FDevices;
    std::uint64_t FPhantomsHeld = 0;
};

// ---------------------------------------------------------------------------

struct TArgs {
    std::uint64_t First = 0, Last = 100; // [First, Last)
    bool Verbose = false;
    int Jobs = 1;
    std::string Self;
};

fs::path ScratchRoot()
{
#ifndef _WIN32
    if (fs::is_directory("/dev/shm")) return "/dev/shm";
#endif
    return fs::temp_directory_path();
}

// Runs seeds [First, Last) in this process; returns the first failing seed's report.
int RunSeeds(const TArgs& A, std::uint64_t First, std::uint64_t Last, std::uint64_t Step, TStats& Stats)
{
    const fs::path scratch = ScratchRoot() / ("tkv-cable-sim-" + std::to_string(
#ifdef _WIN32
                                                                     ::_getpid()
#else
                                                                     ::getpid()
#endif
                                                                         ));
    int failures = 0;
    for (std::uint64_t seed = First; seed < Last; seed += Step) {
        try {
            TSeed s(seed, scratch / "s", A.Verbose);
            s.Run(Stats);
        } catch (const TFailure& e) {
            ++failures;
            std::printf("FAIL seed %llu: %s\n  replay: %s --seed %llu --verbose\n", (unsigned long long)seed, e.what(),
                        A.Self.c_str(), (unsigned long long)seed);
            std::fflush(stdout);
            if (failures >= 5) break;
        }
    }
    OverrideSettingsFolders(std::nullopt);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    TArgs a;
    a.Self = argv[0];
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--seed") {
            a.First = std::stoull(value());
            a.Last = a.First + 1;
        } else if (arg == "--seeds") {
            const std::string v = value();
            const auto colon = v.find(':');
            a.First = std::stoull(v.substr(0, colon));
            a.Last = colon == std::string::npos ? a.First + 1 : std::stoull(v.substr(colon + 1));
        } else if (arg == "--verbose") {
            a.Verbose = true;
        } else if (arg == "--jobs") {
            a.Jobs = std::max(1, std::stoi(value()));
        } else {
            std::fprintf(stderr, "usage: %s [--seed N | --seeds FIRST:LAST] [--jobs N] [--verbose]\n", argv[0]);
            return 2;
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    TStats stats;
    int failures = 0;
#ifndef _WIN32
    if (a.Jobs > 1) {
        // Processes, not threads: the settings folders are the process's own.
        std::vector<pid_t> children;
        for (int j = 0; j < a.Jobs; ++j) {
            const pid_t pid = fork();
            if (pid == 0) {
                TStats own;
                const int f = RunSeeds(a, a.First + std::uint64_t(j), a.Last, std::uint64_t(a.Jobs), own);
                std::printf("job %d: %llu runs, %llu written, %llu finished, %llu cut, %llu checks, %llu hidden lies, "
                            "%llu misaddressed, %llu reads misled, %llu devices left with a write the line made\n",
                            j, (unsigned long long)own.Runs, (unsigned long long)own.Written,
                            (unsigned long long)own.Finished, (unsigned long long)own.Interrupted,
                            (unsigned long long)own.Checks, (unsigned long long)own.LiesHidden,
                            (unsigned long long)own.Misaddressed, (unsigned long long)own.ReadsMisled,
                            (unsigned long long)own.PhantomsHeld);
                std::fflush(stdout);
                std::_Exit(f ? 1 : 0);
            }
            children.push_back(pid);
        }
        for (pid_t c : children) {
            int status = 0;
            waitpid(c, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        }
    } else
#endif
    {
        failures = RunSeeds(a, a.First, a.Last, 1, stats);
        std::printf(
            "%llu runs, %llu written, %llu finished, %llu cut, %llu checks, %llu hidden lies, %llu misaddressed, "
            "%llu reads misled, %llu devices left with a write the line made\n",
            (unsigned long long)stats.Runs, (unsigned long long)stats.Written, (unsigned long long)stats.Finished,
            (unsigned long long)stats.Interrupted, (unsigned long long)stats.Checks,
            (unsigned long long)stats.LiesHidden, (unsigned long long)stats.Misaddressed,
            (unsigned long long)stats.ReadsMisled, (unsigned long long)stats.PhantomsHeld);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::uint64_t seeds = a.Last - a.First;
    std::printf("%s: seeds %llu..%llu (%llu) in %.1f s, %.0f seeds/s\n", failures ? "FAILED" : "clean",
                (unsigned long long)a.First, (unsigned long long)(a.Last - 1), (unsigned long long)seeds, seconds,
                double(seeds) / std::max(seconds, 1e-9));
    return failures ? 1 : 0;
}
