#include "logic/Settings.h"

#include "logic/IniFile.h"
#include "logic/Platform.h"
#include "formats/FileFix.h"
#ifdef _WIN32
#include "logic/Platform_win32.h"
#endif

#include <algorithm>
#include <system_error>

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
// not exist yet is created only when the file falls back to it.
TIniFile OpenForSave(const char* SubFolder, const char* FileName)
{
    const auto path = SettingsFilePath(SubFolder, FileName);
    std::error_code ec;
    if (!path.parent_path().empty() && !std::filesystem::exists(path.parent_path(), ec))
        std::filesystem::create_directories(path.parent_path(), ec);
    return TIniFile(path);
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

std::filesystem::path SettingsFilePath(const char* SubFolder, const char* FileName)
{
    const TSettingsFolders folders = SettingsFolders();
    std::error_code ec;
    if (!folders.AppData.empty()) {
        const auto sub = folders.AppData / SubFolder;
        // Any entry of that name counts, as the maker's other software expects.
        if (std::filesystem::exists(std::filesystem::symlink_status(sub, ec))) return sub / FileName;
        // Installed system-wide: the program's folder would lose every change.
        if (!platform::IsFolderWritable(folders.ProgramDir)) return sub / FileName;
    }
    return folders.ProgramDir / FileName;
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
    const TIniFile ini(SettingsFilePath(kSTSubFolder, kSTFileName));
    Port = ini.ReadString(kConnect, "Port", "");
    Timeout = ClampTimeout(ini.ReadInteger(kConnect, "Timeout", 5000));
    ShowAll = ini.ReadBool(kConnect, "ShowAll", false);
    UserPortName = ini.ReadBool(kConnect, "UserPortName", false);
    LastDir = ini.ReadString(kConnect, "LastDir", "");
    FixInNewFile = ini.ReadBool(kConnect, "FixInNewFile", false);
    ActiveTab = ini.ReadInteger(kConnect, "ActiveTab", 0);
    BackupDevice = ini.ReadBool(kConnect, "BackupDevice", false);
    BackupFile = ini.ReadBool(kConnect, "BackupFile", true);
    BackupDir = ini.ReadBool(kConnect, "BackupDir", true);
    Subdir = ini.ReadBool(kConnect, "Subdir", false);
    t0 = ini.ReadBool(kConnect, "t0", true);
    g0 = ini.ReadBool(kConnect, "g0", true);
    TKV = ini.ReadBool(kConnect, "TKV", true);
    GRW = ini.ReadBool(kConnect, "GRW", true);
    Left = ini.ReadInteger(kConnect, "Left", -1);
    Top = ini.ReadInteger(kConnect, "Top", -1);
    Width = ini.ReadInteger(kConnect, "Width", -1);
    Height = ini.ReadInteger(kConnect, "Height", -1);
    Maximized = ini.ReadBool(kConnect, "Maximized", false);
}

void TSTSettings::Save()
{
    if (FMode == TMode::ReadOnly) return;
    TIniFile ini = OpenForSave(kSTSubFolder, kSTFileName);
    // Each key rewrites the file; one flush to disk for the whole save, not two per key.
    const TDeferredFlush flush;
    // The first failing write ends the save; what was written stays.
    ini.WriteString(kConnect, "Port", Port) && ini.WriteInteger(kConnect, "Timeout", Timeout) &&
        ini.WriteBool(kConnect, "ShowAll", ShowAll) && ini.WriteBool(kConnect, "UserPortName", UserPortName) &&
        ini.WriteString(kConnect, "LastDir", LastDir) && ini.WriteBool(kConnect, "FixInNewFile", FixInNewFile) &&
        ini.WriteInteger(kConnect, "ActiveTab", ActiveTab) && ini.WriteBool(kConnect, "BackupDevice", BackupDevice) &&
        ini.WriteBool(kConnect, "BackupFile", BackupFile) && ini.WriteBool(kConnect, "BackupDir", BackupDir) &&
        ini.WriteBool(kConnect, "Subdir", Subdir) && ini.WriteBool(kConnect, "t0", t0) &&
        ini.WriteBool(kConnect, "g0", g0) && ini.WriteBool(kConnect, "TKV", TKV) &&
        ini.WriteBool(kConnect, "GRW", GRW) && ini.WriteInteger(kConnect, "Left", Left) &&
        ini.WriteInteger(kConnect, "Top", Top) && ini.WriteInteger(kConnect, "Width", Width) &&
        ini.WriteInteger(kConnect, "Height", Height) && ini.WriteBool(kConnect, "Maximized", Maximized);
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
    const TIniFile ini(SettingsFilePath(kPDSubFolder, kPDFileName));
    Port = ini.ReadString(kConnect, "Port", "");
    Timeout = ClampTimeout(ini.ReadInteger(kConnect, "Timeout", 5000));
    ShowAll = ini.ReadBool(kConnect, "ShowAll", false);
    UserPortName = ini.ReadBool(kConnect, "UserPortName", false);
    TKVPath = ini.ReadString(kTKV, "TKVPath", FindConfiguratorFolder());
    LastConfigDir = ini.ReadString(kTKV, "LastConfigDir", "");
    LastSavelogDir = ini.ReadString(kTKV, "LastSavelogDir", "");
    Placement.Left = ini.ReadInteger(kMainForm, "Left", -1);
    Placement.Top = ini.ReadInteger(kMainForm, "Top", -1);
    Placement.Width = ini.ReadInteger(kMainForm, "Width", -1);
    Placement.Height = ini.ReadInteger(kMainForm, "Height", -1);
    Placement.Maximized = ini.ReadBool(kMainForm, "Maximized", false);
}

void TPDSettings::Save()
{
    TIniFile ini = OpenForSave(kPDSubFolder, kPDFileName);
    const TDeferredFlush flush;
    ini.WriteString(kConnect, "Port", Port) && ini.WriteInteger(kConnect, "Timeout", Timeout) &&
        ini.WriteBool(kConnect, "ShowAll", ShowAll) && ini.WriteBool(kConnect, "UserPortName", UserPortName) &&
        ini.WriteString(kTKV, "TKVPath", TKVPath) && ini.WriteString(kTKV, "LastConfigDir", LastConfigDir) &&
        ini.WriteString(kTKV, "LastSavelogDir", LastSavelogDir) &&
        ini.WriteInteger(kMainForm, "Left", Placement.Left) && ini.WriteInteger(kMainForm, "Top", Placement.Top) &&
        ini.WriteInteger(kMainForm, "Width", Placement.Width) &&
        ini.WriteInteger(kMainForm, "Height", Placement.Height) &&
        ini.WriteBool(kMainForm, "Maximized", Placement.Maximized);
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
