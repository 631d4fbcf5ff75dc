// selvaro-cli watch: the program's main job without a window. Watches the accounts folder,
// counts every replay and autosave for the configured player, runs the text-file actions
// and serves the overlay pages, until Ctrl-C.
#include "CliCommands.h"

#include "app/Session.h"
#include "app/StackTrace.h"
#include "app/uMain.h"
#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "replay/StormReplayStatistic.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace selvaro::cli {
namespace {

std::atomic<bool> gStopRequested{false};

extern "C" void OnStopSignal(int) { gStopRequested = true; }

struct WatchOptions {
    std::string Accounts;
    std::string SettingsDir;
    int Port = 0;
    std::string Battletag;
    bool NoServer = false;
    bool ListenAll = false;
    bool CatchUp = false;
};

// Retrying the overlay server while its port cannot be used.
constexpr auto kServerRetry = std::chrono::seconds(5);
// The name a user knows the hero by: the game's own, as the replay carries it in the language
// of the client that wrote it; the internal id only when the replay has none.
std::string HeroShown(const TPlayer& p) { return p.HeroName.empty() ? p.HeroType : p.HeroName; }

std::string ResultText(const TStormReplayStatistic& rs, int user, const std::string& battletag) {
    if (user < 0 || static_cast<size_t>(user) >= rs.Players.size())
        return "player " + (battletag.empty() ? std::string("(no battle tag set)") : battletag) + " not in this game";
    const auto& p = rs.Players[static_cast<size_t>(user)];
    std::string result = p.WinState == 1 ? "win" : p.WinState == 0 ? "not finished" : "loss";
    const std::string who = p.BattleTag.BattleTag.empty() ? p.Name : p.BattleTag.BattleTag;
    return who + " (" + HeroShown(p) + "): " + result;
}

// After a counted game: the counters of the mode just played, then the total.
void PrintCountersAfter(const TSelvaro& Counters, TGameMode Played) {
    if (Played != gmUnknown) std::cout << "  " << CounterLine(Counters, Played) << "\n";
    std::cout << "  " << CounterLine(Counters, gmUnknown) << std::endl;
}

void PrintPages(uint16_t Port) {
    std::cout << "Overlay server: http://127.0.0.1:" << Port << "/\n";
    std::lock_guard<std::recursive_mutex> g(Settings.Lock);
    std::map<std::string, std::string> served;  // address -> the page served there (the first)
    for (const auto& ev : Settings.Events) {
        if (!ev || !ev->IsActive || ev->EventType != etSite) continue;
        auto* page = dynamic_cast<TWebTemplate*>(ev->Action.get());
        if (!page) continue;
        const std::string address = PageAddress(Port, page->SiteName);
        std::cout << "  page \"" << ev->Name << "\": " << address;
        const auto [first, isFirst] = served.emplace(address, ev->Name);
        if (!isFirst) std::cout << " (not served: the page \"" << first->second << "\" has this address)";
        std::cout << "\n";
    }
    std::cout.flush();
}

// Says what the search for the games played while no program watched found, and counts them
// when asked to (main thread).
void ReportMissed(TMainController& Controller, const std::vector<std::string>& Missed, bool CatchUp) {
    if (gStopRequested) return;  // not answered: the next start finds them again
    if (Missed.empty()) {
        std::cout << "No match was played while Selvaro was closed." << std::endl;
    } else if (CatchUp) {
        std::cout << "Counting " << Missed.size() << " match(es) played while Selvaro was closed." << std::endl;
        Controller.CatchUp(Missed);
    } else {
        std::cout << Missed.size()
                  << " match(es) were played while Selvaro was closed and are not counted; run watch --catch-up to "
                     "count them."
                  << std::endl;
    }
}

// Looks for the games played while no program watched on a worker, so that the pages and the
// counters answer meanwhile (a large replay folder takes many seconds); the answer is handed
// to the main thread.
class TMissedSearch {
public:
    TMissedSearch(TMainController& Controller, IMainThread& MainThread, bool CatchUp) {
        FThread = std::thread([this, &Controller, &MainThread, CatchUp] {
            std::vector<std::string> missed;
            try {
                missed = Controller.FindMissedReplays(&FCancel);
            } catch (const std::exception& e) {
                std::cerr << "Looking for the matches played while Selvaro was closed failed: " << e.what() << std::endl;
                return;
            }
            if (!FCancel)
                MainThread.Post([&Controller, missed, CatchUp] { ReportMissed(Controller, missed, CatchUp); });
        });
    }
    ~TMissedSearch() { Stop(); }
    TMissedSearch(const TMissedSearch&) = delete;
    TMissedSearch& operator=(const TMissedSearch&) = delete;
    void Stop() {
        FCancel = true;
        if (FThread.joinable()) FThread.join();
    }

private:
    std::atomic<bool> FCancel{false};
    std::thread FThread;
};

// What the controller reports, as console lines, while the connections live.
std::vector<TConnection> ReportToConsole(TMainController& Controller) {
    std::vector<TConnection> links;
    links.push_back(Controller.OnDebugLog.Connect(
        [](const std::string& s) { std::cerr << "[" << LocalNowText("%H:%M:%S") << "] " << s << std::endl; }));
    links.push_back(Controller.OnReplayError.Connect([](const std::string& s) {
        std::cerr << "[" << LocalNowText("%H:%M:%S") << "] error: " << s << std::endl;
    }));
    links.push_back(Controller.OnReplayProcessed.Connect([&Controller](const TStormReplayStatistic& rs, bool isNew) {
        // Not new: the match was counted before from a replay holding less of it (a rejoin's
        // short replay, an autosave), and that count has given way to this one.
        std::cout << "[" << LocalNowText("%H:%M:%S") << "] "
                  << (isNew ? "counted " : "replaced the earlier count of this match: ")
                  << GameModeDisplayName(rs.GameMode) << " on " << rs.LocalizedMapName << ": "
                  << ResultText(rs, Controller.LastUserIndex(), Settings.Battletag) << "\n";
        PrintCountersAfter(Controller.CurrentStat.Get(), rs.GameMode);
    }));
    links.push_back(Controller.OnReplayAlreadyCounted.Connect([](const TStormReplayStatistic& rs, const std::string& file) {
        std::cout << "[" << LocalNowText("%H:%M:%S") << "] already counted, not counted again: "
                  << GameModeDisplayName(rs.GameMode) << " on " << rs.LocalizedMapName << " (" << file << ")" << std::endl;
    }));
    links.push_back(Controller.OnBattletagFound.Connect([](const std::string& tag) {
        std::cout << "[" << LocalNowText("%H:%M:%S") << "] battle tag " << tag << " taken from the replay's lobby" << std::endl;
    }));
    links.push_back(Controller.OnServerStateChanged.Connect([&Controller] {
        const auto st = Controller.ServerState();
        if (st.Running)
            PrintPages(st.Port);
        else if (st.Wanted)
            std::cerr << "[" << LocalNowText("%H:%M:%S") << "] The port " << st.Port << " cannot be used now ("
                      << (st.Problem.empty() ? "unknown reason" : st.Problem)
                      << "); pages are not served. Trying again every " << kServerRetry.count()
                      << " seconds (--port chooses another port)." << std::endl;
    }));
    return links;
}

// Where the settings are, whose games are counted and the counters so far.
void PrintStart() {
    std::error_code ec;
    if (!std::filesystem::is_directory(PathOf(AccountsPath), ec))
        std::cerr << "The accounts folder " << AccountsPath
                  << " does not exist. Set it with --accounts DIR (or SELVARO_ACCOUNTS_DIR; selvaro-cli locations "
                     "shows where the game was looked for); watching starts as soon as it appears."
                  << std::endl;
    std::cout << "Settings: " << SettingsPath << "\n";
    std::cout << "Battle tag: "
              << (Settings.Battletag.empty() ? "(not set: the player of each replay folder's account is counted)"
                                             : Settings.Battletag)
              << "\n";
    std::cout << "Counters: " << CounterLine(Settings.Stats, gmUnknown) << "\n";
}

int RunWatch(const WatchOptions& o) {
    TPathOverrides overrides;
    if (!o.Accounts.empty()) overrides.AccountsDir = o.Accounts;
    if (!o.SettingsDir.empty()) overrides.SettingsDir = o.SettingsDir;
    // Declared first: the controller works on it until the session ends.
    TMainThreadQueue mainThread;
    TSession session("selvaro-cli watch");
    switch (session.Open(overrides)) {
    case TSession::TOpenResult::Opened: break;
    case TSession::TOpenResult::NoSettingsFolder:
        return Fail("the settings folder " + SettingsPath + " does not exist and cannot be created");
    case TSession::TOpenResult::FolderHeld:
        return Fail("the settings folder " + SettingsPath + " is in use by " + session.Lock().Holder() +
                    ". One program counts per settings folder: stop that one first (selvaro --quit ends the "
                    "desktop program), or give this one another folder with --settings.");
    case TSession::TOpenResult::LockUnsure:
        std::cerr << "Warning: cannot make sure that no other program uses " << SettingsPath << " ("
                  << session.Lock().Problem() << ")" << std::endl;
        break;
    }
    session.LoadSettings();
    if (Settings.ReadOnly)
        std::cerr << "The settings folder " << SettingsPath
                  << " cannot be written (read-only): games are counted in memory only, and nothing (counters, "
                     "settings, match history) is saved when this program stops."
                  << std::endl;
    // For this run only: never written into Settings.ini.
    Settings.OverrideForThisRun(o.Battletag.empty() ? std::nullopt : std::optional<std::string>(o.Battletag),
                                o.Port > 0 ? std::optional<uint16_t>(static_cast<uint16_t>(o.Port)) : std::nullopt);
    const TFirstRunResult first = session.FirstRun();
    if (first.PackInstalled) std::cout << "Page templates installed from " << first.PackSource << "\n";
    if (!first.Error.empty()) std::cerr << "Template pack: " << first.Error << std::endl;
    if (first.EventCreated) std::cout << "Created the page \"" << first.EventName << "\"\n";

    TMainController& controller = session.CreateController(mainThread);
    const std::vector<TConnection> links = ReportToConsole(controller);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    PrintStart();
    controller.ServeForThisRun(!o.NoServer);
    session.StartWatching(o.ListenAll ? std::optional<std::string>("0.0.0.0") : std::nullopt);
    for (const auto& w : controller.WatchedFolders())
        std::cout << "Watching: " << w.AccountsPath << "\n  lobby file: " << w.BattleLobbyPath << "\n";
    std::cout << "Press Ctrl-C to stop." << std::endl;
    TMissedSearch missedSearch(controller, mainThread, o.CatchUp);

    try {
        auto lastTry = std::chrono::steady_clock::now();
        while (!gStopRequested) {
            mainThread.ProcessPending(100);
            if (std::chrono::steady_clock::now() - lastTry >= kServerRetry) {
                lastTry = std::chrono::steady_clock::now();
                if (!o.NoServer && !controller.WebServer().Active()) controller.TryUpdateServer();
            }
        }
    } catch (const std::exception& e) {
        TLogFile::Instance().LogException(e, CaptureStackTrace());
        std::cerr << ExceptionClassName(e) << ": " << e.what() << std::endl;
    }
    // Before the watcher stops: a search cut short leaves the mark where it was, and what it
    // found is no longer counted.
    gStopRequested = true;
    missedSearch.Stop();
    std::cout << "Stopping..." << std::endl;
    try {
        session.Stop();
    } catch (const std::exception& e) {
        TLogFile::Instance().LogException(e, CaptureStackTrace());
        return Fail(std::string("saving the settings failed: ") + e.what());
    }
    if (!Settings.ReadOnly) std::cout << "Counters saved to " << StatsFileName() << std::endl;
    return 0;
}

RegisterCommand reg("watch", "Watch the replay folders, count games and serve the overlay pages (Ctrl-C stops)",
                    [](CLI::App& sub) {
                        auto o = std::make_shared<WatchOptions>();
                        sub.add_option("--accounts", o->Accounts, "Accounts folder the game writes replays below");
                        sub.add_option("--settings", o->SettingsDir, "Settings folder (Settings.ini, Stats.ini)");
                        sub.add_option("--port", o->Port, "Port of the overlay web server")->check(CLI::Range(1, 65535));
                        sub.add_option("--battletag", o->Battletag, "Battle tag of the player to count");
                        sub.add_flag("--no-server", o->NoServer, "Do not serve the overlay pages");
                        sub.add_flag("--listen-all", o->ListenAll,
                                     "Serve on every network address, not only on this machine");
                        sub.add_flag("--catch-up", o->CatchUp,
                                     "Count the games played while no program watched (replays written since the "
                                     "last one stopped), each once");
                        return [o]() { return RunWatch(*o); };
                    });

} // namespace
} // namespace selvaro::cli
