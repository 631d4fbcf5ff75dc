// Recording matches into the history database.
#include "services/MatchHistory.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>

namespace selvaro {

SELVARO_DECLARE_EXCEPTION(EMatchHistoryError, Exception);

std::string SqlDateTime(const TSystemTime& T) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(T.Year), unsigned(T.Month),
                  unsigned(T.Day), unsigned(T.Hour), unsigned(T.Minute), unsigned(T.Second), unsigned(T.Milliseconds));
    return buf;
}

TMatchHistory::TMatchHistory(SQLite::Database& Stats, SQLite::Database& Cache, TMapNameResolver& Maps)
    : FStats(Stats), FCache(Cache), FMaps(Maps) {}

TMatchHistory::~TMatchHistory() = default;

SQLite::Statement& TMatchHistory::Prepared(std::unique_ptr<SQLite::Statement>& Slot, const char* Sql) {
    if (!Slot) {
        Slot = std::make_unique<SQLite::Statement>(FStats, Sql);
    } else {
        Slot->reset();
        Slot->clearBindings();
    }
    return *Slot;
}

namespace {

// The first column of the first row as a 64-bit number; the statement is reset afterwards so
// that it holds no read open.
std::optional<int64_t> FirstInt(SQLite::Statement& Q) {
    std::optional<int64_t> v;
    if (Q.executeStep()) v = Q.getColumn(0).getInt64();
    Q.reset();
    return v;
}

// One match as a savepoint: inside a caller's transaction it is undone alone, outside of one
// it is a transaction of its own, which takes the write lock at once (see the import's batch).
class TMatchSavepoint {
public:
    explicit TMatchSavepoint(SQLite::Database& Db) : FDb(Db) {
        if (sqlite3_get_autocommit(FDb.getHandle())) {
            FDb.exec("BEGIN IMMEDIATE");
            FOwn = true;
        }
        FDb.exec("SAVEPOINT match");
    }
    ~TMatchSavepoint() {
        if (FDone) return;
        try {
            FDb.exec("ROLLBACK TO match");
            FDb.exec("RELEASE match");
            if (FOwn) FDb.exec("ROLLBACK");
        } catch (...) {
            // the connection is gone; nothing of the match was kept
        }
    }
    void Release() {
        FDb.exec("RELEASE match");
        FDone = true;
        if (!FOwn) return;
        try {
            FDb.exec("COMMIT");
        } catch (...) {
            try {
                FDb.exec("ROLLBACK");  // no transaction is left open behind a failed match
            } catch (...) {
            }
            throw;
        }
    }

private:
    SQLite::Database& FDb;
    bool FOwn = false;  // the transaction is this savepoint's own
    bool FDone = false;
};

} // namespace

void TMatchHistory::UpdateMatchHistory(TStormReplay& SR, const TStormReplayStatistic& SRS, const std::string& FileName) {
    AddMatchHistory(SR, SRS, FileName);
}

void TMatchHistory::AddKnownBattleTag(const TBattleTagInfo& Info, int64_t IdPlayer) {
    if (Info.BattleTag == Info.HiddenTag) return;
    SQLite::Statement& ins = Prepared(FInsertTag, "insert into knownBattleTags (BTag, idPlayer) values (?, ?)");
    ins.bind(1, Info.BattleTag);
    ins.bind(2, static_cast<int64_t>(IdPlayer));
    ins.exec();
}

