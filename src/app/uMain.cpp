#include "app/uMain.h"

#include "app/CatchUp.h"
#include "app/CountedReplays.h"
#include "app/JsonText.h"
#include "app/MatchRecorder.h"
#include "app/MainThreadCall.h"
#include "app/OverlayScripts.h"
#include "app/StackTrace.h"
#include "params/uLocalize.h"
#include "params/NumberText.h"
#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "replay/DecoderMemory.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/GameDataSetup.h"
#include "streams/Exception.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <future>
#include <typeinfo>

namespace fs = std::filesystem;

namespace selvaro {

// ---------------------------------------------------------------------------------------
// Main thread queue

TMainThreadQueue::TMainThreadQueue() : FMainId(std::this_thread::get_id()) {}

void TMainThreadQueue::RunSync(const std::function<void()>& Fn) {
    if (std::this_thread::get_id() == FMainId) {
        Fn();
        return;
    }
    auto call = std::make_shared<TMainThreadCall>(Fn);
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FStop) throw Exception("The program is shutting down");
        FQueue.push_back(call);
    }
    FWake.notify_all();
    call->Wait();
}

void TMainThreadQueue::Post(std::function<void()> Fn) {
    auto call = std::make_shared<TMainThreadCall>(std::move(Fn));
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FStop) return;
        FQueue.push_back(std::move(call));
    }
    FWake.notify_all();
}

void TMainThreadQueue::ProcessPending(int TimeoutMs) {
    std::deque<std::shared_ptr<TMainThreadCall>> work;
    {
        std::unique_lock<std::mutex> g(FLock);
        FWake.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return !FQueue.empty() || FStop; });
        work.swap(FQueue);
    }
    for (auto& call : work) call->Run();
}

void TMainThreadQueue::Run() {
    FMainId = std::this_thread::get_id();
    while (!FStop) ProcessPending(100);
    // Let waiting callers go: what was queued before the stop still runs.
    ProcessPending(0);
}

void TMainThreadQueue::Stop() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FStop = true;
    }
    FWake.notify_all();
}

// ---------------------------------------------------------------------------------------
// Log file

TLogFile& TLogFile::Instance() {
    static TLogFile log;
    return log;
}

bool TLogFile::Open(const std::string& FileName) {
    std::lock_guard<std::mutex> g(FLock);
    if (FFile) std::fclose(FFile);
    FFile = std::fopen(FileName.c_str(), "ab");
    return FFile != nullptr;
}

void TLogFile::Close() {
    std::lock_guard<std::mutex> g(FLock);
    if (FFile) std::fclose(FFile);
    FFile = nullptr;
}

void TLogFile::WriteLine(const std::string& Line) {
    std::lock_guard<std::mutex> g(FLock);
    if (!FFile) return;
    std::fwrite(Line.data(), 1, Line.size(), FFile);
    std::fwrite("\r\n", 1, 2, FFile);
    std::fflush(FFile);
}

void TLogFile::WriteStartLine() { WriteLine("[" + LocalNowText("%x %X") + "]"); }

void TLogFile::WriteError(const std::string& Text) { WriteLine("[" + LocalNowText("%x %X") + "] " + Text); }

std::string ReplayErrorText(const std::string& File, const std::string& Why) {
    std::string text = GetText(203);
    if (const size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, File);
    if (const size_t at = text.find("%2"); at != std::string::npos) text.replace(at, 2, Why);
    return text;
}

void TLogFile::LogException(const std::exception& E, const std::string& StackTrace) {
    WriteLine(ExceptionClassName(E) + ":" + E.what());
    WriteLine(StackTrace);
}

std::string ExceptionClassName(const std::exception& E) {
    if (auto* own = dynamic_cast<const Exception*>(&E)) return own->ClassName();
    return typeid(E).name();
}

// ---------------------------------------------------------------------------------------
// Counter display

std::string FormatCounterText(const TGameStat& Stat) {
    // The UI text holds, in order: %d wins, %d losses, %f deaths (two decimals), %.1f rate.
    const std::string pattern = GetText(26);
    std::string out;
    int arg = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        int decimals = 2;
        if (j + 1 < pattern.size() && pattern[j] == '.' && std::isdigit(static_cast<unsigned char>(pattern[j + 1]))) {
            decimals = pattern[j + 1] - '0';
            j += 2;
        }
        if (j >= pattern.size()) break;
        char conv = pattern[j];
        switch (arg++) {
        case 0: out += std::to_string(Stat.Wins); break;
        case 1: out += std::to_string(Stat.Loses); break;
        case 2: out += conv == 'd' ? std::to_string(static_cast<long long>(Stat.Death)) : FloatToFixed(Stat.Death, decimals); break;
        default: out += FloatToFixed(WinRate(Stat), decimals); break;
        }
        i = j;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Controller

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
}

