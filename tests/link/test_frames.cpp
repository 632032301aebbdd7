/*
 * Checks the writer that lays outgoing frames into a ring and the reader that cuts received bytes
 * back into frames. A frame is a marker, a length byte, a code, the payload and a one-byte sum.
 * Expected frames are spelled out by hand or built by a second builder here, so an error in the
 * engine's writer cannot hide in the expectation. TCollect gathers what the reader hands over; the
 * reader tests vary how the bytes are split and what the handler does during a delivery, and watch
 * Start, Length and Dropped.
 */
#include "link/Frames.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace tkv;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The device's side, written out independently of the engine's writer.
Bytes Frame(std::uint8_t marker, std::uint8_t code, Bytes payload)
{
    Bytes f;
    f.reserve(payload.size() + 4);
    f.push_back(marker);
    // Counts the code and the payload but not the marker, itself or the sum, so a whole frame is
    // this value plus 3: a one-byte payload gives 2 and a frame of 5 bytes. Callers must keep the
    // payload to 254 bytes.
    f.push_back(static_cast<std::uint8_t>(payload.size() + 1));
    f.push_back(code);
    for (std::uint8_t b : payload) f.push_back(b);
    // The sum of all bytes so far, cut to 8 bits: D3 + 02 + 8B + 00 = 160 hex, stored as 60.
    f.push_back(static_cast<std::uint8_t>(std::accumulate(f.begin(), f.end(), 0u)));
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct TCollect {
    std::vector<Bytes> frames;
    // The handler captures this, so a TCollect must stay where it was built. Returning true lets
    // the scan go on.
    TFrameReader reader{[this](const std::uint8_t* f, std::size_t n) {
        frames.emplace_back(f, f + n);
        return true;
    }};
    void Feed(const Bytes& b, std::size_t chunk = 0)
    {
        // Zero means everything in one delivery. With empty input the step stays 0, but then the
        // loop does not run.
        if (!chunk) chunk = b.size();
        for (std::size_t i = 0; i < b.size(); i += chunk) reader.Receive(b.data() + i, std::min(chunk, b.size() - i));
    }
};

Bytes Laid(TFrameRing& ring, std::uint8_t code, const Bytes& payload)
{
    std::size_t size = 0;
    // Copied out at once, because the bytes lie in the ring and a later Lay may overwrite them.
    // Use this only for payloads that Lay accepts.
    const std::uint8_t* at = ring.Lay(code, payload.data(), payload.size(), size);
    return Bytes(at, at + size);
}

} // namespace

TEST(FrameWriter, LaysTheServiceFramesByteForByte)
{
    TFrameRing ring;
    EXPECT_EQ(Laid(ring, 0x8B, {0}), (Bytes{0xD3, 0x02, 0x8B, 0x00, 0x60}));
    EXPECT_EQ(Laid(ring, 0x81, {0}), (Bytes{0xD3, 0x02, 0x81, 0x00, 0x56}));
    EXPECT_EQ(Laid(ring, 0x8F, {0}), (Bytes{0xD3, 0x02, 0x8F, 0x00, 0x64}));

    Bytes block{3};
    for (int i = 0; i < 16; ++i) block.push_back(static_cast<std::uint8_t>(0xF0 + i));
    const Bytes w = Laid(ring, 0x82, block);
    ASSERT_EQ(w.size(), 21u);
    EXPECT_EQ(Bytes(w.begin(), w.begin() + 4), (Bytes{0xD3, 0x12, 0x82, 0x03}));
    EXPECT_EQ(w[20], static_cast<std::uint8_t>(std::accumulate(w.begin(), w.begin() + 20, 0u)));
    EXPECT_EQ(w, Frame(0xD3, 0x82, block));
}

TEST(FrameWriter, RingWrapsBeforeAFrameWouldReachItsEnd)
{
    TFrameRing ring;
    std::size_t size = 0;
    const std::uint8_t zero = 0;
    for (int i = 0; i < 3274; ++i) ring.Lay(0x80, &zero, 1, size);
    // 3274 frames of 5 bytes fill 16370. The next frame needs 21 bytes and would end at 16391,
    // past the ring's end, so it has to go to the start in one piece.
    ASSERT_EQ(ring.Pos(), 16370u);
    Bytes block(17, 0xAA);
    const std::uint8_t* at = ring.Lay(0x82, block.data(), block.size(), size);
    EXPECT_EQ(at, ring.Data());
    EXPECT_EQ(ring.Pos(), 21u);
    // A frame too long for its length byte is refused rather than overrun.
    Bytes huge(300, 1);
    // The length would be 301, more than a byte holds. The refusal must also leave Pos where it
    // was.
    EXPECT_EQ(ring.Lay(0x82, huge.data(), huge.size(), size), nullptr);
    EXPECT_EQ(ring.Pos(), 21u);
}

