/*
 * Works out the folders the program uses, then loads and saves the settings and the match counters
 * as INI files in the settings folder. InitPaths has to run first, because the file names are
 * built from the SettingsPath it sets. LoadSettings reads the counters, then the main values, the
 * templates and the events; SaveSettings writes the settings and then the counters. A file that
 * loads damaged is copied aside, and if that fails its name is remembered and later saves refuse
 * to write over it. The settings lock is recursive, so methods that hold it can call others that
 * take it again.
 */
#include "params/uParams.h"

#include "params/uLocalize.h"
#include "params/GameClientLanguage.h"
#include "params/IniFile.h"
#include "params/NumberText.h"
#include "params/PlatformPaths.h"
#include "params/TextUtils.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace selvaro {

// Settings.ini stores the chosen mode as its position in this list ("current"), so reordering the
// entries would change what existing files mean.
const std::array<TGameMode, 6> CurrentStatModes = {gmNexusLeague, gmQuickMatch, gmUnrankedDraft,
                                                   gmBrawl, gmCustom, gmARAM};
uint16_t GameModeText(TGameMode Mode) {
    switch (Mode) {
    case gmNexusLeague: return 118;
    case gmQuickMatch: return 21;
    case gmUnrankedDraft: return 23;
    case gmBrawl: return 24;
    case gmCustom: return 25;
    case gmHeroLeague: return 20;
    case gmTeamLeague: return 22;
    case gmARAM: return 168;
    default: return 91;
    }
}

// The tab-separated names of the modes outside the mode list: unknown, event, hero trial,
// training, versus AI.
constexpr uint16_t kOtherModeNamesText = 175;

// The modes named in the switch are handled before the range check, so they get their names
// whatever their numbers are. Any other number outside the mode list is shown as the unknown name
// followed by the number, and a part missing from the tab-separated text gives an empty name.
std::string GameModeDisplayName(int Mode) {
    const auto other = [](size_t Part) {
        const std::vector<std::string> names = SplitString(GetText(kOtherModeNamesText), '\t');
        return Part < names.size() ? names[Part] : std::string();
    };
    switch (Mode) {
    case gmUnknown: return other(0);
    case gmEvent: return other(1);
    case gmTryMe: return other(2);
    case gmPractice: return other(3);
    case gmCooperativeAI: return other(4);
    default: break;
    }
    if (Mode < 0 || Mode >= GameModeCount) return other(0) + " " + std::to_string(Mode);
    return GetText(GameModeText(static_cast<TGameMode>(Mode)));
}

// Entry i here belongs to entry i of LocalizationNames. Codes are compared without regard to case,
// but this spelling is the one that is kept and saved.
const std::array<const char*, 12> Localizations = {"enUS", "frFR", "deDE", "esES", "esMX", "ruRU",
                                                   "koKR", "zhCN", "zhTW", "plPL", "itIT", "ptBR"};
const std::array<const char*, 12> LocalizationNames = {"English (US)", "Français", "Deutsch", "Español (ES)",
                                                       "Español (AL)", "Русский", "한국어", "简体中文",
                                                       "繁體中文", "Polski", "Italiano", "Português (BR)"};

std::string DocumentsPath;
std::string CommonDataPath;
std::string AccountsPath;
std::string SettingsPath;
std::string CachePath;
std::string TempPath;
std::string TempReplayPath;
std::string BattleLobbyPath;
// Its Watched list is empty until InitPaths has run and has at least one entry afterwards, which
// is why InitPaths can take the first without a check.
TLocationChoice GameLocations;
bool SettingsFolderReadOnly = false;

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

TSettings gSettings;

const char* const kMain = "main";
const char* const kOldOutput = "StatisticOptions";
const char* const kLastMap = "LastMap";
// The counts the history or the list of counted replays may not know of yet: "Count", then
// "1".."Count", each a line of the list, followed by " save" for an autosave's count.
const char* const kUnsettled = "CountedNotKept";
const char* const kEventSection = "EventOptions";
const char* const kZeroGuid = "{00000000-0000-0000-0000-000000000000}";

