// Everything the user configures and everything counted across program runs: the one
// TSettings object, the folders and files computed at start-up, Settings.ini and Stats.ini.
#pragma once

#include "params/Counters.h"
#include "params/Events.h"
#include "params/ObservableList.h"
#include "params/ParamsErrors.h"
#include "params/Templates.h"
#include "params/WebTemplate.h"
#include "params/WineLocations.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace selvaro {

class TIniFile;

// The modes that can be "current", in the order of the main window's mode list (ARAM appended, so stored indexes keep their meaning).
extern const std::array<TGameMode, 6> CurrentStatModes;
// The UI text naming a game mode in the mode list (gmUnknown and unnamed modes: 91).
uint16_t GameModeText(TGameMode Mode);
// The name a user reads for a game mode, in the UI language, for every mode (the modes of the
// mode list by GameModeText, the others too: "Versus AI", "Training"); a number out of range
// is an unknown mode with that number.
std::string GameModeDisplayName(int Mode);
// The game's language codes, in the order of the options dialog's list.
extern const std::array<const char*, 12> Localizations;
// Their names, each in its own language ("Français"), in the same order.
extern const std::array<const char*, 12> LocalizationNames;

// --- Paths ---------------------------------------------------------------------------

extern std::string DocumentsPath;
extern std::string CommonDataPath;
extern std::string AccountsPath;     // DocumentsPath/Heroes of the Storm/Accounts
extern std::string SettingsPath;     // DocumentsPath/Selvaro
extern std::string CachePath;        // SettingsPath/Cache
extern std::string TempPath;         // with a trailing separator
extern std::string TempReplayPath;   // the lobby file's folder: <temp>/Heroes of the Storm/TempWriteReplayP1
extern std::string BattleLobbyPath;  // TempReplayPath/replay.server.battlelobby
// Where the game's files were looked for and what is used: every watched accounts folder
// with its lobby file (the first is AccountsPath / BattleLobbyPath), the installations found,
// and the reason for each choice. Under Wine the prefixes are searched; on Windows the
// Windows folders are the answer.
extern TLocationChoice GameLocations;

// Folders given on the command line; they win over the environment
// (SELVARO_SETTINGS_DIR, SELVARO_ACCOUNTS_DIR), which wins over the platform's defaults.
struct TPathOverrides {
    std::optional<std::string> SettingsDir;
    std::optional<std::string> AccountsDir;
};

// Computes the paths (looking for the game's folders, see GameLocations) and creates CachePath (and with it SettingsPath) when missing.
// Returns false when the settings folder does not exist and could not be created (the paths are
// set all the same). A settings folder that exists but cannot be written is usable read-only:
// the result is true and SettingsFolderReadOnly is set.
bool InitPaths(const TPathOverrides& Overrides = {});
// Set by InitPaths: the settings folder exists but nothing can be written in it.
extern bool SettingsFolderReadOnly;
// The game installation to read game data from: the ReleaseDir setting when set, else the
// first installation found; empty when there is none.
std::string GameInstallationFolder();
// Where the user's replays are: the folder of the newest replay below the watched accounts
// folders, else the main accounts folder.
std::string ReplayFolder();
// Joins folder and name with the platform's separator.
std::string JoinPath(const std::string& Folder, const std::string& Name);

std::string SettingsFileName();  // SettingsPath/Settings.ini
std::string StatsFileName();     // SettingsPath/Stats.ini
std::string CASCKeysFileName();  // SettingsPath/CASCKeys.txt: the user's decryption keys of the game storage
// The settings folder InitPaths would choose without an override (SELVARO_SETTINGS_DIR, else
// the Documents folder's Selvaro), computed without creating anything.
std::string DefaultSettingsFolder();

// --- Settings ------------------------------------------------------------------------

class TSettings {
public:
    TSettings();
    virtual ~TSettings();
    TSettings(const TSettings&) = delete;
    TSettings& operator=(const TSettings&) = delete;

    // The game-text language the user chose ("InGameLoc"); empty: automatic (GameTextLanguage).
    const std::string& InGameLocalization() const { return FInGameLocalization; }
    // Empty makes the choice automatic again.
    // Stores the table's spelling of a known code (and calls OnIGLChange when it changes);
    // raises ESettingsError "Unsupported localization: <Value>" for an unknown one.
    void SetInGameLocalization(const std::string& Value);
    std::function<void(const std::string&)> OnIGLChange;
    // The language the game texts are shown in: the user's choice, else the game client's
    // (its Variables.txt beside the watched accounts folders, else the installation's
    // .build.info), else the interface language's (text 114).
    std::string GameTextLanguage() const;
    // The automatic choice alone: the game client's language, else the interface language's.
    static std::string AutomaticGameTextLanguage();

    // The interface language chosen by the user ("ui.language": "ru", "en"); empty: the
    // system's (ResolveUiLanguage). A program applies it at start, through OnUiLanguageLoaded,
    // which LoadSettings calls with the stored value before it reads anything else.
    std::string UiLanguage;
    std::function<void(const std::string&)> OnUiLanguageLoaded;

