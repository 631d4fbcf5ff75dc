// The controller's road for loaded replays: each distinct replay is counted once whatever its
// file is called, in this run and in later ones; every counted replay goes through the steps
// after counting, the first of which records it in the match history (or, with recording
// switched off, keeps its hash in the list of counted replays).
#include "app/AfterCount.h"
#include "app/CountedReplays.h"
#include "app/uMain.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include "TempSettingsFolder.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace selvaro;
namespace fs = std::filesystem;
using selvaro::test::TempSettingsFolder;
using namespace std::chrono_literals;

namespace {

// Three games of one player (lavakill#1316): Nexus League, a brawl and Quick Match.
const fs::path kShared = fs::path(SELVARO_SHARED_DIR) / "replays";
const fs::path kNexus = kShared / "VolskayaFoundry1_77548.StormReplay";
const fs::path kBrawl = kShared / "LostCavernNonSingleUnit1_76517.StormReplay";

bool HaveReplays() { return fs::exists(kNexus) && fs::exists(kBrawl); }

// A controller on a fresh settings folder, counting for the player of the shared replays.
struct TRun {
    TMainThreadQueue Main;
    TMainController Controller{Main};
    std::mutex Lock;
    std::vector<std::string> AlreadyCounted;  // file names
    std::vector<std::string> Stepped;         // file names the steps after counting saw, in order

    explicit TRun(bool Record = true) {
        Settings.LoadSettings();
        Settings.Battletag = "lavakill#1316";
        Settings.DepotServer.clear();  // no map look-ups leave the machine
        Settings.HistoryRecord = Record;
        fs::create_directories(PathOf(AccountsPath));
        Controller.OnReplayAlreadyCounted = [this](const TStormReplayStatistic&, const std::string& File) {
            AlreadyCounted.push_back(fs::path(File).filename().string());
        };
        Controller.FormCreate(100);
        Controller.AfterCount().AddStep("test", [this](const TCountedReplay& Item) {
            ASSERT_TRUE(Item.Replay && Item.Statistic);
            EXPECT_EQ(Item.Statistic->Replay, Item.Replay.get());
            std::lock_guard<std::mutex> g(Lock);
            Stepped.push_back(fs::path(Item.FileName).filename().string() + (Item.NewReplay ? "" : " again"));
        });
    }
    ~TRun() { Controller.Shutdown(); }

    // The watcher's hand-over of a replay file landed under Name in the accounts folder.
    void Land(const fs::path& Replay, const std::string& Name) {
        Controller.TakeReplay(LoadReplayForWatcher(Replay.string(), ""), JoinPath(AccountsPath, Name));
    }
    TGameStat Mode(TGameMode M) { return Controller.CurrentStat.Get().Stats[M]; }
};

int Games(const TGameStat& S) { return S.Wins + S.Loses; }

int RecordedMatches() {
    const std::string file = JoinPath(SettingsPath, "stats.sdb");
    if (!fs::exists(PathOf(file))) return 0;
    SQLite::Database db(file);
    return db.execAndGet("select count(*) from matchHistory").getInt();
}

} // namespace

TEST(CountOnce, ADistinctReplayCountsOnceUnderAnyNameInThisRunAndLaterOnes) {
    if (!HaveReplays()) GTEST_SKIP() << "shared replays not available in " << kShared;
    TempSettingsFolder dir;
    {
        TRun run;
        run.Land(kNexus, "a.StormReplay");
        run.Land(kBrawl, "b.StormReplay");
        // A copy of the first game under another name, after another game was counted.
        run.Land(kNexus, "copy of a.StormReplay");
        EXPECT_EQ(Games(run.Mode(gmNexusLeague)), 1);
        EXPECT_EQ(Games(run.Mode(gmBrawl)), 1);
        EXPECT_EQ(Games(run.Mode(gmUnknown)), 2);
        EXPECT_EQ(run.AlreadyCounted, std::vector<std::string>{"copy of a.StormReplay"});

        // Each counted replay went through the steps after counting, and into the history.
        run.Controller.AfterCount().Drain();
        EXPECT_EQ(run.Stepped, (std::vector<std::string>{"a.StormReplay", "b.StormReplay"}));
        EXPECT_EQ(RecordedMatches(), 2);
    }
    // The next run knows them through the history.
    TRun next;
    next.Land(kBrawl, "moved.StormReplay");
    EXPECT_EQ(Games(next.Mode(gmBrawl)), 1);
    EXPECT_EQ(next.AlreadyCounted, std::vector<std::string>{"moved.StormReplay"});
    next.Controller.AfterCount().Drain();
    EXPECT_TRUE(next.Stepped.empty());
    EXPECT_FALSE(fs::exists(PathOf(TCountedReplays::ListFileName(SettingsPath))));
}

