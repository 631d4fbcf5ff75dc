// The watcher loads only the parts counting reads; every shared replay still counts and runs
// the same actions as from a replay loaded with every part, and an autosave is loaded with the
// lobby file only when that can be a lobby.
#include "app/uDirectoryCheck.h"
#include "params/Events.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include "ReplayCopy.h"
#include "TempSettingsFolder.h"
#include "SharedReplays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

using namespace selvaro;
namespace fs = std::filesystem;
using selvaro::test::TempSettingsFolder;

namespace {

using selvaro::test::SharedReplays;

TCustomCondition Leaf(TOperationType Op, TEventExtension Ext, int32_t Value = 0) {
    TCustomCondition c;
    c.Operation = Op;
    c.EventExtension = Ext;
    c.EventValue = Value;
    return c;
}

// One action per condition kind that reads the replay: game time (which falls back to the last
// tracker event), deaths, game end, and a new game still loading.
void AddActions(TSettings& S, const TempSettingsFolder& Dir, const std::string& Prefix) {
    const std::vector<std::pair<std::string, TCustomCondition>> actions = {
        {"time", Leaf(otGameTime, eeGT, 60)},
        {"deaths", Leaf(otPlayerDie, eeGTE, 1)},
        {"end", Leaf(otGameEnd, eeChanged)},
        {"loading", Leaf(otGameLoadingStart, eeChanged)},
    };
    for (const auto& [name, condition] : actions) {
        auto e = std::make_unique<TEventObject>(name);
        e->EventType = etAction;
        auto a = std::make_unique<TTextFileTemplate>();
        a->FileName = Dir.File(Prefix + name + ".txt");
        a->Text = "{CURWIN}-{CURLOSE}-{CURDEATH} {ALLWIN}";
        e->Action = std::move(a);
        e->Condition.CustomCondition = condition;
        S.Events.Add(std::move(e));
    }
}

std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return in ? s.str() : "(none)";
}

struct TRoad {
    TReplayUpdate Update;
    std::vector<std::string> Errors;
};

TRoad Count(const TStormReplay& Replay, const std::string& Battletag, const TempSettingsFolder& Dir,
            const std::string& Prefix) {
    TSettings s;
    s.LoadSettings();
    s.Battletag = Battletag;
    AddActions(s, Dir, Prefix);
    TStormReplayStatistic rs;
    rs.CalculateStatistic(Replay);
    TLiveCounters live;
    TRoad road;
    road.Update = UpdateCountersAndRunActions(s, live, rs, [&](const std::string& m) { road.Errors.push_back(m); });
    return road;
}

} // namespace

TEST(WatcherCounting, SameCountsAndActionsAsAFullLoad) {
    const auto replays = SharedReplays();
    if (replays.empty()) GTEST_SKIP() << "shared replays not found under " << SELVARO_SHARED_DIR;
    int counted = 0;
    for (const fs::path& file : replays) {
        SCOPED_TRACE(file.filename().string());
        std::unique_ptr<TStormReplay> watched;
        try {
            watched = LoadReplayForWatcher(file.string(), "");
        } catch (const std::exception&) {
            continue;  // a replay the loader refuses is refused either way (see the replay tests)
        }
        EXPECT_EQ(watched->GameEvents, nullptr);
        EXPECT_EQ(watched->MessageEvents, nullptr);
        TStormReplay full;
        try {
            full.LoadFromFile(file.string(), ReplayFilesAll);
        } catch (const std::exception&) {
            ASSERT_EQ(full.FailedPart(), "lobby");  // the watcher goes on without a lobby, so must we
        }

        TStormReplayStatistic first;
        try {
            first.CalculateStatistic(full);
        } catch (const std::exception&) {
            continue;
        }
        const std::string tag = first.Players.empty() ? "" : first.Players[0].BattleTag.BattleTag;
        TempSettingsFolder dir;
        const TRoad a = Count(full, tag, dir, "full-");
        const TRoad b = Count(*watched, tag, dir, "watched-");
        EXPECT_EQ(a.Errors, b.Errors);
        EXPECT_EQ(a.Update.Counted, b.Update.Counted);
        EXPECT_EQ(a.Update.NewReplay, b.Update.NewReplay);
        EXPECT_EQ(a.Update.LastTime, b.Update.LastTime);
        EXPECT_EQ(a.Update.Counters, b.Update.Counters);
        EXPECT_EQ(a.Update.ActionsRun, b.Update.ActionsRun);
        for (const char* name : {"time", "deaths", "end", "loading"})
            EXPECT_EQ(ReadFile(dir.File(std::string("full-") + name + ".txt")),
                      ReadFile(dir.File(std::string("watched-") + name + ".txt")))
                << name;
        if (a.Update.Counted && a.Update.ActionsRun > 0) ++counted;
    }
    EXPECT_GT(counted, 0);  // some replay went the whole road with actions
}

// A replay whose init data is a stream of zeros decodes as a few empty values; the watcher's
// loader refuses it instead of handing on a match of mode "gmUnknown" to count.
TEST(WatcherCounting, AZeroBombInTheInitDataIsRefused) {
    const fs::path source = fs::path(SELVARO_SHARED_DIR) / "replays" / "HanamuraSL1_89566.StormReplay";
    if (!fs::exists(source)) GTEST_SKIP() << "shared replay not found: " << source;
    TempSettingsFolder dir;
    const std::string bomb = dir.File("Bomb.StormReplay");
    selvaro::testing::WriteBytes(
        bomb, selvaro::testing::ReplayWithInnerFiles(source.string(), {{"replay.initData", std::vector<uint8_t>(1u << 20, 0)}}));
    try {
        LoadReplayForWatcher(bomb, "");
        ADD_FAILURE() << "the bomb was loaded";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Init data: "), std::string::npos) << e.what();
    }
}

// An autosave is loaded with the lobby file, which is read as the lobby road reads it: what
// cannot be a lobby (a device, a FIFO, a file larger than a lobby can be) is refused at once
// with the reason, and the save is not counted with it.
TEST(WatcherCounting, TheLobbyFileOfASaveIsReadOnlyWhenItCanBeALobby) {
    const fs::path replays = fs::path(SELVARO_SHARED_DIR) / "replays";
    const fs::path save = replays / "HanamuraSL1_89566.StormReplay";
    const fs::path source = replays / "lobby" / "replay.server.StormLeague1_89566.battlelobby";
    if (!fs::exists(save) || !fs::exists(source)) GTEST_SKIP() << "shared files not found";
    TempSettingsFolder dir;
    const fs::path lobby = PathOf(dir.File("replay.server.battlelobby"));
    fs::copy_file(source, lobby);
    auto loaded = LoadReplayForWatcher(save.string(), lobby.string());
    ASSERT_TRUE(loaded->Battlelobby);

    const std::vector<std::tuple<const char*, std::function<void()>, const char*>> cases = {
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", lobby); }, "outside its folder"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lobby.c_str(), 0600), 0); }, "not a regular file"},
        {"larger than a lobby can be",
         [&] {
             fs::copy_file(source, lobby);
             fs::resize_file(lobby, MaxLobbySize + 1);
         },
         "more than a lobby can have"},
    };
    for (const auto& [what, make, reason] : cases) {
        SCOPED_TRACE(what);
        fs::remove(lobby);
        make();
        try {
            LoadReplayForWatcher(save.string(), lobby.string());
            ADD_FAILURE() << "loaded with the lobby file";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
}
