// Recording matches into the history database.
#include "services/MatchHistory.h"

#include <SQLiteCpp/SQLiteCpp.h>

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

void TMatchHistory::UpdateMatchHistory(TStormReplay& SR, const TStormReplayStatistic& SRS, const std::string& FileName) {
    AddMatchHistory(SR, SRS, FileName);
}

void TMatchHistory::AddKnownBattleTag(const TBattleTagInfo& Info, int64_t IdPlayer) {
    if (Info.BattleTag == Info.HiddenTag) return;
    SQLite::Statement ins(FStats, "insert into knownBattleTags (BTag, idPlayer) values (?, ?)");
    ins.bind(1, Info.BattleTag);
    ins.bind(2, static_cast<int64_t>(IdPlayer));
    ins.exec();
}

int32_t TMatchHistory::ExtractBattleTag(const TBattleTagInfo& Info, const TSystemTime& Time) {
    const std::string t = SqlDateTime(Time);
    auto playerExists = [&](int64_t id) {
        SQLite::Statement q(FStats, "select 1 from Players where idPlayer = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep()) throw EMatchHistoryError("DB error");
    };
    SQLite::Statement byRealm(FStats, "select idPlayer from PlayersByRealm where realm = ? and id = ?");
    byRealm.bind(1, Info.Region);
    byRealm.bind(2, static_cast<int64_t>(Info.Id));
    if (byRealm.executeStep()) {
        const int64_t id = byRealm.getColumn(0).getInt64();
        byRealm.reset();
        playerExists(id);
        SQLite::Statement known(FStats, "select 1 from knownBattleTags where BTag = ?");
        known.bind(1, Info.BattleTag);
        if (!known.executeStep()) AddKnownBattleTag(Info, id);
        if (Info.BattleTag != Info.HiddenTag) {
            SQLite::Statement upd(FStats, "update Players set dt = ? where idPlayer = ? and (dt is null or dt < ?)");
            upd.bind(1, t);
            upd.bind(2, static_cast<int64_t>(id));
            upd.bind(3, t);
            upd.exec();
        }
        return static_cast<int32_t>(id);
    }
    std::optional<int64_t> id;
    SQLite::Statement byTag(FStats, "select idPlayer from knownBattleTags where BTag = ?");
    byTag.bind(1, Info.BattleTag);
    if (byTag.executeStep()) {
        id = byTag.getColumn(0).getInt64();
        playerExists(*id);
    } else {
        SQLite::Statement ins(FStats, "insert into Players (lastBTag, dt) values (?, ?)");
        ins.bind(1, Info.BattleTag);
        ins.bind(2, t);
        ins.exec();
        id = FStats.getLastInsertRowid();
        AddKnownBattleTag(Info, *id);
    }
    SQLite::Statement link(FStats, "insert into PlayersByRealm (realm, id, idPlayer) values (?, ?, ?)");
    link.bind(1, Info.Region);
    link.bind(2, static_cast<int64_t>(Info.Id));
    link.bind(3, *id);
    link.exec();
    return static_cast<int32_t>(*id);
}

bool TMatchHistory::AddMatchHistory(TStormReplay& SR, const TStormReplayStatistic& SRS, const std::string& FileName) {
    const std::string hash = SR.ReplayHash.AsGUID();
    {
        SQLite::Statement q(FStats, "select 1 from matchHistory where matchHash = ?");
        q.bind(1, hash);
        if (q.executeStep()) return false;
    }
    TModInfo* map = SR.ModInfo.GetMap();
    int mapId = 0;
    if (!map || !FMaps.ExtractMapName(SR.Version, map->HashS2MA, map->HashS2MH, mapId))
        throw EMatchHistoryError("Can't extract map data");
    std::optional<int> extId;
    if (TModInfo* ext = SR.ModInfo.GetModExt()) {
        int id = 0;
        if (!FMaps.ExtractMapName(SR.Version, ext->HashS2MA, ext->HashS2MH, id))
            throw EMatchHistoryError("Can't extract extension data");
        extId = id;
    }
    int composed = mapId;
    if (extId) {
        SQLite::Statement q(FCache, "select outMapId from mapExComposition where mapId = ? and extId = ?");
        q.bind(1, mapId);
        q.bind(2, *extId);
        if (q.executeStep()) composed = q.getColumn(0).getInt();
    }

    // One match is written whole or not at all.
    SQLite::Transaction transaction(FStats);
    SQLite::Statement m(FStats,
                        "insert into matchHistory (idMap, patch, mapRawId, extRawId, matchHash, lvlBlue, lvlRed, duration,"
                        " gameType, realm, winTeam, dtCreate) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    m.bind(1, composed);
    m.bind(2, SR.Version.DataBuildVersion);
    m.bind(3, mapId);
    if (extId) m.bind(4, *extId);
    else m.bind(4);  // null
    m.bind(5, hash);
    m.bind(6, SRS.TeamLevel[0]);
    m.bind(7, SRS.TeamLevel[1]);
    m.bind(8, SRS.GameEndTime);
    m.bind(9, static_cast<int>(SRS.GameMode));
    m.bind(10, SRS.Realm);
    m.bind(11, SRS.WinnerTeam);
    m.bind(12, SqlDateTime(SRS.Timestamp));
    m.exec();
    const int64_t idMatch = FStats.getLastInsertRowid();

    SQLite::Statement f(FStats, "insert into TempMatchName (idMatch, FileName) values (?, ?)");
    f.bind(1, idMatch);
    f.bind(2, FileName);
    f.exec();

    for (const TPlayer& p : SRS.Players) {
        if (p.BNPlayerId < 0) continue;
        const int32_t idPlayer = ExtractBattleTag(p.BatleTag, SRS.Timestamp);
        SQLite::Statement s(FStats,
                            "insert into PlayerStat (idMatch, idPlayer, Team, Takedowns, Death, LastHitKills, TimeSpentDead,"
                            " Hero, HeroLvl, PlayerLvl, ExperienceContribution, FullHeroDamage, FullDamageTaken,"
                            " FullHealingDone, TeamfightHeroDamage, TeamfightDamageTaken, TeamfightHealingDone,"
                            " SelectedTalents) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '')");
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
        s.exec();
    }
    transaction.commit();
    return true;
}

} // namespace selvaro
