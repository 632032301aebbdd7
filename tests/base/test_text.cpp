/*
 * Checks that FormatText fills the pattern's %s marks in order, with an empty argument too, and
 * ignores arguments that have no mark.
 */
#include "base/Text.h"

#include <gtest/gtest.h>

using tkv::FormatText;

TEST(FormatText, FillsEachMarkFromThePatternNotFromWhatWasFilledIn)
{
    struct TCase {
        const char* Pattern;
        const char* First;
        const char* Second;
        const char* Expected;
    };
    const TCase cases[] = {
        {"Порт %s: %s.", "COM5", "нет доступа", "Порт COM5: нет доступа."},
        // A typed name holding the mark keeps it; the reason goes where the pattern says.
        {"Порт %s: %s.", "/dev/tty%s", "занят", "Порт /dev/tty%s: занят."},
        {"%s, тип %s", "", "3", ", тип 3"},
        {"без меток", "a", "b", "без меток"},
        {"одна %s", "a", "b", "одна a"},
    };
    for (const TCase& c : cases) EXPECT_EQ(FormatText(c.Pattern, c.First, c.Second), c.Expected) << c.Pattern;
    // The form with one argument: the filled-in "%s" is not taken for a new mark, so the result
    // looks just like the pattern.
    EXPECT_EQ(FormatText("Файл %s", "%s"), "Файл %s");
}