TMainController::~TMainController() {
    FWatchers.clear();
    FAfterCount.Stop();
    FWebServer.Deactivate();
    FMatchStream.reset();
}

void TMainController::FormCreate(int ACycleMs) {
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
    if ((FServerProblem != problemBefore || FWebServer.Active() != runningBefore) && OnServerStateChanged)
        OnServerStateChanged();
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
    const TSelvaro stat = CurrentStat.Get();
    std::vector<std::string> lines;
    std::string text = FormatCounterText(stat.Stats[mode]);
    size_t start = 0;
    for (;;) {
        size_t p = text.find('\x02', start);
        lines.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return lines;
}

void TMainController::UpdateViewStats() {
    // The counters are shown whether or not they can be saved.
    try {
        auto lines = ViewStatsLines();
        if (OnViewStats) OnViewStats(lines);
    } catch (const std::exception& e) {
        DebugLog(e.what());
    }
    try {
        Settings.SaveStats(CurrentStat.Get());
    } catch (const std::exception& e) {
        DebugLog(e.what());
    }
    PublishCounters();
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
    if (OnDebugLog) OnDebugLog(Line);
}

void TMainController::Error(const std::string& S) {
    TLogFile::Instance().WriteError(S);
    FMainThread.RunSync([&] {
        FErrors.push_back(S);
        if (OnReplayError) OnReplayError(S);
    });
}

void TMainController::Debug(const std::string&) {}

void TMainController::UpdateReplayData(TStormReplay& ACurrent) { UpdateReplayFile(ACurrent, ""); }

void TMainController::UpdateReplayFile(TStormReplay& ACurrent, const std::string& FileName) {
    // The replay stays the caller's: it is counted, but not handed to the steps after counting.
    std::shared_ptr<TStormReplay> borrowed(&ACurrent, [](TStormReplay*) {});
    auto rs = std::make_shared<TStormReplayStatistic>();
    rs->CalculateStatistic(ACurrent);
    const auto recorded = HistoryCount(*rs, FileName);
    TCountedReplay item;
    FMainThread.RunSync([&] { CountOnce(borrowed, rs, FileName, recorded, item); });
}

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
        account = p.BatleTag.Id != 0 ? TToonHandle{p.BatleTag.Region, p.BatleTag.Realm, p.BatleTag.Id} : p.Toon;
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
        if (OnReplayAlreadyCounted) OnReplayAlreadyCounted(*rs, FileName);
        return false;
    }
    // A match counted before whose newer replay holds more of it (a player who left and
    // rejoined, an autosave followed by its replay): this replay takes the place of that count.
    const std::optional<TCountedGame> replaces = earlier ? earlier->Game : std::nullopt;
    const TReplayUpdate update = GameUpdateActions(*rs, toon, replaces);
    if (!update.Counted) return false;
    const bool save = IsSaveFileName(FileName);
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
                                                 const std::optional<TCountedGame>& Replaces) {
    const TReplayUpdate update = UpdateCountersAndRunActions(
        Settings, CurrentStat, rs, [this](const std::string& m) { DebugLog(m); }, FolderToon, Replaces);
    FLastUserIndex = update.UserIndex;
    if (!update.Counted) return update;
    {
        std::lock_guard<std::mutex> g(FApiLock);
        std::time_t now = std::time(nullptr);
        std::tm utc{};
#ifdef _WIN32
        gmtime_s(&utc, &now);
#else
        gmtime_r(&now, &utc);
#endif
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
        FLastGame = TLastGame{buf, FormatISO8601(rs.Timestamp), GameModeName(rs.GameMode), rs.LocalizedMapName,
                              update.NewReplay};
    }
    PublishCounters();
    if (!update.BattletagFound.empty() && OnBattletagFound) OnBattletagFound(update.BattletagFound);
    if (OnViewStats) OnViewStats(ViewStatsLines());
    Debug(update.NewReplay ? "Saved" : "Second time");
    if (OnReplayProcessed) OnReplayProcessed(rs, update.NewReplay);
    return update;
}

// ---------------------------------------------------------------------------------------
// Counters as JSON

