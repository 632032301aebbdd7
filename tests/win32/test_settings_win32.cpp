// Settings services of the Windows build: the application-data folder, the
// configurator's folder from the registry and the version resource.
#include "logic/Platform.h"
#include "logic/Platform_win32.h"
#include "logic/Settings.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tkv;

namespace {

// A null module handle means the running program itself. The returned length leaves out the
// terminating zero, so the first n characters are the path.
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
    // The helper lists no translation, so this text can only be found by falling back to the
    // default block.
    EXPECT_EQ(platform::FileVersionOf(OwnExecutable().parent_path() / TKV_NOXLAT_EXE), "3.2.1-default-block");
    // A file without version information.
    const fs::path plain = fs::temp_directory_path() / L"tkv-no-version.txt";
    std::ofstream(plain) << "text";
    EXPECT_EQ(platform::FileVersionOf(plain), "");
    fs::remove(plain);
}

// Reads one text from the block 041904E3 (language and code page in hexadecimal) straight through
// the system's functions, so the check does not lean on platform::FileVersionOf. A file without
// version data, without this block or without the key gives an empty string, which then fails the
// caller's comparison.
std::wstring VersionString(const fs::path& File, const wchar_t* Key)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(File.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> info(size);
    if (!::GetFileVersionInfoW(File.c_str(), 0, size, info.data())) return {};
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\041904E3\\") + Key;
    if (!::VerQueryValueW(info.data(), query.c_str(), &value, &length) || !value || length == 0) return {};
    // value points into info, so the text is copied before that buffer goes. length may count the
    // terminating zero; wcsnlen stops at the zero and does not read beyond length.
    return std::wstring(static_cast<const wchar_t*>(value), wcsnlen(static_cast<const wchar_t*>(value), length));
}

// Both programs: Russian version texts with the company and its copyright, a
// manifest that runs them as the user and allows long paths, and an icon.
TEST(PlatformWin32, ProgramsCarryTheirVersionManifestAndIcon)
{
    const fs::path dir = OwnExecutable().parent_path();
    struct TProgram {
        const wchar_t* File;
        const wchar_t* Description;
    };
    const TProgram programs[] = {
        {L"tkv-stime.exe", L"Отключение автоматического перевода часов"},
        {L"tkv-stime-cli.exe", nullptr},
    };
    for (const TProgram& p : programs) {
        const fs::path exe = dir / p.File;
        SCOPED_TRACE(exe.string());
        ASSERT_TRUE(fs::exists(exe));
        EXPECT_EQ(VersionString(exe, L"CompanyName"), L"Velmorit LTD");
        EXPECT_EQ(VersionString(exe, L"LegalCopyright"), L"\u00a9 2026 Velmorit LTD");
        const std::wstring description = VersionString(exe, L"FileDescription");
        if (p.Description) {
            EXPECT_EQ(description, p.Description);
        } else {
            EXPECT_EQ(description.rfind(programs[0].Description, 0), 0u);
        }

        // Mapped as data only: none of the program's code runs, but its resources can be read.
        const HMODULE module =
            ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr);
        const HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        ASSERT_NE(manifest, nullptr);
        const auto* text = static_cast<const char*>(::LockResource(::LoadResource(module, manifest)));
        // A resource need not end in a zero, so the length has to come from SizeofResource.
        const std::string xml(text, ::SizeofResource(module, manifest));
        EXPECT_NE(xml.find(">true</longPathAware>"), std::string::npos);
        EXPECT_NE(xml.find("level=\"asInvoker\""), std::string::npos);
        int icons = 0;
        ::EnumResourceNamesW(
            module, MAKEINTRESOURCEW(14),
            [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR Count) -> BOOL {
                // The system takes a plain function pointer, which rules out captures, so the
                // counter's address travels through the LONG_PTR argument. Returning TRUE keeps
                // the enumeration going.
                ++*reinterpret_cast<int*>(Count);
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&icons));
        EXPECT_GE(icons, 1);
        ::FreeLibrary(module);
    }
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
    // The program is the text up to the end of TKV-3.exe with a leading quote dropped, so the
    // arguments after it, such as /open or %1, do not matter. An empty command gives an empty
    // program.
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

    // Writes the key's default value, which is where the shell looks for the command. The size of
    // a REG_SZ value is in bytes and includes the terminating zero: 10 characters take (10 + 1) *
    // 2 = 22 bytes. A failed ASSERT_EQ leaves only the lambda, and the test itself goes on.
    auto setCommand = [&](const std::wstring& Command) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(Command.c_str()),
                         DWORD((Command.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    };

    // Holds only if no command leading to an existing configurator is registered beforehand. The
    // test works on the real HKEY_CLASSES_ROOT and needs the right to create keys there.
    EXPECT_EQ(FindConfiguratorFolder(), "");
    setCommand(L"\"" + exe.wstring() + L"\" \"%1\"");
    EXPECT_EQ(FindConfiguratorFolder(), "") << "the program is not there yet";
    std::ofstream(exe) << "MZ";
    // The folder is expected as UTF-8 with a closing backslash. u8string yields char8_t, hence the
    // copy into a std::string below.
    const std::u8string folder = (dir.u8string() + u8"\\");
    EXPECT_EQ(FindConfiguratorFolder(), std::string(folder.begin(), folder.end()));

    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"TKV.Project");
    // Asked while TKV-3.exe still exists, so the empty answer comes from the missing key; it also
    // shows that the earlier answer is not remembered.
    EXPECT_EQ(FindConfiguratorFolder(), "");
    fs::remove_all(dir);
}

} // namespace
