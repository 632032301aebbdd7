/*
 * Turns errno values into short message texts and converts paths to and from UTF-8 strings,
 * keeping no state. LowerExtension rests on FileNameOnly and that on PathToUtf8, so a change there
 * also reaches how FileKindOf picks a kind.
 */
#include "formats/FileIo.h"

#include "formats/Messages.h"

#include <cerrno>

namespace tkv {

std::string ErrnoText(int Error)
{
    switch (Error) {
    case ENOENT:
    case ENOTDIR:
        return msg::kErrNotFound;
    case EACCES:
    case EPERM:
        return msg::kErrAccess;
    case EISDIR:
        return msg::kErrIsDirectory;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return msg::kErrNoSpace;
    case EROFS:
        return msg::kErrReadOnlyFs;
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
        return msg::kErrBusy;
    case ENAMETOOLONG:
        return msg::kErrNameTooLong;
    case EIO:
        return msg::kErrIo;
    case EMFILE:
    case ENFILE:
        return msg::kErrTooManyFiles;
    case EFBIG:
        return msg::kErrTooLarge;
    default:
        return msg::FormatText(msg::kErrOther, std::to_string(Error));
    }
}

std::string PathToUtf8(const std::filesystem::path& Path)
{
    const std::u8string u = Path.u8string();
    return std::string(u.begin(), u.end());
}

std::filesystem::path PathFromUtf8(const std::string& Text)
{
    // As char8_t the bytes are read as UTF-8; a plain string would be taken in the platform's
    // narrow encoding.
    return std::filesystem::path(std::u8string(Text.begin(), Text.end()));
}

std::string FileNameOnly(const std::filesystem::path& Path)
{
    return PathToUtf8(Path.filename());
}

std::string LowerExtension(const std::filesystem::path& Path)
{
    // Dots in folder names do not count: "a.b/X.T0" gives ".t0", "a.b/X" an empty string.
    const std::string name = FileNameOnly(Path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot);
    // Bytes of non-ASCII UTF-8 characters lie outside A-Z and stay whole, whatever the locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

} // namespace tkv
