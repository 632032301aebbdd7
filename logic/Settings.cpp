#include "logic/Settings.h"

#include "logic/IniFile.h"
#include "logic/Platform.h"
#include "fsys/Write.h"
#ifdef _WIN32
#include "logic/Platform_win32.h"
#endif

#include <algorithm>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

namespace tkv {

namespace {

const char* const kSTSubFolder = "Velmorit LTD/TKV";
const char* const kSTFileName = "tkv_stime.ini";
const char* const kPDSubFolder = "Velmorit LTD/PD";
const char* const kPDFileName = "tkv_pd.ini";

const char* const kConnect = "Connect";
const char* const kTKV = "TKV";
const char* const kMainForm = "MainForm";

std::optional<TSettingsFolders>& Overridden()
{
    static std::optional<TSettingsFolders> folders;
    return folders;
}

std::uint16_t ClampTimeout(std::int32_t Value)
{
    return static_cast<std::uint16_t>(std::max(2000, std::min(25000, Value)));
}

// The file to save into. A subfolder of the application-data folder that does
// not exist yet is created, as the maker's software would have made it.
TIniFile OpenForSave(const char* SubFolder, const char* FileName)
{
    const auto path = SettingsFilePath(SubFolder, FileName, TSettingsUse::Save);
    std::error_code ec;
    if (!path.parent_path().empty() && !std::filesystem::exists(path.parent_path(), ec))
        std::filesystem::create_directories(path.parent_path(), ec);
    return TIniFile(path);
}

// One key of a settings file bound to its field. The uint16 field is the
// timeout, which is clamped on loading.
using TField = std::variant<std::string*, bool*, std::int32_t*, std::uint16_t*>;

template <class S>
struct TKey {
    const char* Section;
    const char* Name;
    TField (*Field)(S&);
    std::int32_t Number = 0;           // default of a number or (0/1) a flag
    const char* Text = "";             // default of a string
    std::string (*TextOf)() = nullptr; // a string default worked out at each load
};

// The keys of "tkv_stime.ini", in the order they are read and written.
const TKey<TSTSettings> kSTKeys[] = {
    {kConnect, "Port", [](TSTSettings& s) -> TField { return &s.Port; }},
    {kConnect, "Timeout", [](TSTSettings& s) -> TField { return &s.Timeout; }, 5000},
    {kConnect, "ShowAll", [](TSTSettings& s) -> TField { return &s.ShowAll; }, false},
    {kConnect, "UserPortName", [](TSTSettings& s) -> TField { return &s.UserPortName; }, false},
    {kConnect, "LastDir", [](TSTSettings& s) -> TField { return &s.LastDir; }},
    {kConnect, "FixInNewFile", [](TSTSettings& s) -> TField { return &s.FixInNewFile; }, false},
    {kConnect, "ActiveTab", [](TSTSettings& s) -> TField { return &s.ActiveTab; }, 0},
    {kConnect, "BackupDevice", [](TSTSettings& s) -> TField { return &s.BackupDevice; }, false},
    {kConnect, "BackupFile", [](TSTSettings& s) -> TField { return &s.BackupFile; }, true},
    {kConnect, "BackupDir", [](TSTSettings& s) -> TField { return &s.BackupDir; }, true},
    {kConnect, "Subdir", [](TSTSettings& s) -> TField { return &s.Subdir; }, false},
    {kConnect, "t0", [](TSTSettings& s) -> TField { return &s.t0; }, true},
    {kConnect, "g0", [](TSTSettings& s) -> TField { return &s.g0; }, true},
    {kConnect, "TKV", [](TSTSettings& s) -> TField { return &s.TKV; }, true},
    {kConnect, "GRW", [](TSTSettings& s) -> TField { return &s.GRW; }, true},
    {kConnect, "Left", [](TSTSettings& s) -> TField { return &s.Left; }, -1},
    {kConnect, "Top", [](TSTSettings& s) -> TField { return &s.Top; }, -1},
    {kConnect, "Width", [](TSTSettings& s) -> TField { return &s.Width; }, -1},
    {kConnect, "Height", [](TSTSettings& s) -> TField { return &s.Height; }, -1},
    {kConnect, "Maximized", [](TSTSettings& s) -> TField { return &s.Maximized; }, false},
};

// The keys of "tkv_pd.ini" that this program knows; the others stay as they are.
const TKey<TPDSettings> kPDKeys[] = {
    {kConnect, "Port", [](TPDSettings& s) -> TField { return &s.Port; }},
    {kConnect, "Timeout", [](TPDSettings& s) -> TField { return &s.Timeout; }, 5000},
    {kConnect, "ShowAll", [](TPDSettings& s) -> TField { return &s.ShowAll; }, false},
    {kConnect, "UserPortName", [](TPDSettings& s) -> TField { return &s.UserPortName; }, false},
    {kTKV, "TKVPath", [](TPDSettings& s) -> TField { return &s.TKVPath; }, 0, "", FindConfiguratorFolder},
    {kTKV, "LastConfigDir", [](TPDSettings& s) -> TField { return &s.LastConfigDir; }},
    {kTKV, "LastSavelogDir", [](TPDSettings& s) -> TField { return &s.LastSavelogDir; }},
    {kMainForm, "Left", [](TPDSettings& s) -> TField { return &s.Placement.Left; }, -1},
    {kMainForm, "Top", [](TPDSettings& s) -> TField { return &s.Placement.Top; }, -1},
    {kMainForm, "Width", [](TPDSettings& s) -> TField { return &s.Placement.Width; }, -1},
    {kMainForm, "Height", [](TPDSettings& s) -> TField { return &s.Placement.Height; }, -1},
    {kMainForm, "Maximized", [](TPDSettings& s) -> TField { return &s.Placement.Maximized; }, false},
};

template <class S, std::size_t N>
void LoadKeys(S& Settings, const TKey<S> (&Keys)[N], const char* SubFolder, const char* FileName)
{
    const TIniFile ini(SettingsFilePath(SubFolder, FileName, TSettingsUse::Load));
    for (const TKey<S>& key : Keys) {
        std::visit(
            [&](auto* field) {
                using T = std::remove_pointer_t<decltype(field)>;
                if constexpr (std::is_same_v<T, std::string>)
                    *field = ini.ReadString(key.Section, key.Name, key.TextOf ? key.TextOf() : key.Text);
                else if constexpr (std::is_same_v<T, bool>)
                    *field = ini.ReadBool(key.Section, key.Name, key.Number != 0);
                else if constexpr (std::is_same_v<T, std::uint16_t>)
                    *field = ClampTimeout(ini.ReadInteger(key.Section, key.Name, key.Number));
                else
                    *field = ini.ReadInteger(key.Section, key.Name, key.Number);
            },
            key.Field(Settings));
    }
}

template <class S, std::size_t N>
void SaveKeys(S& Settings, const TKey<S> (&Keys)[N], const char* SubFolder, const char* FileName)
{
    TIniFile ini = OpenForSave(SubFolder, FileName);
    // Ours keeps any folder name; the console's stays as its own program writes it.
    if (std::string_view(FileName) == kSTFileName) ini.KeepUnicode();
    // Each key rewrites the file; one flush to disk for the whole save, not two per key.
    TDeferredFlush flush;
    ini.DeferFlushTo(&flush);
    for (const TKey<S>& key : Keys) {
        const bool written = std::visit(
            [&](auto* field) {
                using T = std::remove_pointer_t<decltype(field)>;
                if constexpr (std::is_same_v<T, std::string>)
                    return ini.WriteString(key.Section, key.Name, *field);
                else if constexpr (std::is_same_v<T, bool>)
                    return ini.WriteBool(key.Section, key.Name, *field);
                else
                    return ini.WriteInteger(key.Section, key.Name, *field);
            },
            key.Field(Settings));
        // The first failing write ends the save; what was written stays.
        if (!written) return;
    }
}

} // namespace

TSettingsFolders SettingsFolders()
{
    if (Overridden()) return *Overridden();
    return {platform::UserAppDataFolder(), platform::ExecutableFolder()};
}

void OverrideSettingsFolders(std::optional<TSettingsFolders> Folders)
{
    Overridden() = std::move(Folders);
}

std::filesystem::path SettingsFilePath(const char* SubFolder, const char* FileName, TSettingsUse Use)
{
    const TSettingsFolders folders = SettingsFolders();
    std::error_code ec;
    const auto sub = folders.AppData / SubFolder;
    // Any entry of that name counts: the maker's other software made it and reads from it.
    if (!folders.AppData.empty() && std::filesystem::exists(std::filesystem::symlink_status(sub, ec)))
        return sub / FileName;
    // Beside the program only for the portable copy (its marker) or where a
    // settings file already lies there. An installed copy's folder belongs to
    // the system: files there outlive an uninstall and split the settings
    // between an elevated run and the user's own.
    const auto beside = folders.ProgramDir / FileName;
    if (!folders.ProgramDir.empty()) {
        const bool besideExists = std::filesystem::exists(beside, ec);
        if (besideExists || std::filesystem::exists(folders.ProgramDir / kPortableMarker, ec)) {
            const bool writable = folders.ProgramDirWritable ? *folders.ProgramDirWritable
                                                             : platform::IsFolderWritable(folders.ProgramDir);
            if (writable) return beside;
            // Where it can no longer be written, it is read once more and
            // saved into the per-user folder, so the choices move along.
            if (Use == TSettingsUse::Load && besideExists) return beside;
        }
    }
    if (!folders.AppData.empty()) return sub / FileName;
    return beside;
}

std::filesystem::path ProgramDataFilePath(const char* FileName)
{
    // The record and kept writes lie where "tkv_stime.ini" is saved, whether
    // or not it exists yet: the command line never writes it.
    return SettingsFilePath(kSTSubFolder, kSTFileName, TSettingsUse::Save).parent_path() / FileName;
}

// ---------------------------------------------------------------------------

TSTSettings::TSTSettings(TMode Mode) : FMode(Mode)
{
    Load();
}

TSTSettings::~TSTSettings()
{
    if (FMode == TMode::LoadAndSave) Save();
}

void TSTSettings::Load()
{
    LoadKeys(*this, kSTKeys, kSTSubFolder, kSTFileName);
}

void TSTSettings::Save()
{
    if (FMode == TMode::ReadOnly) return;
    SaveKeys(*this, kSTKeys, kSTSubFolder, kSTFileName);
}

int TSTSettings::PortNumber() const
{
    return PortNumberOf(Port);
}

// ---------------------------------------------------------------------------

TPDSettings::TPDSettings()
{
    Load();
}

TPDSettings::~TPDSettings()
{
    Save();
}

void TPDSettings::Load()
{
    LoadKeys(*this, kPDKeys, kPDSubFolder, kPDFileName);
}

void TPDSettings::Save()
{
    SaveKeys(*this, kPDKeys, kPDSubFolder, kPDFileName);
}

// ---------------------------------------------------------------------------

std::string FindConfiguratorFolder()
{
    return platform::ConfiguratorFolder();
}

std::string ProgramVersion()
{
#ifdef _WIN32
    // The executable's own version resource, as other Windows programs read it.
    return platform::ProgramFileVersion();
#else
    return TKV_VERSION;
#endif
}

} // namespace tkv
