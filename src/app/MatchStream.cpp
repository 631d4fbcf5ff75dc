#include "app/MatchStream.h"

#include "app/JsonText.h"
#include "app/MatchJson.h"
#include "app/uDirectoryCheck.h"
#include "app/ReplayView.h"
#include "params/uLocalize.h"
#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "params/uParams.h"
#include "services/BuildNames.h"
#include "services/DatabaseScripts.h"
#include "services/GameImages.h"
#include "services/HistorySummary.h"
#include "services/MapNames.h"
#include "services/PlayerMeetings.h"
#include "services/Updater.h"
#include "services/uDM.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace selvaro {

using json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------
// Work queue

TWorkQueue::TWorkQueue(std::function<void(const std::string&)> OnError) : FOnError(std::move(OnError)) {}

TWorkQueue::~TWorkQueue() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();  // none was started when nothing was posted
}

void TWorkQueue::Post(std::function<void()> Task) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FTasks.push_back(std::move(Task));
        // The thread comes with the first task: a program that sees no match holds none.
        if (!FThread.joinable() && !FStop) FThread = std::thread([this] { Run(); });
    }
    FChanged.notify_all();
}

bool TWorkQueue::WaitIdle(int TimeoutMs) {
    std::unique_lock<std::mutex> g(FLock);
    return FChanged.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return FTasks.empty() && !FBusy; });
}

void TWorkQueue::Run() {
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
        FChanged.wait(g, [this] { return FStop || !FTasks.empty(); });
        if (FTasks.empty()) return;  // stopped, nothing left
        std::function<void()> task = std::move(FTasks.front());
        FTasks.pop_front();
        FBusy = true;
        g.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            if (FOnError) FOnError(e.what());
        }
        g.lock();
        FBusy = false;
        FChanged.notify_all();
    }
}

// ---------------------------------------------------------------------------------------
// Pictures

std::string TPictureStore::AddressOf(int32_t Build, const std::string& GameFile) {
    std::string name = GameFile.substr(GameFile.find_last_of("/\\") + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
    }
    return "/img/" + std::to_string(Build) + "/" + name + ".png";
}

std::string TPictureStore::Add(int32_t Build, const std::string& GameFile, const TRGBImage& Image) {
    if (Image.Empty() || GameFile.empty()) return {};
    const std::string address = AddressOf(Build, GameFile);
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FPictures.count(address)) return address;
    }
    const std::vector<uint8_t> png = EncodePNG(Image);
    auto bytes = std::make_shared<const std::string>(png.begin(), png.end());
    std::lock_guard<std::mutex> g(FLock);
    FPictures.emplace(address, std::move(bytes));
    return address;
}

