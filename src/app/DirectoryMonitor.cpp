/*
 * Turns changes in a folder tree into batches of TFileChange and opens noticed files without
 * waiting for their writers. On Linux, inotify records are mapped back to paths through a table of
 * watches; elsewhere two snapshots of file times are compared. Both monitors carry state from one
 * Wait to the next without a lock of their own, so calls on one monitor must not overlap.
 * OpenRegularFile decides what state a file is in, and the two probe functions rest on its answer.
 */
#include "app/DirectoryMonitor.h"

#include "streams/Exception.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#elif !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace selvaro {

namespace {

// When no relative path can be computed, the path is returned as it was given.
std::string Relative(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    auto rel = fs::relative(p, root, ec);
    return (ec ? p : rel).generic_string();
}

// --- Polling monitor: portable, used when no native notification exists. ---
class TPollingMonitor : public IDirectoryMonitor {
public:
    explicit TPollingMonitor(const std::string& folder) : FRoot(folder) {
        std::error_code ec;
        if (!fs::is_directory(FRoot, ec))
            throw Exception("Cannot watch folder \"" + folder + "\": it does not exist");
        // The first snapshot is the baseline: files present now are not reported by the first
        // Wait.
        Scan(FKnown);
    }

    std::vector<TFileChange> Wait(int TimeoutMs) override {
        // Sleeps the whole timeout before looking, so a file created and deleted between two scans
        // goes unnoticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMs));
        std::map<std::string, fs::file_time_type> now;
        Scan(now);
        std::vector<TFileChange> changes;
        for (auto& [name, time] : now) {
            auto it = FKnown.find(name);
            if (it == FKnown.end()) {
                // A new file yields two records, so a caller that reacts only to faModified sees
                // it as well.
                changes.push_back({faAdded, name});
                changes.push_back({faModified, name});
            } else if (it->second != time) {
                changes.push_back({faModified, name});
            }
        }
        // Renames are not recognised here: a.x renamed to b.x gives faAdded and faModified for
        // b.x, then faRemoved for a.x.
        for (auto& [name, time] : FKnown)
            if (!now.count(name)) changes.push_back({faRemoved, name});
        FKnown.swap(now);
        return changes;
    }

private:
    void Scan(std::map<std::string, fs::file_time_type>& out) {
        // Error codes are used so that a file vanishing during the walk does not throw.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(FRoot, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (it->is_regular_file(e2)) out[Relative(FRoot, it->path())] = it->last_write_time(e2);
        }
    }

    fs::path FRoot;
    std::map<std::string, fs::file_time_type> FKnown;
};

#if defined(__linux__)
// --- inotify monitor: one watch per folder of the tree; new sub-folders are added as
// they appear, and files already inside a new folder are reported as modified (they may
// have been written before the folder's watch existed). ---
class TInotifyMonitor : public IDirectoryMonitor {
public:
    explicit TInotifyMonitor(const std::string& folder) : FRoot(folder) {
        std::error_code ec;
        if (!fs::is_directory(FRoot, ec))
            throw Exception("Cannot watch folder \"" + folder + "\": it does not exist");
        // Non-blocking, because Wait reads until the queue is empty and the last read must return
        // instead of waiting.
        FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FFd < 0) throw Exception("Cannot watch folder \"" + folder + "\": inotify is not available");
        std::vector<TFileChange> ignored;
        AddTree(FRoot, false, ignored, true);
    }
    ~TInotifyMonitor() override {
        if (FFd >= 0) close(FFd);
    }

    std::vector<TFileChange> Wait(int TimeoutMs) override {
        std::vector<TFileChange> changes;
        pollfd pfd{FFd, POLLIN, 0};
        int r = poll(&pfd, 1, TimeoutMs);
        // A timeout and a failed or interrupted poll both end in an empty batch.
        if (r <= 0) return changes;
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            ssize_t n = read(FFd, buf, sizeof(buf));
            if (n <= 0) break;
            // One read can return several records of different length: each is a header followed
            // by ev->len bytes of name, padding included.
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                p += sizeof(inotify_event) + ev->len;
                Handle(*ev, changes);
            }
        }
        return changes;
    }

