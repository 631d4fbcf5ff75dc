// Which matches were counted, and what each count added. A replay is counted once, whatever its
// file is called and however often it lands (a copy, a move, a sync tool writing it again): it
// is known by its hash, the digest of its init data, and the counts are found in three places:
//  - the ones made in this run (memory), autosaves included;
//  - the match history stats.sdb, where every counted replay is recorded after counting (one
//    indexed look-up of its unique match hash);
//  - a list in the settings folder, "CountedReplays.txt", for counted replays the history does
//    not hold: recording switched off ("history.record=0"), or a match the history refused. One
//    line per count: the hash in the braced GUID form, then what the count added (mode, wins,
//    losses, deaths, whether the replay named a winner, the loop it ended at). Lines of older
//    versions hold the hash alone.
// A later replay of a counted match holding more of it (a player who left and rejoined: the
// short replay without a winner, then the whole one) takes the place of the earlier count.
#pragma once

#include "params/Counters.h"

#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>

namespace SQLite {
class Database;
class Statement;
}

namespace selvaro {

// A count made before of a match, as far as it is known.
struct TEarlierCount {
    // What it added; none when that is not known (a hash listed by an older version).
    std::optional<TCountedGame> Game;
    bool Save = false;  // an autosave of a match still being played, counted in this run

    bool operator==(const TEarlierCount&) const = default;
};

// Whether a replay that holds Newer of a match counted before takes the place of that count: an
// autosave's count always gives way (the match went on), any other when the replay holds more of
// the match (CompletesMatch). A count whose figures are unknown cannot be taken back: it stays.
bool ReplacesCount(const TEarlierCount& Earlier, const TMatchExtent& Newer);

class TCountedReplays {
public:
    // Folder: the settings folder (stats.sdb and the list live there).
    explicit TCountedReplays(std::string Folder);
    ~TCountedReplays();
    TCountedReplays(const TCountedReplays&) = delete;
    TCountedReplays& operator=(const TCountedReplays&) = delete;

    // The list's file name in a settings folder.
    static std::string ListFileName(const std::string& Folder);

    // Reads the list kept in the folder. Lines that are not a hash are skipped; of several
    // lines of one hash the last one holds.
    void Load();
    // The count of a match the history holds, as its record tells it: the mode, whether the
    // record names a winner and its length, and the row of the player who played with User's
    // account (no figures when it has none). Not part of this run's session. None when the
    // history does not hold the match or cannot be read now. Any thread.
    std::optional<TEarlierCount> FromHistory(const TGuidBytes& Hash, const std::optional<TToonHandle>& User);
    // The count made in this run, or kept in the list.
    std::optional<TEarlierCount> Find(const TGuidBytes& Hash) const;
    // Counted (a replay, not an autosave) in this run, or kept in the list.
    bool Contains(const TGuidBytes& Hash) const;
    // Remembers a count made in this run (in place of an earlier one of the match).
    void Remember(const TGuidBytes& Hash, const TCountedGame& Game, bool Save);
    // Adds the count to the list in the folder (and to memory), for a counted replay that the
    // history does not hold. With KeepInMemoryOnly set (a folder that cannot be written) only
    // memory is changed. Raises when the list cannot be written.
    void Keep(const TGuidBytes& Hash, const TCountedGame& Game);
    bool KeepInMemoryOnly = false;

private:
    // Opens the read-only connection to the history when there is one (FHistoryLock held).
    bool OpenHistory();

    const std::string FFolder;
    mutable std::mutex FLock;
    std::map<TGuidBytes, TEarlierCount> FCounted;
    std::mutex FHistoryLock;
    std::unique_ptr<SQLite::Database> FHistory;
    std::unique_ptr<SQLite::Statement> FRecord;
};

} // namespace selvaro