std::shared_ptr<const std::string> TPictureStore::Get(const std::string& Address) const {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FPictures.find(Address);
    return it == FPictures.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------
// The stream

struct TMatchStream::TCounted {
    uint64_t Number = 0;
    TStormReplayStatistic Stat;
    TStormVersionInfo Version;
    std::string File;
    int UserIndex = -1;
    bool InSession = false;
    std::string Match;
    TMatchFacts Facts;
};

TMatchStream::TMatchStream(std::shared_ptr<TEventChannel> Events, TMatchStreamOptions Options)
    : FEvents(std::move(Events)), FOptions(std::move(Options)), FGameData(FOptions.GameData) {
    auto log = [this](const std::string& Line) { Log(Line); };
    FLobbyWorker = std::make_unique<TWorkQueue>(log);
    FMatchWorker = std::make_unique<TWorkQueue>(log);
}

TMatchStream::~TMatchStream() {
    // The workers finish what they hold before the data module goes; a lobby being read stops.
    FStopping = true;
    FMatchWorker.reset();
    FLobbyWorker.reset();
}

void TMatchStream::Log(const std::string& Line) const {
    if (FOptions.OnLog) FOptions.OnLog(Line);
}

void TMatchStream::GameDataChanged(TGameDataSettings Settings) {
    std::lock_guard<std::mutex> g(FLock);
    FGameData = std::move(Settings);
}

bool TMatchStream::WaitIdle(int TimeoutMs) {
    return FMatchWorker->WaitIdle(TimeoutMs) && FLobbyWorker->WaitIdle(TimeoutMs);
}

void TMatchStream::MatchCounted(const TStormReplayStatistic& Stat, const TStormVersionInfo& Version,
                                const std::string& File, int UserIndex, bool InSession, const std::string& Match) {
    auto m = std::make_shared<TCounted>();
    m->Stat = Stat;
    m->Stat.Replay = nullptr;  // the replay is not kept
    m->Version = Version;
    m->File = File;
    m->UserIndex = UserIndex;
    m->InSession = InSession;
    m->Match = Match;
    m->Facts.Mode = Stat.GameMode;
    // Every mode by its own name, those outside the counters' list (against the computer,
    // training) included.
    m->Facts.ModeName = GameModeDisplayName(Stat.GameMode);
    m->Facts.Map = Stat.LocalizedMapName;
    m->Facts.Ended = FormatISO8601(Stat.Timestamp);
    m->Facts.UserIndex = UserIndex;
    {
        std::lock_guard<std::mutex> g(FLock);
        m->Number = ++FCountedNumber;
        FLastBuild = Version.DataBuildVersion;
    }
    FMatchWorker->Post([this, m] { PrepareMatch(m); });
}

void TMatchStream::PrepareMatch(const std::shared_ptr<TCounted>& M) {
    const int32_t build = M->Version.DataBuildVersion;
    TGameDataSettings settings;
    {
        std::lock_guard<std::mutex> g(FLock);
        settings = FGameData;
    }
    if (!FDM || settings != FDMSettings) {
        // Another installation or server may hold what this one lacked: a module remembers
        // the builds it failed to load, so a new one is made.
        FDM = MakeGameData(settings, FOptions.CacheDatabase, FOptions.CacheFolder);
        FDMSettings = settings;
        FDM->Hooks.OnLog = [this](const std::string& Line) { Log(Line); };
    }
    if (!FLastNames || FLastNames->Build != build || FLastNames->Language != LowerCase(FDM->Language)) {
        // At once, with the names at hand now (another build's hero names and portraits; none
        // before the first) or the replay's own; again once the build's names are read or made.
        PublishMatch(*M, MatchView(*M, FLastNames));
        std::shared_ptr<const TBuildNames> names;
        try {
            names = BuildNamesFor(*FDM, M->Version, ProgramFileVersion());
        } catch (const std::exception& e) {
            Log("Game data of build " + std::to_string(build) + ": " + e.what());
        }
        if (!names) {
            if (!FDM->LastError().empty()) Log(FDM->LastError());
            return;  // what was published stays
        }
        FLastNames = std::move(names);
    }
    PublishMatch(*M, MatchView(*M, FLastNames));
}

TReplayView TMatchStream::MatchView(const TCounted& M, std::shared_ptr<const TBuildNames> Names) {
    // The view reads the build and the chat of a replay; the chat is not loaded for counting.
    TStormReplay shell;
    shell.Version = M.Version;
    TTableNames names(std::move(Names),
                      [this](int32_t Build, const std::string& File) { return FDM->BuildImage(Build, File); });
    return PrepareReplayView(M.File, M.Stat, shell, names, FDM->Language);
}

void TMatchStream::PublishMatch(const TCounted& M, const TReplayView& View) {
    const int32_t build = M.Version.DataBuildVersion;
    const TPictureAddress picture = [this, build](const std::string& File, const TRGBImage& Image) {
        return FPictures.Add(build, File, Image);
    };
    json last = selvaro::LastMatchJson(View, M.Facts, picture);
    json entry = SessionMatchJson(View, M.Facts, picture);
    std::vector<std::pair<std::string, std::string>> events;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (M.Number >= FLastMatchNumber) {
            FLastMatchNumber = M.Number;
            FLastMatch = JsonText(last);
            events.emplace_back("last-match", FLastMatch);
        }
        if (M.InSession) {
            // Published again with the game's names, or a replay of the match in its place.
            auto it = std::find_if(FSession.begin(), FSession.end(), [&](const TSessionEntry& e) {
                return e.Number == M.Number || (!M.Match.empty() && e.Match == M.Match);
            });
            if (it != FSession.end()) it->Json = std::move(entry);
            else FSession.push_back({M.Number, M.Match, std::move(entry)});
            // Oldest first, by the order in which they were counted.
            std::sort(FSession.begin(), FSession.end(),
                      [](const TSessionEntry& a, const TSessionEntry& b) { return a.Number < b.Number; });
        }
        // The loading match has ended when this replay holds its players.
        if (FLobby) {
            size_t inLobby = 0, known = 0;
            for (const TPlayer& p : M.Stat.Players) {
                if (p.Toon.Id == 0) continue;
                ++known;
                if (std::find(FLobbyToons.begin(), FLobbyToons.end(), p.Toon) != FLobbyToons.end()) ++inLobby;
            }
            if (known > 0 && inLobby == known) {
                FLobbyDecided = FLobbyDecided || MatchExtentOf(M.Stat).Decided;
                if ((*FLobby)["state"] == "loading") {
                    (*FLobby)["state"] = "ended";
                    if (FLobbyShown) events.emplace_back("lobby", JsonText(*FLobby));
                }
            }
        }
    }
    if (M.InSession) events.emplace_back("session", SessionJson());
    for (const auto& [name, data] : events) FEvents->Publish(name, data);
}

