// The games played while no program watched the replay folders (Selvaro was closed): the
// replays written there since the last program watching them stopped, that were never counted.
// They are offered at start and, when the user agrees, counted like replays that land while
// the program runs (each once, by its hash).
#pragma once

#include "params/Counters.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace selvaro {

class TCountedReplays;

// The replay's hash, the digest of its init data, read without decoding anything. Files that
// are not regular are not opened (see OpenRegularFile). Raises when the file is not a replay.
TGuidBytes ReplayFileHash(const std::string& File);

// A replay written while no program watched: its file and when it was written (seconds since
// 1970, UTC).
struct TMissedReplay {
    std::string File;
    int64_t Time = 0;
};

// Replay files (".StormReplay"; autosaves are not finished games) below the folders, written
// after Since (seconds since 1970, UTC), whose match was not counted, or counted from a replay
// holding less of it (a rejoin's short replay); one file per match, the one holding the most of
// it, in the order the matches' first files were written. Links to folders are not followed.
// Files that cannot be read are left out. Cancel (may be null) stops the search early.
std::vector<TMissedReplay> FindMissedReplays(const std::vector<std::string>& Folders, int64_t Since,
                                             TCountedReplays& Counted, const std::atomic<bool>* Cancel = nullptr);

// What became of the games played while no program watched, for the mark saved when watching
// stops (Settings.WatchStopped: the next start looks at the replays written after it). The mark
// passes a missed game only once the game was counted (or failed to count, which the user was
// told) or the user declined it; a run that leaves one unanswered keeps the mark just before
// it. Until the search has ended the mark stays where it was. Any thread.
class TMissedGames {
public:
    // Since: the mark this run started from.
    explicit TMissedGames(int64_t Since = 0) : FSince(Since) {}
    int64_t Since() const;
    // The search ended and found these.
    void Found(const std::vector<TMissedReplay>& Replays);
    // Handed to the watchers to be counted, or declined by the user: answered.
    void Answered(const std::vector<std::string>& Files);
    // The mark when watching stops at Now. Unfinished: the files handed to the watchers that
    // they had not done with.
    int64_t MarkAtStop(int64_t Now, const std::vector<std::string>& Unfinished) const;

private:
    struct TEntry {
        TMissedReplay Replay;
        bool Answered = false;
    };
    mutable std::mutex FLock;
    int64_t FSince;
    bool FSearched = false;
    std::vector<TEntry> FFound;
};

} // namespace selvaro
