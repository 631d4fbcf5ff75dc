// The game-data settings reach other threads only as a copy taken under the settings lock.
#include "params/uParams.h"
#include "services/GameDataSetup.h"
#include "services/uDM.h"

#include "TempSettingsFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace selvaro;

namespace {

struct GameDataSetup : ::testing::Test {
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        Settings.ReleaseDir.clear();
        Settings.CacheServer.clear();
        Settings.SetInGameLocalization("");
    }
};

TEST_F(GameDataSetup, SnapshotIsTakenUnderTheLockAndIsACopy) {
    Settings.ReleaseDir = "/games/old";
    Settings.CacheServer = "http://old.example";
    std::future<TGameDataSettings> taken;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        taken = std::async(std::launch::async, [] { return GameDataSettingsNow(); });
        // A snapshot taken without the lock would be done by now, and see the old values.
        EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        Settings.ReleaseDir = "/games/new";
        Settings.CacheServer = "http://new.example";
        Settings.SetInGameLocalization("frFR");
    }
    const TGameDataSettings s = taken.get();
    EXPECT_EQ(s.ReleaseDir, "/games/new");
    EXPECT_EQ(s.CacheServer, "http://new.example");
    EXPECT_EQ(s.Language, "frFR");
    EXPECT_EQ(s.DepotServer, Settings.DepotServer);
    EXPECT_FALSE(s.Offline);

    // Later changes leave the copy as it was.
    Settings.CacheServer = "http://later.example";
    EXPECT_EQ(s.CacheServer, "http://new.example");
    EXPECT_NE(GameDataSettingsNow(), s);
}

// The settings folder's cache unless another is named.
TEST_F(GameDataSetup, TheModuleIsMadeFromTheSnapshot) {
    test::TempSettingsFolder folder;
    TGameDataSettings s{"/games/here", "http://cache.example", "deDE", "depot.example:1119", true};
    auto dm = MakeGameData(s);
    EXPECT_EQ(dm->ReleaseDir, "/games/here");
    EXPECT_EQ(dm->CacheServer, "http://cache.example");
    EXPECT_EQ(dm->Language, "deDE");
    EXPECT_EQ(dm->DepotServer, "depot.example:1119");
    EXPECT_TRUE(dm->Offline);
    EXPECT_EQ(dm->CacheFolder(), CachePath);
}

} // namespace
