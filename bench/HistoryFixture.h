// A large made-up match history for the history benchmarks: Matches matches of ten players over
// about two and a half years, player 1 ("Player#1") in every one; 500 players with accounts and
// visible tags (every tenth one renamed once), four modes, 21 maps, 16 heroes, three builds, a
// few matches without a winner.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <string>

namespace selvaro::bench {

// Fills a match history database with made-up rows that are the same on every run, since each
// value is a constant or arithmetic on the player number, the match number i and the seat k.
// Players go in first, then each match followed by its ten PlayerStat rows, which point back to it
// through idMatch. The tables must already exist, and because the ids start at fixed numbers, a
// second call on the same database would repeat them.
inline void FillLargeHistory(SQLite::Database& Db, int Matches) {
    // If anything throws before commit(), the destructor rolls back, so no half-filled history
    // stays; a single transaction also spares SQLite a commit per insert.
    SQLite::Transaction t(Db);
    {
        SQLite::Statement p(Db, "insert into Players (idPlayer, lastBTag, dt) values (?, ?, '2020-01-01')");
        SQLite::Statement a(Db, "insert into PlayersByRealm (realm, id, idPlayer, toonRealm) values (2, ?, ?, 1)");
        SQLite::Statement k(Db, "insert into knownBattleTags (BTag, idPlayer, lastSeen) values (?, ?, ?)");
        for (int i = 1; i <= 500; ++i) {
            const std::string tag = "Player#" + std::to_string(i);
            p.reset();
            p.bind(1, i);
            p.bind(2, tag);
            p.exec();
            a.reset();
            a.bind(1, 1000000 + i);
            a.bind(2, i);
            a.exec();
            k.reset();
            k.bind(1, tag);
            k.bind(2, i);
            k.bind(3, "2020-01-01 00:00:00.000");
            k.exec();
            // The second tag has a later lastSeen, while Players.lastBTag keeps the first: player
            // 120 owns both Player#120 and Renamed120#1.
            if (i % 10 == 0) {
                k.reset();
                k.bind(1, "Renamed" + std::to_string(i) + "#1");
                k.bind(2, i);
                k.bind(3, "2021-06-01 00:00:00.000");
                k.exec();
            }
        }
    }
    SQLite::Statement m(Db, "insert into matchHistory (idHistory, idMap, mapRawId, patch, gameType, winTeam, dtCreate,"
                            " matchHash, duration) values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    SQLite::Statement s(Db, "insert into PlayerStat (idMatch, idPlayer, Team, Hero, HeroLvl, PlayerLvl, Takedowns, Death,"
                            " LastHitKills, FullHeroDamage, FullDamageTaken, FullHealingDone, ExperienceContribution,"
                            " SelectedTalents) values (?, ?, ?, ?, 20, 500, ?, ?, ?, ?, ?, ?, ?, '')");
    const char* heroes[] = {"Abathur", "Jaina",  "Muradin", "Valla",  "Zeratul", "LiLi",   "Diablo", "Raynor",
                            "DVa",     "Malfurion", "Falstad", "Tassadar", "Uther", "Illidan", "Kerrigan", "Nova"};
    const int modes[] = {6, 7, 9, 12};  // quick match, hero league, unranked draft, ARAM
    const int builds[] = {85267, 89566, 91418};
    for (int i = 1; i <= Matches; ++i) {
        const int minutes = i * 131;  // about two hours apart
        char when[32];
        // Days stop at 28 so that the date is valid in February too. Match 1000 is minute 131000:
        // year 20, month 1 + 3, day 1 + 90 % 28 = 7, so 2020-04-07 23:20.
        std::snprintf(when, sizeof when, "20%02d-%02d-%02d %02d:%02d:00.000", 20 + minutes / (360 * 24 * 60),
                      1 + minutes / (30 * 24 * 60) % 12, 1 + minutes / (24 * 60) % 28, minutes / 60 % 24, minutes % 60);
        m.reset();
        m.bind(1, i);
        m.bind(2, 1 + i % 21);
        m.bind(3, 1 + i % 21);
        // Dividing by Matches + 1 keeps the index below 3 even for the last match; with 10,000
        // matches the build changes at 3334 and 6668.
        m.bind(4, builds[i * 3 / (Matches + 1)]);
        m.bind(5, modes[i % 4]);
        // Otherwise team 0 wins three matches of five, and player 1 sits in team 0.
        if (i % 37 == 0) m.bind(6, -1);
        else m.bind(6, (i * 7) % 5 < 3 ? 0 : 1);
        m.bind(7, when);
        m.bind(8, "{" + std::to_string(i) + "}");
        m.bind(9, 16 * (900 + i % 600));
        m.exec();
        for (int k = 0; k < 10; ++k) {
            s.reset();
            s.bind(1, i);
            // The others get ids 2 to 500, distinct within a match because k * 13 spans less than
            // 499.
            s.bind(2, k == 0 ? 1 : 2 + (i * 7 + k * 13) % 499);
            s.bind(3, k < 5 ? 0 : 1);
            s.bind(4, heroes[(i * 3 + k) % 16]);
            s.bind(5, 5 + (i + k) % 20);
            s.bind(6, static_cast<double>((i + 2 * k) % 9));
            s.bind(7, 1 + (i + k) % 5);
            s.bind(8, 20000 + (i * 31 + k * 17) % 60000);
            s.bind(9, 15000 + (i * 13 + k) % 50000);
            // Seats 4 and 9 heal heavily, one in each team.
            s.bind(10, k % 5 == 4 ? 60000 + i % 30000 : (i + k) % 3000);
            s.bind(11, 8000 + (i * 11 + k) % 9000);
            s.exec();
        }
    }
    t.commit();
}

} // namespace selvaro::bench