std::string TMatchStream::LastMatchJson() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLastMatch;
}

std::string TMatchStream::LobbyJson() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLobby && FLobbyShown ? JsonText(*FLobby) : std::string();
}

std::string TMatchStream::SessionJson() const {
    json matches = json::array();
    int wins = 0, losses = 0;
    {
        std::lock_guard<std::mutex> g(FLock);
        for (const auto& e : FSession) {
            if (e.Json["result"] == "win") ++wins;
            else if (e.Json["result"] == "loss") ++losses;
            matches.push_back(e.Json);
        }
    }
    json j;
    j["wins"] = wins;
    j["losses"] = losses;
    j["matches"] = std::move(matches);
    return JsonText(j);
}

// ---------------------------------------------------------------------------------------
// The lobby

void TMatchStream::LobbyChanged(const std::string& File) {
    FLobbyWorker->Post([this, File] { ReadLobby(File); });
}

void TMatchStream::ReadLobby(const std::string& File) {
    if (FStopping) return;
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadLobbyFileBytes(File, &FStopping);
    } catch (const std::exception& e) {
        std::error_code ec;
        // Gone again before it was read: nothing new to tell.
        if (!std::filesystem::exists(PathOf(File), ec)) return;
        {
            std::lock_guard<std::mutex> g(FLock);
            FSeenDigest.reset();
        }
        return LobbyRefused(e.what());
    }
    const TMD5Digest digest = TMD5::Digest(bytes.data(), bytes.size());
    int32_t hint;
    {
        std::lock_guard<std::mutex> g(FLock);
        // The bytes looked at last, and no lobby: touched, not written.
        if (FSeenDigest == digest && FLobbyDigest != digest) return;
        FSeenDigest = digest;
        hint = FLastBuild;
    }
    if (SameLobbyAgain(digest)) return;
    TLobbyFile lobby;
    try {
        lobby = ReadLobbyFile(bytes, hint, &FStopping);
    } catch (const std::exception& e) {
        return LobbyRefused(std::string(e.what()) + ": " + File);
    }
    json object = LobbyObject(lobby);
    const std::string text = JsonText(object);
    {
        std::lock_guard<std::mutex> g(FLock);
        FLobby = std::move(object);
        FLobbyShown = true;
        FLobbyDecided = false;
        FLobbyDigest = digest;
        FLobbyToons.clear();
        for (const auto& p : lobby.Players) FLobbyToons.push_back(p.Toon);
    }
    FEvents->Publish("lobby", text);
}