// "EventOptions12" -> 12; anything else -> 0.
int32_t EventSectionNumber(const std::string& Section) {
    const std::string prefix = LowerCase(kEventSection);
    if (Section.size() <= prefix.size() || LowerCase(Section.substr(0, prefix.size())) != prefix) return 0;
    const std::string digits = Section.substr(prefix.size());
    // Refusing a leading zero gives each number a single spelling, so "EventOptions07" is no event
    // section. At most ten digits also keeps stoll within range; a value such as 3000000000 passes
    // here and becomes 0 below because it does not fit int32_t.
    if (digits[0] == '0' || digits.size() > 10) return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    const long long n = std::stoll(digits);
    return n > 0x7FFFFFFF ? 0 : static_cast<int32_t>(n);
}

} // namespace

TSettings& Settings = gSettings;

// An empty Name adds just the separator: on Linux "/tmp" becomes "/tmp/". An empty Folder gives
// Name alone, without a leading separator.
std::string JoinPath(const std::string& Folder, const std::string& Name) {
    if (Folder.empty()) return Name;
    if (Folder.back() == '/' || Folder.back() == '\\') return Folder + Name;
    return Folder + kSep + Name;
}

std::string SettingsFileName() { return JoinPath(SettingsPath, "Settings.ini"); }
std::string StatsFileName() { return JoinPath(SettingsPath, "Stats.ini"); }
std::string CASCKeysFileName() { return JoinPath(SettingsPath, "CASCKeys.txt"); }
std::string DefaultSettingsFolder() {
    return EnvironmentValue("SELVARO_SETTINGS_DIR").value_or(JoinPath(PlatformDocumentsFolder(), "Selvaro"));
}

// For the accounts folder, an option wins over the environment variable, and that over whatever is
// discovered. Returns false only when the settings folder does not exist and could not be created;
// a folder that exists but cannot be written still counts as success and is flagged.
bool InitPaths(const TPathOverrides& Overrides) {
    DocumentsPath = PlatformDocumentsFolder();
    CommonDataPath = PlatformCommonDataFolder();
    TLocationDefaults where;
    if (Overrides.AccountsDir) {
        where.ExplicitAccounts = *Overrides.AccountsDir;
        where.ExplicitAccountsReason = "given as an option";
    } else if (auto env = EnvironmentValue("SELVARO_ACCOUNTS_DIR")) {
        where.ExplicitAccounts = *env;
        where.ExplicitAccountsReason = "given by SELVARO_ACCOUNTS_DIR";
    }
    where.DefaultAccounts = JoinPath(JoinPath(DocumentsPath, "Heroes of the Storm"), "Accounts");
    SettingsPath = Overrides.SettingsDir ? *Overrides.SettingsDir
                   : EnvironmentValue("SELVARO_SETTINGS_DIR").value_or(JoinPath(DocumentsPath, "Selvaro"));
    CachePath = JoinPath(SettingsPath, "Cache");
    // The lobby path below is appended directly to TempPath, so it must end in a separator.
    // JoinPath leaves an empty folder empty, and the next line covers that case.
    TempPath = JoinPath(PlatformTempFolder(), "");
    if (TempPath.empty() || (TempPath.back() != '/' && TempPath.back() != '\\')) TempPath += kSep;
    where.DefaultLobby =
        JoinPath(JoinPath(TempPath + "Heroes of the Storm", "TempWriteReplayP1"), "replay.server.battlelobby");
    where.DefaultCommonData = CommonDataPath;
#ifdef _WIN32
    // The game runs natively: the Windows folders are the answer.
    GameLocations = ChooseGameLocations(TWineLocations{}, where);
#else
    // The game runs under Wine: its folders lie inside a prefix.
    GameLocations = ChooseGameLocations(DiscoverWineLocations(CurrentDiscoveryEnvironment()), where);
#endif
    // The first watched folder is the main one and fills the single-path globals; the others are
    // reached through GameLocations.Watched.
    AccountsPath = GameLocations.Watched.front().AccountsPath;
    BattleLobbyPath = GameLocations.Watched.front().BattleLobbyPath;
    // The folder that holds the lobby file, for example ".../Heroes of the
    // Storm/TempWriteReplayP1".
    TempReplayPath = PathText(PathOf(BattleLobbyPath).parent_path());
    // Until here CommonDataPath held the platform's folder, which was handed over as the default;
    // now it takes the final choice.
    CommonDataPath = GameLocations.CommonDataPath;
    std::error_code ec;
    // Creating the cache folder creates the settings folder above it as well. The error is not
    // looked at, since a read-only settings folder without a cache is still usable; the directory
    // test below decides.
    fs::create_directories(PathOf(CachePath), ec);
    SettingsFolderReadOnly = false;
    if (!fs::is_directory(PathOf(SettingsPath), ec)) return false;
    // A folder that exists but cannot be written (a read-only disk or share, a folder of
    // another user) still serves its settings.
    SettingsFolderReadOnly = !CanWriteInFolder(SettingsPath);
    return true;
}

