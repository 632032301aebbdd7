/*
 * Judges an image read from a device, prepares the fixed image in memory and lays out controller
 * configuration files. FixDeviceImage goes on only from FixNeeded: it cuts a controller image to
 * its configuration, saves that if asked, calls FixImage and pads the result to whole blocks.
 * Saving comes before FixImage, so the saved file holds the flag as it was read, and a cancelled
 * or failed save leaves nothing to write back.
 */
#include "formats/DeviceImageFix.h"

#include "formats/Checksums.h"
#include "formats/FileFix.h"
#include "fsys/Paths.h"
#include "fsys/Write.h"
#include "formats/Image.h"
#include "formats/Messages.h"

#include <algorithm>
#include <array>
#include <climits>

namespace tkv {

namespace {

using TBytes = std::vector<std::uint8_t>;

constexpr int kPreviousFileCapacity = 2048;

// Filler for the lead-in, walked out of the image's own bytes. Nothing reads
// it back; every index is taken modulo the image length so the walk cannot
// leave the image whatever its content.
TBytes MakeLeadIn(const TBytes& Image)
{
    TBytes lead(kConfigFileLeadIn, 0);
    const std::size_t len = Image.size();
    if (len == 0) return lead;
    static constexpr std::array<std::size_t, 8> kDivisors = {3, 5, 2, 7, 4, 6, 3, 5};
    std::size_t pos = 0;
    std::size_t run = 5;
    std::size_t out = 0;
    while (out < lead.size()) {
        for (std::size_t i = 0; i < run && out < lead.size(); ++i) lead[out++] = Image[pos++ % len];
        const std::uint8_t b = Image[pos++ % len];
        // Always 1 to 7, so it is a valid index into kDivisors and never picks entry 0.
        const std::size_t step = 1 + (out * 31 + b) % 7;
        pos += step;
        // Near the end the walk jumps back: with len 100, pos 90 and step 2 it goes to 100 / 2 - 2
        // = 48. Short images may still run past the end, which the modulo absorbs.
        if (pos + 17 >= len) {
            const std::size_t back = len / kDivisors[step];
            pos = back > step ? back - step : 0;
        }
        run = step;
    }
    // Rotates the byte left by three bits, then applies the XOR: 0x81 becomes 0x0C, then 0xA9.
    lead[0] = static_cast<std::uint8_t>((lead[0] << 3 | lead[0] >> 5) ^ 0xA5);
    return lead;
}

} // namespace

bool IsHalfWritten(const std::uint8_t* Image, int Size)
{
    // The size test has to come before IsFlagSet, which needs the flag byte to be inside the
    // image. In the same way L is checked against Size before the header sum is taken over L
    // bytes.
    if (DetectImageKind(Image, Size) != ikController || Size <= kControllerFlagByte) return false;
    const int L = ControllerHeaderLength(Image);
    return L >= kMinControllerHeaderLength && L < Size && CheckSum16(Image, L) && IsFlagSet(Image, ikController) &&
           !IsControllerImageValid(Image, Size);
}

TDeviceImageState DeviceImageState(const std::uint8_t* Image, int Size)
{
    const TImageKind kind = DetectImageKind(Image, Size);
    if (kind == ikUnknown) return TDeviceImageState::Unknown;
    const bool valid = kind == ikController ? IsControllerImageValid(Image, Size) : IsSignalImageValid(Image, Size);
    // A signal image that fails its check is always Damaged, as IsHalfWritten accepts only the
    // controller kind.
    if (!valid) return IsHalfWritten(Image, Size) ? TDeviceImageState::HalfWritten : TDeviceImageState::Damaged;
    return IsFlagSet(Image, kind) ? TDeviceImageState::FlagSet : TDeviceImageState::FixNeeded;
}

TBytes BuildControllerConfigFile(const TBytes& Image, int Capacity)
{
    const std::size_t imageLen = Image.size();
    const std::size_t capacity = Capacity > kConfigFileLeadIn ? static_cast<std::size_t>(Capacity) : kConfigFileLeadIn;
    // An image longer than the ring would wrap over its own head; give it the room instead.
    const std::size_t fileLen =
        imageLen > capacity ? imageLen + kConfigFileLeadIn : std::min(capacity, imageLen + kConfigFileLeadIn);
    TBytes file(fileLen);
    const TBytes lead = MakeLeadIn(Image);
    std::copy(lead.begin(), lead.end(), file.begin());
    // With Capacity 2048 and a 1024-byte lead-in, an image of 1500 bytes puts 1024 behind the
    // lead-in and the other 476 over its start. One of 2100 bytes gets a file of 3124 and does not
    // wrap.
    const std::size_t first = std::min(imageLen, fileLen - kConfigFileLeadIn);
    std::copy(Image.begin(), Image.begin() + static_cast<std::ptrdiff_t>(first), file.begin() + kConfigFileLeadIn);
    std::copy(Image.begin() + static_cast<std::ptrdiff_t>(first), Image.end(), file.begin());
    return file;
}

void WriteControllerConfigFile(const std::filesystem::path& FileName, const TBytes& Image, int Capacity)
{
    const TBytes file = BuildControllerConfigFile(Image, Capacity);
    WriteFileAtomically(FileName, file.data(), file.size());
}

TFixOutcome FixDeviceImage(const TFixUi& Ui, TBytes& Image, bool SavePrevious)
{
    // A length that does not fit an int is passed as 0, not as a wrapped number.
    const int size = Image.size() > static_cast<std::size_t>(INT_MAX) ? 0 : static_cast<int>(Image.size());
    switch (DeviceImageState(Image.data(), size)) {
    case TDeviceImageState::Unknown:
        Ui.log.AddStatus(msg::kImageUnknown);
        return TFixOutcome::Failed;
    case TDeviceImageState::Damaged:
        Ui.log.AddStatus(msg::kImageDamaged);
        return TFixOutcome::Failed;
    case TDeviceImageState::HalfWritten:
        Ui.log.AddStatus(msg::kImageHalfWritten);
        return TFixOutcome::Failed;
    case TDeviceImageState::FlagSet:
        Ui.log.AddStatus(msg::kFlagAlreadySet);
        return TFixOutcome::NothingToDo;
    case TDeviceImageState::FixNeeded:
        break;
    }
    const TImageKind kind = DetectImageKind(Image.data(), size);

    // The bytes as read, to bring the cut image back to whole blocks.
    const TBytes asRead = Image;
    if (kind == ikController) {
        int end = ControllerConfigEnd(Image.data(), size);
        const int T = ControllerTotalLength(Image.data());
        const int A = ControllerTrailerOffset(T);
        // The second condition keeps the fill inside the image; if it fails, the cut is made at
        // end and no marker is added.
        if (end == T && A + kDeviceBlockSize <= size) {
            // 0xFFFF at A marks the end for the next reader.
            std::fill(Image.begin() + T, Image.begin() + A + kDeviceBlockSize, 0xFF);
            end = A + kDeviceBlockSize;
        }
        Image.resize(static_cast<std::size_t>(end));
    }

    if (SavePrevious) {
        std::optional<std::string> chosen;
        const bool controller = kind == ikController;
        if (Ui.saveDialog)
            chosen = Ui.saveDialog->AskSaveFile({controller ? msg::kFilterControllerConfig : msg::kFilterSignalConfig,
                                                 controller ? ".t0" : ".g0",
                                                 {},
                                                 {}});
        // A missing dialog counts as a cancel too. Image may already be cut by now, so the caller
        // must not write it back unless the result is Written.
        if (!chosen || chosen->empty()) {
            Ui.log.AddStatus(msg::kOperationCancelled);
            return TFixOutcome::Cancelled;
        }
        const std::filesystem::path target = PathFromUtf8(*chosen);
        if (controller)
            WriteControllerConfigFile(target, Image, kPreviousFileCapacity);
        else
            WriteFileAtomically(target, Image.data(), Image.size());
    }

    FixImage(Image.data(), kind);

    // Rounds up to whole blocks: if a block had 128 bytes, 300 would become 384.
    const std::size_t padded = (Image.size() + kDeviceBlockSize - 1) / kDeviceBlockSize * kDeviceBlockSize;
    if (padded != Image.size()) {
        const std::size_t from = Image.size();
        Image.resize(padded, 0xFF);
        // Take the bytes read from the device; a buffer that was not whole blocks keeps 0xFF.
        const std::size_t upTo = std::min(padded, asRead.size());
        // Restores what stood behind the cut, so writing the last block back does not change
        // device bytes beyond the configuration.
        for (std::size_t i = from; i < upTo; ++i) Image[i] = asRead[i];
    }
    return TFixOutcome::Written;
}

} // namespace tkv