bool TMatchStream::SameLobbyAgain(const TMD5Digest& Digest) {
    std::string text;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!FLobby || FLobbyDigest != Digest) return false;
        // The lobby read last, touched or written again: shown as it was (after bytes that were
        // none), and a match that ended with a winner stays ended. One left before its end (its
        // replay names no winner) loads again: the game writes its lobby again on a rejoin.
        const bool rejoined = (*FLobby)["state"] == "ended" && !FLobbyDecided;
        if (rejoined) (*FLobby)["state"] = "loading";
        if (rejoined || !FLobbyShown) text = JsonText(*FLobby);
        FLobbyShown = true;
    }
    if (!text.empty()) FEvents->Publish("lobby", text);
    return true;
}

void TMatchStream::LobbyRefused(const std::string& Why) {
    if (FStopping) return;
    // Being written, damaged, or no lobby at all: the lobby shown was another match's (the next
    // change is read again).
    Log("Lobby file not read: " + Why);
    ShowLobby(false);
}

void TMatchStream::ShowLobby(bool Shown) {
    std::string text;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!FLobby || FLobbyShown == Shown) return;
        FLobbyShown = Shown;
        // Listeners of the event stream learn that there is no lobby now, as a request would.
        text = Shown ? JsonText(*FLobby) : "null";
    }
    FEvents->Publish("lobby", text);
}

json TMatchStream::LobbyObject(const TLobbyFile& Lobby) {
    const std::string me = FOptions.Battletag ? FOptions.Battletag() : std::string();
    json j;
    j["state"] = "loading";
    j["map"] = nullptr;
    j["mode"] = Lobby.Custom ? json(ModeKey(gmCustom)) : json(nullptr);
    std::error_code ec;
    // The map by its files, from what this machine has (no request).
    if (!Lobby.MapHashS2MA.empty() && !FOptions.CacheDatabase.empty() &&
        std::filesystem::exists(PathOf(FOptions.CacheDatabase), ec)) {
        try {
            auto cache = OpenDatabase(FOptions.CacheDatabase, CacheDatabaseScript());
            TMapNameResolver maps(*cache, FOptions.CommonDataPath, nullptr);
            int mapId = 0;
            if (maps.ExtractMapName(Lobby.Version, Lobby.MapHashS2MA, Lobby.MapHashS2MH, mapId))
                j["map"] = MapDisplayName(cache.get(), mapId);
        } catch (const std::exception& e) {
            Log("Map of the lobby: " + std::string(e.what()));
        }
    }
    std::unique_ptr<SQLite::Database> stats;
    if (!FOptions.StatsDatabase.empty() && std::filesystem::exists(PathOf(FOptions.StatsDatabase), ec)) {
        try {
            stats = std::make_unique<SQLite::Database>(FOptions.StatsDatabase, SQLite::OPEN_READONLY);
            stats->setBusyTimeout(2000);
        } catch (const std::exception& e) {
            Log("Match history: " + std::string(e.what()));
        }
    }
    std::vector<TPlayerMeetings> met(Lobby.Players.size());
    if (stats) {
        std::vector<TMetPlayer> keys;
        for (const TLobbyPlayer& p : Lobby.Players) keys.push_back({p.Toon, p.BattleTag});
        try {
            met = PlayerMeetings(*stats, me, keys);
        } catch (const std::exception& e) {
            Log("Match history: " + std::string(e.what()));
        }
    }
    json players = json::array();
    for (size_t i = 0; i < Lobby.Players.size(); ++i) {
        const TLobbyPlayer& p = Lobby.Players[i];
        const TPlayerMeetings& m = met[i];
        players.push_back({{"name", p.Name},
                           {"battle_tag", p.BattleTag},
                           {"toon", p.ToonText},
                           {"team", p.Team < 0 ? json(nullptr) : json(p.Team)},
                           {"is_player", !me.empty() && p.BattleTag == me},
                           {"history",
                            {{"with", {{"matches", m.With}, {"wins", m.WithWins}}},
                             {"against", {{"matches", m.Against}, {"wins", m.AgainstWins}}},
                             {"last_seen", m.LastSeen.empty() ? json(nullptr) : json(m.LastSeen)}}}});
    }
    j["players"] = std::move(players);
    return j;
}

} // namespace selvaro
