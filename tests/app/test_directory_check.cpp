// The replay folder watcher: which change records select a file, and the thread's road
// from a noticed file to a loaded replay (retry while locked, newest wins, errors).
#include "app/uDirectoryCheck.h"
#include "app/uMain.h"
#include "app/MainThreadCall.h"
#include "replay/StormReplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace selvaro;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct RecordingOwner : IReplayActions {
    std::mutex M;
    std::condition_variable Cv;
    std::vector<std::string> Errors, Debugs, Lobbies;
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
    void TakeReplay(std::unique_ptr<TStormReplay>, const std::string&) override {
        std::lock_guard<std::mutex> g(M);
        ++Updates;
        Cv.notify_all();
    }
    void LobbyFileChanged(const std::string& File) override {
        std::lock_guard<std::mutex> g(M);
        Lobbies.push_back(File);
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

TEST(WatcherBatch, EveryDistinctReplayWaitsOnceAndTheNewestSaveReplacesOlderOnes) {
    struct Case {
        std::vector<std::string> Before;  // waiting before the batch, relative names
        std::vector<TFileChange> Batch;
        std::vector<std::string> After;   // waiting afterwards, in order
    } cases[] = {
        // Two replays of one batch both wait, in the order they were written.
        {{}, {{faModified, "a.StormReplay"}, {faModified, "b.txt"}, {faModified, "x/b.StormReplay"}},
         {"a.StormReplay", "x/b.StormReplay"}},
        // Written again: once, at the place of its last change.
        {{"a.StormReplay", "b.StormReplay"}, {{faModified, "a.StormReplay"}}, {"b.StormReplay", "a.StormReplay"}},
        // Created only (nothing written yet), or other names: nothing.
        {{}, {{faAdded, "a.StormReplay"}, {faModified, "a.stormreplay.tmp"}, {faModified, "StormReplay"}}, {}},
        // Moved in (a file manager, a sync tool, a temporary file renamed): it waits too.
        {{}, {{faRenamedOld, "a.part"}, {faRenamedNew, "a.StormReplay"}}, {"a.StormReplay"}},
        // Removed or moved away before its turn: it no longer waits.
        {{"a.StormReplay", "b.StormReplay"}, {{faRemoved, "a.StormReplay"}, {faRenamedOld, "b.StormReplay"}}, {}},
        // Only the newest autosave matters (letter case ignored); replays stay.
        {{"s1.StormSave", "a.StormReplay"}, {{faModified, "y/s2.STORMSAVE"}}, {"a.StormReplay", "y/s2.STORMSAVE"}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<TPendingReplay> pending;
        for (const auto& name : c.Before) pending.push_back({(fs::path("/acc") / name).string(), 1});
        TDirectoryCheckThread::NoteBatch("/acc", c.Batch, 2, pending, nullptr);
        std::vector<std::string> got, want;
        for (const auto& p : pending) got.push_back(p.Path);
        for (const auto& name : c.After) want.push_back((fs::path("/acc") / name).string());
        EXPECT_EQ(got, want);
    }
    EXPECT_TRUE(IsSaveFileName("x.stormSAVE"));
    EXPECT_FALSE(IsSaveFileName("x.StormReplay"));
}

TEST(WatcherThread, NoticesFilesInNewSubFolders) {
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
        // Two replays at once (the game, then a copy): both are loaded, in the order written.
        const auto dir = root / "1-Hero-1-234" / "Replays" / "Multiplayer";
        Write(dir / "b.StormReplay", "not a replay: b");
        Write(dir / "c.StormReplay", "not a replay: c");
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 3; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(loader.Get(), (std::vector<std::string>{(dir / "a.StormReplay").string(),
                                                          (dir / "b.StormReplay").string(),
                                                          (dir / "c.StormReplay").string()}));
    }
    fs::remove_all(root);
}

#ifndef _WIN32
TEST(WatcherThread, RetriesALockedFileWhileLaterOnesAreLoaded) {
    auto root = FreshDir("locked");
    RecordingOwner owner;
    RecordingLoader loader;
    {
        TDirectoryCheckThread watcher(&owner, root.string(), "", loader.Fn(), 100);
        std::this_thread::sleep_for(150ms);
        auto a = root / "a.StormReplay";
        Write(a, "not a replay: a");
        int fd = ::open(a.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);  // the game still holds the file
        Write(a, "not a replay: aa");
        std::this_thread::sleep_for(600ms);
        EXPECT_TRUE(owner.DebugContains("Cant open: " + a.string()));
        EXPECT_TRUE(loader.Get().empty());
        flock(fd, LOCK_UN);
        ::close(fd);
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 1; }));
        EXPECT_EQ(loader.Get(), std::vector<std::string>{a.string()});

        // While b is locked, c arrives: c is loaded, and b once its writer lets it go.
        auto b = root / "b.StormReplay", c = root / "c.StormReplay";
        Write(b, "not a replay: b");
        fd = ::open(b.c_str(), O_RDONLY);
        flock(fd, LOCK_EX);
        Write(b, "not a replay: bb");
        std::this_thread::sleep_for(400ms);
        Write(c, "not a replay: c");
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 2; }));
        EXPECT_EQ(loader.Get(), (std::vector<std::string>{a.string(), c.string()}));
        flock(fd, LOCK_UN);
        ::close(fd);
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 3; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(loader.Get(), (std::vector<std::string>{a.string(), c.string(), b.string()}));
    }
    fs::remove_all(root);
}
#endif

