#pragma once
// Console stand-ins for the window's status log, error box and save dialog.
#include "base/UiSinks.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tkv::cli {

// Status lines on a stream (stdout by default), as the window's log shows them:
// AddStatus adds an empty line after its text; "\r\n" inside a text breaks the line.
// Each line is written at once, unless Buffered: then the lines wait in the
// stream's buffer for FlushIfDue (a batch of thousands of files writes in
// blocks, not line by line) and go out at the latest when the log ends.
class TConsoleStatusLog : public IStatusLog {
public:
    explicit TConsoleStatusLog(std::FILE* Out = stdout, bool Buffered = false);
    ~TConsoleStatusLog() override;
    void AddStatus(const std::string& text) override;
    void Append(const std::string& text) override;
    // Writes what waits when the last write is a while ago, so the lines still come as they go.
    void FlushIfDue();

private:
    void Write(std::string_view text, bool EndLine);
    std::FILE* FOut;
    bool FBuffered;
    std::int64_t FLastFlush = 0;
};

// Error boxes become lines on stderr.
class TConsoleErrorBox : public IErrorBox {
public:
    explicit TConsoleErrorBox(std::FILE* Out = stderr) : FOut(Out) {}
    void ShowError(const std::string& text) override;

private:
    std::FILE* FOut;
};

// Answers the save dialog with a name given on the command line; without one
// it acts as a cancelled dialog.
class TConsoleSaveDialog : public ISaveDialog {
public:
    explicit TConsoleSaveDialog(std::optional<std::string> FileName) : FFileName(std::move(FileName)) {}
    std::optional<std::string> AskSaveFile(const TSaveRequest& request) override;

private:
    std::optional<std::string> FFileName;
};

} // namespace tkv::cli
