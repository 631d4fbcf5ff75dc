// selvaro-cli history add|import|list|summary: records replays into the match history
// ("stats.sdb" in the settings folder) one by one or a whole collection in parallel, lists what
// it holds with one player's hero and result, and sums up one player's matches per mode, hero
// and map, the players met with and against, and the streaks.
#include "CliCommands.h"

#include "app/JsonText.h"
#include "params/TextUtils.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/DatabaseScripts.h"
#include "services/HistoryImport.h"
#include "services/HistoryLooks.h"
#include "services/HistorySummary.h"
#include "services/MapNames.h"
#include "services/MatchHistory.h"
#include "services/GameDataSetup.h"
#include "services/uDM.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <io.h>
// The Microsoft runtime spells these two functions with a leading underscore; the macros let
// RunImport use one spelling on both platforms.
#define SELVARO_ISATTY _isatty
#define SELVARO_FILENO _fileno
#else
#include <unistd.h>
#define SELVARO_ISATTY isatty
#define SELVARO_FILENO fileno
#endif

namespace selvaro::cli {
namespace {

namespace fs = std::filesystem;

// One set of options serves all four actions; an action leaves alone the fields it has no use for.
struct THistoryOptions {
    // Files and folders mixed. The registered callback refuses an empty list for add and import;
    // list and summary do not look at it.
    std::vector<std::string> Paths;
    std::string SettingsDir;
    std::string Depot;  // empty: the "depot.server" setting
    bool Offline = false;
    int Jobs = 0;       // import: loader threads (0: the number of cores)
    std::string Player, Mode, Since;  // summary (Player: list too)
    std::string By;                   // summary: hero, map, mode, partner or opponent
    bool Json = false;
    size_t Limit = 0;                 // list: the newest N (0: all)
    bool HeroIds = false;             // list, summary: the heroes' ids, no game data read
};

// Has to come before anything that reads SettingsPath, which is why each Run function starts with
// it. Without --settings the override keeps its default. The callers report false as a settings
// folder that cannot be created.
bool OpenFolders(const THistoryOptions& o) {
    TPathOverrides paths;
    if (!o.SettingsDir.empty()) paths.SettingsDir = o.SettingsDir;
    return InitPaths(paths);
}

// The settings of the folder (the battle tag, the interface and game languages, the
// installation), read once whichever step needs them first.
void LoadSettingsOnce() {
    // The flag is set before loading, so a load that throws is not tried again by a later call.
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    Settings.LoadSettings();
}

// A table whose columns line up on screen: cells are measured by the columns their text takes
// (accented, Cyrillic and CJK names included), not by their bytes.
struct TTextTable {
    // Sets the number of columns. A row may have fewer cells than the header but not more:
    // measuring skips extra cells, while printing would read past the end of the widths.
    std::vector<std::string> Header;
    // A column without an entry here is aligned left.
    std::vector<bool> Right;  // per column: aligned right (numbers)
    std::vector<std::vector<std::string>> Rows;

