// Settings services of the Windows build: the application-data folder, the
// configurator's folder from the registry and the version resource.
#include "logic/Platform.h"
#include "logic/Platform_win32.h"
#include "logic/Settings.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tkv;

namespace {

fs::path OwnExecutable()
{
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, n));
}

TEST(PlatformWin32, FoldersOfTheShellAndTheProgram)
{
    const fs::path appData = platform::UserAppDataFolder();
    EXPECT_FALSE(appData.empty());
    EXPECT_TRUE(fs::is_directory(appData)) << appData;
    EXPECT_EQ(platform::ExecutableFolder(), OwnExecutable().parent_path());
    EXPECT_TRUE(platform::IsFolderWritable(fs::temp_directory_path()));
    EXPECT_FALSE(platform::IsFolderWritable(fs::temp_directory_path() / L"no such folder"));
}

// The version resource of this program lists the Russian block, which holds
// another FileVersion than the default block; the helper program lists none.
TEST(PlatformWin32, VersionComesFromTheTranslationsStringBlock)
{
    EXPECT_EQ(ProgramVersion(), "7.6.5.4-test");
    EXPECT_EQ(platform::FileVersionOf(OwnExecutable().parent_path() / TKV_NOXLAT_EXE), "3.2.1-default-block");
    // A file without version information.
    const fs::path plain = fs::temp_directory_path() / L"tkv-no-version.txt";
    std::ofstream(plain) << "text";
    EXPECT_EQ(platform::FileVersionOf(plain), "");
    fs::remove(plain);
}

TEST(PlatformWin32, ConfiguratorProgramFromTheOpenCommand)
{
    struct TCase {
        const wchar_t* Command;
        const wchar_t* Program;
    };
    const TCase cases[] = {
        {L"\"C:\\Velmorit\\TKV-3.exe\" \"%1\"", L"C:\\Velmorit\\TKV-3.exe"},
        {L"\"D:\\\u041f\u0440\u043e\u0433\\TKV-3.exe\" /open \"%1\"", L"D:\\\u041f\u0440\u043e\u0433\\TKV-3.exe"},
        // Unquoted: nothing to drop in front.
        {L"C:\\Velmorit\\TKV-3.exe %1", L"C:\\Velmorit\\TKV-3.exe"},
        // Without the program's name the whole command is taken.
        {L"C:\\Other\\viewer.exe", L"C:\\Other\\viewer.exe"},
        {L"", L""},
    };
    for (const TCase& c : cases) EXPECT_EQ(platform::ConfiguratorFromCommand(c.Command), c.Program) << c.Command;
}

// The shell's open command of the project file type names the configurator;
// the folder is given only when the program is really there.
TEST(PlatformWin32, ConfiguratorFolderFromTheRegistry)
{
    const fs::path dir =
        fs::temp_directory_path() / L"\u041a\u043e\u043d\u0444\u0438\u0433\u0443\u0440\u0430\u0442\u043e\u0440";
    fs::create_directories(dir);
    const fs::path exe = dir / L"TKV-3.exe";
    const wchar_t* const keyName = L"TKV.Project\\Shell\\Open\\Command";

    auto setCommand = [&](const std::wstring& Command) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(Command.c_str()),
                         DWORD((Command.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    };

    EXPECT_EQ(FindConfiguratorFolder(), "");
    setCommand(L"\"" + exe.wstring() + L"\" \"%1\"");
    EXPECT_EQ(FindConfiguratorFolder(), "") << "the program is not there yet";
    std::ofstream(exe) << "MZ";
    const std::u8string folder = (dir.u8string() + u8"\\");
    EXPECT_EQ(FindConfiguratorFolder(), std::string(folder.begin(), folder.end()));

    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"TKV.Project");
    EXPECT_EQ(FindConfiguratorFolder(), "");
    fs::remove_all(dir);
}

} // namespace
