#include "app/uMain.h"

#include "app/CatchUp.h"
#include "app/CounterText.h"
#include "app/CountedReplays.h"
#include "app/LogFile.h"
#include "app/MatchRecorder.h"
#include "app/MainThreadCall.h"
#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "replay/DecoderMemory.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/GameDataSetup.h"
#include "streams/Exception.h"

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace selvaro {

namespace {
int64_t SecondsSince1970(fs::file_time_type Time) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(Time).time_since_epoch())
        .count();
}

int64_t SecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

TMainController::TMainController(IMainThread& AMainThread) : FMainThread(AMainThread) {
    FWebServer.SetHandler([this](const TWebRequest& r) { return WebServerCommandGet(r); });
    FWebServer.AddEventStream("/api/events", FCounterEvents, IsLoopbackRequest);
    TMatchStreamOptions o;
    o.CacheDatabase = JoinPath(SettingsPath, "Cache.sdb");
    o.CacheFolder = CachePath;
    o.StatsDatabase = JoinPath(SettingsPath, "stats.sdb");
    o.CommonDataPath = CommonDataPath;
    o.GameData = GameDataSettingsNow();
    o.Battletag = [] {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        return Settings.Battletag;
    };
    o.OnLog = [](const std::string& Line) { TLogFile::Instance().WriteLine(Line); };
    FMatchStream = std::make_unique<TMatchStream>(FCounterEvents, std::move(o));
    FRoutes = std::make_unique<TOverlayRoutes>(CurrentStat, *FMatchStream, FCounterEvents);
}

TMainController::~TMainController() {
    FWatchers.clear();
    FAfterCount.Stop();
    FWebServer.Deactivate();
    FRoutes.reset();
    FMatchStream.reset();
}

void TMainController::StartWatching(int ACycleMs) {
    FWatched.clear();
    FWatched.push_back({AccountsPath, BattleLobbyPath, ""});
    // Replays of further accounts folders found (several Wine prefixes) are watched as well.
    if (!GameLocations.Watched.empty() && GameLocations.Watched.front().AccountsPath == AccountsPath) {
        FWatched.front().Reason = GameLocations.Watched.front().Reason;
        FWatched.insert(FWatched.end(), GameLocations.Watched.begin() + 1, GameLocations.Watched.end());
    }
    if (!FCounted) {
        FCounted = std::make_unique<TCountedReplays>(SettingsPath);
        FCounted->Load();
        // A folder that cannot be written: counted replays are remembered for this run only.
        FCounted->KeepInMemoryOnly = Settings.ReadOnly;
        SettleEarlierCounts();
        FRecorder = std::make_unique<TMatchRecorder>(SettingsPath, CommonDataPath, *FCounted);
        FRecorder->Enabled = [] {
            std::lock_guard<std::recursive_mutex> g(Settings.Lock);
            return Settings.HistoryRecord && !Settings.ReadOnly;
        };
        FRecorder->DepotServer = [] {
            std::lock_guard<std::recursive_mutex> g(Settings.Lock);
            return Settings.DepotServer;
        };
        FAfterCount.OnError = [this, self = std::weak_ptr<TMainController*>(FSelf)](const std::string& Message) {
            TLogFile::Instance().WriteLine(Message);
            FMainThread.Post([self, Message] {
                if (auto alive = self.lock()) (*alive)->DebugLog(Message);
            });
        };
        FAfterCount.AddStep("match history", [this](const TCountedReplay& Item) { FRecorder->Record(Item); });
    }
    // Before the counters are written again (ApplySettings) and before anything is counted.
    if (!FMissed) StartMark();
    // The memory loading kept for the next replay goes back once the last counted replay is
    // done with: the program then idles beside the game for hours.
    FAfterCount.OnIdle = [] { FreeKeptDecoderMemory(); };
    for (const auto& w : FWatched)
        FWatchers.push_back(std::make_unique<TDirectoryCheckThread>(this, w.AccountsPath, w.BattleLobbyPath,
                                                                    LoadReplayForWatcher, ACycleMs));
    ApplySettings();
}

