#include "app/CatchUp.h"

#include "app/CountedReplays.h"
#include "app/uDirectoryCheck.h"
#include "params/PlatformPaths.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "streams/MD5.h"
#include "streams/MPQLib.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <map>

namespace fs = std::filesystem;

namespace selvaro {

namespace {

bool EndsWithReplay(const fs::path& P) {
    std::string ext = PathText(P.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".stormreplay";
}

int64_t SecondsSince1970(fs::file_time_type Time) {
    const auto system = std::chrono::file_clock::to_sys(Time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// How much of its match a replay file holds, as the watcher reads it for counting.
TMatchExtent ReplayFileExtent(const std::string& File) {
    const std::unique_ptr<TStormReplay> replay = LoadReplayForWatcher(File, "");
    TStormReplayStatistic rs;
    rs.CalculateStatistic(*replay);
    return MatchExtentOf(rs);
}

// Whether the match of a replay file was counted before with as much of it as the file holds
// (a copy, the short replay of a rejoin after the whole one). A count holding less of the match
// (the short replay, counted while the whole one was written with no program watching) is
// taken back by counting the file, as the watcher does live: such a file is missed.
bool CountedWhole(TCountedReplays& Counted, const TGuidBytes& Hash, const std::string& File) {
    std::optional<TEarlierCount> earlier = Counted.Find(Hash);
    if (!earlier) earlier = Counted.FromHistory(Hash, std::nullopt);
    if (!earlier) return false;
    // An autosave's count always gives way to the match's replay.
    if (earlier->Save) return false;
    return !ReplacesCount(*earlier, ReplayFileExtent(File));
}

} // namespace

TGuidBytes ReplayFileHash(const std::string& File) {
    TMPQArchive archive;
    archive.LoadFromStream(OpenWatchedFile(File).release(), true);
    std::unique_ptr<TStream> init = archive.GetFile("replay.initData");
    if (!init) throw EMPQParser("No init data");
    const std::vector<uint8_t> bytes = init->ReadAll();
    return TMD5::Digest(bytes.data(), bytes.size());
}

std::vector<TMissedReplay> FindMissedReplays(const std::vector<std::string>& Folders, int64_t Since,
                                             TCountedReplays& Counted, const std::atomic<bool>* Cancel) {
    struct TFound {
        fs::file_time_type Time;
        std::string File;
    };
    std::vector<TFound> found;
    for (const std::string& folder : Folders) {
        std::error_code ec;
        // The default options follow no link to a folder: a link to a parent cannot make the
        // walk endless.
        for (fs::recursive_directory_iterator it(PathOf(folder), fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            if (Cancel && *Cancel) return {};
            std::error_code e2;
            if (!EndsWithReplay(it->path()) || !it->is_regular_file(e2)) continue;
            const auto time = it->last_write_time(e2);
            if (e2) continue;
            if (SecondsSince1970(time) > Since) found.push_back({time, PathText(it->path())});
        }
    }
    std::sort(found.begin(), found.end(), [](const TFound& a, const TFound& b) {
        return a.Time != b.Time ? a.Time < b.Time : a.File < b.File;
    });
    std::vector<TMissedReplay> missed;
    std::map<TGuidBytes, size_t> matches;  // a match's place in missed
    for (const TFound& f : found) {
        if (Cancel && *Cancel) return {};
        try {
            const TGuidBytes hash = ReplayFileHash(f.File);
            const auto known = matches.find(hash);
            if (known == matches.end()) {
                if (CountedWhole(Counted, hash, f.File)) continue;
                matches.emplace(hash, missed.size());
                missed.push_back({f.File, SecondsSince1970(f.Time)});
            } else if (TMissedReplay& kept = missed[known->second];
                       CompletesMatch(ReplayFileExtent(f.File), ReplayFileExtent(kept.File))) {
                // Both replays of a rejoin written with no program watching: the match is
                // offered once, with the replay that holds the whole of it.
                kept = {f.File, SecondsSince1970(f.Time)};
            }
        } catch (const std::exception&) {
            // Not a replay (or not readable now): counting would fail on it as well.
        }
    }
    return missed;
}

int64_t TMissedGames::Since() const {
    std::lock_guard<std::mutex> g(FLock);
    return FSince;
}

void TMissedGames::Found(const std::vector<TMissedReplay>& Replays) {
    std::lock_guard<std::mutex> g(FLock);
    FSearched = true;
    for (const TMissedReplay& r : Replays) FFound.push_back({r, false});
}

void TMissedGames::Answered(const std::vector<std::string>& Files) {
    std::lock_guard<std::mutex> g(FLock);
    for (TEntry& e : FFound)
        if (std::find(Files.begin(), Files.end(), e.Replay.File) != Files.end()) e.Answered = true;
}

int64_t TMissedGames::MarkAtStop(int64_t Now, const std::vector<std::string>& Unfinished) const {
    std::lock_guard<std::mutex> g(FLock);
    // Not looked at to the end: what was missed is not known yet.
    if (!FSearched) return FSince;
    std::optional<int64_t> oldest;
    for (const TEntry& e : FFound) {
        const bool waiting = !e.Answered || std::find(Unfinished.begin(), Unfinished.end(), e.Replay.File) !=
                                                Unfinished.end();
        if (waiting && (!oldest || e.Replay.Time < *oldest)) oldest = e.Replay.Time;
    }
    if (!oldest) return Now;
    // Replays written after the mark are looked at: one second before the oldest one waiting.
    return std::max(FSince, *oldest - 1);
}

} // namespace selvaro
