#include "app/uDirectoryCheck.h"

#include "app/MainThreadCall.h"

#include "app/uMain.h"
#include "params/PlatformPaths.h"
#include "replay/StormReplay.h"
#include "replay/DecoderMemory.h"
#include "streams/Exception.h"
#include "streams/MPQLib.h"
#include "streams/Stream.h"

#include <cstdio>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace selvaro {

namespace {
// A file that ends before the replay inside it does is still being written; after this long
// without a change, it never will be (its writer stopped), and that is reported.
constexpr int kIncompleteGiveUpMs = 60000;

// Size and modification time: what changes while a file is written.
struct TFileMark {
    std::uintmax_t Size = 0;
    fs::file_time_type Time{};
    bool operator==(const TFileMark&) const = default;
};
TFileMark MarkOf(const std::string& Path) {
    std::error_code ec;
    TFileMark m;
    m.Size = fs::file_size(Path, ec);
    m.Time = fs::last_write_time(Path, ec);
    return m;
}

// A stream over a file opened by OpenRegularFile; it closes the file.
class TOpenedFileStream : public TStream {
public:
    TOpenedFileStream(std::FILE* File) : FFile(File) {}
    ~TOpenedFileStream() override { std::fclose(FFile); }
    TOpenedFileStream(const TOpenedFileStream&) = delete;
    TOpenedFileStream& operator=(const TOpenedFileStream&) = delete;

    int32_t Read(void* Buffer, int32_t Count) override {
        if (Count <= 0) return 0;
        const size_t got = std::fread(Buffer, 1, static_cast<size_t>(Count), FFile);
        if (got < static_cast<size_t>(Count)) std::clearerr(FFile);
        return static_cast<int32_t>(got);
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        const int whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET : Origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
#ifdef _WIN32
        _fseeki64(FFile, Offset, whence);
        return _ftelli64(FFile);
#else
        fseeko(FFile, static_cast<off_t>(Offset), whence);
        return static_cast<int64_t>(ftello(FFile));
#endif
    }
    int64_t GetSize() override {
        const int64_t at = Seek(0, TSeekOrigin::soCurrent);
        const int64_t size = Seek(0, TSeekOrigin::soEnd);
        Seek(at, TSeekOrigin::soBeginning);
        return size;
    }

private:
    std::FILE* FFile;
};

uint32_t LE32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), s.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}
} // namespace

bool IsReplayFileName(const std::string& Name) {
    return EndsWithNoCase(Name, ".StormReplay") || EndsWithNoCase(Name, ".StormSave");
}

bool IsSaveFileName(const std::string& Name) { return EndsWithNoCase(Name, ".StormSave"); }

std::unique_ptr<TStream> OpenWatchedFile(const std::string& FileName) {
    TFileProbe state;
    std::FILE* f = OpenRegularFile(FileName, state);
    if (!f)
        throw EFOpenError("Cannot open file \"" + FileName + "\". " +
                          (state == TFileProbe::Missing      ? "It does not exist"
                           : state == TFileProbe::NotRegular ? "It is not a regular file"
                                                             : "It is in use"));
    return std::make_unique<TOpenedFileStream>(f);
}

namespace {
EFOpenError LobbyRefusal(const std::string& FileName, const std::string& Why) {
    return EFOpenError("Cannot read the lobby file \"" + FileName + "\". " + Why);
}

// The file a lobby file's name leads to. The game writes the file itself; a link to elsewhere
// (another user's file, a device) is not a lobby, and is refused.
std::string LobbyTarget(const std::string& FileName) {
    const fs::path path = PathOf(FileName);
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return FileName;
    if (!IsInsideFolder(path.parent_path(), path))
        throw LobbyRefusal(FileName, "It is a link to a place outside its folder");
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) throw LobbyRefusal(FileName, "The link cannot be followed");
    return PathText(target);
}
} // namespace

std::vector<uint8_t> ReadLobbyFileBytes(const std::string& FileName, const std::atomic<bool>* Cancel) {
    std::unique_ptr<TStream> file = OpenWatchedFile(LobbyTarget(FileName));
    const int64_t size = file->Size();
    if (size > static_cast<int64_t>(MaxLobbySize))
        throw LobbyRefusal(FileName, "It has " + std::to_string(size) + " bytes, more than a lobby can have (" +
                                         std::to_string(MaxLobbySize) + ")");
    // Read in blocks, each after a look at Cancel; a file that grows past the limit meanwhile
    // is refused too.
    std::vector<uint8_t> bytes;
    constexpr int32_t kBlock = 64 * 1024;
    for (;;) {
        if (Cancel && Cancel->load()) throw LobbyRefusal(FileName, "Stopped");
        const size_t at = bytes.size();
        bytes.resize(at + kBlock);
        const int32_t got = file->Read(bytes.data() + at, kBlock);
        bytes.resize(at + static_cast<size_t>(std::max(got, 0)));
        if (got <= 0) break;
        if (bytes.size() > MaxLobbySize) throw LobbyRefusal(FileName, "It grew beyond the size a lobby can have");
    }
    return bytes;
}

