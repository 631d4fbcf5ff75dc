// The replay folder watcher: which change records select a file, and the thread's road
// from a noticed file to a loaded replay (retry while locked, newest wins, errors).
#include "app/uDirectoryCheck.h"
#include "app/uMain.h"
#include "app/MainThreadCall.h"
#include "replay/StormReplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace selvaro;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct RecordingOwner : IReplayActions {
    std::mutex M;
    std::condition_variable Cv;
    std::vector<std::string> Errors, Debugs;
    int Updates = 0;

    void Error(const std::string& S) override {
        std::lock_guard<std::mutex> g(M);
        Errors.push_back(S);
        Cv.notify_all();
    }
    void Debug(const std::string& S) override {
        std::lock_guard<std::mutex> g(M);
        Debugs.push_back(S);
    }
    void UpdateReplayData(TStormReplay&) override {
        std::lock_guard<std::mutex> g(M);
        ++Updates;
        Cv.notify_all();
    }
    template <class Pred> bool WaitFor(Pred p, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock<std::mutex> g(M);
        return Cv.wait_for(g, timeout, p);
    }
    bool DebugContains(const std::string& s) {
        std::lock_guard<std::mutex> g(M);
        for (auto& d : Debugs)
            if (d.find(s) != std::string::npos) return true;
        return false;
    }
};

// A loader that records which files it was asked for.
struct RecordingLoader {
    std::shared_ptr<std::mutex> M = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> Files = std::make_shared<std::vector<std::string>>();
    TReplayLoader Fn() {
        auto m = M;
        auto files = Files;
        return [m, files](const std::string& f, const std::string&) {
            std::lock_guard<std::mutex> g(*m);
            files->push_back(f);
            return std::make_unique<TStormReplay>();
        };
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> g(*M);
        return *Files;
    }
};

fs::path FreshDir(const std::string& name) {
    auto d = fs::temp_directory_path() / ("selvaro_watch_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

void Write(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

} // namespace

TEST(WatcherBatch, SelectsLastModifiedReplayOrSave) {
    struct Case {
        std::vector<TFileChange> Batch;
        std::string Expected;  // relative name, empty for none
    } cases[] = {
        {{{faModified, "a.StormReplay"}, {faModified, "b.txt"}}, "a.StormReplay"},
        {{{faAdded, "a.StormReplay"}}, ""},
        {{{faRemoved, "a.StormReplay"}, {faRenamedNew, "b.StormReplay"}}, ""},
        {{{faModified, "x/a.StormReplay"}, {faModified, "y/b.STORMSAVE"}}, "y/b.STORMSAVE"},
        {{{faModified, "a.stormreplay.tmp"}, {faModified, "StormReplay"}}, ""},
        {{}, ""},
    };
    for (auto& c : cases) {
        std::string got = TDirectoryCheckThread::SelectFromBatch("/acc", c.Batch, nullptr);
        EXPECT_EQ(got, c.Expected.empty() ? "" : (fs::path("/acc") / c.Expected).string());
    }
    EXPECT_TRUE(IsSaveFileName("x.stormSAVE"));
    EXPECT_FALSE(IsSaveFileName("x.StormReplay"));
}

TEST(WatcherThread, NoticesFilesInNewSubFoldersAndLoadsNewestOnly) {
    auto root = FreshDir("subfolders");
    RecordingOwner owner;
    RecordingLoader loader;
    {
        TDirectoryCheckThread watcher(&owner, root.string(), (root / "lobby").string(), loader.Fn(), 100);
        ASSERT_TRUE(watcher.IsWatching());
        std::this_thread::sleep_for(150ms);
        // The game creates the account and replay folders when it first writes there.
        Write(root / "1-Hero-1-234" / "Replays" / "Multiplayer" / "a.StormReplay", "first");
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 1; }));
        EXPECT_EQ(loader.Get().back(), (root / "1-Hero-1-234" / "Replays" / "Multiplayer" / "a.StormReplay").string());
        // Text files and removals are ignored.
        Write(root / "notes.txt", "x");
        fs::remove(root / "1-Hero-1-234" / "Replays" / "Multiplayer" / "a.StormReplay");
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(loader.Get().size(), 1u);
    }
    fs::remove_all(root);
}

#ifndef _WIN32
TEST(WatcherThread, RetriesLockedFileAndLetsANewerOneReplaceIt) {
    auto root = FreshDir("locked");
    RecordingOwner owner;
    RecordingLoader loader;
    {
        TDirectoryCheckThread watcher(&owner, root.string(), "", loader.Fn(), 100);
        std::this_thread::sleep_for(150ms);
        auto a = root / "a.StormReplay";
        Write(a, "a");
        int fd = ::open(a.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);  // the game still holds the file
        Write(a, "aa");
        std::this_thread::sleep_for(600ms);
        EXPECT_TRUE(owner.DebugContains("Cant open: " + a.string()));
        EXPECT_TRUE(loader.Get().empty());
        flock(fd, LOCK_UN);
        ::close(fd);
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 1; }));
        EXPECT_EQ(loader.Get(), std::vector<std::string>{a.string()});

        // While b is locked, c arrives: b is never loaded.
        auto b = root / "b.StormReplay", c = root / "c.StormReplay";
        Write(b, "b");
        fd = ::open(b.c_str(), O_RDONLY);
        flock(fd, LOCK_EX);
        Write(b, "bb");
        std::this_thread::sleep_for(400ms);
        Write(c, "c");
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 2; }));
        flock(fd, LOCK_UN);
        ::close(fd);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(loader.Get(), (std::vector<std::string>{a.string(), c.string()}));
    }
    fs::remove_all(root);
}
#endif

