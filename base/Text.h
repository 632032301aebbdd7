#pragma once
// Small text helpers shared by every layer.
#include <cctype>
#include <ctime>
#include <string>
#include <string_view>

namespace tkv {

// ASCII letters compared without regard to case; other bytes exactly.
inline bool EqualNoCase(std::string_view A, std::string_view B)
{
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(A[i])) != std::toupper(static_cast<unsigned char>(B[i])))
            return false;
    return true;
}

// Text with its first occurrence of Marker replaced by Value.
inline std::string ReplaceFirst(std::string_view Text, std::string_view Marker, std::string_view Value)
{
    const auto at = Text.find(Marker);
    if (at == std::string_view::npos) return std::string(Text);
    std::string s;
    s.reserve(Text.size() - Marker.size() + Value.size());
    s.append(Text.substr(0, at)).append(Value).append(Text.substr(at + Marker.size()));
    return s;
}

// A message pattern with its %s or %d filled in.
inline std::string FormatText(std::string_view Pattern, std::string_view Value)
{
    return ReplaceFirst(Pattern, "%s", Value);
}
// A pattern with two %s, each filled from the pattern itself, so a "%s" inside
// the first value (a typed name) stays as it is.
inline std::string FormatText(std::string_view Pattern, std::string_view First, std::string_view Second)
{
    const auto at = Pattern.find("%s");
    if (at == std::string_view::npos) return std::string(Pattern);
    return std::string(Pattern.substr(0, at)) + std::string(First) + FormatText(Pattern.substr(at + 2), Second);
}
inline std::string FormatNumber(std::string_view Pattern, long long Value)
{
    return ReplaceFirst(Pattern, "%d", std::to_string(Value));
}

// Local time At as strftime's Format gives it ("%d.%m.%Y %H:%M").
inline std::string LocalTimeText(std::time_t At, const char* Format)
{
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &At);
#else
    localtime_r(&At, &local);
#endif
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, Format, &local);
    return std::string(text, n);
}

} // namespace tkv
