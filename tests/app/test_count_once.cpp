// The controller's road for loaded replays: each distinct replay is counted once whatever its
// file is called, in this run and in later ones; every counted replay goes through the steps
// after counting, the first of which records it in the match history (or, with recording
// switched off, keeps its hash in the list of counted replays).
#include "app/AfterCount.h"
#include "app/CatchUp.h"
#include "app/CountedReplays.h"
#include "app/uMain.h"
#include "params/uParams.h"
#include "replay/DecoderMemory.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include "PartialReplay.h"
#include "TempSettingsFolder.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    TConnection AlreadyCountedLink;

    explicit TRun(bool Record = true) {
        Settings.LoadSettings();
        Settings.Battletag = "lavakill#1316";
        Settings.DepotServer.clear();  // no map look-ups leave the machine
        Settings.HistoryRecord = Record;
        fs::create_directories(PathOf(AccountsPath));
        AlreadyCountedLink = Controller.OnReplayAlreadyCounted.Connect([this](const TStormReplayStatistic&, const std::string& File) {
            AlreadyCounted.push_back(fs::path(File).filename().string());
        });
        Controller.StartWatching(100);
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
    TGameStat Session() { return Controller.CurrentStat.Get().Session; }
    // What the overlay and the history show once the work after counting is done.
    nlohmann::json Object(std::string (TMatchStream::*Get)() const) {
        Controller.AfterCount().Drain();
        EXPECT_TRUE(Controller.MatchStream().WaitIdle(60000));
        const std::string text = (Controller.MatchStream().*Get)();
        return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
    }
};

int Games(const TGameStat& S) { return S.Wins + S.Losses; }

std::string HashOf(const fs::path& File) { return LoadReplayForWatcher(File.string(), "")->ReplayHash.AsGUID(); }

// What the player's row of a replay adds to the counters.
TGameStat RowOf(const fs::path& File) {
    auto r = LoadReplayForWatcher(File.string(), "");
    TStormReplayStatistic rs;
    rs.CalculateStatistic(*r);
    const int user = FindUserPlayer(rs, "lavakill#1316");
    EXPECT_GE(user, 0);
    const TPlayer& p = rs.Players.at(static_cast<size_t>(user));
    return TGameStat{p.SimpleDeath(), p.WinState == 1 ? 1 : 0, p.WinState == 2 ? 1 : 0};
}

// The history's record of a match: whether it names a winner, and its file's name.
std::pair<bool, std::string> Recorded(const std::string& Hash) {
    SQLite::Database db(JoinPath(SettingsPath, "stats.sdb"));
    SQLite::Statement q(db, "select m.winTeam in (0, 1), f.FileName from matchHistory m"
                            " join TempMatchName f on f.idMatch = m.idHistory where m.matchHash = ?");
    q.bind(1, Hash);
    if (!q.executeStep()) return {false, "<none>"};
    return {q.getColumn(0).getInt() != 0, fs::path(q.getColumn(1).getString()).filename().string()};
}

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

TEST(CountOnce, TheLoadersMemoryGoesBackOnceTheCountedReplayIsDoneWith) {
    if (!HaveReplays()) GTEST_SKIP() << "shared replays not available in " << kShared;
    TempSettingsFolder dir;
    TRun run;
    run.Land(kNexus, "a.StormReplay");
    run.Controller.AfterCount().Drain();
    EXPECT_EQ(run.Stepped, std::vector<std::string>{"a.StormReplay"});
    EXPECT_EQ(KeptDecoderBytes(), 0u);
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
        // The hash, then what the count added.
        const std::string list = dir.Read("CountedReplays.txt");
        EXPECT_EQ(list.rfind(GuidToString(hash) + " ", 0), 0u) << list;
        TGuidBytes read{};
        std::optional<TCountedGame> game;
        ASSERT_TRUE(ParseCountedListLine(list, read, game));
        EXPECT_EQ(read, hash);
        ASSERT_TRUE(game);
        EXPECT_EQ(game->Mode, gmNexusLeague);
        EXPECT_EQ(game->Added, RowOf(kNexus));
        EXPECT_TRUE(game->Extent.Decided);
    }
    {
        TRun next(false);
        next.Land(kNexus, "again.StormReplay");
        EXPECT_EQ(Games(next.Mode(gmNexusLeague)), 1);
        EXPECT_EQ(next.AlreadyCounted, std::vector<std::string>{"again.StormReplay"});
    }
    // A list an older version wrote holds hashes alone: still never counted twice.
    dir.Write("CountedReplays.txt", GuidToString(hash) + "\r\n");
    TRun old(false);
    old.Land(kNexus, "once more.StormReplay");
    EXPECT_EQ(Games(old.Mode(gmNexusLeague)), 1);
    EXPECT_EQ(old.AlreadyCounted, std::vector<std::string>{"once more.StormReplay"});
}

