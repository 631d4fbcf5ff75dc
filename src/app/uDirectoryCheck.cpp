#include "app/uDirectoryCheck.h"

#include "app/MainThreadCall.h"

#include "app/uMain.h"
#include "replay/StormReplay.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace selvaro {

namespace {
bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), s.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}
} // namespace

bool IsReplayFileName(const std::string& Name) {
    return EndsWithNoCase(Name, ".StormReplay") || EndsWithNoCase(Name, ".StormSave");
}

bool IsSaveFileName(const std::string& Name) { return EndsWithNoCase(Name, ".StormSave"); }

std::unique_ptr<TStormReplay> LoadReplayForWatcher(const std::string& FileName, const std::string& LobbyFile) {
    auto replay = std::make_unique<TStormReplay>();
    try {
        replay->LoadFromFile(FileName, ReplayFilesForStatistics);  // counting never reads the game events
    } catch (const std::exception&) {
        // The lobby is the last part read. When only it fails (a new game build may change
        // its layout), everything else is loaded and the game can still be counted.
        if (replay->FailedPart() != "lobby") throw;
        // What the lobby decoder built before it failed is not a lobby: without one the
        // statistics leave the battle tags empty and the player is found through the folder.
        replay->Battlelobby.reset();
        replay->ModInfo.Clear();
        replay->Version.Region.clear();
    }
    if (!LobbyFile.empty()) replay->LoadBattlelobby(new TFileStream(LobbyFile), true);
    return replay;
}

TDirectoryCheckThread::TDirectoryCheckThread(IReplayActions* AOwner, const std::string& AProfilePath,
                                             const std::string& ABattleLobbyFile, TReplayLoader ALoader,
                                             int ACycleMs)
    : Owner(AOwner), ProfilePath(AProfilePath), BattleLobbyFile(ABattleLobbyFile), Loader(std::move(ALoader)),
      CycleMs(ACycleMs) {
    try {
        Monitor = CreateDirectoryMonitor(ProfilePath);
        FWatching = true;
    } catch (const std::exception& e) {
        Owner->Error(e.what());
    }
    FThread = std::thread([this] { Execute(); });
}

TDirectoryCheckThread::~TDirectoryCheckThread() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
}

std::string TDirectoryCheckThread::SelectFromBatch(const std::string& ProfilePath,
                                                   const std::vector<TFileChange>& Batch, IReplayActions* Debug) {
    std::string next;
    for (const auto& change : Batch) {
        if (change.Action != faModified) continue;
        if (!IsReplayFileName(change.Name)) continue;
        next = (fs::path(ProfilePath) / fs::path(change.Name)).string();
        if (Debug) Debug->Debug(std::to_string(change.Action) + next);
    }
    return next;
}

void TDirectoryCheckThread::Execute() {
    // Hand-overs to the main thread give up once this watcher is told to stop: the main
    // thread may be the one waiting for it to end.
    TStopFlagScope stopFlag(&FStop);
    try {
        Watch();
    } catch (const TStopping&) {
    }
}

void TDirectoryCheckThread::Watch() {
    while (!FStop) {
        if (!Monitor) {
            // The folder did not exist at start: look again every cycle.
            std::this_thread::sleep_for(std::chrono::milliseconds(CycleMs));
            try {
                Monitor = CreateDirectoryMonitor(ProfilePath);
                FWatching = true;
                Owner->Debug("Watching " + ProfilePath);
            } catch (const std::exception&) {
                continue;
            }
        }
        std::string selected = SelectFromBatch(ProfilePath, Monitor->Wait(CycleMs), Owner);
        if (!selected.empty()) {
            // Still being written: load once the file has been quiet for a cycle. Where the
            // writer holds no lock, this keeps half-written files from being loaded.
            NextReplay = selected;
            continue;
        }
        if (!NextReplay.empty()) ProcessNext();

        std::error_code ec;
        if (!BattleLobbyFile.empty() && fs::exists(BattleLobbyFile, ec)) {
            auto t = fs::last_write_time(BattleLobbyFile, ec).time_since_epoch().count();
            if (!ec && t != BattleLobbyTime) BattleLobbyTime = t;
        }
    }
}

void TDirectoryCheckThread::ProcessNext() {
    const std::string path = NextReplay;
    if (!CanOpenForSharedRead(path)) {
        // The game still holds the file: try again next cycle.
        Owner->Debug("Cant open: " + path);
        return;
    }
    try {
        auto replay = Loader(path, IsSaveFileName(path) ? BattleLobbyFile : std::string());
        if (replay) Owner->UpdateReplayFile(*replay, path);
    } catch (const std::exception& e) {
        Owner->Error(ReplayErrorText(path, e.what()));
    }
    NextReplay.clear();
}

} // namespace selvaro
