/*
 * Holds a settings folder for one program through a system lock on a file, whose text tells others
 * who the holder is. Acquire drops any earlier lock, opens the folder's lock file or a substitute
 * elsewhere, tries the lock without waiting, and writes the text only once it has won; a loser
 * reads that text for its message. The open handle is the lock, so it stays in FHandle until
 * Release.
 */
#include "app/FolderLock.h"

#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "params/uParams.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace selvaro {

namespace {

int ProcessId() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(::getpid());
#endif
}

// "program\nprocess id\nsince\n", as the holder writes it.
void ParseHolder(const std::string& Text, std::string& Holder, std::string& Program) {
    std::istringstream in(Text);
    std::string program, pid, since;
    std::getline(in, program);
    std::getline(in, pid);
    std::getline(in, since);
    // An empty file, as Release leaves it, still gives a usable name; missing lines are simply
    // left out of Holder.
    Program = program.empty() ? "another program" : program;
    Holder = Program;
    if (!pid.empty()) Holder += ", process " + pid;
    if (!since.empty()) Holder += ", since " + since;
}

// A name for the folder that stays the same however it is written (FNV-1a of its full path).
std::string FolderKey(const std::string& Folder) {
    std::error_code ec;
    // Resolves links and dots even when the end of the path does not exist yet, so different
    // spellings give one key.
    fs::path p = fs::weakly_canonical(PathOf(Folder), ec);
    if (ec) p = PathOf(Folder);
    uint64_t h = 1469598103934665603ull;
    // Unsigned bytes matter: a signed char above 127 would be sign-extended and change the upper
    // bits of the hash.
    for (unsigned char c : PathText(p)) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

} // namespace

// Programs exclude each other only if they arrive at the same file, so this naming must stay the
// same in all of them.
std::string TFolderLock::LockFileName(const std::string& Folder, bool ReadOnlyFolder) {
    if (!ReadOnlyFolder) return JoinPath(Folder, "Selvaro.lock");
    const std::string runtime = EnvironmentValue("XDG_RUNTIME_DIR").value_or(PlatformTempFolder());
    return JoinPath(runtime, "selvaro-" + FolderKey(Folder) + ".lock");
}

TFolderLock::~TFolderLock() { Release(); }

#ifdef _WIN32

namespace {
// The lock covers one byte far beyond the file's text, so that others can still read who holds it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
} // namespace

TFolderLock::TResult TFolderLock::Acquire(const std::string& Folder, const std::string& Program) {
    Release();
    FHolder.clear();
    FHolderProgram.clear();
    FProblem.clear();
    std::string file = LockFileName(Folder, false);
    // Sharing for reading and writing lets a second program open the file too; the byte lock below
    // decides who holds the folder.
    HANDLE h = CreateFileW(PathOf(file).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool writable = h != INVALID_HANDLE_VALUE;
    if (!writable) {
        // Without write access an existing lock file can still be locked; it just does not get the
        // holder's text.
        h = CreateFileW(PathOf(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        file = LockFileName(Folder, true);
        h = CreateFileW(PathOf(file).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        writable = h != INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE) {
        FProblem = "cannot open " + file;
        return flFailed;
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        std::string text(4096, '\0');
        DWORD got = 0;
        // Readable despite the lock, which covers a byte outside the text.
        ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
        text.resize(got);
        CloseHandle(h);
        ParseHolder(text, FHolder, FHolderProgram);
        return flHeld;
    }
    if (writable) {
        const std::string text = Program + "\n" + std::to_string(ProcessId()) + "\n" + LocalNowText("%Y-%m-%d %H:%M:%S") + "\n";
        SetFilePointer(h, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(h);
        DWORD written = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    FHandle = reinterpret_cast<intptr_t>(h);
    return flAcquired;
}

void TFolderLock::Release() {
    if (FHandle < 0) return;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(FHandle));
    // Emptied while the lock is still held; after closing, this could wipe the text of the next
    // holder.
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    FHandle = -1;
}

#else

TFolderLock::TResult TFolderLock::Acquire(const std::string& Folder, const std::string& Program) {
    // Must come first: a lock this object still had on the same file would make the new attempt
    // fail, since flock treats two separate opens as rivals. The earlier lock is gone even when
    // this call does not succeed.
    Release();
    FHolder.clear();
    FHolderProgram.clear();
    FProblem.clear();
    std::string file = LockFileName(Folder, false);
    // O_CLOEXEC matters for the lock: a started program that inherited the descriptor would keep
    // the folder locked after this one ended. O_NOFOLLOW refuses a symbolic link in place of the
    // file.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool writable = fd >= 0;
    // A folder that cannot be written: its lock file when it has one (a lock needs no
    // writing), else one in the runtime folder.
    if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        file = LockFileName(Folder, true);
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        writable = fd >= 0;
    }
    if (fd < 0) {
        FProblem = "cannot open " + file + ": " + std::strerror(errno);
        return flFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because later calls may change errno.
        const int error = errno;
        // Only EWOULDBLOCK means that someone else holds the lock; other errors say that locking
        // itself did not work.
        if (error != EWOULDBLOCK) {
            FProblem = "cannot lock " + file + ": " + std::strerror(error);
            ::close(fd);
            return flFailed;
        }
        std::string text(4096, '\0');
        const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        ::close(fd);
        ParseHolder(text, FHolder, FHolderProgram);
        return flHeld;
    }
    // Written after the lock is won, so a loser never overwrites the holder's text. A failure here
    // is ignored: the lock holds without the text.
    if (writable) {
        const std::string text = Program + "\n" + std::to_string(ProcessId()) + "\n" + LocalNowText("%Y-%m-%d %H:%M:%S") + "\n";
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
        }
    }
    FHandle = fd;
    return flAcquired;
}

void TFolderLock::Release() {
    // Does nothing without a lock, so Acquire and the destructor can call it freely.
    if (FHandle < 0) return;
    const int fd = static_cast<int>(FHandle);
    // The file stays (removing it could let two programs lock two different files); it no
    // longer names anyone.
    [[maybe_unused]] const int r = ::ftruncate(fd, 0);
    ::close(fd);
    FHandle = -1;
}

#endif

} // namespace selvaro