// A match against the computer in which the player (lavakill#1316, Azmodan, the winning team)
// is listed after five computer players: counted as a win of its mode, recorded in the history
// with the player's line, and shown whole on the overlay.
TEST(CountOnce, APlayerListedAfterComputerPlayersIsCountedAndRecorded) {
    const fs::path bots = kShared / "AIBraxisHoldout1_90670.StormReplay";
    if (!fs::exists(bots)) GTEST_SKIP() << "shared replays not available in " << kShared;
    TempSettingsFolder dir;
    TRun run;
    run.Land(bots, "bots.StormReplay");
    const TGameStat ai = run.Mode(gmCooperativeAI);
    EXPECT_EQ(ai.Wins, 1);
    EXPECT_EQ(ai.Losses, 0);
    EXPECT_DOUBLE_EQ(ai.Death, 2.0);
    EXPECT_EQ(Games(run.Session()), 1);
    const auto last = run.Object(&TMatchStream::LastMatchJson);
    ASSERT_EQ(last["players"].size(), 10u);
    EXPECT_EQ(last["players"][5]["is_player"], true);
    EXPECT_EQ(last["result"], "win");
    // Named as the history names the mode: the match is against the computer, not an event.
    EXPECT_EQ(last["mode_name"], GameModeDisplayName(gmCooperativeAI));
    EXPECT_NE(last["mode_name"], GameModeDisplayName(gmEvent));

    SQLite::Database db(JoinPath(SettingsPath, "stats.sdb"));
    SQLite::Statement q(db, "select p.lastBTag, s.Hero, s.Team, m.winTeam from PlayerStat s"
                            " join Players p on p.idPlayer = s.idPlayer join matchHistory m on m.idHistory = s.idMatch");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "lavakill#1316");
    EXPECT_EQ(q.getColumn(1).getString(), "Azmodan");
    EXPECT_EQ(q.getColumn(2).getInt(), 1);
    EXPECT_EQ(q.getColumn(3).getInt(), 1);
    EXPECT_FALSE(q.executeStep());  // computer players are not recorded
}