std::string TMainController::CountersJson() const {
    using nlohmann::ordered_json;
    const TSelvaro stat = CurrentStat.Get();
    std::string player;
    TGameMode current;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        player = Settings.Battletag;
        current = Settings.CurrentStat;
    }
    const auto counters = [](const TGameStat& c) {
        return ordered_json{{"wins", c.Wins},
                            {"losses", c.Loses},
                            {"deaths", c.Death},
                            {"winRate", std::round(WinRate(c) * 10) / 10}};
    };
    ordered_json j;
    j["player"] = player.empty() ? ordered_json(nullptr) : ordered_json(player);
    j["current"] = GameModeName(current);
    ordered_json modes = ordered_json::object();
    modes["total"] = counters(stat.Stats[gmUnknown]);
    for (int m = gmCustom; m < GameModeCount; ++m) modes[GameModeName(static_cast<TGameMode>(m))] = counters(stat.Stats[m]);
    j["modes"] = std::move(modes);
    j["session"] = counters(stat.Session);
    {
        std::lock_guard<std::mutex> g(FApiLock);
        if (FLastGame)
            j["lastGame"] = {{"countedAt", FLastGame->CountedAt},
                             {"played", FLastGame->Played},
                             {"mode", FLastGame->Mode},
                             {"map", FLastGame->Map},
                             {"newGame", FLastGame->NewGame}};
        else
            j["lastGame"] = nullptr;
        j["sequence"] = FPublished;
    }
    return JsonText(j);
}

void TMainController::PublishCounters() {
    {
        std::lock_guard<std::mutex> g(FApiLock);
        ++FPublished;
    }
    FCounterEvents->Publish(CountersJson());
}

// ---------------------------------------------------------------------------------------
// Web pages

std::string NormalizeSiteName(const std::string& SiteName) {
    std::string s = SiteName;
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    if (!s.empty() && s.front() != '/' && s.front() != '\\') s.insert(s.begin(), '/');
    return s;
}

std::string PageAddress(uint16_t Port, const std::string& SiteName) {
    const std::string site = NormalizeSiteName(SiteName);
    return "http://127.0.0.1:" + std::to_string(Port) + site + "/";
}

const TEventObject* PageWithAddress(const std::string& SiteName, const TWebTemplate* Except) {
    const std::string site = NormalizeSiteName(SiteName);
    for (const auto& ev : Settings.Events) {
        if (!ev || ev->EventType != etSite) continue;
        const auto* page = dynamic_cast<const TWebTemplate*>(ev->Action.get());
        if (page && page != Except && NormalizeSiteName(page->SiteName) == site) return ev.get();
    }
    return nullptr;
}

std::string FreeSiteName() {
    if (!PageWithAddress("/")) return "/";
    for (int n = 2;; ++n) {
        const std::string name = "page" + std::to_string(n);
        if (!PageWithAddress(name)) return name;
    }
}