TEST(CountOnce, WithRecordingOffTheListOfCountedReplaysRemembersThem) {
    if (!HaveReplays()) GTEST_SKIP() << "shared replays not available in " << kShared;
    TempSettingsFolder dir;
    TGuidBytes hash{};
    {
        TRun run(false);
        run.Land(kNexus, "a.StormReplay");
        run.Controller.AfterCount().Drain();
        EXPECT_EQ(RecordedMatches(), 0);
        TStormReplay r;
        r.LoadFromFile(kNexus.string(), ReplayFilesForStatistics);
        hash = r.ReplayHash.bytes;
        EXPECT_EQ(dir.Read("CountedReplays.txt"), GuidToString(hash) + "\n");
    }
    TRun next(false);
    next.Land(kNexus, "again.StormReplay");
    EXPECT_EQ(Games(next.Mode(gmNexusLeague)), 1);
    EXPECT_EQ(next.AlreadyCounted, std::vector<std::string>{"again.StormReplay"});
}

TEST(CountOnce, AutosavesOfAMatchCountUntilItsReplayAndNotAfter) {
    if (!HaveReplays()) GTEST_SKIP() << "shared replays not available in " << kShared;
    TempSettingsFolder dir;
    TRun run;
    // The autosaves of a running match and its replay share the replay's hash: each one
    // replaces the count of the one before (here every one holds the final state).
    run.Land(kNexus, "1-Hero-1-1/Replays/Multiplayer/game.StormSave");
    run.Land(kNexus, "1-Hero-1-1/Replays/Multiplayer/game.StormSave");
    run.Land(kNexus, "1-Hero-1-1/Replays/Multiplayer/match.StormReplay");
    // A late autosave after the replay changes nothing.
    run.Land(kNexus, "1-Hero-1-1/Replays/Multiplayer/game.StormSave");
    EXPECT_EQ(Games(run.Mode(gmNexusLeague)), 1);
    EXPECT_EQ(run.AlreadyCounted, std::vector<std::string>{"game.StormSave"});
    run.Controller.AfterCount().Drain();
    EXPECT_EQ(run.Stepped,
              (std::vector<std::string>{"game.StormSave", "game.StormSave again", "match.StormReplay again"}));
    EXPECT_EQ(RecordedMatches(), 1);  // the replay, not its autosaves
}

TEST(AfterCountQueue, StepsRunInOrderOnOneWorkerAndAFailingStepStopsNoOther) {
    TAfterCountQueue queue(2);
    std::mutex lock;
    std::vector<std::string> log, errors;
    std::thread::id worker;
    queue.OnError = [&](const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        errors.push_back(e);
    };
    auto step = [&](const std::string& Name) {
        return [&, Name](const TCountedReplay& Item) {
            {
                std::lock_guard<std::mutex> g(lock);
                if (worker == std::thread::id()) worker = std::this_thread::get_id();
                EXPECT_EQ(worker, std::this_thread::get_id());
                log.push_back(Name + ":" + Item.FileName);
            }
            if (Name == "first" && Item.FileName == "2") throw std::runtime_error("no room");
            std::this_thread::sleep_for(5ms);  // slower than the pushes: the limit is met
        };
    };
    queue.AddStep("first", step("first"));
    queue.AddStep("second", step("second"));
    for (const char* name : {"1", "2", "3", "4", "5"}) {
        TCountedReplay item;
        item.FileName = name;
        queue.Push(std::move(item));
    }
    queue.Drain();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(log, (std::vector<std::string>{"first:1", "second:1", "first:2", "second:2", "first:3", "second:3",
                                             "first:4", "second:4", "first:5", "second:5"}));
    EXPECT_EQ(errors, std::vector<std::string>{"first: no room"});

    // Stopping runs what was queued; later pushes are dropped.
    TCountedReplay last;
    last.FileName = "6";
    queue.Push(std::move(last));
    queue.Stop();
    TCountedReplay dropped;
    dropped.FileName = "7";
    queue.Push(std::move(dropped));
    EXPECT_EQ(log.size(), 12u);
    EXPECT_EQ(log.back(), "second:6");
}
