// The main controller: the live counters, the road of one replay from the folder watcher to
// the counters and the actions, the watchers and the web server. The desktop window and the
// console program both drive it; neither owns any of this logic.
#pragma once

#include "app/AfterCount.h"
#include "app/CountedReplays.h"
#include "app/CounterText.h"
#include "app/LogFile.h"
#include "app/MainThreadCall.h"
#include "app/MatchStream.h"
#include "app/OverlayRoutes.h"
#include "app/Signal.h"
#include "app/WebServer.h"
#include "app/uDirectoryCheck.h"
#include "params/uParams.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace selvaro {

class TMissedGames;
class TMatchRecorder;
class TStormReplayStatistic;

class TMainController : public IReplayActions {
public:
    explicit TMainController(IMainThread& AMainThread);
    ~TMainController() override;

    // What the front ends show; each may have several listeners. All are emitted on the main
    // thread.
    TSignal<const std::vector<std::string>& /*Lines*/> OnViewStats;  // the four counter lines
    TSignal<const std::string&> OnDebugLog;                           // counting and action errors
    TSignal<const std::string&> OnReplayError;                        // replay loading errors
    // A replay was counted: its statistics and whether it is a new game (false: it took the
    // place of an earlier count of its match).
    TSignal<const TStormReplayStatistic&, bool /*NewReplay*/> OnReplayProcessed;
    // A replay of a match counted before (under any name, in any run) landed that holds no more
    // of the match: nothing changed.
    TSignal<const TStormReplayStatistic&, const std::string& /*FileName*/> OnReplayAlreadyCounted;
    // No battle tag was set and a counted replay named the player's: it is now the setting.
    TSignal<const std::string& /*Battletag*/> OnBattletagFound;

    // Starts a folder watcher on AccountsPath / BattleLobbyPath, and one on every other
    // accounts folder of GameLocations, and applies the settings. ACycleMs is the watchers'
    // cycle (500 ms in the program).
    void StartWatching(int ACycleMs = 500);
    // Live counters := Settings.Stats; shows the current mode.
    void ApplySettings();
    // The installation folder, the cache server or the game-text language changed (main
    // thread): the match worker gets a new copy of them for its next match.
    void GameDataSettingsChanged();
    // Live counters back into Settings (before Settings.SaveSettings at exit).
    void SaveSettings();
    // Stops the folder watcher, waiting for a load in progress, and sets Settings.WatchStopped:
    // now, unless a game played while no program watched is still waiting (not counted, not
    // declined, or the search for them has not ended), which the next start then finds again.
    // The main thread must keep running hand-overs meanwhile (call this from another thread).
    void StopWatcher();
    // Stops the watcher, lets the steps after counting finish, stops the web server, copies
    // the counters back and writes both INI files. Safe to call twice.
    void Shutdown();

    // The steps that run on a worker after each counted replay (the match history's recording
    // is the first, added by StartWatching). Add a step with AfterCount().AddStep.
    TAfterCountQueue& AfterCount() { return FAfterCount; }
    // Which replays were counted (null before StartWatching).
    TCountedReplays* CountedReplays() const { return FCounted.get(); }

    // The games played while no program watched the replay folders: replays written since the
    // last one stopped (Settings.WatchStopped, which StartWatching sets on a first start) and never
    // counted, one per match, oldest first. Reads the folders and the files' headers: call it
    // off the main thread (after StartWatching). Cancel (may be null) stops it; nothing is found.
    std::vector<std::string> FindMissedReplays(const std::atomic<bool>* Cancel = nullptr);
    // Counts them like replays that land now: on the watcher, in this order, each once.
    void CatchUp(const std::vector<std::string>& Files);
    // The user does not want them counted: the mark saved at stop may pass them.
    void DeclineMissed(const std::vector<std::string>& Files);

    // Web server control. TryUpdateServer starts the server when it is wanted (the setting
    // EnableWebServer, or ServeForThisRun) and not running; a running server is left alone when
    // it is no longer wanted. False while it is wanted and cannot run: the failure is reported (ServerState,
    // OnServerStateChanged) and never changes the setting; the front ends call this again every
    // few seconds, so a port that another program held is taken as soon as it is free.
    bool TryUpdateServer();
    void ChangeServerPort(uint16_t Port);
    // Whether pages are served in this run, whatever the setting says (the console program:
    // unless --no-server); never saved.
    void ServeForThisRun(bool Serve) { FServeOverride = Serve; }
    struct TServerState {
        bool Wanted = false;   // switched on
        bool Running = false;
        std::string Address;   // "http://127.0.0.1:7531/" while running
        uint16_t Port = 0;
        std::string Problem;   // why it does not run although wanted (the system's words)
    };
    TServerState ServerState() const;
    // The server started, stopped or failed to start (main thread).
    TSignal<> OnServerStateChanged;
    TWebServer& WebServer() { return FWebServer; }
    // The page or file for one request (called on the server's connection threads).
    TWebResponse WebServerCommandGet(const TWebRequest& Request);
    // The live counters as one line of JSON, as /api/counters.json answers and /api/events
    // pushes them: every mode (wins, losses, deaths, win rate), the total, the session, the
    // configured player and the last counted game. Any thread.
    std::string CountersJson() const;
    // The stream /api/events serves; a message after every change of the counters.
    const std::shared_ptr<TEventChannel>& CounterEvents() const { return FCounterEvents; }