// A player who left a match and rejoined it leaves a short replay without a winner (the same
// init data, the same hash), then the whole one. Whichever lands first, and whatever is counted
// between them, the match counts once with the whole replay's result: in the counters, the
// session, the overlay's objects and the history. A copy of either changes nothing.
TEST(CountOnce, AMatchLeftAndRejoinedCountsOnceWithTheWholeReplaysResult) {
    if (!HaveReplays()) GTEST_SKIP() << "shared replays not available in " << kShared;
    TempSettingsFolder files;
    const fs::path partial = files.File("left at 2-52.StormReplay");
    selvaro::testing::WriteBytes(partial.string(), selvaro::testing::RejoinPartialReplay(
                                                       kNexus.string(), GameClockStartLoop + 172 * 16));
    const TGameStat whole = RowOf(kNexus), part = RowOf(partial), brawl = RowOf(kBrawl);
    ASSERT_EQ(HashOf(partial), HashOf(kNexus));
    ASSERT_EQ(Games(part), 0);
    ASSERT_EQ(Games(whole), 1);
    ASSERT_NE(part.Death, whole.Death);  // so that a count left behind shows

    using TLanded = std::vector<std::pair<fs::path, std::string>>;
    const struct {
        const char* Name;
        TLanded Landed;
        std::vector<std::string> Stepped, AlreadyCounted;
        bool Brawl;  // the brawl was counted between
    } cases[] = {
        {"the short one first",
         {{partial, "short.StormReplay"}, {kNexus, "whole.StormReplay"}},
         {"short.StormReplay", "whole.StormReplay again"},
         {},
         false},
        {"the whole one first",
         {{kNexus, "whole.StormReplay"}, {partial, "short.StormReplay"}},
         {"whole.StormReplay"},
         {"short.StormReplay"},
         false},
        {"another match between",
         {{partial, "short.StormReplay"}, {kBrawl, "brawl.StormReplay"}, {kNexus, "whole.StormReplay"}},
         {"short.StormReplay", "brawl.StormReplay", "whole.StormReplay again"},
         {},
         true},
        {"copies of both after",
         {{partial, "short.StormReplay"}, {kNexus, "whole.StormReplay"}, {partial, "short copy.StormReplay"},
          {kNexus, "whole copy.StormReplay"}},
         {"short.StormReplay", "whole.StormReplay again"},
         {"short copy.StormReplay", "whole copy.StormReplay"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempSettingsFolder dir;
        TRun run;
        for (const auto& [file, name] : c.Landed) run.Land(file, name);
        EXPECT_EQ(run.Mode(gmNexusLeague), whole);
        const TGameStat session{whole.Death + (c.Brawl ? brawl.Death : 0), whole.Wins + (c.Brawl ? brawl.Wins : 0),
                                whole.Losses + (c.Brawl ? brawl.Losses : 0)};
        EXPECT_EQ(run.Session(), session);
        EXPECT_EQ(run.Mode(gmUnknown), session);
        EXPECT_EQ(run.AlreadyCounted, c.AlreadyCounted);

        // The last match is the whole one; the session lists the match once, with its result.
        const auto last = run.Object(&TMatchStream::LastMatchJson);
        EXPECT_EQ(last["file"], "whole.StormReplay");
        EXPECT_EQ(last["result"], whole.Wins ? "win" : "loss");
        const auto strip = run.Object(&TMatchStream::SessionJson);
        ASSERT_EQ(strip["matches"].size(), c.Brawl ? 2u : 1u) << strip.dump();
        EXPECT_EQ(strip["matches"][0]["file"], "whole.StormReplay");
        EXPECT_EQ(strip["matches"][0]["result"], last["result"]);
        EXPECT_EQ(strip["wins"].get<int>() + strip["losses"].get<int>(), c.Brawl ? 2 : 1);
        EXPECT_EQ(run.Stepped, c.Stepped);
        EXPECT_EQ(Recorded(HashOf(kNexus)), std::make_pair(true, std::string("whole.StormReplay")));
        EXPECT_EQ(RecordedMatches(), c.Brawl ? 2 : 1);
    }
}

// The short replay was counted in an earlier run: the whole one replaces it from what the history
// (or, with recording off, the list of counted replays) tells of that count. It was not part of
// this run's session, so the session stays as it was.
TEST(CountOnce, TheWholeReplayTakesThePlaceOfAShortOneCountedInAnEarlierRun) {
    if (!HaveReplays()) GTEST_SKIP() << "shared replays not available in " << kShared;
    TempSettingsFolder files;
    const fs::path partial = files.File("left.StormReplay");
    selvaro::testing::WriteBytes(partial.string(), selvaro::testing::RejoinPartialReplay(
                                                       kNexus.string(), GameClockStartLoop + 172 * 16));
    const TGameStat whole = RowOf(kNexus);
    for (const bool record : {true, false}) {
        SCOPED_TRACE(record ? "recorded in the history" : "kept in the list");
        TempSettingsFolder dir;
        {
            TRun run(record);
            run.Land(partial, "short.StormReplay");
            run.Controller.AfterCount().Drain();
        }
        {
            TRun next(record);
            next.Land(kNexus, "whole.StormReplay");
            next.Land(partial, "short again.StormReplay");
            EXPECT_EQ(next.Mode(gmNexusLeague), whole);
            EXPECT_EQ(next.Session(), TGameStat{});
            EXPECT_EQ(next.AlreadyCounted, std::vector<std::string>{"short again.StormReplay"});
            next.Controller.AfterCount().Drain();
            EXPECT_EQ(next.Stepped, std::vector<std::string>{"whole.StormReplay again"});
            if (record) EXPECT_EQ(Recorded(HashOf(kNexus)), std::make_pair(true, std::string("whole.StormReplay")));
            else EXPECT_EQ(RecordedMatches(), 0);
        }
        // And the run after knows the whole one was counted.
        TRun third(record);
        third.Land(kNexus, "whole copy.StormReplay");
        EXPECT_EQ(third.Mode(gmNexusLeague), whole);
        EXPECT_EQ(third.AlreadyCounted, std::vector<std::string>{"whole copy.StormReplay"});
    }
}

// Games written while no program watched are offered at the next start like the watcher would
// count them: a rejoin's whole replay is offered to take the place of the short one counted
// before (from the history, or the list with recording off), a copy of what was counted is not,
// and of a rejoin written whole while closed only the whole replay is offered.
TEST(CountOnce, CatchUpOffersTheReplayThatHoldsMoreOfAMatchCountedBefore) {
    if (!HaveReplays()) GTEST_SKIP() << "shared replays not available in " << kShared;
    TempSettingsFolder files;
    const fs::path partial = files.File("left.StormReplay");
    selvaro::testing::WriteBytes(partial.string(), selvaro::testing::RejoinPartialReplay(
                                                       kNexus.string(), GameClockStartLoop + 172 * 16));
    using TFiles = std::vector<std::pair<fs::path, std::string>>;
    const struct {
        const char* Name;
        const fs::path* Counted;  // counted in an earlier run (none: nothing)
        TFiles Missed;                    // written after it, oldest first
        std::vector<std::string> Offered;
    } cases[] = {
        {"the short one counted, the whole one missed",
         &partial,
         {{partial, "short copy.StormReplay"}, {kNexus, "whole.StormReplay"}},
         {"whole.StormReplay"}},
        {"the whole one counted", &kNexus, {{partial, "short.StormReplay"}, {kNexus, "whole copy.StormReplay"}}, {}},
        {"both missed", nullptr, {{partial, "short.StormReplay"}, {kNexus, "whole.StormReplay"}},
         {"whole.StormReplay"}},
        {"both missed, the whole one first", nullptr,
         {{kNexus, "whole.StormReplay"}, {partial, "short.StormReplay"}}, {"whole.StormReplay"}},
        {"the short one counted, a copy missed", &partial,
         {{partial, "short copy.StormReplay"}}, {}},
    };
    for (const bool record : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (record ? ", recorded" : ", listed"));
            TempSettingsFolder dir;
            if (c.Counted) {
                TRun run(record);
                run.Land(*c.Counted, "counted.StormReplay");
                run.Controller.AfterCount().Drain();
            }
            const fs::path missed = dir.Path / "missed";
            fs::create_directories(missed);
            auto time = fs::file_time_type::clock::now();
            for (const auto& [file, name] : c.Missed) {
                fs::copy_file(file, missed / name);
                fs::last_write_time(missed / name, time += 10s);
            }
            TCountedReplays counted(SettingsPath);
            counted.Load();
            std::vector<std::string> offered;
            for (const TMissedReplay& r : FindMissedReplays({missed.string()}, 0, counted))
                offered.push_back(fs::path(r.File).filename().string());
            EXPECT_EQ(offered, c.Offered);
        }
    }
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