    std::string Battletag;
    bool Autoupdates = true;
    bool MinimizeToTray = true;
    bool NewInterface = false;
    bool UseWebServer = false;
    uint16_t ServerPort = 7531;
    // The overlay server listens on the loopback address only, unless the user allows
    // other machines ("server.listenall").
    bool ServerListenAll = false;
    std::string ServerBindAddress() const { return ServerListenAll ? "0.0.0.0" : "127.0.0.1"; }
    // HOST:PORT of the publisher's depot server, asked for map files found nowhere locally
    // ("depot.server").
    std::string DepotServer = "eu.depot.battle.net:1119";
    // Base addresses of the update server and its fallback location ("update.server",
    // "update.fallback"); empty means no update request at all. "update.publickey" replaces
    // the build's key that downloaded updates must be signed with (minisign format).
    std::string UpdateServer;
    std::string UpdateFallback;
    std::string UpdatePublicKey;
    // Base address of the game-data cache server, asked for the data of builds that are not
    // installed ("cache.server"); empty: none.
    std::string CacheServer;
    // Every counted replay is recorded in the match history stats.sdb ("history.record").
    bool HistoryRecord = true;
    // When the last program watching the replay folders with these settings stopped (seconds
    // since 1970, UTC; 0: never): replays written later were not counted ("watch.stopped").
    int64_t WatchStopped = 0;
    // Nothing is written to the settings folder (it is read-only): SaveSettings and SaveStats
    // do nothing, the counters live in memory only.
    bool ReadOnly = false;
    // Values given on the command line for this run only: they are used while the program runs,
    // and the stored values are what SaveSettings writes.
    void OverrideForThisRun(const std::optional<std::string>& ABattletag, const std::optional<uint16_t>& APort);
    TSelvaro Stats;
    TGameMode CurrentStat = gmNexusLeague;
    std::string ReleaseDir;
    std::string PTRDir;
    std::string ChampDir;
    TTemplateList TemplateList;
    TObservableObjectList<TEventObject> Events;

    // Held by the main thread while it changes the events, the pages, the template list
    // or CurrentStat, and by a reader (the web server generating a page) while it reads
    // them. The live counters have their own lock (TLiveCounters).
    mutable std::recursive_mutex Lock;

    // A settings file that did not load whole.
    struct TLoadProblem {
        std::string File;    // full path
        std::string Reason;  // IniFile's Damage
        std::string KeptAs;  // full path of the copy; empty when it could not be made
    };
    // The problems of the last LoadSettings, and who is told of each as it is found (the
    // command line prints it, the desktop program logs it and shows it in the error panel).
    std::vector<TLoadProblem> LoadProblems;
    std::function<void(const TLoadProblem&)> OnLoadProblem;

    // Fills the settings from Stats.ini and Settings.ini in SettingsPath; never raises. A file
    // that does not load whole (IniFile's Damage) is copied aside as NAME.damaged before
    // anything can write over it; what could be read is used. Each such file is added to
    // LoadProblems and handed to OnLoadProblem.
    void LoadSettings();
    // Writes Settings.ini, then Stats.ini; errors propagate. A file that did not load whole and
    // could not be copied aside is not written over (EFileWriteError).
    void SaveSettings();
    void ReloadTemplateList();
    // Reads the counter sections of an INI into Stats.
    void LoadStats(const TIniFile& Ini);
    // Writes the counters to Stats.ini in SettingsPath (replacing the file atomically).
    void SaveStats(const TSelvaro& Stat) const;
    // Writes WatchStopped into Settings.ini at once, leaving the rest of the file as it is;
    // errors propagate.
    void SaveWatchStopped() const;

private:
    std::string FInGameLocalization;
    // Files that did not load whole and have no copy: never written over.
    std::set<std::string> FUnsafeToWrite;
    // Keeps a file that did not load whole (see LoadSettings).
    void KeepDamaged(const TIniFile& Ini);
    void CheckSafeToWrite(const std::string& FileName) const;
    std::optional<std::string> FStoredBattletag;  // set while Battletag is overridden
    std::optional<uint16_t> FStoredPort;          // set while ServerPort is overridden
    void ReadMain(const TIniFile& Ini);
    void ConvertOldOutput(const TIniFile& Ini);
};

// For a program at start: the UI language becomes the system's at once, and the one of the
// ui.language setting whenever S loads its settings.
void FollowUiLanguageSetting(TSettings& S);
// The ui.language setting of Settings.ini in SettingsPath, read alone (empty when there is
// none), so that what a program says before it loads its settings (the settings folder is in
// use, cannot be written) is already in the user's language.
std::string ReadUiLanguageSetting();

// The counter sections as written to Stats.ini.
void WriteStats(TIniFile& Ini, const TSelvaro& Stat);

// The one settings object of the program.
extern TSettings& Settings;

} // namespace selvaro