    // Counter display and resets (main thread).
    void UpdateViewStats();
    std::vector<std::string> ViewStatsLines() const;
    void SetCurrentModeIndex(int Index);
    void ResetCurrent();
    void ResetAll();

    // IReplayActions
    void Error(const std::string& S) override;
    void Debug(const std::string& S) override;
    // The watcher's road: statistics on the calling thread; on the main thread a replay whose
    // match was counted before is left alone unless it holds more of the match (then it takes
    // the place of the earlier count), any other is counted (GameUpdateActions); then the
    // counted replay goes to the match objects and the steps after counting.
    void TakeReplay(std::unique_ptr<TStormReplay> ACurrent, const std::string& FileName) override;
    void LobbyFileChanged(const std::string& FileName) override;

    // The last match, the loading match and the session for the overlay pages.
    TMatchStream& MatchStream() { return *FMatchStream; }

    // Counting, display refresh and actions for one replay's statistics (main thread).
    // FolderToon is the account of the replay's folder, when known; Replaces the count of the
    // match that the replay takes the place of.
    TReplayUpdate GameUpdateActions(const TStormReplayStatistic& rs,
                                    const std::optional<TToonHandle>& FolderToon = {},
                                    const std::optional<TCountedGame>& Replaces = {}, bool Save = false);
    // The player counted in the last replay processed, -1 when none (main thread).
    int LastUserIndex() const { return FLastUserIndex; }

    TLiveCounters CurrentStat;
    const std::vector<std::string>& Errors() const { return FErrors; }
    bool WatcherRunning() const {
        for (const auto& w : FWatchers)
            if (w && w->IsWatching()) return true;
        return false;
    }
    // The accounts folders watched, with their lobby files.
    const std::vector<TWatchedFolder>& WatchedFolders() const { return FWatched; }

private:
    void DebugLog(const std::string& Line);
    // The mark the search for missed games starts from; on a first start (none saved yet) it
    // is set and saved at once.
    void StartMark();
    // The counts the counters hold that the run which made them could not hand on to the
    // history or the list (it was ended first): made known to both this run and the next
    // (through the list), so that their replays are not counted again.
    void SettleEarlierCounts();
    // The count of the replay's match that the history holds, if any (a database look-up: off
    // the main thread).
    std::optional<TEarlierCount> HistoryCount(const TStormReplayStatistic& rs, const std::string& FileName);
    // Counts one loaded replay unless its match was counted before (main thread): a match
    // counted before is counted again only when the replay holds more of it, in place of the
    // earlier count (Recorded: the history's count of it). True when counted, with Item filled
    // for the steps after counting.
    bool CountOnce(const std::shared_ptr<TStormReplay>& Replay, const std::shared_ptr<TStormReplayStatistic>& rs,
                   const std::string& FileName, const std::optional<TEarlierCount>& Recorded, TCountedReplay& Item);
    // Hands a counted replay (not an autosave) to the overlay's match objects (watcher thread).
    void PublishMatch(const TStormReplay& Replay, const TCountedReplay& Item, const std::string& FileName);
    IMainThread& FMainThread;
    std::vector<std::unique_ptr<TDirectoryCheckThread>> FWatchers;
    std::vector<TWatchedFolder> FWatched;
    int FLastUserIndex = -1;
    TWebServer FWebServer;
    std::vector<std::string> FErrors;
    bool FShutDown = false;
    std::optional<bool> FServeOverride;
    std::string FServerProblem;
    bool FServerWasRunning = false;
    std::shared_ptr<TEventChannel> FCounterEvents = std::make_shared<TEventChannel>();
    std::unique_ptr<TMatchStream> FMatchStream;
    std::unique_ptr<TOverlayRoutes> FRoutes;
    std::unique_ptr<TCountedReplays> FCounted;
    std::unique_ptr<TMissedGames> FMissed;
    std::unique_ptr<TMatchRecorder> FRecorder;
    // Work posted to the main thread from elsewhere runs only while this lives.
    std::shared_ptr<TMainController*> FSelf = std::make_shared<TMainController*>(this);
    // Declared after what its steps use: its worker ends first.
    TAfterCountQueue FAfterCount;
};

} // namespace selvaro
