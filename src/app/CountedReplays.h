// Which replays were counted. A replay is counted once, whatever its file is called and however
// often it lands (a copy, a move, a sync tool writing it again): it is known by its hash, the
// digest of its init data, and the counted hashes are found in three places:
//  - the ones counted in this run (memory);
//  - the match history stats.sdb, where every counted replay is recorded after counting (one
//    indexed look-up of its unique match hash);
//  - a list of hashes in the settings folder, "CountedReplays.txt", for counted replays the
//    history does not hold: recording switched off ("history.record=0"), or a match the
//    history refused. One hash per line, in the braced GUID form.
#pragma once

#include "params/Counters.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace SQLite {
class Database;
class Statement;
}

namespace selvaro {

class TCountedReplays {
public:
    // Folder: the settings folder (stats.sdb and the list live there).
    explicit TCountedReplays(std::string Folder);
    ~TCountedReplays();
    TCountedReplays(const TCountedReplays&) = delete;
    TCountedReplays& operator=(const TCountedReplays&) = delete;

    // The list's file name in a settings folder.
    static std::string ListFileName(const std::string& Folder);

    // Reads the list kept in the folder. Lines that are not a hash are skipped.
    void Load();
    // Whether the match history holds the replay: one indexed look-up in stats.sdb, through a
    // read-only connection of its own that waits at most a moment for a writer. False when
    // there is no history (yet) or it cannot be read now. Any thread.
    bool InHistory(const TGuidBytes& Hash);
    // Counted in this run, or kept in the list.
    bool Contains(const TGuidBytes& Hash) const;
    // Marks the hash counted in this run; false when it was already.
    bool Insert(const TGuidBytes& Hash);
    // Adds the hash to the list in the folder (and to memory), for a counted replay that the
    // history does not hold. With KeepInMemoryOnly set (a folder that cannot be written) only
    // memory is changed. Raises when the list cannot be written.
    void Keep(const TGuidBytes& Hash);
    bool KeepInMemoryOnly = false;

private:
    const std::string FFolder;
    mutable std::mutex FLock;
    std::set<TGuidBytes> FCounted;
    std::mutex FHistoryLock;
    std::unique_ptr<SQLite::Database> FHistory;
    std::unique_ptr<SQLite::Statement> FLookup;
};

} // namespace selvaro