// A folder set by the user wins over the installations found. The result is empty when there is
// neither.
std::string GameInstallationFolder() {
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        if (!Settings.ReleaseDir.empty()) return Settings.ReleaseDir;
    }
    return GameLocations.Installations.empty() ? std::string() : GameLocations.Installations.front();
}

// Finds the replay with the latest write time across the watched folders and returns the folder it
// lies in. With no replay at all the main accounts folder is returned.
std::string ReplayFolder() {
    fs::path newest;
    fs::file_time_type newestTime{};
    for (const auto& watched : GameLocations.Watched) {
        std::error_code ec;
        // The game writes below Accounts/<account>/<toon>/Replays/<kind>/: a few levels deep.
        fs::recursive_directory_iterator it(PathOf(watched.AccountsPath), fs::directory_options::skip_permission_denied, ec);
        // The limit of 20000 entries holds for each watched folder separately and keeps a huge
        // tree from stalling the caller. An error ends the walk of this folder only, and the next
        // one is still searched.
        for (int seen = 0; !ec && it != fs::recursive_directory_iterator() && seen < 20000; it.increment(ec), ++seen) {
            // Entries directly below Accounts have depth 0, so a replay in the usual layout sits
            // at depth 4. Anything at depth 7 is skipped and not entered.
            if (it.depth() > 6) {
                it.disable_recursion_pending();
                continue;
            }
            // A separate error code, so that one unreadable file is passed over instead of ending
            // the loop through ec.
            std::error_code ec2;
            if (!it->is_regular_file(ec2) || LowerCase(PathText(it->path().extension())) != ".stormreplay") continue;
            const auto time = it->last_write_time(ec2);
            // The first file is taken without comparing, because the file clock's epoch in
            // newestTime need not lie before real file times. On a tie the earlier find stays.
            if (!ec2 && (newest.empty() || time > newestTime)) {
                newest = it->path();
                newestTime = time;
            }
        }
    }
    if (!newest.empty()) return PathText(newest.parent_path());
    return AccountsPath;
}

// --- TSettings -----------------------------------------------------------------------

TSettings::TSettings() = default;

TSettings::~TSettings() {
    // The events (and their page templates) go before the template list they refer to.
    Events.Clear();
}

// Tries the game client's own language first, then UI text 114 if it is one of the known codes,
// and finally "enUS", so the result is never empty. Before InitPaths there are no watched folders
// and AccountsPath stands in for them.
std::string TSettings::AutomaticGameTextLanguage() {
    std::vector<std::string> accounts;
    for (const auto& w : GameLocations.Watched) accounts.push_back(w.AccountsPath);
    if (accounts.empty()) accounts.push_back(AccountsPath);
    if (auto client = FindGameClientLanguage(accounts, GameInstallationFolder()); !client.empty()) return client;
    const std::string ui = LowerCase(GetText(114));
    for (const char* code : Localizations)
        if (LowerCase(code) == ui) return code;
    return "enUS";
}

