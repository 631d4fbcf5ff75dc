// One running program per settings folder, of either kind (the desktop program or
// "selvaro-cli watch"): two of them would count every replay twice, and the last to end would
// overwrite the other's settings. The first holds an advisory lock on the file "Selvaro.lock"
// in the folder for as long as it runs; the file says who holds it. The system lets the lock go
// with the process, however it ends, so a program that crashed never blocks the next one.
//
// A folder that cannot be written (read-only) is locked through a file in the user's runtime
// (or temporary) folder named after it instead.
#pragma once

#include <string>

namespace selvaro {

class TFolderLock {
public:
    enum TResult {
        flAcquired,  // this program holds the folder now
        flHeld,      // another program holds it (see Holder)
        flFailed,    // no lock can be had (see Problem); the program may go on without one
    };

    TFolderLock() = default;
    ~TFolderLock();  // lets the lock go
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Program: what the holder is called in messages to others ("selvaro",
    // "selvaro-cli watch"). Never waits.
    TResult Acquire(const std::string& Folder, const std::string& Program);
    void Release();
    bool Held() const { return FHandle >= 0; }

    // After flHeld: who holds the folder, as its lock file says ("selvaro-cli watch, process
    // 1234, since 2024-05-01 18:30:12"), and its program name alone ("selvaro-cli watch").
    const std::string& Holder() const { return FHolder; }
    const std::string& HolderProgram() const { return FHolderProgram; }
    // After flFailed: why.
    const std::string& Problem() const { return FProblem; }
    // The lock file used for a folder.
    static std::string LockFileName(const std::string& Folder, bool ReadOnlyFolder);

private:
    // A POSIX file descriptor, or a Windows handle stored as a number; -1 when none.
    long long FHandle = -1;
    std::string FHolder, FHolderProgram, FProblem;
};

} // namespace selvaro