std::optional<uint64_t> DeclaredReplaySize(TStream& Stream) {
    Stream.Seek(0, TSeekOrigin::soBeginning);
    uint8_t u[16];
    if (Stream.Read(u, 4) < 4) return 0;
    uint64_t offset = 0;
    uint32_t sign = LE32(u);
    if (sign == MPQUserDataSignature) {
        if (Stream.Read(u + 4, 12) < 12) return 0;
        offset = LE32(&u[8]);
        Stream.Seek(static_cast<int64_t>(offset), TSeekOrigin::soBeginning);
        if (Stream.Read(u, 4) < 4) return 0;
        sign = LE32(u);
    }
    if (sign != MPQHeaderSignature) return std::nullopt;
    uint8_t h[28];
    if (Stream.Read(h, sizeof h) < static_cast<int32_t>(sizeof h)) return 0;
    // The archive's size, and the ends of its hash and block tables (16 bytes an entry).
    const uint64_t archive = offset + LE32(&h[4]);
    const uint64_t hashes = offset + LE32(&h[12]) + uint64_t{LE32(&h[20])} * 16;
    const uint64_t blocks = offset + LE32(&h[16]) + uint64_t{LE32(&h[24])} * 16;
    return std::max({archive, hashes, blocks});
}

std::unique_ptr<TStormReplay> LoadReplayForWatcher(const std::string& FileName, const std::string& LobbyFile) {
    auto replay = std::make_unique<TStormReplay>();
    try {
        // Counting never reads the game events.
        replay->LoadFromStream(OpenWatchedFile(FileName).release(), true, ReplayFilesForStatistics);
    } catch (const std::exception&) {
        // The lobby is the last part read. When only it fails (a new game build may change
        // its layout), everything else is loaded and the game can still be counted.
        if (replay->FailedPart() != "lobby") throw;
        // What the lobby decoder built before it failed is not a lobby: without one the
        // statistics leave the battle tags empty and the player is found through the folder.
        replay->Battlelobby.reset();
        replay->ModInfo.Clear();
        replay->Version.Region.clear();
    }
    if (!LobbyFile.empty()) replay->LoadBattlelobby(new TMemoryStream(ReadLobbyFileBytes(LobbyFile)), true);
    return replay;
}

TDirectoryCheckThread::TDirectoryCheckThread(IReplayActions* AOwner, const std::string& AProfilePath,
                                             const std::string& ABattleLobbyFile, TReplayLoader ALoader,
                                             int ACycleMs)
    : Owner(AOwner), ProfilePath(AProfilePath), BattleLobbyFile(ABattleLobbyFile), Loader(std::move(ALoader)),
      CycleMs(ACycleMs) {
    try {
        Monitor = CreateDirectoryMonitor(ProfilePath);
        FWatching = true;
    } catch (const std::exception& e) {
        Owner->Error(e.what());
    }
    // A lobby file already there belongs to a match that began before: only a later write
    // of it is reported.
    std::error_code ec;
    if (!BattleLobbyFile.empty() && fs::exists(BattleLobbyFile, ec)) {
        const auto t = fs::last_write_time(BattleLobbyFile, ec);
        if (!ec) BattleLobbyTime = t.time_since_epoch().count();
    }
    FThread = std::thread([this] { Execute(); });
}

TDirectoryCheckThread::~TDirectoryCheckThread() { Stop(); }

void TDirectoryCheckThread::Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
}

void TDirectoryCheckThread::NoteBatch(const std::string& ProfilePath, const std::vector<TFileChange>& Batch,
                                      uint64_t Cycle, std::vector<TPendingReplay>& Pending, IReplayActions* Debug) {
    for (const auto& change : Batch) {
        if (!IsReplayFileName(change.Name)) continue;
        const std::string path = (fs::path(ProfilePath) / fs::path(change.Name)).string();
        const bool gone = change.Action == faRemoved || change.Action == faRenamedOld;
        if (!gone && change.Action != faModified && change.Action != faRenamedNew) continue;
        const bool save = IsSaveFileName(path);
        std::erase_if(Pending, [&](const TPendingReplay& p) {
            return p.Path == path || (save && !gone && IsSaveFileName(p.Path));
        });
        if (gone) continue;
        Pending.push_back({path, Cycle});
        if (Debug) Debug->Debug(std::to_string(change.Action) + path);
    }
}

void TDirectoryCheckThread::Enqueue(const std::vector<std::string>& Files) {
    std::lock_guard<std::mutex> g(FInboxLock);
    FInbox.insert(FInbox.end(), Files.begin(), Files.end());
    FEnqueued.insert(FEnqueued.end(), Files.begin(), Files.end());
}

std::vector<std::string> TDirectoryCheckThread::Unfinished() const {
    std::lock_guard<std::mutex> g(FInboxLock);
    return FEnqueued;
}

