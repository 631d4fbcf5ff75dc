// Platform layer of the replay folder watcher: change notifications for a whole folder
// tree and opening a file the game may still hold.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace selvaro {

// Change kinds, numbered as the watcher's records count them.
enum TFileAction : int {
    faAdded = 1,
    faRemoved = 2,
    faModified = 3,
    faRenamedOld = 4,
    faRenamedNew = 5,
};

struct TFileChange {
    int Action = 0;
    std::string Name; // relative to the watched folder, '/'-separated
};

// Watches a folder and all of its sub-folders, including ones created later.
class IDirectoryMonitor {
public:
    virtual ~IDirectoryMonitor() = default;
    // Waits up to TimeoutMs for changes and returns the batch that arrived (possibly empty).
    virtual std::vector<TFileChange> Wait(int TimeoutMs) = 0;
};

// Opens the best monitor for this platform. Raises selvaro::Exception naming the folder
// when it cannot be watched (for example, it does not exist).
std::unique_ptr<IDirectoryMonitor> CreateDirectoryMonitor(const std::string& Folder);

// A portable monitor that compares the tree's file times on every call (used where no
// native notification exists, and as a fallback).
std::unique_ptr<IDirectoryMonitor> CreatePollingDirectoryMonitor(const std::string& Folder);

// True when the file can be opened for reading now. A file that its writer holds
// exclusively (a Windows sharing lock, or an exclusive advisory lock elsewhere) cannot.
bool CanOpenForSharedRead(const std::string& FileName);

} // namespace selvaro
