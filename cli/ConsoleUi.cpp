#include "ConsoleUi.h"

#include <chrono>

namespace tkv::cli {

namespace {

constexpr std::int64_t kFlushEveryMs = 200;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TConsoleStatusLog::TConsoleStatusLog(std::FILE* Out, bool Buffered) : FOut(Out), FBuffered(Buffered)
{
    // Room for a good many lines: the stream writes only when told or full.
    // (Without a buffer of its own the C library would keep to 4 KiB.)
    static char buffer[1 << 16];
    if (FBuffered) std::setvbuf(FOut, buffer, _IOFBF, sizeof buffer);
    FLastFlush = NowMs();
}

TConsoleStatusLog::~TConsoleStatusLog()
{
    std::fflush(FOut);
}

void TConsoleStatusLog::FlushIfDue()
{
    const std::int64_t now = NowMs();
    if (now - FLastFlush < kFlushEveryMs) return;
    std::fflush(FOut);
    FLastFlush = now;
}

void TConsoleStatusLog::Write(std::string_view text, bool EndLine)
{
    // Line breaks go out as the console's own: "\r\n" loses its "\r" (a status line's own break included).
    if (EndLine && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n")) {
        std::fwrite(text.data(), 1, at, FOut);
        text.remove_prefix(at + 1);
    }
    std::fwrite(text.data(), 1, text.size(), FOut);
    std::fputs(EndLine ? "\n\n" : "\n", FOut);
    // Lines must stand in order with anything written to stderr.
    if (!FBuffered) std::fflush(FOut);
}

void TConsoleStatusLog::AddStatus(const std::string& text)
{
    Write(text, true);
}

void TConsoleStatusLog::Append(const std::string& text)
{
    Write(text, false);
}

void TConsoleErrorBox::ShowError(const std::string& text)
{
    std::fputs((text + "\n").c_str(), FOut);
    std::fflush(FOut);
}

std::optional<std::string> TConsoleSaveDialog::AskSaveFile(const TSaveRequest&)
{
    return FFileName;
}

} // namespace tkv::cli
