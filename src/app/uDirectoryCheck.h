// The replay folder watcher: a background thread that notices replays and autosaves
// the game writes below the accounts folder, loads them and hands them to its owner.
#pragma once

#include "app/DirectoryMonitor.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace selvaro {

class TStormReplay;
class TStream;

// Implemented by the main controller.
class IReplayActions {
public:
    virtual ~IReplayActions() = default;
    // A replay could not be processed; S is shown to the user.
    virtual void Error(const std::string& S) = 0;
    // Diagnostic text.
    virtual void Debug(const std::string& S) = 0;
    // A replay or save was loaded from FileName (its folder names the account that played it),
    // and is handed over: the owner may keep it after the call. Called on the watcher thread.
    virtual void TakeReplay(std::unique_ptr<TStormReplay> ACurrent, const std::string& FileName) = 0;
    // The lobby file of a match that is loading was written while the watcher ran (its time
    // changed; a file already there at the start is not reported). Called on the watcher
    // thread, which does not read the file.
    virtual void LobbyFileChanged(const std::string& FileName) { (void)FileName; }
};

// Loads a replay or save file with the parts counting reads; for a save, LobbyFile names the lobby
// file to load with it (empty for a replay). Raises on failure.
using TReplayLoader =
    std::function<std::unique_ptr<TStormReplay>(const std::string& FileName, const std::string& LobbyFile)>;

// Opens a file the watcher reads without waiting (see OpenRegularFile); raises EFOpenError
// naming the file and why it cannot be read.
std::unique_ptr<TStream> OpenWatchedFile(const std::string& FileName);

// Reads the lobby file the game writes while a match loads, the way the watcher reads replays:
// only a regular file (never a FIFO or a device, which could be read for ever or wait for a
// writer), not a link leading out of the lobby's folder, and none larger than a lobby can be
// (MaxLobbySize). Cancel, when given and set, stops the reading between two blocks. Raises
// EFOpenError naming the file and why it is not read.
std::vector<uint8_t> ReadLobbyFileBytes(const std::string& FileName, const std::atomic<bool>* Cancel = nullptr);

// The size a replay or save file must have, as the headers of the archive at its start declare
// it (after any user data: the archive's own size and the ends of its two tables). A shorter
// file is still being written. 0 when the file is too short to hold the headers yet; nothing
// when its first bytes are not an archive's.
std::optional<uint64_t> DeclaredReplaySize(TStream& Stream);

// The default loader: the replay loader over the file, plus the lobby file for a save.
std::unique_ptr<TStormReplay> LoadReplayForWatcher(const std::string& FileName, const std::string& LobbyFile);

// True when the name ends with ".StormReplay" or ".StormSave", ignoring case.
bool IsReplayFileName(const std::string& Name);
bool IsSaveFileName(const std::string& Name);

// A replay or autosave noticed and not yet loaded.
struct TPendingReplay {
    std::string Path;    // full path
    uint64_t Cycle = 0;  // the watcher cycle of its last change
};

class TDirectoryCheckThread {
public:
    // Starts watching at once. When the folder does not exist yet, the owner is told
    // through Error and the thread keeps checking every cycle until it appears.
    TDirectoryCheckThread(IReplayActions* AOwner, const std::string& AProfilePath,
                          const std::string& ABattleLobbyFile, TReplayLoader ALoader = LoadReplayForWatcher,
                          int ACycleMs = 500);
    // Stops the thread (see Stop).
    ~TDirectoryCheckThread();
    TDirectoryCheckThread(const TDirectoryCheckThread&) = delete;
    TDirectoryCheckThread& operator=(const TDirectoryCheckThread&) = delete;

    bool IsWatching() const { return FWatching.load(); }
    const std::string& Folder() const { return ProfilePath; }
    // Adds files to load as if they had been written just now and left alone since (the games
    // played while no program watched); they are loaded in this order, each once. Any thread.
    void Enqueue(const std::vector<std::string>& Files);
    // The files given to Enqueue that are not done with yet (loaded, failed or gone): all of
    // them still waiting once the thread has stopped. Any thread.
    std::vector<std::string> Unfinished() const;
    // Asks the thread to stop and waits for it (at most one cycle plus a load in progress).
    void Stop();

    // Notes the replay and save files that one batch of change records names in Pending:
    // files written (modified) or moved in, each once, in the order of their last change
    // (Cycle). Every distinct replay waits for its turn; a newer autosave replaces the
    // autosaves still waiting (only the last one of a match tells its state). A file removed
    // or moved away leaves.
    static void NoteBatch(const std::string& ProfilePath, const std::vector<TFileChange>& Batch, uint64_t Cycle,
                          std::vector<TPendingReplay>& Pending, IReplayActions* Debug);

private:
    void Execute();
    void Watch();
    // Loads the waiting files that were quiet for a cycle, oldest change first.
    void ProcessPending();
    // True when the file is done with (loaded, failed or gone); false: try again later.
    bool ProcessFile(TPendingReplay& Pending);

    IReplayActions* Owner;
    std::string ProfilePath;
    std::string BattleLobbyFile;
    TReplayLoader Loader;
    int CycleMs;
    std::vector<TPendingReplay> FPending;
    mutable std::mutex FInboxLock;
    std::vector<std::string> FInbox;
    std::vector<std::string> FEnqueued;  // given to Enqueue and not done with
    // The files loaded last, with their size and time then.
    struct TLoadedMark {
        std::uintmax_t Size = 0;
        std::filesystem::file_time_type Time{};
    };
    std::deque<std::pair<std::string, TLoadedMark>> FLoaded;
    uint64_t FCycle = 0;
    bool FLoadedSinceIdle = false;  // a replay was loaded since the pending files last ran out
    std::unique_ptr<IDirectoryMonitor> Monitor;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FWatching{false};
    int64_t BattleLobbyTime = 0;
    std::thread FThread;
};

} // namespace selvaro