void TMainController::SettleEarlierCounts() {
    std::lock_guard<std::recursive_mutex> g(Settings.Lock);
    auto& unsettled = Settings.Stats.Unsettled;
    for (auto it = unsettled.begin(); it != unsettled.end();) {
        const auto& [hash, count] = *it;
        std::optional<TEarlierCount> known = FCounted->Find(hash);
        if (!known) known = FCounted->FromHistory(hash, std::nullopt);
        if (known && known->Game && !CompletesMatch(count.Game.Extent, known->Game->Extent)) {
            it = unsettled.erase(it);  // recorded as it was counted
            continue;
        }
        // The counters hold it and nothing else knows: the run that counted it ended first.
        FCounted->Remember(hash, count.Game, count.Save);
        if (count.Save) {
            ++it;  // the match's replay, when it comes, takes the place of this count
            continue;
        }
        try {
            FCounted->Keep(hash, count.Game);
            it = unsettled.erase(it);
        } catch (const std::exception& e) {
            DebugLog(e.what());  // known to this run; the counters' file keeps it for the next
            ++it;
        }
    }
}

void TMainController::StartMark() {
    std::lock_guard<std::recursive_mutex> g(Settings.Lock);
    if (Settings.WatchStopped <= 0) {
        // Settings of an older version tell no other time the last program stopped than when
        // the counters were written last; a first start looks from now. Saved at once: a run
        // that ends without stopping (killed, a power cut) leaves the next start a mark to
        // look for the games it did not count from.
        std::error_code ec;
        const auto written = fs::last_write_time(PathOf(StatsFileName()), ec);
        // A second earlier: replays are looked at when written after the mark's second.
        Settings.WatchStopped = (ec ? SecondsNow() : SecondsSince1970(written)) - 1;
        try {
            Settings.SaveWatchStopped();
        } catch (const std::exception& e) {
            DebugLog(e.what());
        }
    }
    FMissed = std::make_unique<TMissedGames>(Settings.WatchStopped);
}

void TMainController::ApplySettings() {
    std::lock_guard<std::recursive_mutex> g(Settings.Lock);
    FWebServer.SetDefaultPort(Settings.ServerPort);
    FWebServer.SetBindAddress(Settings.ServerBindAddress());
    CurrentStat.Set(Settings.Stats);
    UpdateViewStats();
}

void TMainController::GameDataSettingsChanged() {
    if (FMatchStream) FMatchStream->GameDataChanged(GameDataSettingsNow());
}

void TMainController::SaveSettings() {
    std::lock_guard<std::recursive_mutex> g(Settings.Lock);
    Settings.Stats = CurrentStat.Get();
}

void TMainController::StopWatcher() {
    if (FWatchers.empty()) return;
    // The missed games handed to a watcher and not done with are still missed.
    std::vector<std::string> unfinished;
    for (const auto& w : FWatchers) {
        w->Stop();
        const std::vector<std::string> left = w->Unfinished();
        unfinished.insert(unfinished.end(), left.begin(), left.end());
    }
    FWatchers.clear();
    // Replays written from now on are not seen: the next start looks for them, and for the
    // missed games this run did not count. A second earlier: replays are looked at when
    // written after the mark's second, and one may be written in this very second.
    const int64_t now = SecondsNow() - 1;
    const int64_t mark = FMissed ? FMissed->MarkAtStop(now, unfinished) : now;
    std::lock_guard<std::recursive_mutex> g(Settings.Lock);
    Settings.WatchStopped = mark;
}

std::vector<std::string> TMainController::FindMissedReplays(const std::atomic<bool>* Cancel) {
    if (!FCounted || !FMissed) return {};
    std::vector<std::string> folders;
    for (const auto& w : FWatched) folders.push_back(w.AccountsPath);
    const std::vector<TMissedReplay> found = selvaro::FindMissedReplays(folders, FMissed->Since(), *FCounted, Cancel);
    if (Cancel && *Cancel) return {};
    FMissed->Found(found);
    std::vector<std::string> files;
    for (const TMissedReplay& r : found) files.push_back(r.File);
    return files;
}

void TMainController::CatchUp(const std::vector<std::string>& Files) {
    if (FWatchers.empty() || Files.empty()) return;
    // Handed over: from now on the watchers say which of them are still waiting.
    if (FMissed) FMissed->Answered(Files);
    // Each file goes to the watcher of the folder it lies in (its lobby file, its account).
    std::vector<std::vector<std::string>> perWatcher(FWatchers.size());
    for (const std::string& file : Files) {
        size_t chosen = 0;
        for (size_t i = 0; i < FWatchers.size(); ++i) {
            const std::string& folder = FWatchers[i]->Folder();
            if (file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0) chosen = i;
        }
        perWatcher[chosen].push_back(file);
    }
    for (size_t i = 0; i < FWatchers.size(); ++i)
        if (!perWatcher[i].empty()) FWatchers[i]->Enqueue(perWatcher[i]);
}