int32_t TMatchHistory::ExtractBattleTag(const TBattleTagInfo& Info, const TSystemTime& Time) {
    const std::string t = SqlDateTime(Time);
    auto playerExists = [&](int64_t id) {
        SQLite::Statement& q = Prepared(FPlayerExists, "select 1 from Players where idPlayer = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (!FirstInt(q)) throw EMatchHistoryError("DB error");
    };
    SQLite::Statement& byRealm = Prepared(FByRealm, "select idPlayer from PlayersByRealm where realm = ? and id = ?");
    byRealm.bind(1, Info.Region);
    byRealm.bind(2, static_cast<int64_t>(Info.Id));
    if (const std::optional<int64_t> found = FirstInt(byRealm)) {
        const int64_t id = *found;
        playerExists(id);
        SQLite::Statement& known = Prepared(FKnownTag, "select idPlayer from knownBattleTags where BTag = ?");
        known.bind(1, Info.BattleTag);
        if (!FirstInt(known)) AddKnownBattleTag(Info, id);
        if (Info.BattleTag != Info.HiddenTag) {
            SQLite::Statement& upd =
                Prepared(FTouchPlayer, "update Players set dt = ? where idPlayer = ? and (dt is null or dt < ?)");
            upd.bind(1, t);
            upd.bind(2, static_cast<int64_t>(id));
            upd.bind(3, t);
            upd.exec();
        }
        // Accounts recorded before their realm was kept learn it now.
        SQLite::Statement& realm = Prepared(
            FRealmOfAccount, "update PlayersByRealm set toonRealm = ? where realm = ? and id = ? and toonRealm is null");
        realm.bind(1, Info.Realm);
        realm.bind(2, Info.Region);
        realm.bind(3, static_cast<int64_t>(Info.Id));
        realm.exec();
        TouchBattleTag(Info, id, t);
        return static_cast<int32_t>(id);
    }
    SQLite::Statement& byTag = Prepared(FKnownTag, "select idPlayer from knownBattleTags where BTag = ?");
    byTag.bind(1, Info.BattleTag);
    std::optional<int64_t> id = FirstInt(byTag);
    if (id) {
        playerExists(*id);
    } else {
        SQLite::Statement& ins = Prepared(FInsertPlayer, "insert into Players (lastBTag, dt) values (?, ?)");
        ins.bind(1, Info.BattleTag);
        ins.bind(2, t);
        ins.exec();
        id = FStats.getLastInsertRowid();
        AddKnownBattleTag(Info, *id);
    }
    SQLite::Statement& link =
        Prepared(FInsertRealm, "insert into PlayersByRealm (realm, id, idPlayer, toonRealm) values (?, ?, ?, ?)");
    link.bind(1, Info.Region);
    link.bind(2, static_cast<int64_t>(Info.Id));
    link.bind(3, *id);
    link.bind(4, Info.Realm);
    link.exec();
    TouchBattleTag(Info, *id, t);
    return static_cast<int32_t>(*id);
}

void TMatchHistory::TouchBattleTag(const TBattleTagInfo& Info, int64_t IdPlayer, const std::string& Time) {
    if (Info.BattleTag == Info.HiddenTag) return;
    SQLite::Statement& upd = Prepared(FTouchTag, "update knownBattleTags set lastSeen = ?1 where BTag = ?2 and"
                                                 " idPlayer = ?3 and (lastSeen is null or lastSeen < ?1)");
    upd.bind(1, Time);
    upd.bind(2, Info.BattleTag);
    upd.bind(3, IdPlayer);
    upd.exec();
}

namespace {

// The players a match records: the human ones. A record that stopped at the first computer
// player leaves the players after it empty; they would all be recorded as one empty account.
std::vector<const TPlayer*> RecordedPlayers(const TStormReplayStatistic& SRS) {
    std::vector<const TPlayer*> out;
    for (size_t i = 0, n = SRS.FilledPlayers(); i < n; ++i)
        if (SRS.Players[i].IsPlayer()) out.push_back(&SRS.Players[i]);
    return out;
}

// The game's death and assist scores at First and First + 1; null without score results.
void BindGameScores(SQLite::Statement& S, int First, const TPlayer& P, const TStormReplayStatistic& SRS) {
    if (SRS.HasScores()) {
        S.bind(First, P.Deaths);
        S.bind(First + 1, P.Assists);
    } else {
        S.bind(First);
        S.bind(First + 1);
    }
}

} // namespace

void TMatchHistory::AddGameScores(int64_t IdMatch, const TStormReplayStatistic& SRS) {
    {
        SQLite::Statement& q = Prepared(FScoresRead, "select 1 from matchHistory where idHistory = ? and scoresRead is null");
        q.bind(1, IdMatch);
        if (!FirstInt(q)) return;
    }
    // The rows were written in the order of the recorded players.
    std::vector<int64_t> rows;
    {
        SQLite::Statement q(FStats, "select id from PlayerStat where idMatch = ? order by id");
        q.bind(1, IdMatch);
        while (q.executeStep()) rows.push_back(q.getColumn(0).getInt64());
    }
    const std::vector<const TPlayer*> players = RecordedPlayers(SRS);
    if (rows.size() != players.size()) return;  // not the same players: left as recorded
    TMatchSavepoint savepoint(FStats);
    for (size_t i = 0; i < rows.size(); ++i) {
        SQLite::Statement& u =
            Prepared(FUpdateScores, "update PlayerStat set GameDeaths = ?, GameAssists = ? where id = ? and Hero = ?");
        BindGameScores(u, 1, *players[i], SRS);
        u.bind(3, rows[i]);
        u.bind(4, players[i]->HeroType);
        u.exec();
    }
    SQLite::Statement& done = Prepared(FMarkScores, "update matchHistory set scoresRead = 1 where idHistory = ?");
    done.bind(1, IdMatch);
    done.exec();
    savepoint.Release();
}

bool TMatchHistory::AddMatchHistory(TStormReplay& SR, const TStormReplayStatistic& SRS, const std::string& FileName) {
    const std::string hash = SR.ReplayHash.AsGUID();
    std::optional<int64_t> partial;  // the record this replay replaces
    {
        SQLite::Statement& q = Prepared(FMatchByHash, "select idHistory, winTeam in (0, 1), coalesce(duration, 0)"
                                                      " from matchHistory where matchHash = ?");
        q.bind(1, hash);
        if (q.executeStep()) {
            const int64_t id = q.getColumn(0).getInt64();
            // A player who left and rejoined: the record keeps the replay that holds more of it.
            const TMatchExtent recorded{q.getColumn(1).getInt() != 0, q.getColumn(2).getInt()};
            q.reset();
            if (!CompletesMatch(MatchExtentOf(SRS), recorded)) {
                AddGameScores(id, SRS);
                return false;
            }
            partial = id;
        }
    }
    TModInfo* map = SR.ModInfo.GetMap();
    if (!map) throw EMatchHistoryError("Can't extract map data");
    int mapId = 0;
    const bool fromMapFile = FMaps.ExtractMapName(SR.Version, map->HashS2MA, map->HashS2MH, mapId);
    if (!fromMapFile) {
        // The map file cannot be had (offline, or the depot server unreachable): the title the
        // replay's details give still names the map.
        if (SRS.LocalizedMapName.empty()) throw EMatchHistoryError("Can't extract map data");
        mapId = FMaps.DetailsMapKey(SRS.LocalizedMapName);
    } else if (!SR.ModInfo.GetModExt() && !SRS.LocalizedMapName.empty()) {
        // Matches recorded under this title without their map file are this map. (With an
        // extension mod the title may name the brawl rather than the map.)
        FMaps.LearnMapTitle(SRS.LocalizedMapName, mapId);
    }
    std::optional<int> extId;
    int composed = mapId;
    if (TModInfo* ext = SR.ModInfo.GetModExt()) {
        int id = 0;
        if (FMaps.ExtractMapName(SR.Version, ext->HashS2MA, ext->HashS2MH, id)) {
            extId = id;
            if (!FComposition)
                FComposition = std::make_unique<SQLite::Statement>(
                    FCache, "select outMapId from mapExComposition where mapId = ? and extId = ?");
            FComposition->reset();
            FComposition->bind(1, mapId);
            FComposition->bind(2, id);
            if (const auto out = FirstInt(*FComposition)) composed = static_cast<int>(*out);
            // Brawls recorded under this title while their extension could not be named are
            // this one.
            if (!SRS.LocalizedMapName.empty()) FMaps.LearnMapTitle(BrawlTitle(SRS.LocalizedMapName), composed);
        } else {
            // A brawl whose extension cannot be had (offline): recorded under its title with the
            // extension unknown, in a title space of its own so that it never counts as the
            // plain map of the same title; named once a replay of it is recorded online.
            if (SRS.LocalizedMapName.empty()) throw EMatchHistoryError("Can't extract extension data");
            composed = FMaps.DetailsMapKey(BrawlTitle(SRS.LocalizedMapName), SRS.LocalizedMapName);
        }
    }

    // One match is written whole or not at all.
    TMatchSavepoint savepoint(FStats);
    if (partial) {
        // The partial record goes; its key stays with the match.
        SQLite::Statement& del = Prepared(FDeletePartial, "delete from PlayerStat where idMatch = ?");
        del.bind(1, *partial);
        del.exec();
        SQLite::Statement& delFile = Prepared(FDeletePartialFile, "delete from TempMatchName where idMatch = ?");
        delFile.bind(1, *partial);
        delFile.exec();
    }
    SQLite::Statement& m =
        partial ? Prepared(FReplaceMatch, "update matchHistory set idMap = ?, patch = ?, mapRawId = ?, extRawId = ?,"
                                          " matchHash = ?, lvlBlue = ?, lvlRed = ?, duration = ?, gameType = ?,"
                                          " realm = ?, winTeam = ?, dtCreate = ?, scoresRead = 1 where idHistory = ?")
                : Prepared(FInsertMatch, "insert into matchHistory (idMap, patch, mapRawId, extRawId, matchHash,"
                                         " lvlBlue, lvlRed, duration, gameType, realm, winTeam, dtCreate, scoresRead)"
                                         " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)");
    m.bind(1, composed);
    m.bind(2, SR.Version.DataBuildVersion);
    m.bind(3, mapId);
    if (extId) m.bind(4, *extId);
    else m.bind(4);  // null
    m.bind(5, hash);
    m.bind(6, SRS.TeamLevel[0]);
    m.bind(7, SRS.TeamLevel[1]);
    m.bind(8, SRS.MatchEndLoop);  // the loop the match ended at: its length with MatchLengthSeconds
    m.bind(9, static_cast<int>(SRS.GameMode));
    m.bind(10, SRS.Realm);
    m.bind(11, SRS.WinnerTeam);
    m.bind(12, SqlDateTime(SRS.Timestamp));
    if (partial) m.bind(13, *partial);
    m.exec();
    const int64_t idMatch = partial ? *partial : FStats.getLastInsertRowid();

    SQLite::Statement& f = Prepared(FInsertFile, "insert into TempMatchName (idMatch, FileName) values (?, ?)");
    f.bind(1, idMatch);
    f.bind(2, FileName);
    f.exec();

    for (const TPlayer* player : RecordedPlayers(SRS)) {
        const TPlayer& p = *player;
        const int32_t idPlayer = ExtractBattleTag(p.BattleTag, SRS.Timestamp);
        SQLite::Statement& s =
            Prepared(FInsertPlayerStat,
                     "insert into PlayerStat (idMatch, idPlayer, Team, Takedowns, Death, LastHitKills, TimeSpentDead,"
                     " Hero, HeroLvl, PlayerLvl, ExperienceContribution, FullHeroDamage, FullDamageTaken,"
                     " FullHealingDone, TeamfightHeroDamage, TeamfightDamageTaken, TeamfightHealingDone,"
                     " GameDeaths, GameAssists, SelectedTalents)"
                     " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '')");
        s.bind(1, idMatch);
        s.bind(2, idPlayer);
        s.bind(3, p.Team);
        s.bind(4, p.Takedowns);
        s.bind(5, p.SimpleDeath());
        s.bind(6, p.LastHitKills);
        s.bind(7, p.TimeSpentDead);
        s.bind(8, p.HeroType);
        s.bind(9, p.HeroLevel);
        s.bind(10, p.PlayerLevel);
        s.bind(11, p.ExperienceContribution);
        s.bind(12, p.FullStats.HeroDamage);
        s.bind(13, p.FullStats.DamageTaken);
        s.bind(14, p.FullStats.HealingDone);
        s.bind(15, p.TeamfightStats.HeroDamage);
        s.bind(16, p.TeamfightStats.DamageTaken);
        s.bind(17, p.TeamfightStats.HealingDone);
        BindGameScores(s, 18, p, SRS);
        s.exec();
    }
    savepoint.Release();
    return true;
}

} // namespace selvaro
