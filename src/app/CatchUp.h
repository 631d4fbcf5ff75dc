// The games played while no program watched the replay folders (Selvaro was closed): the
// replays written there since the last program watching them stopped, that were never counted.
// They are offered at start and, when the user agrees, counted like replays that land while
// the program runs (each once, by its hash).
#pragma once

#include "params/Counters.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace selvaro {

class TCountedReplays;

// The replay's hash, the digest of its init data, read without decoding anything. Files that
// are not regular are not opened (see OpenRegularFile). Raises when the file is not a replay.
TGuidBytes ReplayFileHash(const std::string& File);

// Replay files (".StormReplay"; autosaves are not finished games) below the folders, written
// after Since (seconds since 1970, UTC), whose hash is neither counted nor in the history; one
// file per match, oldest first. Links to folders are not followed. Files that cannot be read
// are left out. Cancel (may be null) stops the search early.
std::vector<std::string> FindMissedReplays(const std::vector<std::string>& Folders, int64_t Since,
                                           TCountedReplays& Counted, const std::atomic<bool>* Cancel = nullptr);

} // namespace selvaro