void TMainController::DeclineMissed(const std::vector<std::string>& Files) {
    if (FMissed) FMissed->Answered(Files);
}

void TMainController::Shutdown() {
    if (FShutDown) return;
    FShutDown = true;
    StopWatcher();
    FAfterCount.Stop();
    FWebServer.Deactivate();
    SaveSettings();
    Settings.SaveSettings();
}

bool TMainController::TryUpdateServer() {
    bool wanted;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        wanted = FServeOverride.value_or(Settings.UseWebServer);
    }
    const std::string problemBefore = FServerProblem;
    const bool runningBefore = FWebServer.Active();
    bool ok = true;
    if (!wanted) {
        // Switching the option off leaves a running server alone (until the port changes or
        // the program ends).
        FServerProblem.clear();
    } else if (!FWebServer.Active()) {
        // A failure (the port is taken by another program for now, or not allowed) is
        // reported and tried again later; the user's choice stays as it is.
        ok = FWebServer.Activate();
        FServerProblem = ok ? std::string() : FWebServer.LastError().empty() ? std::string("?") : FWebServer.LastError();
    }
    if (FServerProblem != problemBefore || FWebServer.Active() != runningBefore) OnServerStateChanged.Emit();
    return ok;
}

TMainController::TServerState TMainController::ServerState() const {
    TServerState st;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        st.Wanted = FServeOverride.value_or(Settings.UseWebServer);
    }
    st.Running = FWebServer.Active();
    st.Port = FWebServer.DefaultPort();
    if (st.Running) st.Address = "http://127.0.0.1:" + std::to_string(st.Port) + "/";
    if (st.Wanted && !st.Running) st.Problem = FServerProblem;
    return st;
}

void TMainController::ChangeServerPort(uint16_t Port) {
    FWebServer.Deactivate();
    Settings.ServerPort = Port;
    FWebServer.SetDefaultPort(Port);
    TryUpdateServer();
}

std::vector<std::string> TMainController::ViewStatsLines() const {
    TGameMode mode;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        mode = Settings.CurrentStat;
    }
    return CounterLines(CurrentStat.Get().Stats[mode]);
}

void TMainController::UpdateViewStats() {
    // The counters are shown whether or not they can be saved.
    try {
        auto lines = ViewStatsLines();
        OnViewStats.Emit(lines);
    } catch (const std::exception& e) {
        DebugLog(e.what());
    }
    try {
        Settings.SaveStats(CurrentStat.Get());
    } catch (const std::exception& e) {
        DebugLog(e.what());
    }
    FRoutes->PublishCounters();
}

void TMainController::SetCurrentModeIndex(int Index) {
    if (Index < 0 || Index >= static_cast<int>(CurrentStatModes.size())) return;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        Settings.CurrentStat = CurrentStatModes[static_cast<size_t>(Index)];
    }
    UpdateViewStats();
}

void TMainController::ResetCurrent() {
    TGameMode mode;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        mode = Settings.CurrentStat;
    }
    CurrentStat.ResetMode(mode);
    UpdateViewStats();
}

void TMainController::ResetAll() {
    CurrentStat.ResetAll();
    UpdateViewStats();
}

void TMainController::DebugLog(const std::string& Line) {
    TLogFile::Instance().WriteError(Line);
    OnDebugLog.Emit(Line);
}

void TMainController::Error(const std::string& S) {
    TLogFile::Instance().WriteError(S);
    FMainThread.RunSync([&] {
        FErrors.push_back(S);
        OnReplayError.Emit(S);
    });
}

void TMainController::Debug(const std::string&) {}

void TMainController::TakeReplay(std::unique_ptr<TStormReplay> ACurrent, const std::string& FileName) {
    std::shared_ptr<TStormReplay> replay(std::move(ACurrent));
    // The statistics and the look-up in the history are made here, on the watcher thread.
    auto rs = std::make_shared<TStormReplayStatistic>();
    rs->CalculateStatistic(*replay);
    const auto recorded = HistoryCount(*rs, FileName);
    // Counting, display and actions belong to the main thread; the watcher waits.
    TCountedReplay item;
    bool counted = false;
    FMainThread.RunSync([&] { counted = CountOnce(replay, rs, FileName, recorded, item); });
    if (!counted) return;
    // The overlay's match objects are prepared on workers of their own, at once; the steps
    // after counting (the match history) follow. An autosave is a match still being played.
    if (!item.Save) PublishMatch(*replay, item, FileName);
    FAfterCount.Push(std::move(item));
}

