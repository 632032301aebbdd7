// The console log shows lines as the window's log does.
#include "ConsoleUi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Rewinding also makes it valid to read from a stream that was just written to. Afterwards the
// position is at the end of the text.
std::string Captured(std::FILE* f)
{
    std::rewind(f);
    std::string text;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    return text;
}

TEST(ConsoleUi, LinesAsTheWindowLogShowsThem)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    tkv::cli::TConsoleStatusLog log(out);
    log.AddStatus("Готово.");
    log.Append("Чтение конфигурации.");
    log.Append("Отключение устройства.\r\n");
    log.AddStatus("a\r\nb");
    log.AddStatus("c\r");
    log.Append("d\r");
    // A "\r\n" within the text becomes "\n", and the line end of the call is still added, hence
    // the blank line after the second Append. A final "\r" vanishes after AddStatus but stays
    // after Append.
    EXPECT_EQ(Captured(out), "Готово.\n\nЧтение конфигурации.\nОтключение устройства.\n\na\nb\n\nc\n\nd\r\n");
    std::fclose(out);
}

TEST(ConsoleUi, SaveDialogAnswersWithTheGivenName)
{
    EXPECT_EQ(tkv::cli::TConsoleSaveDialog("new.t0").AskSaveFile({"x|*.t0", "t0", {}, {}}), "new.t0");
    // No name given counts as a cancelled dialog.
    EXPECT_FALSE(tkv::cli::TConsoleSaveDialog(std::nullopt).AskSaveFile({"x|*.t0", "t0", {}, {}}));
}

} // namespace
