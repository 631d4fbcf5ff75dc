// The one start and stop both programs run: one session holds a settings folder at a time,
// and its end stops the watchers, sets the mark the next start looks for missed games from,
// and saves the counters and the settings, once.
#include "app/Session.h"
#include "params/IniFile.h"

#include "TempSettingsFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace selvaro;
using selvaro::test::TempSettingsFolder;

TEST(Session, HoldsItsFolderAndItsEndSavesTheCountersAndSettingsOnce) {
    TempSettingsFolder folder;
    std::filesystem::create_directories(folder.Path / "Accounts");
    TPathOverrides paths;
    paths.SettingsDir = PathText(folder.Path);
    paths.AccountsDir = PathText(folder.Path / "Accounts");
    TMainThreadQueue mainThread;
    TSession session("selvaro-cli watch");
    ASSERT_EQ(session.Open(paths), TSession::TOpenResult::Opened);
    {
        TSession other("selvaro");
        EXPECT_EQ(other.Open(paths), TSession::TOpenResult::FolderHeld);
        EXPECT_EQ(other.Lock().HolderProgram(), "selvaro-cli watch");
    }
    session.LoadSettings();
    Settings.WatchStopped = 0;
    Settings.Battletag = "Streamer#2024";
    TMainController& controller = session.CreateController(mainThread);
    controller.ServeForThisRun(false);
    session.StartWatching(std::nullopt, 100);
    ASSERT_EQ(controller.WatchedFolders().size(), 1u);
    TSelvaro stat;
    stat.Stats[gmQuickMatch] = {1.5, 5, 2};
    controller.CurrentStat.Set(stat);

    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    session.Stop();
    EXPECT_FALSE(controller.WatcherRunning());
    EXPECT_GE(Settings.WatchStopped, before - 2);
    EXPECT_EQ(TIniFile(folder.File("Stats.ini")).ReadInteger("gmQuickMatch", "Wins", 0), 5);
    EXPECT_EQ(TIniFile(folder.File("Settings.ini")).ReadString("main", "batletag", ""), "Streamer#2024");
    // The end runs once: counters changed after it are not written over the saved ones.
    controller.CurrentStat.Set(TSelvaro{});
    session.Stop();
    EXPECT_EQ(TIniFile(folder.File("Stats.ini")).ReadInteger("gmQuickMatch", "Wins", 0), 5);
}