#ifndef _WIN32
// Files handed to the watcher (the games missed while no program watched) are reported
// unfinished until they are done with; one the game still holds stays unfinished when the
// watcher stops, and so does every one of a watcher whose folder never appeared.
TEST(WatcherThread, TellsWhichEnqueuedFilesItHasNotDoneWith) {
    auto root = FreshDir("enqueued");
    const fs::path held = root / "held.StormReplay", plain = root / "plain.StormReplay", gone = root / "gone.StormReplay";
    Write(held, "not a replay: held");
    Write(plain, "not a replay: plain");
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    RecordingOwner owner;
    RecordingLoader loader;
    {
        TDirectoryCheckThread watcher(&owner, root.string(), "", loader.Fn(), 100);
        watcher.Enqueue({held.string(), plain.string(), gone.string()});
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 1; }));
        for (int i = 0; i < 50 && watcher.Unfinished().size() > 1; ++i) std::this_thread::sleep_for(20ms);
        watcher.Stop();
        EXPECT_EQ(watcher.Unfinished(), std::vector<std::string>{held.string()});
        EXPECT_EQ(loader.Get(), std::vector<std::string>{plain.string()});
    }
    flock(fd, LOCK_UN);
    ::close(fd);
    {
        TDirectoryCheckThread watcher(&owner, (root / "missing").string(), "", loader.Fn(), 50);
        watcher.Enqueue({plain.string()});
        std::this_thread::sleep_for(200ms);
        watcher.Stop();
        EXPECT_EQ(watcher.Unfinished(), std::vector<std::string>{plain.string()});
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
        Write(root / "x.StormReplay", "not a replay: x");
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 1; }));
    }
    fs::remove_all(base);
}