TEST(FrameReader, FindsValidFramesAndPassesOverEverythingElse)
{
    const Bytes poll = Frame(0xD3, 0x80, {0});
    const Bytes reply = Frame(0xD3, 0x81, Bytes{5, 0xD3, 0x02, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    const Bytes dev02 = Frame(0x02, 0x11, {1, 2});
    Bytes badSum = poll;
    badSum.back()++;

    struct Case {
        const char* name;
        Bytes input;
        std::size_t chunk;
        std::vector<Bytes> expected;
    };
    // Both short forms carry a right sum (D3 + 00 = D3, and D3 + 01 + D4 = 1A8, cut to A8), so
    // only the length rule can reject them. The third byte of that input is a marker with D3 as
    // its length, a frame of 214 bytes that never completes, and poll must come out all the same.
    // The chunk of 6 ends right after reply's marker, before its length byte.
    const Case cases[] = {
        {"one frame", poll, 0, {poll}},
        {"split byte by byte", Cat({reply, poll}), 1, {reply, poll}},
        {"split in the length byte", Cat({poll, reply}), 6, {poll, reply}},
        {"checksum off by one, the next one found", Cat({badSum, poll}), 0, {poll}},
        {"length 0 and 1 are never frames",
         Cat({Bytes{0xD3, 0x00, 0xD3}, Bytes{0xD3, 0x01, 0xD4, 0xA8}, poll}),
         0,
         {poll}},
        {"noise around frames", Cat({Bytes{0x55, 0xFF, 0x00, 0x13}, poll, Bytes{0x77, 0x02}, dev02}), 3, {poll, dev02}},
        {"markers inside a payload start nothing", Cat({reply, reply}), 0, {reply, reply}},
        {"fewer than five bytes", Bytes{0xD3, 0x02, 0x80}, 0, {}},
    };
    for (const Case& c : cases) {
        TCollect rx;
        rx.Feed(c.input, c.chunk);
        EXPECT_EQ(rx.frames, c.expected) << c.name;
    }
}

TEST(FrameReader, AFrameInsideADamagedOneIsStillFound)
{
    // The payload of a damaged frame holds a complete valid frame.
    const Bytes inner = Frame(0xD3, 0x00, {0});
    // Length 9 covers the code, the 5 inner bytes and 3 more. The right sum would be 0D, so the
    // outer frame fails and the reader has to search inside it instead of skipping it whole.
    Bytes outer{0xD3, 0x09, 0x81};
    outer.insert(outer.end(), inner.begin(), inner.end());
    outer.insert(outer.end(), {1, 2, 3});
    outer.push_back(0); // wrong sum
    TCollect rx;
    rx.Feed(outer, 1);
    EXPECT_EQ(rx.frames, (std::vector<Bytes>{inner}));
}

TEST(FrameReader, MovesUnconsumedBytesToTheStartInsteadOfOverrunning)
{
    const Bytes big = Frame(0xD3, 0x81, Bytes(250, 0x11)); // 254 bytes
    TCollect rx;
    Bytes stream;
    for (int i = 0; i < 64; ++i) stream.insert(stream.end(), big.begin(), big.end()); // 16256
    const Bytes last = Frame(0xD3, 0x82, Bytes(200, 0x22));
    stream.insert(stream.end(), last.begin(), last.begin() + 100);
    rx.Feed(stream, 4096);
    ASSERT_EQ(rx.frames.size(), 64u);
    // The unfinished frame is held from where it starts.
    EXPECT_EQ(rx.reader.Length() - rx.reader.Start(), 100u);
    EXPECT_EQ(rx.reader.Length(), 16356u);

    // These 104 bytes would end at 16460, so the 100 held ones move to the front first. Length
    // then becomes 204, which the limit of 1000 tells from an append behind 16356.
    rx.Feed(Bytes(last.begin() + 100, last.end()));
    ASSERT_EQ(rx.frames.size(), 65u);
    EXPECT_EQ(rx.frames.back(), last);
    EXPECT_EQ(rx.reader.Start(), rx.reader.Length());
    EXPECT_LT(rx.reader.Length(), 1000u);
    EXPECT_EQ(rx.reader.Dropped(), 0u);
}

TEST(FrameReader, ADeliveryLargerThanTheBufferKeepsItsNewestBytes)
{
    const Bytes first = Frame(0xD3, 0x80, {0});
    const Bytes lastFrame = Frame(0xD3, 0x8B, {1, 2, 3, 4, 5, 6, 7});
    Bytes huge = first;
    // The new size includes the 5 bytes of first, so the total is 20000 + 11 = 20011. What exceeds
    // Capacity is lost from the front, and first with it.
    huge.resize(20000, 0x55);
    huge.insert(huge.end(), lastFrame.begin(), lastFrame.end());
    TCollect rx;
    rx.Feed(huge);
    EXPECT_EQ(rx.frames, (std::vector<Bytes>{lastFrame}));
    EXPECT_EQ(rx.reader.Dropped(), huge.size() - TFrameReader::Capacity);
    EXPECT_LE(rx.reader.Length(), TFrameReader::Capacity);
}

TEST(FrameReader, NoiseDoesNotPileUp)
{
    // Sixteen KiB of bytes that never form a frame: nothing is held back, so
    // nothing needs dropping and a frame behind the noise is found.
    Bytes noise(16384);
    // The values run from 40 to 7F hex, so neither marker used in these tests, D3 or 02, occurs.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(0x40 + i % 64);
    TCollect rx;
    rx.Feed(noise, 100);
    EXPECT_EQ(rx.reader.Length() - rx.reader.Start(), 0u);
    const Bytes poll = Frame(0xD3, 0x00, {0});
    rx.Feed(poll);
    EXPECT_EQ(rx.frames, (std::vector<Bytes>{poll}));
    EXPECT_EQ(rx.reader.Dropped(), 0u);
}

TEST(FrameReader, AHandlerThatReceivesMoreBytesContinuesTheSameScan)
{
    const Bytes a = Frame(0xD3, 0x81, Bytes(17, 1));
    const Bytes b = Frame(0xD3, 0x80, {0});
    const Bytes c = Frame(0xD3, 0x00, {0});
    const Bytes filler = Frame(0xD3, 0x81, Bytes(250, 0x33));
    std::vector<Bytes> seen;
    bool nested = false;
    TFrameReader* self = nullptr;
    TFrameReader reader([&](const std::uint8_t* f, std::size_t n) {
        seen.emplace_back(f, f + n);
        if (Bytes(f, f + n) == a && !nested) {
            nested = true;
            // A nested message loop: the rest of the first delivery is still
            // waiting; the new bytes force the buffer to be compacted.
            Bytes more;
            for (int i = 0; i < 4; ++i) more.insert(more.end(), filler.begin(), filler.end());
            more.insert(more.end(), c.begin(), c.end());
            self->Receive(more.data(), more.size());
            // Our own bytes are a copy and stay intact.
            EXPECT_EQ(Bytes(f, f + n), a);
        }
        return true;
    });
    self = &reader;
    // 63 fillers of 254 bytes make 16002. With a and b that is 16028, and the 1021 nested bytes
    // find no room behind them.
    Bytes pre;
    while (pre.size() < 15800) pre.insert(pre.end(), filler.begin(), filler.end());
    reader.Receive(pre.data(), pre.size());
    const std::size_t before = seen.size();
    const Bytes first = Cat({a, b});
    reader.Receive(first.data(), first.size());
    // Seven are a, b, four fillers and c. b was still unread when the handler ran, so it has to
    // come out before the nested bytes.
    ASSERT_EQ(seen.size(), before + 7);
    EXPECT_EQ(seen[before], a);
    EXPECT_EQ(seen[before + 1], b); // order of arrival is kept
    EXPECT_EQ(seen.back(), c);
    EXPECT_EQ(reader.Start(), reader.Length());
}

TEST(FrameReader, StopsAtOnceWhenTheHandlerSaysSo)
{
    const Bytes poll = Frame(0xD3, 0x80, {0});
    int calls = 0;
    TFrameReader* self = nullptr;
    TFrameReader reader([&](const std::uint8_t*, std::size_t) {
        ++calls;
        self->Clear(); // a disconnect forgets the bytes
        return false;
    });
    self = &reader;
    // One delivery holds both frames, so the second is already in the buffer when the handler
    // returns false.
    const Bytes two = Cat({poll, poll});
    reader.Receive(two.data(), two.size());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reader.Length(), 0u);
}