// The lock covers only the look at the stored choice; the automatic search runs after this scope
// has released it.
std::string TSettings::GameTextLanguage() const {
    {
        std::lock_guard<std::recursive_mutex> g(Lock);
        if (!FInGameLocalization.empty()) return FInGameLocalization;
    }
    return AutomaticGameTextLanguage();
}

// An empty value means automatic. A known code is stored in the spelling of Localizations, so
// "RURU" becomes "ruRU" and setting it again is no change. An unknown code throws and leaves the
// old choice in place.
void TSettings::SetInGameLocalization(const std::string& Value) {
    if (Value.empty()) {
        if (!FInGameLocalization.empty()) {
            FInGameLocalization.clear();
            // The field is empty now, so listeners are told the language that automatic choice
            // gives, not an empty text.
            if (OnIGLChange) OnIGLChange(GameTextLanguage());
        }
        return;
    }
    const std::string v = LowerCase(Value);
    for (const char* code : Localizations) {
        if (LowerCase(code) != v) continue;
        if (FInGameLocalization != code) {
            FInGameLocalization = code;
            if (OnIGLChange) OnIGLChange(FInGameLocalization);
        }
        return;
    }
    throw ESettingsError("Unsupported localization: " + Value);
}

// Reads from whichever file it is given, since LoadSettings may pass Stats.ini or Settings.ini.
// Sections and keys, including the spelling "Loses", must match WriteStats, or saved counts would
// read back as 0.
void TSettings::LoadStats(const TIniFile& Ini) {
    Stats = TSelvaro{};
    for (int m = gmCustom; m < GameModeCount; ++m) {
        const std::string section = GameModeName(static_cast<TGameMode>(m));
        Stats.Stats[m].Death = Ini.ReadFloat(section, "Death", 0);
        Stats.Stats[m].Wins = Ini.ReadInteger(section, "Wins", 0);
        Stats.Stats[m].Losses = Ini.ReadInteger(section, "Loses", 0);
    }
    // The total is not stored in the file; it follows from the modes just read.
    Stats.RecomputeTotal();
    Stats.StatsBeforeCurrentMap.Death = Ini.ReadFloat(kLastMap, "Death", 0);
    Stats.StatsBeforeCurrentMap.Wins = Ini.ReadInteger(kLastMap, "Wins", 0);
    Stats.StatsBeforeCurrentMap.Losses = Ini.ReadInteger(kLastMap, "Loses", 0);
    TGuidBytes guid{};
    if (StringToGuid(Ini.ReadString(kLastMap, "GUID", kZeroGuid), guid)) Stats.LastMap = guid;
    const int32_t type = Ini.ReadInteger(kLastMap, "LastMapType", 0);
    // The number is checked before the cast, so a value from a damaged or hand-edited file cannot
    // become a mode outside the list.
    Stats.LastMapType = (type >= 0 && type < GameModeCount) ? static_cast<TGameMode>(type) : gmUnknown;
    for (int32_t i = 1, n = Ini.ReadInteger(kUnsettled, "Count", 0); i <= n; ++i) {
        const std::string line = Ini.ReadString(kUnsettled, std::to_string(i), "");
        TGuidBytes hash{};
        std::optional<TCountedGame> game;
        // A missing or malformed line is skipped and the rest are still read. If two lines have
        // the same hash, the later one stays.
        if (ParseCountedListLine(line, hash, game) && game)
            Stats.Unsettled[hash] = TUnsettledCount{*game, line.ends_with(" save")};
    }
}

// Reads this one key without loading the rest of the settings. A missing or unreadable file gives
// an empty text, which ResolveUiLanguage turns into the system's language.
std::string ReadUiLanguageSetting() {
    try {
        std::error_code ec;
        if (!fs::exists(PathOf(SettingsFileName()), ec)) return {};
        return TIniFile(SettingsFileName()).ReadString(kMain, "ui.language", "");
    } catch (const std::exception&) {
        return {};  // unreadable: the settings load says so later
    }
}

