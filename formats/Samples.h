#pragma once
// Builders of valid sample content for tests, benchmarks and the device
// simulator. Every builder is deterministic: the same arguments give the same
// bytes. Uninterpreted bytes are pseudo-random filler so that sums are not trivial.
#include <cstdint>
#include <string>
#include <vector>

namespace tkv::samples {

using TBytes = std::vector<std::uint8_t>;

// Controller configuration image with total length T and header length L
// (38 <= L, L + 2 <= T <= 65535). Magic "TKV", both sums right.
// TrailerLength 0: no trailer block, the image is T bytes long.
// TrailerLength >= 9: 0xFF gap up to A (T rounded up to 16), then a trailer
// block of that length with a right trailer sum; the image is A + n bytes long.
TBytes MakeControllerImage(int TotalLength = 1000, int HeaderLength = 64, int TrailerLength = 0, bool FlagSet = false,
                           std::uint32_t Seed = 1);

// Signal-device image: record of length L (7..255) with Magic ("GRWs" or
// "PEDs"), record sum right, followed by (Size - L) filler bytes; Size 0 means L + 1.
TBytes MakeSignalImage(int RecordLength = 64, const std::string& Magic = "GRWs", bool FlagSet = false, int Size = 0,
                       std::uint32_t Seed = 2);

// ".t0" file holding Image: lead-in and ring exactly as the program writes them.
TBytes MakeControllerConfigFile(const TBytes& Image, int Capacity = 2048);

// ".tkv" file with record length N and a right CRC. FileLength 0 means
// max(N + 2, 128).
TBytes MakeControllerProjectFile(int RecordLength = 200, bool FlagSet = false, int FileLength = 0,
                                 std::uint32_t Seed = 3);

// ".g0" file: the same bytes as MakeSignalImage.
TBytes MakeSignalConfigFile(int RecordLength = 64, const std::string& Magic = "GRWs", bool FlagSet = false,
                            int FileLength = 0);

// ".grw" file with Magic ("GRW" or "GR2"), W = FileLength, right CRC (FileLength >= 12).
TBytes MakeSignalProjectFile(const std::string& Magic = "GRW", bool FlagSet = false, int FileLength = 64,
                             std::uint32_t Seed = 4);

// Device configuration memory (MemorySize a multiple of 16, at most 4096)
// holding a valid image from offset 0, the rest erased (0xFF) as on a device.
TBytes MakeControllerDeviceMemory(int MemorySize = 2048, int TotalLength = 1000, int HeaderLength = 64,
                                  int TrailerLength = 0, bool FlagSet = false);
TBytes MakeSignalDeviceMemory(int MemorySize = 256, int RecordLength = 64, const std::string& Magic = "GRWs",
                              bool FlagSet = false);

} // namespace tkv::samples
