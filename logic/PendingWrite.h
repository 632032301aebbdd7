#pragma once
// A device write in progress, kept on disk before its first block goes out:
// a write cut short (Stop, a pulled cable, a flat battery) leaves the new image
// up to some block and the old one behind it, which a later run can tell from
// damage and finish.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tkv {

struct TPendingWrite {
    std::string Port;
    int Type = 0;
    std::uint32_t MemorySize = 0;
    std::vector<std::uint8_t> Before; // the memory as read, as far as the read went
    std::vector<std::uint8_t> After;  // what is written, whole blocks from block 0
};

// Where the write through Port is kept (beside the settings), and the
// configuration file that holds its Before image for the maker's tools.
std::filesystem::path PendingWritePath(const std::string& Port);
std::filesystem::path PendingBeforePath(const TPendingWrite& Write);

// Keeps Write, each file written atomically. Throws EFileWriteError.
void SavePendingWrite(const TPendingWrite& Write);
// Nothing when no write is kept for Port or its file does not hold together.
std::optional<TPendingWrite> LoadPendingWrite(const std::string& Port);
void RemovePendingWrite(const TPendingWrite& Write);

// Whether Write is the one that the device Type with MemorySize bytes behind
// Port had under way.
bool IsPendingFor(const TPendingWrite& Write, const std::string& Port, int Type, std::uint32_t MemorySize);
// The block k at which Memory (Have bytes read) turns from After to Before:
// blocks below k hold After, blocks from k on hold Before, over After's
// length; 0 and the block count of After included. -1 when no k fits.
int InterruptedAtBlock(const TPendingWrite& Write, const std::uint8_t* Memory, std::size_t Have);

} // namespace tkv