namespace {
bool HasDotDotSegment(const std::string& Remainder) {
    size_t start = 0;
    while (start <= Remainder.size()) {
        size_t p = Remainder.find_first_of("/\\", start);
        std::string seg = Remainder.substr(start, p == std::string::npos ? std::string::npos : p - start);
        if (seg == "..") return true;
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return false;
}

// What a page of a template folder loads: files of the web's own types, except the folder's
// description (info.ini), the template text itself and hidden files ("." names).
bool IsPageFile(const TTemplateInfo& Info, const std::string& Relative) {
    if (ContentTypeForFile(Relative) == "application/octet-stream") return false;
    size_t start = 0;
    for (;;) {
        if (start < Relative.size() && Relative[start] == '.') return false;
        const size_t p = Relative.find('/', start);
        if (p == std::string::npos) break;
        start = p + 1;
    }
    const auto lower = [](std::string t) {
        for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    const std::string own = PathText(PathOf(Info.TemplateFile).lexically_normal());
    return Info.TemplateFile.empty() || lower(PathText(PathOf(Relative).lexically_normal())) != lower(own);
}

// A path segment percent-encoded for a Location header (unreserved characters stay).
std::string EncodePathSegment(const std::string& Segment) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : Segment) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

bool TMainController::MatchStreamRequest(const TWebRequest& Request, TWebResponse& Res) {
    const std::string& path = Request.Path;
    const bool picture = path.rfind("/img/", 0) == 0;
    std::string (TMatchStream::*object)() const = nullptr;
    if (path == "/api/last-match.json") object = &TMatchStream::LastMatchJson;
    else if (path == "/api/lobby.json") object = &TMatchStream::LobbyJson;
    else if (path == "/api/session.json") object = &TMatchStream::SessionJson;
    if (!object && !picture) return false;
    // Only pictures the match objects name are kept; nothing is looked up for a request. Any
    // other /img/ path may be a page's own file (a template with an img folder at the root).
    std::shared_ptr<const std::string> png;
    if (picture && !(png = FMatchStream->Picture(path))) return false;
    Res = TWebResponse{};
    Res.Headers.emplace_back("Cache-Control", "no-store");
    if (!IsLoopbackRequest(Request)) {
        Res.Status = 403;
        return true;
    }
    if (picture) {
        Res.ContentType = "image/png";
        Res.Body = *png;
        return true;
    }
    Res.ContentType = "application/json; charset=utf-8";
    Res.Body = ((*FMatchStream).*object)();
    if (Res.Body.empty()) {
        // None yet: no match counted, no lobby file read.
        Res.Status = 404;
        Res.Body = "null";
    }
    return true;
}

TWebResponse TMainController::WebServerCommandGet(const TWebRequest& Request) {
    TWebResponse res;
    if (MatchStreamRequest(Request, res)) return res;
    if (Request.Path == "/api/counters.json") {
        res.Headers.emplace_back("Cache-Control", "no-store");
        if (!IsLoopbackRequest(Request)) {
            res.Status = 403;
            return res;
        }
        res.ContentType = "application/json; charset=utf-8";
        res.Body = CountersJson();
        return res;
    }
    // The scripts that keep overlay pages current; they carry no data, so every client may
    // have them.
    if (Request.Path == "/api/live.js" || Request.Path == "/api/live-worker.js" || Request.Path == "/api/follow.js") {
        res.ContentType = "text/javascript; charset=utf-8";
        res.Headers.emplace_back("Cache-Control", "no-cache");
        res.Body = Request.Path == "/api/live.js"          ? kLiveScript
                   : Request.Path == "/api/live-worker.js" ? kLiveWorkerScript
                                                           : kFollowScript;
        return res;
    }
    std::string pageText;
    TGameMode current;
    {
        std::unique_lock<std::recursive_mutex> g(Settings.Lock);
        res = MatchRequest(Request, pageText);
        current = Settings.CurrentStat;
    }
    // The counters are expanded outside the settings lock, from one consistent snapshot.
    if (res.Status == 200 && !pageText.empty()) res.Body = CurrentStat.FormatString(pageText, current);
    return res;
}

TWebResponse TMainController::MatchRequest(const TWebRequest& Request, std::string& PageText) {
    TWebResponse res;
    const std::string& path = Request.Path;
    // Pages are tried in list order; a path that a page does not have goes on to the next
    // one, so a page at the root hides no other page.
    for (const auto& ev : Settings.Events) {
        if (!ev || !ev->IsActive || ev->EventType != etSite) continue;
        auto* page = dynamic_cast<TWebTemplate*>(ev->Action.get());
        if (!page) continue;
        const std::string site = NormalizeSiteName(page->SiteName);
        if (path.compare(0, site.size(), site) != 0) continue;

        if (path == site) {
            // Relative, so that a client on the network stays on the address it used.
            res.Status = 302;
            res.Headers.emplace_back("Location", "./" + EncodePathSegment(site.substr(site.find_last_of("/\\") + 1)) + "/");
            return res;
        }
        // "//" was the root page's address while the default name "/" was compared as it is.
        if (path == site + "/" || (site.empty() && path == "//")) {
            res.Status = 200;
            res.ContentType = "text/html; charset=UTF-8";
            // A page that keeps itself current (by the event stream) must not be reloaded.
            const TTemplateInfo* info = !page->UseSimple && page->Hard ? page->Hard->Info() : nullptr;
            if (!Request.HasQuery && !(info && info->LiveUpdate)) res.Headers.emplace_back("Refresh", "3");
            res.Headers.emplace_back("Cache-Control", "no-store");
            PageText = page->GenerateString();
            return res;
        }
        std::string remainder = path.substr(site.size());
        if (remainder[0] != '/' && remainder[0] != '\\') continue; // "/ab" is not below "/a"
        remainder.erase(0, 1);
        // A simple page has no files; a template page only those its pages use.
        const TTemplateInfo* info = !page->UseSimple && page->Hard ? page->Hard->Info() : nullptr;
        if (!info) continue;
        if (HasDotDotSegment(remainder)) {
            res.Status = 404;
            return res;
        }
        fs::path folder = PathOf(info->FolderPath.empty() ? info->Directory : info->FolderPath);
        std::string rel = remainder;
        for (auto& c : rel)
            if (c == '\\') c = '/';
        fs::path file = folder / PathOf(rel);
        std::error_code ec;
        if (!IsInsideFolder(folder, file)) {
            res.Status = 404;
            return res;
        }
        if (!IsPageFile(*info, rel) || !fs::is_regular_file(file, ec)) continue;
        ServeStaticFile(PathText(file), Request, res);
        return res;
    }
    res.Status = 404;
    return res;
}

} // namespace selvaro