    void Print(std::ostream& Out) const {
        // Two passes are needed: the widths are known only after the header and all rows are
        // measured. With the header "wins" and the cells "7" and "12" the column is 4 wide, and
        // "12" is printed with two spaces before it.
        std::vector<size_t> widths(Header.size(), 0);
        auto measure = [&](const std::vector<std::string>& Cells) {
            for (size_t i = 0; i < Cells.size() && i < widths.size(); ++i)
                widths[i] = std::max(widths[i], DisplayWidth(Cells[i]));
        };
        measure(Header);
        for (const auto& r : Rows) measure(r);
        auto line = [&](const std::vector<std::string>& Cells) {
            std::string text;
            for (size_t i = 0; i < Cells.size(); ++i) {
                if (i) text += "  ";
                // A last column aligned right is still padded, because its spaces stand before the
                // text.
                const bool right = i < Right.size() && Right[i];
                // The last column is not padded: no spaces at the ends of lines.
                text += i + 1 == Cells.size() && !right ? Cells[i] : PadToWidth(Cells[i], widths[i], right);
            }
            Out << text << "\n";
        };
        line(Header);
        for (const auto& r : Rows) line(r);
    }
};

// Rounds to the given number of decimals: 57.142 with 1 gives "57.1", with 0 it gives "57". A text
// longer than the buffer would be cut, not overrun it.
std::string Fixed(double Value, int Decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", Decimals, Value);
    return buf;
}

// The heroes' names in the game's language, from the game data this machine has (the
// installation's build, builds kept in the cache): never a request. Heroes without data, and
// all of them with --hero-ids, keep their ids.
std::map<std::string, std::string> HeroNames(const THistoryOptions& o, const std::set<std::string>& Ids) {
    // Leaving here keeps the settings and the game data unopened when no name is wanted.
    if (o.HeroIds || Ids.empty()) return {};
    LoadSettingsOnce();
    try {
        TGameDataSettings settings = GameDataSettingsNow();
        // Set whether or not --offline was given: that option governs only the depot loader of
        // TRecorder, while this lookup has to stay local in any case.
        settings.Offline = true;
        return HeroNamesAtHand(*MakeGameData(settings), Ids);
    } catch (const std::exception&) {
        // Names are only a convenience, so a failure here must not stop the list or the summary;
        // NameOf falls back to the id for whatever the map lacks.
        return {};  // no usable data: the ids
    }
}

// An empty name counts as missing, so a table cell or JSON value shows the id instead of a blank.
std::string NameOf(const std::map<std::string, std::string>& Names, const std::string& Id) {
    const auto it = Names.find(Id);
    return it == Names.end() || it->second.empty() ? Id : it->second;
}

// The replay files named: files as they are, folders by their "*.StormReplay" files in name order.
std::vector<std::string> ReplayFiles(const std::vector<std::string>& Paths) {
    // Used by add, and looks only at a folder's own entries; import collects its files with
    // FindReplayFiles.
    std::vector<std::string> out;
    for (const std::string& p : Paths) {
        std::error_code ec;
        // A path that does not exist is no directory either, so it is passed on as a file and left
        // to the replay loader. The error code overload keeps this test from throwing.
        if (!fs::is_directory(p, ec)) {
            out.push_back(fs::absolute(p, ec).string());
            continue;
        }
        std::vector<std::string> found;
        // A folder that cannot be opened gives an iterator already at its end and so adds no
        // files. The extension is compared exactly, so "a.stormreplay" is skipped.
        for (const auto& e : fs::directory_iterator(p, ec))
            if (e.is_regular_file(ec) && e.path().extension() == ".StormReplay") found.push_back(fs::absolute(e.path(), ec).string());
        // Directory iteration has no defined order. Only the files of this folder are sorted; the
        // paths themselves keep the order of the command line, so "b a" yields the files of b
        // before those of a.
        std::sort(found.begin(), found.end());
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

// The databases and the map name resolver every recording command uses.
struct TRecorder {
    // The order of the members matters: they are destroyed from the last to the first, so History
    // goes before Maps, Maps before Loader, and the databases last. Each is built from references
    // or pointers to those above it.
    std::unique_ptr<SQLite::Database> Cache, Stats;
    std::unique_ptr<TSHA256Loader> Loader;
    std::unique_ptr<TMapNameResolver> Maps;
    std::unique_ptr<TMatchHistory> History;

    explicit TRecorder(const THistoryOptions& o) {
        Cache = OpenDatabase(JoinPath(SettingsPath, "Cache.sdb"), CacheDatabaseScript());
        Stats = OpenDatabase(JoinPath(SettingsPath, "stats.sdb"), StatsDatabaseScript());
        // Another program (the desktop history window) may be reading meanwhile.
        Stats->setBusyTimeout(10000);
        // In milliseconds: SQLite waits up to ten seconds for a lock held by another connection
        // before it reports the database as busy.
        Cache->setBusyTimeout(10000);
        // With --offline no loader is made and the settings are not read here. Otherwise a server
        // given with --depot takes precedence over the configured one.
        if (!o.Offline) {
            Settings.LoadSettings();
            Loader = MakeDepotLoader(o.Depot.empty() ? Settings.DepotServer : o.Depot);
        }
        // The resolver gets a bare pointer, null with --offline, while the ownership stays with
        // Loader.
        Maps = std::make_unique<TMapNameResolver>(*Cache, CommonDataPath, Loader.get());
        History = std::make_unique<TMatchHistory>(*Stats, *Cache, *Maps);
    }
};

// Handles the replays one after another on this thread. The databases are opened once, before the
// loop, so a failure there ends the command, while a failure within the loop concerns a single
// replay.
int RunAdd(const THistoryOptions& o) {
    if (!OpenFolders(o)) return Fail("cannot create the settings folder " + SettingsPath);
    TRecorder rec(o);
    std::vector<std::string> failures;
    for (const std::string& file : ReplayFiles(o.Paths)) {
        // Caught per file, so one unreadable replay does not keep the rest from being recorded.
        try {
            TStormReplay replay;
            replay.LoadFromFile(file, ReplayFilesForStatistics);
            TStormReplayStatistic s;
            s.CalculateStatistic(replay);
            std::cout << file << ": " << (rec.History->AddMatchHistory(replay, s, file) ? "added" : "already recorded")
                      << "\n";
        } catch (const std::exception& e) {
            failures.push_back(file + "    " + e.what());
        }
    }
    // Failures are held back until the end, so they stand together on stderr instead of being
    // scattered among the progress lines.
    for (const std::string& f : failures) std::cerr << f << "\n";
    // One failed replay is enough for exit code 1, even if others were added; a replay already
    // recorded is no failure.
    return failures.empty() ? 0 : 1;
}

// Set by the signal handler and handed to the running import by address. It is atomic because the
// handler can break in at any moment and the import may look at it from another thread.
std::atomic<bool> gInterrupted{false};
// Does nothing but set the flag, since printing, locking or allocating is not allowed in a signal
// handler.
extern "C" void OnInterrupt(int) { gInterrupted = true; }

// Rounds to the nearest second before splitting, so 59.6 becomes "1:00" and not "0:60". From an
// hour on the hours are added: 3725.2 gives "1:02:05".
std::string Duration(double Seconds) {
    const long s = static_cast<long>(Seconds + 0.5);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// "1234/5000  310.2/s  about 0:12 left"
std::string ProgressText(const THistoryImportProgress& p) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%zu/%zu  %.1f/s", p.Done, p.Total, p.Rate());
    std::string text = buf;
    // The time left is dropped once everything is done, and also while the estimate is negative.
    if (p.Done < p.Total && p.SecondsLeft() >= 0) text += "  about " + Duration(p.SecondsLeft()) + " left";
    return text;
}

// Shows progress on stderr and the result on stdout, so a redirected result stays free of progress
// lines. Ctrl-C is taken over only while the import runs, and the earlier handler is put back on
// both ways out.
int RunImport(const THistoryOptions& o) {
    if (!OpenFolders(o)) return Fail("cannot create the settings folder " + SettingsPath);
    const std::vector<std::string> files = FindReplayFiles(o.Paths);
    TRecorder rec(o);
    THistoryImport import(*rec.History, *rec.Stats);
    THistoryImportOptions options;
    options.Jobs = o.Jobs;

    // Asks about stderr because the progress goes there; the bar is still drawn when only stdout
    // is redirected.
    const bool terminal = SELVARO_ISATTY(SELVARO_FILENO(stderr)) != 0;
    // Seconds at which the last plain line was printed; a negative value means none yet, so the
    // first finished replay is reported at once.
    double lastLine = -1;
    auto onProgress = [&](const THistoryImportProgress& p) {
        if (terminal) {
            constexpr int Width = 30;
            // Multiplies before dividing, as integer division would otherwise give 0 until the
            // end: 1250 of 5000 fills 30 * 1250 / 5000 = 7 places. With nothing to import the bar
            // is full and the division by zero is avoided.
            const int filled = p.Total ? static_cast<int>(Width * p.Done / p.Total) : Width;
            // The carriage return redraws the bar over the previous one, and the escape sequence
            // clears what a longer earlier text left behind. No newline is written here, so one
            // has to follow after the run.
            std::fprintf(stderr, "\r[%s%s] %s\033[K", std::string(static_cast<size_t>(filled), '#').c_str(),
                         std::string(static_cast<size_t>(Width - filled), '.').c_str(), ProgressText(p).c_str());
            std::fflush(stderr);
        } else if (p.Done > 0 && (p.Done == p.Total || lastLine < 0 || p.Seconds - lastLine >= 2.0)) {
            // Not a terminal (a log, a pipe): a plain line now and then.
            lastLine = p.Seconds;
            // Reached at least two seconds after the previous line, or for the last replay, so the
            // log always ends with the full count.
            std::fprintf(stderr, "%s\n", ProgressText(p).c_str());
        }
    };

    // Cleared before the handler is installed; clearing it afterwards could lose a Ctrl-C pressed
    // in between.
    gInterrupted = false;
    auto previous = std::signal(SIGINT, OnInterrupt);
    THistoryImportResult r;
    try {
        // While this runs, Ctrl-C no longer ends the process by itself; it only sets the flag
        // passed here, and the stop comes back as Cancelled in the result.
        r = import.Run(files, options, onProgress, &gInterrupted);
    } catch (...) {
        // Restores the handler and ends the bar's line before rethrowing, so the message printed
        // by the registered callback starts on a line of its own.
        std::signal(SIGINT, previous);
        if (terminal) std::fprintf(stderr, "\n");
        throw;
    }
    std::signal(SIGINT, previous);
    if (terminal) std::fprintf(stderr, "\n");
    if (r.Cancelled) std::cout << "interrupted: every match recorded so far is kept; run again to go on\n";
    std::cout << "added " << r.Added << ", already recorded " << r.AlreadyRecorded << ", failed " << r.Failed << " ("
              << files.size() << " replays in " << Duration(r.Seconds) << ")\n";
    for (const std::string& f : r.Failures) std::cout << f << "\n";
    // 130 is the shell convention for a program ended by Ctrl-C (128 plus signal number 2). It is
    // tested first, so it wins over the 1 for failed replays.
    if (r.Cancelled) return 130;
    return r.Failed ? 1 : 0;
}

// "gmQuickMatch", "QuickMatch" and "quickmatch" all name the same mode.
bool ParseMode(const std::string& Text, TGameMode& Mode) {
    auto lower = [](std::string s) {
        // The cast matters: tolower is undefined for negative values, which a plain char holds for
        // non-ASCII bytes on many platforms.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string wanted = lower(Text);
    for (int m = 0; m < GameModeCount; ++m) {
        const std::string name = GameModeName(static_cast<TGameMode>(m));
        // The second comparison drops the first two characters of the name, so "gmQuickMatch" also
        // matches "quickmatch". A mode name therefore needs at least two characters, or substr
        // would throw.
        if (wanted == lower(name) || wanted == lower(name.substr(2))) {
            Mode = static_cast<TGameMode>(m);
            return true;
        }
    }
    // Mode is left untouched here, so callers may read it only after true.
    return false;
}

// How a row of a summary table is named for a reader: modes in the interface language, heroes
// by the game's name, maps by their name.
std::string RowName(const THistorySummaryRow& r, const std::string& Kind, const std::map<std::string, std::string>& Heroes) {
    // Kind is one of the words "mode", "hero" and "map", which also serve as --by values, column
    // titles and JSON keys, so a renamed word has to change in all those places. Modes are named
    // from the numeric Id, the others from Key.
    if (Kind == "mode") return GameModeDisplayName(static_cast<int>(r.Id));
    if (Kind == "hero") return NameOf(Heroes, r.Key);
    return r.Key;
}

// KeyName is both the property that holds the raw key and the kind passed to RowName, so a hero
// row carries its id under "hero" and the readable text under "name".
nlohmann::json RowJson(const THistorySummaryRow& r, const std::string& KeyName,
                       const std::map<std::string, std::string>& Heroes) {
    nlohmann::json j = {{KeyName, r.Key}, {"name", RowName(r, KeyName, Heroes)}, {"matches", r.Matches},
                        {"wins", r.Wins}, {"losses", r.Losses}, {"winRate", r.WinRate()}};
    if (KeyName == "map") j["mapId"] = r.Id;
    j["average"] = {{"takedowns", r.Takedowns}, {"kills", r.Kills}, {"deaths", r.Deaths}, {"assists", r.Assists},
                    {"heroDamage", r.HeroDamage}, {"healing", r.Healing}};
    return j;
}

void PrintRows(const std::string& Kind, const std::vector<THistorySummaryRow>& Rows,
               const std::map<std::string, std::string>& Heroes) {
    TTextTable t;
    // Header, Right and the cells below are matched by position; a new column has to be added to
    // all three at the same place.
    t.Header = {Kind, "matches", "wins", "losses", "win rate", "tkdn", "kills", "deaths", "assist", "damage", "healing"};
    t.Right = {false, true, true, true, true, true, true, true, true, true, true};
    for (const auto& r : Rows)
        t.Rows.push_back({RowName(r, Kind, Heroes), std::to_string(r.Matches), std::to_string(r.Wins),
                          std::to_string(r.Losses), Fixed(100.0 * r.WinRate(), 1) + "%", Fixed(r.Takedowns, 1),
                          Fixed(r.Kills, 1), Fixed(r.Deaths, 1), Fixed(r.Assists, 1), Fixed(r.HeroDamage, 0), Fixed(r.Healing, 0)});
    std::cout << "\n";
    t.Print(std::cout);
}

std::set<std::string> HeroIdsOf(const std::vector<THistorySummaryRow>& Rows) {
    std::set<std::string> ids;
    for (const auto& r : Rows) ids.insert(r.Key);
    return ids;
}

// The battle tag the command is about: --player, else the configured one.
std::string PlayerOf(const THistoryOptions& o) {
    // Loaded even when --player is given, so the settings are in place for the later steps. The
    // result can be empty: RunSummary refuses that, while RunList passes it on in its filter.
    LoadSettingsOnce();
    return o.Player.empty() ? Settings.Battletag : o.Player;
}

// Checks the player, mode and date before it opens a database, so a mistyped option is reported
// first. Partners and opponents come from a query of their own; the other tables are parts of one
// summary, printed singly with --by or all together without it.
int RunSummary(const THistoryOptions& o) {
    if (!OpenFolders(o)) return Fail("cannot create the settings folder " + SettingsPath);
    THistorySummaryFilter filter;
    filter.Player = PlayerOf(o);
    if (filter.Player.empty()) return Fail("history summary: no battle tag configured; name one with --player");
    if (!o.Mode.empty()) {
        TGameMode mode;
        if (!ParseMode(o.Mode, mode)) return Fail("history summary: unknown mode " + o.Mode);
        // Assigned only when --mode is given; otherwise the filter keeps its default.
        filter.Mode = mode;
    }
    if (!o.Since.empty() && !IsSummaryDate(o.Since))
        return Fail("history summary: --since takes a date YYYY-MM-DD, not " + o.Since);
    filter.Since = o.Since;
    auto stats = OpenDatabase(JoinPath(SettingsPath, "stats.sdb"), StatsDatabaseScript());
    auto cache = OpenDatabase(JoinPath(SettingsPath, "Cache.sdb"), CacheDatabaseScript());

    // These two branch off before the general summary, which they do not need; their rows are
    // people, so no hero names are looked up.
    if (o.By == "partner" || o.By == "opponent") {
        const auto rows = SummarizeCompanions(*stats, filter,
                                              o.By == "partner" ? TCompanionSide::Partner : TCompanionSide::Opponent);
        if (o.Json) {
            nlohmann::json j = {{"player", filter.Player}, {"by", o.By}, {"rows", nlohmann::json::array()}};
            for (const auto& r : rows)
                j["rows"].push_back({{"toon", r.Toon}, {"battle_tag", r.BattleTag}, {"matches", r.Matches},
                                     {"wins", r.Wins}, {"losses", r.Losses}, {"winRate", r.WinRate()}});
            std::cout << JsonText(j, 2) << "\n";
            return 0;
        }
        TTextTable t;
        t.Header = {"toon", o.By, "matches", "wins", "losses", "win rate"};
        t.Right = {false, false, true, true, true, true};
        for (const auto& r : rows)
            t.Rows.push_back({r.Toon, r.BattleTag, std::to_string(r.Matches), std::to_string(r.Wins),
                              std::to_string(r.Losses), Fixed(100.0 * r.WinRate(), 1) + "%"});
        t.Print(std::cout);
        return 0;
    }

    const THistorySummary s = SummarizeHistory(*stats, cache.get(), filter);
    // Names are looked up only if a hero table will be shown; --by map and --by mode avoid opening
    // the game data.
    const std::map<std::string, std::string> heroes =
        o.By.empty() || o.By == "hero" ? HeroNames(o, HeroIdsOf(s.ByHero)) : std::map<std::string, std::string>{};
    if (!o.By.empty()) {
        // The parser admits only five values for --by and two have returned above, so what is
        // neither hero nor map is mode here.
        const std::vector<THistorySummaryRow>& rows = o.By == "hero" ? s.ByHero : o.By == "map" ? s.ByMap : s.ByMode;
        if (o.Json) {
            nlohmann::json j = {{"player", filter.Player}, {"by", o.By}, {"rows", nlohmann::json::array()}};
            for (const auto& r : rows) j["rows"].push_back(RowJson(r, o.By, heroes));
            std::cout << JsonText(j, 2) << "\n";
        } else {
            PrintRows(o.By, rows, heroes);
        }
        return 0;
    }
    if (o.Json) {
        // JSON is written for an unknown player as well, with "known" telling the cases apart; the
        // text output below stops with a message instead.
        nlohmann::json j = {{"player", filter.Player}, {"known", s.PlayerKnown}};
        j["total"] = {{"matches", s.Total.Matches}, {"wins", s.Total.Wins}, {"losses", s.Total.Losses},
                      {"winRate", s.Total.WinRate()}};
        // The tuples hold pointers to the tables, so the rows are not copied. The third element is
        // the word RowJson and RowName expect, not the name of the array.
        for (const auto& [name, rows, key] : {std::tuple{"byMode", &s.ByMode, "mode"}, std::tuple{"byHero", &s.ByHero, "hero"},
                                              std::tuple{"byMap", &s.ByMap, "map"}}) {
            j[name] = nlohmann::json::array();
            for (const auto& r : *rows) j[name].push_back(RowJson(r, key, heroes));
        }
        j["streaks"] = {{"longest_win", s.Streaks.LongestWin}, {"longest_loss", s.Streaks.LongestLoss},
                        {"current", s.Streaks.Current}};
        std::cout << JsonText(j, 2) << "\n";
        return 0;
    }
    // Having no matches is an answer and not an error, so the exit code is 0.
    if (!s.PlayerKnown) {
        std::cout << filter.Player << ": no recorded matches\n";
        return 0;
    }
    // These lines use printf while the tables use std::cout. They appear in order because the two
    // are synchronized by default; turning that off would need a flush in between.
    std::printf("%s: %d matches, %d wins, %d losses, win rate %.1f%%\n", filter.Player.c_str(), s.Total.Matches,
                s.Total.Wins, s.Total.Losses, 100.0 * s.Total.WinRate());
    // The current streak is printed with its sign: 3 as "+3", -2 as "-2".
    std::printf("streaks: longest win %d, longest loss %d, current %+d\n", s.Streaks.LongestWin, s.Streaks.LongestLoss,
                s.Streaks.Current);
    PrintRows("mode", s.ByMode, heroes);
    PrintRows("hero", s.ByHero, heroes);
    PrintRows("map", s.ByMap, heroes);
    return 0;
}

// Zero stands for neither won nor lost and is shown as a dash.
const char* ResultText(const THistoryMatchRow& m) { return m.Result > 0 ? "won" : m.Result < 0 ? "lost" : "-"; }

// Minutes are not split into hours, unlike in Duration: 3725 seconds give "62:05".
std::string LengthText(int32_t Seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d", Seconds / 60, Seconds % 60);
    return buf;
}

// One line per match, newest first; the player's hero, result and figures when the player
// played any of them.
void PrintMatches(const std::vector<THistoryMatchRow>& Rows, const std::map<std::string, std::string>& Heroes) {
    // One match with the player is enough to add the three columns; the other rows then get empty
    // cells, so that the file column stays in its place.
    const bool withPlayer = std::any_of(Rows.begin(), Rows.end(), [](const THistoryMatchRow& m) { return m.WithPlayer; });
    TTextTable t;
    t.Header = {"id", "time", "mode", "build", "map", "length", "winner", "players"};
    t.Right = {true, false, false, true, false, true, true, true};
    if (withPlayer) {
        t.Header.insert(t.Header.end(), {"hero", "result", "K/D/A"});
        t.Right.insert(t.Right.end(), {false, false, false});
    }
    // Added after the optional columns to stay last: the table does not pad a last column aligned
    // left, so long paths bring no trailing spaces.
    t.Header.push_back("file");
    t.Right.push_back(false);
    for (const auto& m : Rows) {
        std::vector<std::string> cells = {std::to_string(m.Id), m.Time, GameModeDisplayName(m.Mode),
                                          std::to_string(m.Build), m.Map, LengthText(m.Seconds),
                                          std::to_string(m.Winner), std::to_string(m.Players)};
        if (withPlayer) {
            char figures[64] = "";
            // Deaths is a floating-point value; %g prints 3 as "3" and 2.5 as "2.5".
            if (m.WithPlayer) std::snprintf(figures, sizeof figures, "%d/%g/%d", m.Kills, m.Deaths, m.Assists);
            cells.insert(cells.end(), {m.WithPlayer ? NameOf(Heroes, m.Hero) : "", m.WithPlayer ? ResultText(m) : "", figures});
        }
        cells.push_back(m.File);
        t.Rows.push_back(std::move(cells));
    }
    t.Print(std::cout);
}

int RunList(const THistoryOptions& o) {
    if (!OpenFolders(o)) return Fail("cannot create the settings folder " + SettingsPath);
    auto stats = OpenDatabase(JoinPath(SettingsPath, "stats.sdb"), StatsDatabaseScript());
    auto cache = OpenDatabase(JoinPath(SettingsPath, "Cache.sdb"), CacheDatabaseScript());
    THistoryListFilter filter;
    filter.Player = PlayerOf(o);
    filter.Limit = o.Limit;
    const std::vector<THistoryMatchRow> rows = ListHistoryMatches(*stats, cache.get(), filter);
    // Collects only heroes from matches the player took part in. If there are none, HeroNames
    // returns at once without touching the game data.
    std::set<std::string> ids;
    for (const auto& m : rows)
        if (m.WithPlayer) ids.insert(m.Hero);
    const std::map<std::string, std::string> heroes = HeroNames(o, ids);
    if (!o.Json) {
        PrintMatches(rows, heroes);
        return 0;
    }
    // A stored number outside the known modes gives "?" and is never cast to the enumeration for a
    // name lookup.
    auto modeKey = [](int Mode) -> std::string {
        return Mode >= 0 && Mode < GameModeCount ? GameModeName(static_cast<TGameMode>(Mode)) : "?";
    };
    nlohmann::json j = {{"player", filter.Player}, {"matches", nlohmann::json::array()}};
    for (const auto& m : rows) {
        // The hero, its name and the result start as null, so these keys exist for every match.
        // Team and figures are added only for matches with the player, so a reader of the JSON
        // must expect them to be absent.
        nlohmann::json e = {{"id", m.Id},         {"time", m.Time},       {"mode", modeKey(m.Mode)},
                            {"modeName", GameModeDisplayName(m.Mode)},    {"map", m.Map},
                            {"mapId", m.MapId},   {"build", m.Build},     {"seconds", m.Seconds},
                            {"winner", m.Winner}, {"players", m.Players}, {"file", m.File},
                            {"hero", nullptr},    {"heroName", nullptr},  {"result", nullptr}};
        if (m.WithPlayer) {
            e["hero"] = m.Hero;
            e["heroName"] = NameOf(heroes, m.Hero);
            e["team"] = m.Team;
            // A result of 0 stays null, the counterpart of the dash in the text table.
            if (m.Result) e["result"] = m.Result > 0 ? "won" : "lost";
            e["takedowns"] = m.Takedowns;
            e["kills"] = m.Kills;
            e["deaths"] = m.Deaths;
            e["assists"] = m.Assists;
        }
        j["matches"].push_back(std::move(e));
    }
    std::cout << JsonText(j, 2) << "\n";
    return 0;
}

RegisterCommand reg("history", "Record replays into the match history, list it, or sum up a player's matches",
                    [](CLI::App& sub) -> std::function<int()> {
                        auto o = std::make_shared<THistoryOptions>();
                        // Shared like the options: parsing writes to both after this lambda has
                        // returned, and the callback below keeps them alive.
                        auto mode = std::make_shared<std::string>();
                        sub.add_option("ACTION", *mode, "add, import, list or summary")
                            ->required()
                            ->check(CLI::IsMember({"add", "import", "list", "summary"}));
                        sub.add_option("PATHS", o->Paths,
                                       "Replay files or folders (add: a folder's own *.StormReplay files; import: "
                                       "every *.StormReplay below the folders)");
                        sub.add_option("--settings", o->SettingsDir, "Settings folder holding stats.sdb and Cache.sdb");
                        sub.add_option("--depot", o->Depot, "Depot server HOST[:PORT] for map files not found locally (default: the depot.server setting)");
                        sub.add_flag("--offline", o->Offline, "Do not ask the depot server");
                        // The range is checked only for a value actually given, so the default 0,
                        // meaning the number of cores, remains possible although 0 cannot be
                        // typed.
                        sub.add_option("--jobs", o->Jobs, "import: replays loaded in parallel (default: the number of cores)")
                            ->check(CLI::Range(1, 256));
                        sub.add_option("--player", o->Player,
                                       "summary, list: battle tag (default: the configured one; list: whose hero and result are shown)");
                        sub.add_option("--mode", o->Mode, "summary: only this game mode (QuickMatch, HeroLeague, ...)");
                        sub.add_option("--since", o->Since, "summary: only matches from this day on (YYYY-MM-DD)");
                        sub.add_option("--by", o->By, "summary: one table: hero, map, mode, partner or opponent")
                            ->check(CLI::IsMember({"hero", "map", "mode", "partner", "opponent"}));
                        sub.add_flag("--json", o->Json, "summary, list: as JSON");
                        sub.add_option("--limit", o->Limit, "list: only the newest N matches");
                        sub.add_flag("--hero-ids", o->HeroIds,
                                     "list, summary: show the heroes' ids instead of their names (no game data is read)");
                        // Runs after parsing. The exceptions the actions let through, such as a
                        // database that cannot be opened or an import that broke off, end here as
                        // a message and an exit code.
                        return [o, mode]() {
                            try {
                                if (*mode == "list") return RunList(*o);
                                if (*mode == "summary") return RunSummary(*o);
                                // Comes after list and summary, which need no paths. The parser
                                // has already rejected unknown actions, so whatever is not import
                                // below is add.
                                if (o->Paths.empty()) return Fail("history " + *mode + ": name replay files or folders");
                                if (*mode == "import") return RunImport(*o);
                                return RunAdd(*o);
                            } catch (const std::exception& e) {
                                return Fail(e.what());
                            }
                        };
                    });

} // namespace
} // namespace selvaro::cli
