#include "Frames.h"

#include <algorithm>
#include <cstring>

namespace tkv {

namespace {
// N of the longest reply the engine waits for whole (a block reply has 18; a
// status reply 8 or a few more).
constexpr std::uint8_t kLongestAwaited = 32;

bool IsMarker(std::uint8_t Byte)
{
    return Byte == frame::kService || Byte == frame::kDevice02 || Byte == frame::kDevice03;
}
} // namespace

TFrameCheck CheckFrame(const std::uint8_t* At, std::size_t Avail, std::size_t& Size)
{
    if (Avail == 0) return TFrameCheck::Incomplete;
    const std::uint8_t marker = At[0];
    if (marker != frame::kService && marker != frame::kDevice02 && marker != frame::kDevice03)
        return TFrameCheck::NotFrame;
    if (Avail < 2) return TFrameCheck::Incomplete;
    const std::size_t n = At[1];
    if (n < 2) return TFrameCheck::NotFrame;
    if (Avail < n + 3) return TFrameCheck::Incomplete;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n + 2; ++i) sum = static_cast<std::uint8_t>(sum + At[i]);
    if (sum != At[n + 2]) return TFrameCheck::NotFrame;
    Size = n + 3;
    return TFrameCheck::Valid;
}

std::size_t BuildServiceFrame(std::uint8_t* Out, std::uint8_t Code, const std::uint8_t* Payload, std::size_t Length)
{
    Out[0] = frame::kService;
    Out[1] = static_cast<std::uint8_t>(Length + 1);
    Out[2] = Code;
    if (Length) std::memcpy(Out + 3, Payload, Length);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < Length + 3; ++i) sum = static_cast<std::uint8_t>(sum + Out[i]);
    Out[Length + 3] = sum;
    return Length + 4;
}

void TFrameRing::Reset()
{
    std::memset(FBuf, 0, sizeof FBuf);
    FPos = 0;
}

const std::uint8_t* TFrameRing::Lay(std::uint8_t Code, const std::uint8_t* Payload, std::size_t Length,
                                    std::size_t& Size)
{
    if (Length > frame::kMaxPayload) return nullptr;
    const std::size_t f = Length + 4;
    if (FPos + f >= Capacity - 1) FPos = 0;
    std::uint8_t* at = FBuf + FPos;
    Size = BuildServiceFrame(at, Code, Payload, Length);
    FPos += f;
    return at;
}

void TFrameReader::Reset()
{
    std::memset(FBuf, 0, sizeof FBuf);
    Clear();
}

void TFrameReader::Clear()
{
    FLength = FStart = FScan = 0;
}

void TFrameReader::Append(const std::uint8_t* Data, std::size_t Length)
{
    if (FLength + Length >= Capacity && FStart > 0) {
        std::memmove(FBuf, FBuf + FStart, FLength - FStart);
        FLength -= FStart;
        FScan -= std::min(FScan, FStart);
        FStart = 0;
    }
    if (FLength + Length > Capacity) {
        // Still no room: the oldest bytes go.
        if (Length >= Capacity) {
            FDropped += FLength + (Length - Capacity);
            Data += Length - Capacity;
            Length = Capacity;
            FLength = 0;
        } else {
            const std::size_t drop = FLength + Length - Capacity;
            std::memmove(FBuf, FBuf + drop, FLength - drop);
            FLength -= drop;
            FDropped += drop;
        }
        FScan = FStart = 0;
    }
    std::memcpy(FBuf + FLength, Data, Length);
    FLength += Length;
}

void TFrameReader::Receive(const std::uint8_t* Data, std::size_t Length)
{
    if (Length) Append(Data, Length);
    // Undecided starts (frames not yet complete) are looked at again.
    FScan = FStart;
    Scan();
}

TFrameCheck TFrameReader::Follower(std::size_t At) const
{
    // Only a frame of a length the device sends is waited for.
    if (FLength - At >= 2 && FBuf[At + 1] > kLongestAwaited) return TFrameCheck::NotFrame;
    std::size_t size = 0;
    return CheckFrame(FBuf + At, FLength - At, size);
}

void TFrameReader::Scan()
{
    std::uint8_t copy[frame::kMaxSize];
    while (FScan < FLength) {
        const std::size_t p = FScan;
        std::size_t size = 0;
        switch (CheckFrame(FBuf + p, FLength - p, size)) {
        case TFrameCheck::Valid:
            // A byte of this frame lost on the line pulls in the next frame's
            // first byte as its sum, and in a run of equal bytes that sum fits
            // every time. So a sum byte that starts a whole frame of its own
            // is taken as that frame's start, and this one as damaged.
            if (IsMarker(FBuf[p + size - 1])) {
                const TFrameCheck next = Follower(p + size - 1);
                if (next == TFrameCheck::Incomplete) return;
                if (next == TFrameCheck::Valid) {
                    if (FStart == p) FStart = p + 1;
                    FScan = p + 1;
                    break;
                }
            }
            std::memcpy(copy, FBuf + p, size);
            FScan = FStart = p + size;
            if (!FHandler(copy, size)) return;
            break;
        case TFrameCheck::NotFrame:
            if (FStart == p) FStart = p + 1;
            FScan = p + 1;
            break;
        case TFrameCheck::Incomplete:
            // A service frame of a length the device answers with is waited
            // for: a frame that starts inside it (a reply's data can hold one)
            // must not be taken before it. Any other start is passed over,
            // so a damaged one holds up nothing.
            if (FBuf[p] == frame::kService && FLength - p >= 2 && FBuf[p + 1] <= kLongestAwaited) return;
            FScan = p + 1;
            break;
        }
    }
}

} // namespace tkv
