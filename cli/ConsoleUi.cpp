#include "ConsoleUi.h"

namespace tkv::cli {

void TConsoleStatusLog::Write(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    out += '\n';
    std::fputs(out.c_str(), FOut);
    // Lines must stand in order with anything written to stderr.
    std::fflush(FOut);
}

void TConsoleStatusLog::AddStatus(const std::string& text)
{
    Write(text + "\n");
}

void TConsoleStatusLog::Append(const std::string& text)
{
    Write(text);
}

void TConsoleErrorBox::ShowError(const std::string& text)
{
    std::fputs((text + "\n").c_str(), FOut);
    std::fflush(FOut);
}

std::optional<std::string> TConsoleSaveDialog::AskSaveFileName(const std::string&, const std::string&)
{
    return FFileName;
}

} // namespace tkv::cli
