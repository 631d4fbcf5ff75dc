// One running program per settings folder: the lock, who holds it, and that it goes with the
// holder.
#include "app/FolderLock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace selvaro;
namespace fs = std::filesystem;

namespace {
// Removes whatever an earlier run left under this name, so each test starts with an empty folder
// that nobody holds.
fs::path FreshFolder(const std::string& Name) {
#ifndef _WIN32
    const auto d = fs::temp_directory_path() / ("selvaro_lock_" + Name + "_" + std::to_string(::getpid()));
#else
    const auto d = fs::temp_directory_path() / ("selvaro_lock_" + Name);
#endif
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}
} // namespace

TEST(FolderLock, TheSecondProgramLearnsWhoHoldsTheFolderUntilItLetsGo) {
    const fs::path folder = FreshFolder("two");
    // Two lock objects in one process stand for two programs, so the lock has to keep out another
    // object here as well as another process.
    TFolderLock first, second;
    ASSERT_EQ(first.Acquire(folder.string(), "selvaro-cli watch"), TFolderLock::flAcquired) << first.Problem();
    EXPECT_TRUE(first.Held());
    ASSERT_EQ(second.Acquire(folder.string(), "selvaro"), TFolderLock::flHeld);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.HolderProgram(), "selvaro-cli watch");
#ifndef _WIN32
    EXPECT_NE(second.Holder().find("process " + std::to_string(::getpid())), std::string::npos) << second.Holder();
#endif
    // Only the start of the time is compared, since the rest differs from run to run.
    EXPECT_NE(second.Holder().find(", since 20"), std::string::npos) << second.Holder();

    // Another folder is free; this one is free again once the holder lets go.
    const fs::path other = FreshFolder("other");
    TFolderLock third;
    EXPECT_EQ(third.Acquire(other.string(), "selvaro"), TFolderLock::flAcquired);
    first.Release();
    // The object that was refused earlier is used again: a refusal must not spoil it for a later
    // try.
    EXPECT_EQ(second.Acquire(folder.string(), "selvaro"), TFolderLock::flAcquired);
    second.Release();
    third.Release();
    fs::remove_all(folder);
    fs::remove_all(other);
}

#ifndef _WIN32
TEST(FolderLock, GoesWithAProcessThatEndsWithoutLettingGo) {
    const fs::path folder = FreshFolder("killed");
    // The child writes one byte once it has tried the lock; the parent's read blocks until then,
    // so no sleep has to guess the timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TFolderLock lock;
        // The outcome travels as a character because a failed check inside the forked child would
        // not count in the parent's test result.
        const char ok = lock.Acquire(folder.string(), "selvaro") == TFolderLock::flAcquired ? '1' : '0';
        [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
        ::pause();  // until killed
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    TFolderLock lock;
    EXPECT_EQ(lock.Acquire(folder.string(), "selvaro-cli watch"), TFolderLock::flHeld);
    EXPECT_EQ(lock.HolderProgram(), "selvaro");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // kill only sends the signal; waitpid has returned by now, so the child has really ended.
    // Trying any sooner could still find the folder held.
    EXPECT_EQ(lock.Acquire(folder.string(), "selvaro-cli watch"), TFolderLock::flAcquired);
    ::close(ready[0]);
    ::close(ready[1]);
    fs::remove_all(folder);
}
#endif