// Call this before LoadSettings, which runs the handler ahead of reading anything else. If the
// settings file cannot be opened, the system's language set here stays in force.
void FollowUiLanguageSetting(TSettings& S) {
    SetUiLanguage(SystemUiLanguage());
    S.OnUiLanguageLoaded = [](const std::string& Value) { SetUiLanguage(ResolveUiLanguage(Value)); };
}

// Changes only the INI object; the caller writes it to disk with UpdateFile.
void WriteStats(TIniFile& Ini, const TSelvaro& Stat) {
    for (int m = gmCustom; m < GameModeCount; ++m) {
        const std::string section = GameModeName(static_cast<TGameMode>(m));
        Ini.WriteFloat(section, "Death", Stat.Stats[m].Death);
        Ini.WriteInteger(section, "Wins", Stat.Stats[m].Wins);
        Ini.WriteInteger(section, "Loses", Stat.Stats[m].Losses);
    }
    Ini.WriteFloat(kLastMap, "Death", Stat.StatsBeforeCurrentMap.Death);
    Ini.WriteInteger(kLastMap, "Wins", Stat.StatsBeforeCurrentMap.Wins);
    Ini.WriteInteger(kLastMap, "Loses", Stat.StatsBeforeCurrentMap.Losses);
    Ini.WriteString(kLastMap, "GUID", GuidToString(Stat.LastMap));
    Ini.WriteInteger(kLastMap, "LastMapType", Stat.LastMapType);
    // The old list has to go first. With three old entries and none now, the early return below
    // would otherwise leave "Count" at 3, and the next load would bring those entries back.
    Ini.EraseSection(kUnsettled);
    if (Stat.Unsettled.empty()) return;
    Ini.WriteInteger(kUnsettled, "Count", static_cast<int64_t>(Stat.Unsettled.size()));
    int n = 0;
    for (const auto& [hash, count] : Stat.Unsettled)
        Ini.WriteString(kUnsettled, std::to_string(++n),
                        CountedListLine(hash, count.Game) + (count.Save ? " save" : ""));
}

// Tries Settings.ini.damaged, then .damaged2 and so on up to .damaged99, until a name is free.
// LoadSettings calls this while holding the lock, so OnLoadProblem runs under it too.
void TSettings::KeepDamaged(const TIniFile& Ini) {
    TLoadProblem problem{Ini.FileName(), Ini.Damage(), {}};
    // The file as it is, under a name of its own: an older copy is never replaced.
    std::error_code ec;
    for (int n = 1; n < 100 && problem.KeptAs.empty(); ++n) {
        const std::string copy = Ini.FileName() + ".damaged" + (n == 1 ? std::string() : std::to_string(n));
        // symlink_status does not follow links, so a link with a missing target also counts as a
        // name in use.
        if (fs::exists(fs::symlink_status(PathOf(copy), ec))) continue;
        if (fs::copy_file(PathOf(Ini.FileName()), PathOf(copy), fs::copy_options::none, ec)) problem.KeptAs = copy;
        else break;
    }
    // Without a copy the damaged file is the only one left, so from now on CheckSafeToWrite throws
    // for it until the next LoadSettings clears the set.
    if (problem.KeptAs.empty()) FUnsafeToWrite.insert(Ini.FileName());
    LoadProblems.push_back(problem);
    if (OnLoadProblem) OnLoadProblem(problem);
}

void TSettings::CheckSafeToWrite(const std::string& FileName) const {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (FUnsafeToWrite.count(FileName))
        throw EFileWriteError(FileName + " is not written: it did not load whole and could not be copied aside");
}

// Writes the counters passed in, which need not be the Stats member. In read-only mode it returns
// without an error, so callers are not told that nothing was saved.
void TSettings::SaveStats(const TSelvaro& Stat) const {
    if (ReadOnly) return;
    CheckSafeToWrite(StatsFileName());
    TIniFile ini(StatsFileName());
    WriteStats(ini, Stat);
    ini.UpdateFile();
}

