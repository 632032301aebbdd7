#pragma once
// The program's settings ("tkv_stime.ini") and the diagnostic console's
// settings ("tkv_pd.ini"), each loaded at construction and saved at destruction.
#include "link/PortNames.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tkv {

struct TItemInfo; // ports/PortList.h

// Where the settings files live. Tests point both folders elsewhere.
struct TSettingsFolders {
    std::filesystem::path AppData;    // per-user application-data folder
    std::filesystem::path ProgramDir; // folder of the running executable
    // Whether ProgramDir may be written; empty: ask the system.
    std::optional<bool> ProgramDirWritable = std::nullopt;
};
// The folders of this process: $XDG_CONFIG_HOME (default ~/.config) and the
// executable's folder, unless overridden.
TSettingsFolders SettingsFolders();
void OverrideSettingsFolders(std::optional<TSettingsFolders> Folders);

// The portable copy ships this file beside its programs: their files then
// stay beside them (unless the maker's folders exist).
inline constexpr const char* kPortableMarker = "tkv_stime_portable.txt";

// The file that Load/Save use, worked out anew at each call: in the
// per-user folder (SubFolder, created when saving) unless the portable
// marker or that file itself lies beside the program.
enum class TSettingsUse { Load, Save };
std::filesystem::path SettingsFilePath(const char* SubFolder, const char* FileName,
                                       TSettingsUse Use = TSettingsUse::Save);
// A file of this program's own beside "tkv_stime.ini" (the record of fixes, a
// pending device write). Its folder may not exist yet.
std::filesystem::path ProgramDataFilePath(const char* FileName);

class TSTSettings {
public:
    // ReadOnly: loads but never saves (the command line must not write the file).
    enum class TMode { LoadAndSave, ReadOnly };
    explicit TSTSettings(TMode Mode = TMode::LoadAndSave); // runs Load
    virtual ~TSTSettings();                                // runs Save unless ReadOnly
    TSTSettings(const TSTSettings&) = delete;
    TSTSettings& operator=(const TSTSettings&) = delete;

    void Load();
    void Save();
    int PortNumber() const;
    // Part of port discovery: the serial ports, filtered by ShowAll.
    std::vector<TItemInfo> GetPortList() const;

    bool ShowAll = false;
    bool UserPortName = false;
    std::uint16_t Timeout = 5000;
    std::string Port;
    std::int32_t Left = -1, Top = -1, Width = -1, Height = -1;
    std::string LastDir;
    bool FixInNewFile = false;
    std::int32_t ActiveTab = 0;
    bool Maximized = false;
    bool BackupDevice = false;
    bool BackupFile = true;
    bool BackupDir = true;
    bool Subdir = false;
    bool g0 = true;
    bool t0 = true;
    bool GRW = true;
    bool TKV = true;

private:
    TMode FMode;
};

class TPDSettings {
public:
    TPDSettings();
    virtual ~TPDSettings();
    TPDSettings(const TPDSettings&) = delete;
    TPDSettings& operator=(const TPDSettings&) = delete;

    void Load();
    void Save();

    bool ShowAll = false;
    bool UserPortName = false;
    std::uint16_t Timeout = 5000;
    std::string Port;
    struct {
        bool Maximized = false;
        std::int32_t Left = -1, Top = -1, Width = -1, Height = -1;
    } Placement;
    std::string TKVPath;
    std::string LastConfigDir;
    std::string LastSavelogDir;
};

std::string FindConfiguratorFolder();
std::string ProgramVersion();

} // namespace tkv
