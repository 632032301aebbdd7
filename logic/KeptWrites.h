#pragma once
// Device writes kept on disk before their first block goes out. A write cut
// short (Stop, a pulled cable, a flat battery) leaves the device's memory new
// up to some block and old behind it; a read-back that differs leaves some
// blocks wrong. Either state is told from another device's damage by what the
// memory holds, so the next run finishes the write whatever port the device
// comes through. Each write is kept in a file of its own: two devices never
// share one, not even two devices that held the same configuration.
//
// A write is kept as the memory was read. The image to write is worked out
// from that with the same fix every time, so no stored bytes other than the
// device's own ever reach it.
#include "formats/Image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tkv {

// A block the device's memory held after a read-back found it neither old nor new.
struct TKeptBlock {
    int Index = 0;
    std::array<std::uint8_t, kDeviceBlockSize> Bytes{};
    bool operator==(const TKeptBlock&) const = default;
};

struct TKeptWrite {
    std::filesystem::path File; // where it is kept; empty until first saved
    std::string Port;           // the port of the last run that wrote
    int Type = 0;
    std::uint32_t MemorySize = 0;
    std::int64_t When = 0;            // seconds since 1970 (UTC) of the last write or cut
    std::vector<std::uint8_t> Before; // the memory as read, as far as the read went
    std::vector<std::uint8_t> After;  // worked out from Before: what is written
    std::vector<TKeptBlock> Wrong;
    // The device confirmed every block that the write changes; only the
    // read-back is missing.
    bool Complete = false;
};

// The image the write sends for a memory of MemorySize bytes read as Before:
// the fix of the cable workflow, in whole blocks from block 0. Empty when
// Before is not an intact configuration whose flag is clear.
std::vector<std::uint8_t> FixedDeviceImage(const std::vector<std::uint8_t>& Before, std::uint32_t MemorySize);

// A write about to start, not yet saved; nothing when Before needs no fix.
std::optional<TKeptWrite> NewKeptWrite(const std::string& Port, int Type, std::uint32_t MemorySize,
                                       std::vector<std::uint8_t> Before);

// Saves Write. The first save gives it a file of its own and saves the
// configuration as read beside it, for the maker's tools. Throws
// EFileWriteError; a failed save leaves the previous one in place.
void SaveKeptWrite(TKeptWrite& Write);
void RemoveKeptWrite(const TKeptWrite& Write);
// The configuration as read before the write: a ".t0" or ".g0" file.
std::filesystem::path KeptBeforePath(const TKeptWrite& Write);

struct TKeptRefusal {
    std::filesystem::path File;
    std::string Reason; // Russian
};

struct TKeptWrites {
    std::vector<TKeptWrite> Writes; // the newest first
    std::vector<TKeptRefusal> Refused;
};
// Every write kept beside the settings. A file that cannot be read as a file
// of ours (not a regular file, too large, damaged, or holding an image that
// does not work out) is refused and left where it is.
TKeptWrites LoadKeptWrites();

enum class TKeptMatch {
    None,        // another device, or not read far enough to tell
    Untouched,   // the memory holds the old image: nothing of the write landed
    Finished,    // the memory holds the new image
    Interrupted, // new up to some block and old behind it, or new but for
                 // blocks a read-back found wrong and that still read so
};
// What Memory (Have bytes read of a device of Type with MemorySize bytes)
// is to Write.
TKeptMatch MatchKeptWrite(const TKeptWrite& Write, int Type, std::uint32_t MemorySize, const std::uint8_t* Memory,
                          std::size_t Have);

} // namespace tkv
