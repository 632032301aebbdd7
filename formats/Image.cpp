/*
 * Recognises, checks and repairs raw configuration images in two layouts, both with a length in
 * byte 0 and a signature from byte 1. DetectImageKind picks the layout and IsDeviceImageIntact
 * runs that layout's length and sum tests; an image that passes them is long enough for the
 * unchecked accesses in IsFlagSet and FixImage. A controller image ends its header and its body
 * with a 16-bit sum each, and a trailer block may follow at the next multiple of 16.
 * ControllerConfigEnd and ControllerReadEnd work out where all of that ends.
 */
#include "formats/Image.h"

#include "formats/Bytes.h"
#include "formats/Checksums.h"

#include <cstring>

namespace tkv {

namespace {

// Erased memory reads as 0xFF bytes, so this length word means that no trailer was written.
constexpr std::uint16_t kNoTrailer = 0xFFFF;

char UpperAscii(std::uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
}

} // namespace

int ControllerHeaderLength(const std::uint8_t* Image)
{
    return Image[0];
}

int ControllerTotalLength(const std::uint8_t* Image)
{
    return ReadLe16(Image + 5);
}

int ControllerTrailerOffset(int TotalLength)
{
    // T = 1000 gives 1015 / 16 = 63 and so 1008; T = 1008 stays 1008, with no gap before the
    // trailer.
    return (TotalLength + 15) / 16 * 16;
}

TImageKind DetectImageKind(const std::uint8_t* Image, int Size)
{
    if (Image == nullptr || Size <= 6) return ikUnknown;
    if (std::memcmp(Image + 1, "GRWs", 4) == 0 || std::memcmp(Image + 1, "PEDs", 4) == 0) return ikSignalDevice;
    // Unlike the exact match above, this signature is accepted in either letter case.
    if (UpperAscii(Image[1]) == 'T' && UpperAscii(Image[2]) == 'K' && UpperAscii(Image[3]) == 'V') return ikController;
    return ikUnknown;
}

bool IsControllerImageValid(const std::uint8_t* Image, int Size)
{
    if (Image == nullptr || Size < 1) return false;
    const int L = ControllerHeaderLength(Image);
    // Passing this line also means that bytes 5 and 6 exist, so T can be read next.
    if (L < kMinControllerHeaderLength || L >= Size) return false;
    const int T = ControllerTotalLength(Image);
    // The body needs at least two bytes behind the header for its own sum.
    if (T > Size || T < L + 2) return false;
    return CheckSum16(Image, L) && CheckSum16(Image, T);
}

bool IsSignalImageValid(const std::uint8_t* Image, int Size)
{
    if (Image == nullptr || Size < 1) return false;
    const int L = Image[0];
    if (L < kMinSignalRecordLength || L + 1 > Size) return false;
    return CheckSum8(Image, L);
}

bool IsDeviceImageIntact(const std::uint8_t* Image, int Size)
{
    switch (DetectImageKind(Image, Size)) {
    case ikController:
        return IsControllerImageValid(Image, Size);
    case ikSignalDevice:
        return IsSignalImageValid(Image, Size);
    default:
        return false;
    }
}

bool IsFlagSet(const std::uint8_t* Image, TImageKind Kind)
{
    switch (Kind) {
    case ikController:
        return (Image[kControllerFlagByte] & kControllerFlagMask) != 0;
    case ikSignalDevice:
        return (Image[kSignalFlagByte] & kSignalFlagMask) != 0;
    default:
        return false;
    }
}

int ControllerConfigEnd(const std::uint8_t* Image, int Size)
{
    if (Image == nullptr || Size < 7) return Size < 0 ? 0 : Size;
    const int T = ControllerTotalLength(Image);
    if (T > Size) return Size;
    const int A = ControllerTrailerOffset(T);
    if (A + 8 >= Size) return T;
    const int n = ReadLe16(Image + A);
    // n < 2 would put the trailer sum at or before the block's own start.
    if (n == kNoTrailer || n < 2 || A + n > Size) return T;
    std::uint8_t sum = 0;
    // With A = 1008 and n = 40 this adds bytes 1008 to 1046 and compares the result with byte
    // 1047, giving the end 1048. On a mismatch the trailer is not counted and the end is T.
    for (int i = A; i <= A + n - 2; ++i) sum = static_cast<std::uint8_t>(sum + Image[i]);
    return sum == Image[A + n - 1] ? A + n : T;
}

int ControllerReadEnd(const std::uint8_t* Image, int Have, int Memory)
{
    // Nothing is judged before the whole header could be in.
    if (Image == nullptr || Have <= kControllerFlagByte + 1) return Memory;
    const int T = ControllerTotalLength(Image);
    // T is just a claim until the sum over T bytes holds; before that, stopping early could cut
    // the configuration short.
    if (Have <= T || !CheckSum16(Image, T)) return Memory;
    const int A = ControllerTrailerOffset(T);
    // The trailer's length word and descriptor must be in before it can be read.
    if (Have <= A + 8) return Memory;
    const int n = ReadLe16(Image + A);
    if (n == kNoTrailer) return T;
    if (Have < A + n) return Memory;
    return ControllerConfigEnd(Image, Have);
}

void FixImage(std::uint8_t* Image, TImageKind Kind)
{
    switch (Kind) {
    case ikController: {
        const int L = ControllerHeaderLength(Image);
        const int T = ControllerTotalLength(Image);
        // The flag goes in before the sums because both cover byte 35: a valid L is at least 38,
        // so the header sum reaches at least that far.
        Image[kControllerFlagByte] |= kControllerFlagMask;
        WriteLe16(Image + L - 2, Sum16(Image, L - 2, 0));
        // The body sum covers the header sum, so it comes second.
        WriteLe16(Image + T - 2, Sum16(Image, T - 2, 0));
        break;
    }
    case ikSignalDevice:
        Image[kSignalFlagByte] |= kSignalFlagMask;
        SetSum8(Image, Image[0]);
        break;
    default:
        break;
    }
}

} // namespace tkv
