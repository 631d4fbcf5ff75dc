// The replay folder watcher: a background thread that notices replays and autosaves
// the game writes below the accounts folder, loads them and hands them to its owner.
#pragma once

#include "app/DirectoryMonitor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace selvaro {

class TStormReplay;

// Implemented by the main controller.
class IReplayActions {
public:
    virtual ~IReplayActions() = default;
    // A replay could not be processed; S is shown to the user.
    virtual void Error(const std::string& S) = 0;
    // Diagnostic text.
    virtual void Debug(const std::string& S) = 0;
    // A replay or save was loaded. Called on the watcher thread; the replay stays the
    // watcher's and is freed when the call returns.
    virtual void UpdateReplayData(TStormReplay& ACurrent) = 0;
    // The same, with the file the replay was loaded from (its folder names the account that
    // played it). The watcher calls this one; by default the name is not used.
    virtual void UpdateReplayFile(TStormReplay& ACurrent, const std::string& FileName) {
        (void)FileName;
        UpdateReplayData(ACurrent);
    }
};

// Loads a replay or save file with the parts counting reads; for a save, LobbyFile names the lobby
// file to load with it (empty for a replay). Raises on failure.
using TReplayLoader =
    std::function<std::unique_ptr<TStormReplay>(const std::string& FileName, const std::string& LobbyFile)>;

// The default loader: the replay loader over the file, plus the lobby file for a save.
std::unique_ptr<TStormReplay> LoadReplayForWatcher(const std::string& FileName, const std::string& LobbyFile);

// True when the name ends with ".StormReplay" or ".StormSave", ignoring case.
bool IsReplayFileName(const std::string& Name);
bool IsSaveFileName(const std::string& Name);

class TDirectoryCheckThread {
public:
    // Starts watching at once. When the folder does not exist yet, the owner is told
    // through Error and the thread keeps checking every cycle until it appears.
    TDirectoryCheckThread(IReplayActions* AOwner, const std::string& AProfilePath,
                          const std::string& ABattleLobbyFile, TReplayLoader ALoader = LoadReplayForWatcher,
                          int ACycleMs = 500);
    // Asks the thread to stop and waits for it (at most one cycle plus a load in progress).
    ~TDirectoryCheckThread();
    TDirectoryCheckThread(const TDirectoryCheckThread&) = delete;
    TDirectoryCheckThread& operator=(const TDirectoryCheckThread&) = delete;

    bool IsWatching() const { return FWatching.load(); }

    // Picks the file to load from one batch of change records: modified records of
    // replay or save files only, the last one wins. Returns the full path, or empty.
    static std::string SelectFromBatch(const std::string& ProfilePath, const std::vector<TFileChange>& Batch,
                                       IReplayActions* Debug);

private:
    void Execute();
    void Watch();
    void ProcessNext();

    IReplayActions* Owner;
    std::string ProfilePath;
    std::string BattleLobbyFile;
    TReplayLoader Loader;
    int CycleMs;
    std::string NextReplay;
    std::unique_ptr<IDirectoryMonitor> Monitor;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FWatching{false};
    int64_t BattleLobbyTime = 0;
    std::thread FThread;
};

} // namespace selvaro