// Updates a single key in the file, so other settings changed in memory but not yet saved stay out
// of it.
void TSettings::SaveWatchStopped() const {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (ReadOnly) return;
    CheckSafeToWrite(SettingsFileName());
    TIniFile ini(SettingsFileName());
    ini.WriteString(kMain, "watch.stopped", std::to_string(WatchStopped));
    ini.UpdateFile();
}

void TSettings::ReloadTemplateList() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TemplateList.Reload(SettingsPath);
}

// LoadSettings calls this with the lock held. The last argument of each read is the value used
// when the key is missing.
void TSettings::ReadMain(const TIniFile& Ini) {
    Battletag = Ini.ReadString(kMain, "batletag", "");
    PTRDir = Ini.ReadString(kMain, "PTRDir", "");
    ReleaseDir = Ini.ReadString(kMain, "ReleaseDir", "");
    ChampDir = Ini.ReadString(kMain, "ChampDir", "");
    Autoupdates = Ini.ReadBool(kMain, "autoupdates", true);
    MinimizeToTray = Ini.ReadBool(kMain, "MinimizeToTray", true);
    NewInterface = Ini.ReadBool(kMain, "NewInterface", false);
    ServerPort = static_cast<uint16_t>(Ini.ReadInteger(kMain, "server.port", 7531));
    UseWebServer = Ini.ReadBool(kMain, "EnableWebServer", false);
    ServerListenAll = Ini.ReadBool(kMain, "server.listenall", false);
    // A missing key keeps the value the field already has, unlike its neighbours, which fall back
    // to a fixed one.
    DepotServer = Ini.ReadString(kMain, "depot.server", DepotServer);
    UpdateServer = Ini.ReadString(kMain, "update.server", "");
    UpdateFallback = Ini.ReadString(kMain, "update.fallback", "");
    UpdatePublicKey = Ini.ReadString(kMain, "update.publickey", "");
    CacheServer = Ini.ReadString(kMain, "cache.server", "");
    HistoryRecord = Ini.ReadBool(kMain, "history.record", true);
    // Kept as text because it is read as a long long. A text that is no number counts as 0 here,
    // instead of ending the whole load through the outer handler.
    try {
        WatchStopped = std::stoll(Ini.ReadString(kMain, "watch.stopped", "0"));
    } catch (const std::exception&) {
        WatchStopped = 0;
    }
    // A position in CurrentStatModes: 1 gives gmQuickMatch, while -1 or 6 lies outside the six
    // entries and gives gmNexusLeague.
    const int32_t current = Ini.ReadInteger(kMain, "current", 0);
    CurrentStat = (current >= 0 && current < static_cast<int32_t>(CurrentStatModes.size()))
                      ? CurrentStatModes[static_cast<size_t>(current)]
                      : gmNexusLeague;

    // Empty or unknown: automatic (GameTextLanguage).
    FInGameLocalization.clear();
    // The field is set directly and not through SetInGameLocalization, so loading neither calls
    // OnIGLChange nor throws on an unknown code.
    const std::string loc = LowerCase(Ini.ReadString(kMain, "InGameLoc", ""));
    for (const char* code : Localizations)
        if (LowerCase(code) == loc) {
            FInGameLocalization = code;
            break;
        }
}