void TMainController::PublishMatch(const TStormReplay& Replay, const TCountedReplay& Item, const std::string& FileName) {
    // The counted record reads on past computer players: every player is in it, as the overlay
    // shows them.
    FMatchStream->MatchCounted(*Item.Statistic, Replay.Version, FileName, Item.UserIndex, Item.Game.InSession,
                               Replay.ReplayHash.AsGUID());
}

TWebResponse TMainController::WebServerCommandGet(const TWebRequest& Request) { return FRoutes->Get(Request); }

std::string TMainController::CountersJson() const { return FRoutes->CountersJson(); }

void TMainController::LobbyFileChanged(const std::string& FileName) { FMatchStream->LobbyChanged(FileName); }

std::optional<TEarlierCount> TMainController::HistoryCount(const TStormReplayStatistic& rs,
                                                           const std::string& FileName) {
    if (!FCounted || !rs.Replay) return std::nullopt;
    std::string tag;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        tag = Settings.Battletag;
    }
    // The player's row of the record is found by the account the player plays with.
    std::optional<TToonHandle> account;
    const int user = FindUserPlayer(rs, tag, ToonOfReplayPath(FileName));
    if (user >= 0) {
        const TPlayer& p = rs.Players[static_cast<size_t>(user)];
        account = p.BattleTag.Id != 0 ? TToonHandle{p.BattleTag.Region, p.BattleTag.Realm, p.BattleTag.Id} : p.Toon;
    }
    return FCounted->FromHistory(rs.Replay->ReplayHash.bytes, account);
}

bool TMainController::CountOnce(const std::shared_ptr<TStormReplay>& Replay,
                                const std::shared_ptr<TStormReplayStatistic>& rs, const std::string& FileName,
                                const std::optional<TEarlierCount>& Recorded, TCountedReplay& Item) {
    const TGuidBytes hash = Replay->ReplayHash.bytes;
    const auto toon = ToonOfReplayPath(FileName);
    // A count of this run knows more than the history's record of it (its place in the session).
    std::optional<TEarlierCount> earlier = FCounted ? FCounted->Find(hash) : std::nullopt;
    if (!earlier) earlier = Recorded;
    if (earlier && !ReplacesCount(*earlier, MatchExtentOf(*rs))) {
        // Counted before, under this name or another, holding as much of the match: a copy, a
        // move, the game writing it again.
        {
            std::lock_guard<std::recursive_mutex> g(Settings.Lock);
            FLastUserIndex = FindUserPlayer(*rs, Settings.Battletag, toon);
        }
        Debug("Already counted");
        OnReplayAlreadyCounted.Emit(*rs, FileName);
        return false;
    }
    // A match counted before whose newer replay holds more of it (a player who left and
    // rejoined, an autosave followed by its replay): this replay takes the place of that count.
    const std::optional<TCountedGame> replaces = earlier ? earlier->Game : std::nullopt;
    const bool save = IsSaveFileName(FileName);
    const TReplayUpdate update = GameUpdateActions(*rs, toon, replaces, save);
    if (!update.Counted) return false;
    if (FCounted) FCounted->Remember(hash, update.Game, save);
    Item.Replay = Replay;
    Item.Statistic = rs;
    Item.FileName = FileName;
    Item.Save = save;
    Item.NewReplay = update.NewReplay;
    Item.UserIndex = update.UserIndex;
    Item.Counters = update.Counters;
    Item.Game = update.Game;
    return true;
}

TReplayUpdate TMainController::GameUpdateActions(const TStormReplayStatistic& rs,
                                                 const std::optional<TToonHandle>& FolderToon,
                                                 const std::optional<TCountedGame>& Replaces, bool Save) {
    const TReplayUpdate update = UpdateCountersAndRunActions(
        Settings, CurrentStat, rs, [this](const std::string& m) { DebugLog(m); }, FolderToon, Replaces, Save);
    FLastUserIndex = update.UserIndex;
    if (!update.Counted) return update;
    FRoutes->GameCounted(rs, update.NewReplay);
    FRoutes->PublishCounters();
    if (!update.BattletagFound.empty()) OnBattletagFound.Emit(update.BattletagFound);
    OnViewStats.Emit(ViewStatsLines());
    Debug(update.NewReplay ? "Saved" : "Second time");
    OnReplayProcessed.Emit(rs, update.NewReplay);
    return update;
}


} // namespace selvaro