private:
    // Root: the watched folder itself, which may be reached through a link; links below it
    // are not followed.
    void AddTree(const fs::path& dir, bool reportFiles, std::vector<TFileChange>& changes, bool root = false) {
        // The watch is set before the folder is listed. In the other order a file created between
        // the two steps would be missed; this way it may be reported twice instead. IN_ONLYDIR
        // makes the call fail for anything but a folder.
        const int wd = inotify_add_watch(FFd, dir.c_str(),
                                         IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                             IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | (root ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) return;
        // The system keeps one watch per folder (device and inode). A folder watched already
        // and still where it was is reached a second way (a bind mount of a parent): it is not
        // walked again. One that was moved inside the tree is known by its new place from now on.
        auto [known, added] = FWatches.emplace(wd, dir);
        if (!added) {
            std::error_code e1;
            // Example: after a is moved to b, the same descriptor comes back with a stored. If a
            // is no longer a folder, b is stored and the walk goes on, which corrects the paths of
            // the sub-folders too.
            if (known->second != dir && fs::is_directory(known->second, e1)) return;
            known->second = dir;
        }
        std::error_code ec;
        for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (it->is_symlink(e2)) continue;
            if (it->is_directory(e2))
                AddTree(it->path(), reportFiles, changes);
            else if (reportFiles && it->is_regular_file(e2))
                changes.push_back({faModified, Relative(FRoot, it->path())});
        }
    }

    void Handle(const inotify_event& ev, std::vector<TFileChange>& changes) {
        if (ev.mask & IN_Q_OVERFLOW) return; // lost records: nothing to report
        if (ev.mask & IN_IGNORED) {
            // The kernel has dropped this watch, for instance because its folder was deleted, so
            // the descriptor no longer stands for a path.
            FWatches.erase(ev.wd);
            return;
        }
        auto it = FWatches.find(ev.wd);
        // Records about the watched folder itself, such as IN_DELETE_SELF, carry no name and have
        // no file to report.
        if (it == FWatches.end() || ev.len == 0) return;
        fs::path full = it->second / ev.name;
        std::string rel = Relative(FRoot, full);
        if (ev.mask & IN_ISDIR) {
            // Folders get no record of their own. A new or moved-in one is watched, and the files
            // found inside are reported.
            if (ev.mask & (IN_CREATE | IN_MOVED_TO)) AddTree(full, true, changes);
            return;
        }
        if (ev.mask & IN_CREATE) changes.push_back({faAdded, rel});
        // Writing one file can give several of these records, and the closing adds another; they
        // are not merged here.
        if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE)) changes.push_back({faModified, rel});
        if (ev.mask & IN_DELETE) changes.push_back({faRemoved, rel});
        if (ev.mask & IN_MOVED_FROM) changes.push_back({faRenamedOld, rel});
        if (ev.mask & IN_MOVED_TO) changes.push_back({faRenamedNew, rel});
    }

    fs::path FRoot;
    int FFd = -1;
    std::map<int, fs::path> FWatches;
};
#endif

} // namespace

std::unique_ptr<IDirectoryMonitor> CreatePollingDirectoryMonitor(const std::string& Folder) {
    return std::make_unique<TPollingMonitor>(Folder);
}

std::unique_ptr<IDirectoryMonitor> CreateDirectoryMonitor(const std::string& Folder) {
#if defined(__linux__)
    return std::make_unique<TInotifyMonitor>(Folder);
#else
    return std::make_unique<TPollingMonitor>(Folder);
#endif
}

std::FILE* OpenRegularFile(const std::string& FileName, TFileProbe& State) {
#if defined(_WIN32)
    std::error_code ec;
    const auto status = fs::status(fs::u8path(FileName), ec);
    if (ec || !fs::exists(status)) {
        State = TFileProbe::Missing;
        return nullptr;
    }
    if (!fs::is_regular_file(status)) {
        State = TFileProbe::NotRegular;
        return nullptr;
    }
    std::FILE* f = _wfopen(fs::u8path(FileName).c_str(), L"rb");
    // The file was there a moment ago, so a failed open counts as Locked, whatever the reason.
    State = f ? TFileProbe::Ready : TFileProbe::Locked;
    return f;
#else
    // Non-blocking: opening a FIFO without a writer returns at once instead of waiting.
    const int fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        State = errno == ENOENT || errno == ENOTDIR ? TFileProbe::Missing : TFileProbe::Locked;
        return nullptr;
    }
    struct stat st {};
    // Asked of the open descriptor and not of the name, so the answer holds for the very file that
    // will be read, even if the name is given to another file meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        State = TFileProbe::NotRegular;
        return nullptr;
    }
    // The shared lock serves as a test: it is refused while another holds an exclusive one. It is
    // let go at once, so that reading the file does not keep a writer from locking it.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        close(fd);
        State = TFileProbe::Locked;
        return nullptr;
    }
    flock(fd, LOCK_UN);
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode was needed for the open alone; the caller gets a stream with ordinary
    // blocking reads.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        // A successful fdopen hands the descriptor to the stream, to be closed by fclose; after a
        // failure it is still ours to close.
        close(fd);
        State = TFileProbe::Locked;
        return nullptr;
    }
    State = TFileProbe::Ready;
    return f;
#endif
}

// The answer describes this moment only: a caller that goes on to read should use OpenRegularFile
// and keep the stream.
TFileProbe ProbeFile(const std::string& FileName) {
    TFileProbe state;
    if (std::FILE* f = OpenRegularFile(FileName, state)) std::fclose(f);
    return state;
}

bool CanOpenForSharedRead(const std::string& FileName) { return ProbeFile(FileName) == TFileProbe::Ready; }

} // namespace selvaro
