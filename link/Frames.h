#pragma once
// Frames of the device's service protocol: marker, length N, N body bytes,
// additive checksum of everything before it. The engine lays its frames in a
// fixed ring and finds the device's frames in a fixed receive buffer, so no
// frame costs an allocation.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tkv {

namespace frame {
inline constexpr std::uint8_t kService = 0xD3;
inline constexpr std::uint8_t kDevice02 = 0x02;
inline constexpr std::uint8_t kDevice03 = 0x03;

inline constexpr std::uint8_t cPollNormal = 0x00;
inline constexpr std::uint8_t cProgramming = 0x80; // enter programming mode / poll in it
inline constexpr std::uint8_t cReadFlash = 0x81;
inline constexpr std::uint8_t cWriteFlash = 0x82;
inline constexpr std::uint8_t cWritten = 0x83;
inline constexpr std::uint8_t cReadEeprom = 0x85;
inline constexpr std::uint8_t cWriteEeprom = 0x86;
inline constexpr std::uint8_t cStatus = 0x8B;
inline constexpr std::uint8_t cLeaveProgramming = 0x8F;

inline constexpr std::size_t kMinSize = 5;   // N = 2
inline constexpr std::size_t kMaxSize = 258; // N = 255
inline constexpr std::size_t kMaxPayload = kMaxSize - 4;

inline constexpr std::uint32_t kBaudRate = 10417;
// Time Count characters (start bit, 8 data bits, stop bit) take on the line.
constexpr std::int64_t LineTimeUs(std::size_t Count)
{
    return static_cast<std::int64_t>(Count) * 10 * 1000000 / kBaudRate;
}
} // namespace frame

enum class TFrameCheck { NotFrame, Incomplete, Valid };

// Looks at a possible frame start with Avail bytes behind it. Size gets the
// frame's size when Valid.
TFrameCheck CheckFrame(const std::uint8_t* At, std::size_t Avail, std::size_t& Size);

// Writes the service frame for Code and Payload to Out (Length + 4 bytes).
std::size_t BuildServiceFrame(std::uint8_t* Out, std::uint8_t Code, const std::uint8_t* Payload, std::size_t Length);

// Ring of outgoing frames. The port's writer reads a frame from the ring after
// WriteData has returned, so a slot is reused only once the ring has wrapped.
class TFrameRing {
public:
    static constexpr std::size_t Capacity = 16384;

    void Reset();
    // Lays a frame and returns where it lies; null when the payload cannot be
    // framed (longer than a frame can say).
    const std::uint8_t* Lay(std::uint8_t Code, const std::uint8_t* Payload, std::size_t Length, std::size_t& Size);
    std::size_t Pos() const { return FPos; }
    const std::uint8_t* Data() const { return FBuf; }

private:
    std::uint8_t FBuf[Capacity] = {};
    std::size_t FPos = 0;
};

// Finds frames in received bytes. A frame split across deliveries is found
// when its last byte arrives, and nothing behind its start is looked at
// before; a damaged frame is passed over byte by byte.
//
// Handlers may run a nested event loop and so enter Receive again. All scan
// state lives in the members and a frame is consumed and copied out before
// its handler runs, so a nested delivery just continues the same scan.
class TFrameReader {
public:
    static constexpr std::size_t Capacity = 16384;
    // Frame points to a copy valid during the call; false stops the scan.
    using THandler = std::function<bool(const std::uint8_t* Frame, std::size_t Size)>;

    explicit TFrameReader(THandler Handler) : FHandler(std::move(Handler)) {}

    void Reset(); // zeroes the buffer
    void Clear(); // forgets the bytes held
    void Receive(const std::uint8_t* Data, std::size_t Length);

    std::size_t Start() const { return FStart; }
    std::size_t Length() const { return FLength; }
    std::size_t Dropped() const { return FDropped; }

private:
    void Append(const std::uint8_t* Data, std::size_t Length);
    void Scan();
    // Whether a frame of a likely length starts at At: Valid when whole,
    // Incomplete while its bytes are still to come.
    TFrameCheck Follower(std::size_t At) const;

    THandler FHandler;
    std::uint8_t FBuf[Capacity] = {};
    std::size_t FLength = 0; // bytes held
    // Bytes before FStart are consumed: part of a handled frame, or bytes that
    // cannot start one. From FStart on a frame may still complete.
    std::size_t FStart = 0;
    std::size_t FScan = 0;    // next position to look at
    std::size_t FDropped = 0; // bytes lost to a full buffer
};

} // namespace tkv
