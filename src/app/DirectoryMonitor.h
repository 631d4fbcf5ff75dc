// Platform layer of the replay folder watcher: change notifications for a whole folder
// tree and opening a file the game may still hold.
#pragma once

#include <cstdio>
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

// Watches a folder and all of its sub-folders, including ones created later. Links to
// folders inside the tree are not followed (they lead out of the tree, or back into it, where
// a link to a parent would make the tree endless), and a folder reached twice (a bind mount
// of a parent) is watched once.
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

// What a look at a noticed file finds. It never waits: opening a FIFO (or a device) for
// reading could wait for a writer for ever, so anything but a regular file is refused.
enum class TFileProbe {
    Ready,       // a regular file that can be read now
    Missing,     // gone
    NotRegular,  // a FIFO, a device, a folder ...
    Locked,      // its writer holds it exclusively (a Windows sharing lock, or an exclusive
                 // advisory lock elsewhere), or it cannot be opened now for another reason
};

// Opens a regular file for reading without waiting. Returns the open file (the caller closes
// it) when State is Ready, else null.
std::FILE* OpenRegularFile(const std::string& FileName, TFileProbe& State);
// The same look, without keeping the file open.
TFileProbe ProbeFile(const std::string& FileName);
// True when the file can be opened for reading now (ProbeFile gives Ready).
bool CanOpenForSharedRead(const std::string& FileName);

} // namespace selvaro