TEST(WatcherThread, ReportsTheLobbyFileWhenWrittenNotTheOneFoundAtTheStart) {
    auto root = FreshDir("lobby");
    const fs::path lobby = root / "Temp" / "replay.server.battlelobby";
    Write(lobby, "the match before");
    fs::create_directories(root / "Accounts");
    RecordingOwner owner;
    {
        TDirectoryCheckThread watcher(&owner, (root / "Accounts").string(), lobby.string(), RecordingLoader().Fn(), 100);
        std::this_thread::sleep_for(400ms);
        {
            std::lock_guard<std::mutex> g(owner.M);
            EXPECT_TRUE(owner.Lobbies.empty());
        }
        // A new match loads: the game writes the file again.
        Write(lobby, "the match now");
        fs::last_write_time(lobby, fs::last_write_time(lobby) + 1s);
        ASSERT_TRUE(owner.WaitFor([&] { return !owner.Lobbies.empty(); }));
        std::this_thread::sleep_for(300ms);  // reported once, not every cycle
        std::lock_guard<std::mutex> g(owner.M);
        EXPECT_EQ(owner.Lobbies, std::vector<std::string>{lobby.string()});
        EXPECT_EQ(owner.Updates, 0);
    }
    fs::remove_all(root);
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
    Write(root / "broken.StormReplay", "not a replay at all");
    for (int i = 0; i < 200 && owner.Waiting == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(owner.Waiting, 1) << testing::PrintToString(owner.Debugs);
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

#ifndef _WIN32
TEST(WatcherThread, AFifoUnderAReplayNameIsSkippedAndTheWatcherKeepsWorking) {
    auto root = FreshDir("fifo");
    RecordingOwner owner;
    RecordingLoader loader;
    const auto fifo = root / "f.StormReplay";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    bool stopped = false;
    {
        TDirectoryCheckThread watcher(&owner, root.string(), "", loader.Fn(), 100);
        std::this_thread::sleep_for(150ms);
        // Written once and closed: opening it for reading would wait for the next writer.
        int fd = ::open(fifo.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        std::this_thread::sleep_for(300ms);
        Write(root / "after.StormReplay", "not a replay: after");
        const bool loaded = owner.WaitFor([&] { return owner.Updates >= 1; }, 3000ms);
        EXPECT_TRUE(loaded) << "the watcher is stuck on the FIFO";
        if (!loaded) {
            // Let a watcher stuck in open() go, so that the test ends.
            int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        EXPECT_EQ(loader.Get(), std::vector<std::string>{(root / "after.StormReplay").string()});
        EXPECT_TRUE(owner.DebugContains("Not a regular file: " + fifo.string()));
        stopped = true;
    }
    EXPECT_TRUE(stopped);
    fs::remove_all(root);
}

TEST(WatcherLoader, RefusesWhatIsNotARegularFileWithoutWaiting) {
    auto root = FreshDir("fifo_loader");
    const auto fifo = root / "g.StormReplay";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TFileProbe state;
    EXPECT_EQ(OpenRegularFile(fifo.string(), state), nullptr);
    EXPECT_EQ(state, TFileProbe::NotRegular);
    EXPECT_EQ(ProbeFile(root.string()), TFileProbe::NotRegular);
    EXPECT_EQ(ProbeFile((root / "missing.StormReplay").string()), TFileProbe::Missing);
    // The lobby file of an autosave is opened the same way.
    try {
        OpenWatchedFile(fifo.string());
        ADD_FAILURE() << "a FIFO was opened";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
    fs::remove_all(root);
}

TEST(DirectoryMonitor, LinksToParentFoldersDoNotMakeTheTreeEndless) {
    auto root = FreshDir("links");
    fs::create_directories(root / "d");
    fs::create_directory_symlink("..", root / "d" / "up");
    fs::create_directory_symlink("..", root / "d" / "up2");
    auto outside = FreshDir("links_outside");
    fs::create_directory_symlink(outside, root / "out");
    // Made on a thread of its own: a walk that follows the links never ends.
    auto made = std::make_shared<std::promise<std::unique_ptr<IDirectoryMonitor>>>();
    auto future = made->get_future();
    std::thread([made, root] { made->set_value(CreateDirectoryMonitor(root.string())); }).detach();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << "walking the tree does not end";
    auto monitor = future.get();
    Write(root / "d" / "x.StormReplay", "not a replay: x");
    Write(outside / "y.StormReplay", "not a replay: y");  // outside the tree, behind a link
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i)
        for (const auto& c : monitor->Wait(100))
            if (c.Action == faModified && std::find(names.begin(), names.end(), c.Name) == names.end())
                names.push_back(c.Name);
    EXPECT_EQ(names, std::vector<std::string>{"d/x.StormReplay"});
    monitor.reset();
    fs::remove_all(root);
    fs::remove_all(outside);
}

TEST(WatcherThread, AReplayMovedIntoTheTreeIsLoaded) {
    auto root = FreshDir("moved");
    auto elsewhere = FreshDir("moved_from");
    RecordingOwner owner;
    RecordingLoader loader;
    {
        TDirectoryCheckThread watcher(&owner, root.string(), "", loader.Fn(), 100);
        std::this_thread::sleep_for(150ms);
        // A file manager's move, and a program that writes a temporary file and renames it.
        Write(elsewhere / "a.StormReplay", "not a replay: a");
        fs::create_directories(root / "1-Hero-1-5" / "Replays");
        std::this_thread::sleep_for(200ms);
        fs::rename(elsewhere / "a.StormReplay", root / "1-Hero-1-5" / "Replays" / "a.StormReplay");
        Write(root / "1-Hero-1-5" / "Replays" / "b.part", "not a replay: b");
        fs::rename(root / "1-Hero-1-5" / "Replays" / "b.part", root / "1-Hero-1-5" / "Replays" / "b.StormReplay");
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 2; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(loader.Get(), (std::vector<std::string>{(root / "1-Hero-1-5" / "Replays" / "a.StormReplay").string(),
                                                          (root / "1-Hero-1-5" / "Replays" / "b.StormReplay").string()}));
    }
    fs::remove_all(root);
    fs::remove_all(elsewhere);
}
#endif

TEST(WatcherThread, AReplayWrittenSlowlyIsLoadedOnceWholeWithoutErrors) {
    const fs::path replay = fs::path(SELVARO_SHARED_DIR) / "replays" / "HanamuraSL1_89566.StormReplay";
    if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not available at " << replay;
    std::ifstream in(replay, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto root = FreshDir("slow");
    RecordingOwner owner;
    {
        TDirectoryCheckThread watcher(&owner, root.string(), "", LoadReplayForWatcher, 100);
        std::this_thread::sleep_for(150ms);
        // In pieces, with pauses of several cycles between them.
        std::ofstream out(root / "slow.StormReplay", std::ios::binary);
        const size_t piece = bytes.size() / 5 + 1;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
            out.flush();
            std::this_thread::sleep_for(350ms);
        }
        out.close();
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Updates >= 1; }));
        std::this_thread::sleep_for(300ms);
        std::lock_guard<std::mutex> g(owner.M);
        EXPECT_EQ(owner.Updates, 1);
        EXPECT_TRUE(owner.Errors.empty()) << owner.Errors.front();
    }
    fs::remove_all(root);
}

TEST(WatcherLoader, AReplayCutShortDeclaresMoreThanItHas) {
    const fs::path replay = fs::path(SELVARO_SHARED_DIR) / "replays" / "HanamuraSL1_89566.StormReplay";
    if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not available at " << replay;
    std::ifstream in(replay, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cut before the user data header, inside it, inside the archive header, inside the data,
    // one byte short, and whole.
    for (size_t keep : {size_t{0}, size_t{3}, size_t{10}, size_t{0x410}, bytes.size() / 2, bytes.size() - 1,
                        bytes.size()}) {
        TMemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)));
        const auto declared = DeclaredReplaySize(s);
        ASSERT_TRUE(declared.has_value()) << keep;
        if (keep == bytes.size())
            EXPECT_EQ(*declared, bytes.size());
        else
            EXPECT_TRUE(*declared == 0 || *declared > keep) << keep << ": " << *declared;
    }
    TMemoryStream text(std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 'p', 'l', 'a', 'y'});
    EXPECT_FALSE(DeclaredReplaySize(text).has_value());
}