// Turns the older single-output settings into one event: OutType 1 writes a text file, 2 serves a
// simple page and 3 a page made from a template; other values add nothing. The next SaveSettings
// stores the result as an ordinary event with a count of 1, so later loads take the event sections
// instead.
void TSettings::ConvertOldOutput(const TIniFile& Ini) {
    const int32_t outType = Ini.ReadInteger(kOldOutput, "OutType", 0);
    const std::string text = Ini.ReadString(kOldOutput, "SimpleText", DefaultTemplateText());
    if (outType == 1) {
        auto e = std::make_unique<TEventObject>(GetText(91));
        e->EventType = etAction;
        e->ActionType = atWriteFile;
        auto a = std::make_unique<TTextFileTemplate>();
        a->Text = text;
        a->FileName = Ini.ReadString(kOldOutput, "OutputFile", "");
        a->AppendFile = false;
        e->Action = std::move(a);
        Events.Add(std::move(e));
    } else if (outType == 2) {
        UseWebServer = true;
        auto e = std::make_unique<TEventObject>(GetText(91));
        e->EventType = etSite;
        auto w = std::make_unique<TWebTemplate>(this);
        w->UseSimple = true;
        w->SiteName = "/";
        w->InitSimple();
        TSimpleWebTemplate& s = *w->Simple;
        s.Text = text;
        const std::string color = Ini.ReadString(kOldOutput, "Font.Color", "0");
        auto c = HexToUInt(color);
        // This leaves LoadSettings through its handler, so the event is not added and the rest of
        // that load is skipped.
        if (!c) throw ESettingsError("'" + color + "' is not a valid integer value");
        s.FontColor = *c;
        s.FontName = Ini.ReadString(kOldOutput, "Font.Name", "Tahoma");
        s.FontSize = Ini.ReadInteger(kOldOutput, "Font.Height", 20);
        s.FontStyle = FontStylesFromString(Ini.ReadString(kOldOutput, "Font.Style", ""));
        s.UpdateFont();
        e->Action = std::move(w);
        Events.Add(std::move(e));
    } else if (outType == 3) {
        UseWebServer = true;
        auto e = std::make_unique<TEventObject>(GetText(91));
        e->EventType = etSite;
        auto w = std::make_unique<TWebTemplate>(this);
        w->UseSimple = false;
        w->SiteName = "/";
        w->Simple.reset();
        w->InitHard();
        // The template list must already be loaded, which LoadSettings takes care of. If the name
        // is not found, Hard stays as InitHard left it.
        const int i = TemplateList.FindIndex(Ini.ReadString(kOldOutput, "TemplateHTML", ""));
        if (i >= 0) w->Hard->SetInfo(TemplateList.Item(i));
        e->Action = std::move(w);
        Events.Add(std::move(e));
    }
}

// Standard exceptions from reading do not reach the caller; values read before a failure stay. The
// two files have separate try blocks, so unreadable counters do not prevent the settings from
// loading.
void TSettings::LoadSettings() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LoadProblems.clear();
    FUnsafeToWrite.clear();
    bool statsLoaded = false;
    try {
        std::error_code ec;
        if (fs::exists(PathOf(StatsFileName()), ec)) {
            TIniFile stats(StatsFileName());
            if (!stats.Damage().empty()) KeepDamaged(stats);
            // A damaged file is still read for whatever it holds, after KeepDamaged has tried to
            // put a copy aside.
            LoadStats(stats);
            statsLoaded = true;
        }
    } catch (const std::exception&) {
        statsLoaded = false;
    }

    try {
        TIniFile ini(SettingsFileName());
        if (!ini.Damage().empty()) KeepDamaged(ini);
        // The language first: default names and texts read below follow it.
        UiLanguage = ini.ReadString(kMain, "ui.language", "");
        if (OnUiLanguageLoaded) OnUiLanguageLoaded(UiLanguage);
        ReadMain(ini);
        // The templates come before the events, because events and the conversion of old settings
        // look them up.
        ReloadTemplateList();
        Events.BeginUpdate();
        // The destructor ends the update even when reading an event throws; otherwise the list
        // would be left in its updating state.
        struct EndUpdateGuard {
            TObservableObjectList<TEventObject>& L;
            ~EndUpdateGuard() { L.EndUpdate(); }
        } endUpdate{Events};
        Events.Clear();
        const int32_t count = ini.ReadInteger(kMain, "events.count", 0);
        if (count > 0) {
            // Only the sections that exist can describe an event; walk them in number order.
            std::map<int32_t, std::string> sections;
            for (const auto& s : ini.Sections()) {
                const int32_t n = EventSectionNumber(s);
                // SaveSettings does not erase sections of removed events, so with a count of 2 a
                // leftover "EventOptions3" has to be ignored. Going through existing sections also
                // keeps an absurdly large count from causing a long loop.
                if (n >= 1 && n <= count) sections.emplace(n, s);
            }
            for (const auto& [n, section] : sections) {
                auto e = std::make_unique<TEventObject>("");
                if (e->LoadFrom(ini, section, this)) Events.Add(std::move(e));
            }
        } else {
            ConvertOldOutput(ini);
        }
        // Without a usable Stats.ini the counters are taken from the same sections of
        // Settings.ini.
        if (!statsLoaded) LoadStats(ini);
    } catch (const std::exception&) {
        NewInterface = false;
    }
}

