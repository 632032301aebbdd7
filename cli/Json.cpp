/*
 * Turns a byte string into a quoted JSON literal in one pass, copying UTF-8 sequences whole and
 * escaping stray bytes one by one, so no input is rejected.
 */
#include "Json.h"

#include <cstdio>

namespace tkv::cli {

std::string JsonString(const std::string& Text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Length of a well-formed sequence starting here, 0 if none.
            std::size_t n = (c >= 0xC2 && c <= 0xDF)   ? 2
                            : (c >= 0xE0 && c <= 0xEF) ? 3
                            : (c >= 0xF0 && c <= 0xF4) ? 4
                                                       : 0;
            for (std::size_t k = 1; n && k < n; ++k)
                if (i + k >= Text.size() || (static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80) n = 0;
            if (n) {
                out.append(Text, i, n);
                // The loop's own ++i makes the last step: a three-byte sequence adds 2 here.
                i += n - 1;
            } else {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            }
        }
    }
    return out + "\"";
}

} // namespace tkv::cli
