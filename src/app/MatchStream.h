// What the overlay server tells about the matches of this session: the last match counted,
// the match that is loading (read from the game's lobby file) and the matches counted since the
// start, with the game's names and pictures of each match's build.
//
// Everything is prepared on two workers of its own, one for the matches and one for the lobby
// file: counting hands a match over (a copy of its statistics) and goes on at once, and making a
// build's game data current (which may download it) holds up neither the watcher, the web
// server, the window nor the lobby. A match is published at once with the replay's own names,
// and again with the game's names and pictures once its build's data is current.
#pragma once

#include "app/WebServer.h"
#include "replay/LobbyFile.h"
#include "replay/StormReplayStatistic.h"
#include "services/GameDataSetup.h"
#include "streams/MD5.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace selvaro {

class TDM;
struct TBuildNames;
struct TRGBImage;
struct TReplayView;

// One thread working off a queue of tasks in order, started with the first task. A task's
// error is passed to OnError.
class TWorkQueue {
public:
    explicit TWorkQueue(std::function<void(const std::string&)> OnError = nullptr);
    // Runs the tasks already queued, then stops.
    ~TWorkQueue();
    TWorkQueue(const TWorkQueue&) = delete;
    TWorkQueue& operator=(const TWorkQueue&) = delete;
    void Post(std::function<void()> Task);
    // Waits up to TimeoutMs until every task posted so far has run.
    bool WaitIdle(int TimeoutMs);

private:
    void Run();
    std::function<void(const std::string&)> FOnError;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::function<void()>> FTasks;
    bool FBusy = false;
    bool FStop = false;
    std::thread FThread;
};

// Pictures served under /img/: PNG files by address, made once on a worker and kept for the run.
class TPictureStore {
public:
    // The address of a game picture of a build ("/img/<build>/<file name>.png"), storing it as
    // PNG when it is new; "" for an empty picture.
    std::string Add(int32_t Build, const std::string& GameFile, const TRGBImage& Image);
    // The PNG bytes of an address; null when none.
    std::shared_ptr<const std::string> Get(const std::string& Address) const;
    static std::string AddressOf(int32_t Build, const std::string& GameFile);

private:
    mutable std::mutex FLock;
    std::map<std::string, std::shared_ptr<const std::string>> FPictures;
};

struct TMatchStreamOptions {
    std::string CacheDatabase;  // Cache.sdb
    std::string CacheFolder;    // where downloaded game data is kept
    std::string StatsDatabase;  // stats.sdb, only read
    std::string CommonDataPath; // the game client's download cache (map names)
    // The game-data settings the match worker starts with (see GameDataChanged).
    TGameDataSettings GameData;
    // The configured player's battle tag (any thread).
    std::function<std::string()> Battletag;
    // A line for the program's log.
    std::function<void(const std::string&)> OnLog;
};

class TMatchStream {
public:
    // Events: where the named events "last-match", "lobby" and "session" are published.
    TMatchStream(std::shared_ptr<TEventChannel> Events, TMatchStreamOptions Options);
    ~TMatchStream();
    TMatchStream(const TMatchStream&) = delete;
    TMatchStream& operator=(const TMatchStream&) = delete;

    // A replay was counted: Stat its statistics (copied), Version its build, File its path,
    // UserIndex the configured player's line (-1: not in the match). InSession: the match is one
    // of this run's session (false: counted in an earlier run; it becomes the last match but is
    // not listed). Match: the match's key (its hash); a replay of a match the session lists
    // already (the whole replay of a match left and rejoined) takes the place of its entry.
    // Cheap; any thread.
    void MatchCounted(const TStormReplayStatistic& Stat, const TStormVersionInfo& Version, const std::string& File,
                      int UserIndex, bool InSession, const std::string& Match = {});
    // The lobby file may have been written: it is read on the lobby worker. A lobby is new when its
    // content is: the same bytes again (the file touched, copied back by a sync tool) change
    // nothing, so a match that ended with a winner stays ended; only a match left before its end
    // loads again (the game writes its lobby again on a rejoin). New bytes that are no lobby
    // (still being written, damaged, not a regular file, too large) withdraw the lobby shown,
    // which was another match's.
    void LobbyChanged(const std::string& File);

    // The objects as JSON text; empty when there is none yet (the session always exists).
    std::string LastMatchJson() const;
    std::string LobbyJson() const;
    std::string SessionJson() const;
    // The PNG picture of an address under /img/; null when there is none.
    std::shared_ptr<const std::string> Picture(const std::string& Address) const { return FPictures.Get(Address); }

    // The game-data settings changed: the match worker takes this copy at its next match (it
    // never reads the settings themselves). Any thread.
    void GameDataChanged(TGameDataSettings Settings);

    // Waits until both workers have done what was handed to them (tests, benchmarks).
    bool WaitIdle(int TimeoutMs);

private:
    struct TCounted;
    void PrepareMatch(const std::shared_ptr<TCounted>& Match);
    TReplayView MatchView(const TCounted& Match, std::shared_ptr<const TBuildNames> Names);
    void PublishMatch(const TCounted& Match, const TReplayView& View);
    void ReadLobby(const std::string& File);
    // The bytes of the lobby read last came again: true (and shown as the rule says) when so.
    bool SameLobbyAgain(const TMD5Digest& Digest);
    // New bytes under the lobby file's name that are no lobby.
    void LobbyRefused(const std::string& Why);
    // Shows the lobby read last again (Shown) or withdraws it, publishing the change.
    void ShowLobby(bool Shown);
    nlohmann::ordered_json LobbyObject(const TLobbyFile& Lobby);
    void Log(const std::string& Line) const;

    std::shared_ptr<TEventChannel> FEvents;
    TMatchStreamOptions FOptions;
    TPictureStore FPictures;
    // Used on the match worker only: the data module, which loads a build's catalog just long
    // enough to make its names table, and the table of the last match's build (another
    // build's is read again from its file, in milliseconds).
    std::unique_ptr<TDM> FDM;
    TGameDataSettings FDMSettings;  // what FDM was made with
    std::shared_ptr<const TBuildNames> FLastNames;

    mutable std::mutex FLock;  // guards everything below
    TGameDataSettings FGameData;  // the latest snapshot handed over
    uint64_t FCountedNumber = 0;
    uint64_t FLastMatchNumber = 0;
    std::string FLastMatch;
    struct TSessionEntry {
        uint64_t Number;    // when it was first counted
        std::string Match;  // its key; empty: none given
        nlohmann::ordered_json Json;
    };
    std::vector<TSessionEntry> FSession;
    // The lobby read last, with its state, and the digest of its bytes; FLobbyShown is false
    // once newer bytes that are no lobby replaced it; FLobbyDecided: a replay of its match that
    // names the winner was counted. FSeenDigest: the bytes looked at last.
    std::optional<nlohmann::ordered_json> FLobby;
    bool FLobbyShown = false;
    bool FLobbyDecided = false;
    std::optional<TMD5Digest> FLobbyDigest, FSeenDigest;
    std::vector<TToonHandle> FLobbyToons;
    int32_t FLastBuild = 0;  // of the last match counted: the lobby layout tried first

    // Set when the stream goes: a lobby being read gives up.
    std::atomic<bool> FStopping{false};
    // Last, so that the workers stop before what they use goes.
    std::unique_ptr<TWorkQueue> FLobbyWorker;
    std::unique_ptr<TWorkQueue> FMatchWorker;
};

} // namespace selvaro