// Call this after LoadSettings, which assigns both fields from the file. The original is
// remembered only the first time: with port 7531 in the file, overriding it with 8000 and then
// 9000 uses 9000 but still saves 7531.
void TSettings::OverrideForThisRun(const std::optional<std::string>& ABattletag,
                                   const std::optional<uint16_t>& APort) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (ABattletag) {
        if (!FStoredBattletag) FStoredBattletag = Battletag;
        Battletag = *ABattletag;
    }
    if (APort) {
        if (!FStoredPort) FStoredPort = ServerPort;
        ServerPort = *APort;
    }
}

void TSettings::SaveSettings() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (ReadOnly) return;
    // A Settings.ini that must not be written over is left alone; the counters are still saved.
    if (FUnsafeToWrite.count(SettingsFileName())) {
        SaveStats(Stats);
        // Throws for the name just found in the set, so nothing below runs and the caller learns
        // that the settings were not saved.
        CheckSafeToWrite(SettingsFileName());
    }
    TIniFile ini(SettingsFileName());
    // A value overridden for this run is not written; the remembered original goes to the file
    // instead.
    ini.WriteString(kMain, "batletag", FStoredBattletag.value_or(Battletag));
    ini.WriteString(kMain, "ui.language", UiLanguage);
    ini.WriteString(kMain, "PTRDir", PTRDir);
    ini.WriteString(kMain, "ReleaseDir", ReleaseDir);
    ini.WriteString(kMain, "ChampDir", ChampDir);
    ini.WriteInteger(kMain, "server.port", FStoredPort.value_or(ServerPort));
    ini.WriteBool(kMain, "autoupdates", Autoupdates);
    ini.WriteBool(kMain, "MinimizeToTray", MinimizeToTray);
    ini.WriteBool(kMain, "NewInterface", NewInterface);
    ini.WriteBool(kMain, "EnableWebServer", UseWebServer);
    ini.WriteBool(kMain, "server.listenall", ServerListenAll);
    ini.WriteString(kMain, "depot.server", DepotServer);
    ini.WriteString(kMain, "update.server", UpdateServer);
    ini.WriteString(kMain, "update.fallback", UpdateFallback);
    ini.WriteString(kMain, "update.publickey", UpdatePublicKey);
    ini.WriteString(kMain, "cache.server", CacheServer);
    ini.WriteBool(kMain, "history.record", HistoryRecord);
    ini.WriteString(kMain, "watch.stopped", std::to_string(WatchStopped));
    ini.WriteInteger(kMain, "events.count", Events.Count());
    ini.WriteString(kMain, "InGameLoc", FInGameLocalization);
    auto it = std::find(CurrentStatModes.begin(), CurrentStatModes.end(), CurrentStat);
    // A mode outside CurrentStatModes has no position to store, so the key in the file is left as
    // it was.
    if (it != CurrentStatModes.end()) ini.WriteInteger(kMain, "current", it - CurrentStatModes.begin());
    // Sections are numbered from 1, since EventSectionNumber uses 0 for "not an event section".
    for (int i = 0; i < Events.Count(); ++i)
        Events.Item(i)->SaveTo(ini, kEventSection + std::to_string(i + 1));
    ini.UpdateFile();
    SaveStats(Stats);
}

} // namespace selvaro