TEST(WatcherThread, StartsWhenTheAccountsFolderAppears) {
    auto base = FreshDir("late");
    auto root = base / "Accounts";
    RecordingOwner owner;
    RecordingLoader loader;
    {
        TDirectoryCheckThread watcher(&owner, root.string(), "", loader.Fn(), 100);
        EXPECT_FALSE(watcher.IsWatching());
        ASSERT_TRUE(owner.WaitFor([&] { return !owner.Errors.empty(); }));
        EXPECT_NE(owner.Errors[0].find(root.string()), std::string::npos);
        fs::create_directories(root);
        for (int i = 0; i < 50 && !watcher.IsWatching(); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(watcher.IsWatching());
        Write(root / "x.StormReplay", "x");
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 1; }));
    }
    fs::remove_all(base);
}

TEST(WatcherLoader, SaveWithoutLobbyFileReportsErrorWithPath) {
    const fs::path replay = fs::path(SELVARO_SHARED_DIR) / "replays" / "HanamuraTemple1_75132.StormReplay";
    if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not available at " << replay;
    auto root = FreshDir("save");
    RecordingOwner owner;
    {
        TDirectoryCheckThread watcher(&owner, root.string(), (root / "missing.battlelobby").string(),
                                      LoadReplayForWatcher, 100);
        std::this_thread::sleep_for(150ms);
        fs::copy_file(replay, root / "game.StormSave");
        ASSERT_TRUE(owner.WaitFor([&] { return !owner.Errors.empty(); }));
        // The message names the file and says what to do about it.
        const std::string shape = ReplayErrorText((root / "game.StormSave").string(), "\x01");
        const std::string before = shape.substr(0, shape.find('\x01')), after = shape.substr(shape.find('\x01') + 1);
        ASSERT_GT(owner.Errors[0].size(), before.size() + after.size());
        EXPECT_EQ(owner.Errors[0].substr(0, before.size()), before);
        EXPECT_EQ(owner.Errors[0].substr(owner.Errors[0].size() - after.size()), after);
        EXPECT_EQ(owner.Updates, 0);
    }
    fs::remove_all(root);
}

// A watcher hands its errors and replays to the main thread and waits. The main thread that
// stops the watcher (quitting, or changing the folder) waits for it in turn: the watcher must
// give up its hand-over instead of both waiting for ever.
TEST(WatcherThread, StopsWhileItsErrorWaitsForTheMainThread) {
    auto root = FreshDir("handover");
    TMainThreadQueue mainThread;  // this thread is the main thread; it runs nothing meanwhile
    struct HandingOwner : RecordingOwner {
        IMainThread* Main = nullptr;
        std::atomic<int> Waiting{0}, Ran{0};
        void Error(const std::string& S) override {
            ++Waiting;
            Main->RunSync([&] { ++Ran; });
            RecordingOwner::Error(S);
        }
    } owner;
    owner.Main = &mainThread;
    auto failing = [](const std::string&, const std::string&) -> std::unique_ptr<TStormReplay> {
        throw std::runtime_error("bad header");
    };
    auto watcher = std::make_unique<TDirectoryCheckThread>(&owner, root.string(), std::string(), failing, 50);
    ASSERT_TRUE(watcher->IsWatching());
    std::this_thread::sleep_for(100ms);
    Write(root / "broken.StormReplay", "x");
    for (int i = 0; i < 200 && owner.Waiting == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(owner.Waiting, 1);
    watcher.reset();  // hung here before
    // The dropped call never runs later.
    mainThread.ProcessPending(0);
    EXPECT_EQ(owner.Ran, 0);
    fs::remove_all(root);
}

// The hand-over itself: a call runs once and passes its exception back; a waiter whose stop
// flag is set gives up only while its call has not begun.
TEST(MainThreadCall, RunsOnceOrIsDroppedWhenItsWaiterStops) {
    {
        int runs = 0;
        TMainThreadCall call([&] {
            ++runs;
            throw std::runtime_error("inside");
        });
        std::thread main([&] { call.Run(); call.Run(); });
        EXPECT_THROW(call.Wait(), std::runtime_error);
        main.join();
        EXPECT_EQ(runs, 1);
    }
    {
        std::atomic<bool> stop{false};
        int runs = 0;
        TMainThreadCall call([&] { ++runs; });
        std::thread waiter([&] {
            TStopFlagScope scope(&stop);
            EXPECT_THROW(call.Wait(), TStopping);
        });
        std::this_thread::sleep_for(50ms);
        stop = true;
        waiter.join();
        call.Run();
        EXPECT_EQ(runs, 0);
    }
}
