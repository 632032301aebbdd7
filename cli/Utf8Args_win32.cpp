/*
 * Rebuilds argc and argv as UTF-8 from the process's wide command line, leaving both untouched if
 * that can't be split.
 */
#include "Utf8Args_win32.h"

#include "base/Utf16_win32.h"

#include <shellapi.h>

#include <string>
#include <vector>

namespace tkv::cli {

void UseUtf8CommandLine(int& argc, char**& argv)
{
    ::SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return;
    // Lives until the process ends, as the original argv does.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.clear();
    for (int i = 0; i < count; ++i) texts.push_back(win32::ToUtf8(wide[i]));
    ::LocalFree(wide);
    pointers.clear();
    // Pointers are taken only once texts is complete, because a growing vector moves its strings
    // and would leave them dangling.
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

} // namespace tkv::cli