void TDirectoryCheckThread::Execute() {
    // Hand-overs to the main thread give up once this watcher is told to stop: the main
    // thread may be the one waiting for it to end.
    TStopFlagScope stopFlag(&FStop);
    try {
        Watch();
    } catch (const TStopping&) {
    }
}

void TDirectoryCheckThread::Watch() {
    while (!FStop) {
        if (!Monitor) {
            // The folder did not exist at start: look again every cycle.
            std::this_thread::sleep_for(std::chrono::milliseconds(CycleMs));
            try {
                Monitor = CreateDirectoryMonitor(ProfilePath);
                FWatching = true;
                Owner->Debug("Watching " + ProfilePath);
            } catch (const std::exception&) {
                continue;
            }
        }
        ++FCycle;
        NoteBatch(ProfilePath, Monitor->Wait(CycleMs), FCycle, FPending, Owner);
        {
            std::lock_guard<std::mutex> g(FInboxLock);
            for (const std::string& file : FInbox) {
                std::erase_if(FPending, [&](const TPendingReplay& p) { return p.Path == file; });
                FPending.push_back({file, 0});
            }
            FInbox.clear();
        }
        ProcessPending();
        if (FLoadedSinceIdle && FPending.empty()) {
            // Nothing left to load: what loading kept for the next replay goes back.
            FLoadedSinceIdle = false;
            FreeKeptDecoderMemory();
        }

        std::error_code ec;
        if (!BattleLobbyFile.empty() && fs::exists(BattleLobbyFile, ec)) {
            auto t = fs::last_write_time(BattleLobbyFile, ec).time_since_epoch().count();
            if (!ec && t != BattleLobbyTime) {
                BattleLobbyTime = t;
                Owner->LobbyFileChanged(BattleLobbyFile);
            }
        }
    }
}

void TDirectoryCheckThread::ProcessPending() {
    for (size_t i = 0; i < FPending.size() && !FStop;) {
        // Changed in this cycle: still being written. Where the writer holds no lock, waiting
        // until a file was quiet for a cycle keeps half-written files from being loaded.
        if (FPending[i].Cycle == FCycle || !ProcessFile(FPending[i])) {
            ++i;
            continue;
        }
        {
            std::lock_guard<std::mutex> g(FInboxLock);
            std::erase(FEnqueued, FPending[i].Path);
        }
        FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool TDirectoryCheckThread::ProcessFile(TPendingReplay& Pending) {
    const std::string path = Pending.Path;
    {
        TFileProbe state;
        std::FILE* f = OpenRegularFile(path, state);
        switch (state) {
        case TFileProbe::Ready: break;
        case TFileProbe::Missing: return true;  // gone before its turn
        case TFileProbe::NotRegular:
            // A FIFO or a device under a replay's name: never opened for reading (that would
            // wait for a writer), never loaded.
            Owner->Debug("Not a regular file: " + path);
            return true;
        case TFileProbe::Locked:
            // The game still holds the file: try again next cycle.
            Owner->Debug("Cant open: " + path);
            return false;
        }
        // A file shorter than its headers declare is still being written (slowly, or with
        // pauses: a copy over the network, a sync tool): it is loaded once it is whole.
        TOpenedFileStream file(f);
        const std::optional<uint64_t> declared = DeclaredReplaySize(file);
        const uint64_t size = static_cast<uint64_t>(file.Size());
        if (declared && (*declared == 0 || size < *declared)) {
            const uint64_t quietCycles = FCycle - Pending.Cycle;
            if (quietCycles * static_cast<uint64_t>(CycleMs) < static_cast<uint64_t>(kIncompleteGiveUpMs)) {
                Owner->Debug("Incomplete: " + path);
                return false;
            }
            Owner->Error("The file ends before the replay does (" + std::to_string(size) + " of " +
                         std::to_string(*declared) + " bytes), and it has not changed for a minute:" + path);
            return true;
        }
    }
    const TFileMark before = MarkOf(path);
    // Closed by its writer after it was loaded, or touched without a change: loaded already.
    const auto loaded = std::find_if(FLoaded.begin(), FLoaded.end(), [&](const auto& l) { return l.first == path; });
    if (loaded != FLoaded.end() && loaded->second.Size == before.Size && loaded->second.Time == before.Time) {
        Owner->Debug("Unchanged: " + path);
        return true;
    }
    try {
        FLoadedSinceIdle = true;
        auto replay = Loader(path, IsSaveFileName(path) ? BattleLobbyFile : std::string());
        if (loaded != FLoaded.end()) FLoaded.erase(loaded);
        FLoaded.emplace_back(path, TLoadedMark{before.Size, before.Time});
        if (FLoaded.size() > 64) FLoaded.pop_front();
        if (replay) Owner->TakeReplay(std::move(replay), path);
    } catch (const std::exception& e) {
        if (!(MarkOf(path) == before)) {
            // Written to while it was read: it is looked at again once it is quiet.
            Owner->Debug("Changed while loading: " + path);
            Pending.Cycle = FCycle;
            return false;
        }
        Owner->Error(ReplayErrorText(path, e.what()));
    }
    return true;
}

} // namespace selvaro
