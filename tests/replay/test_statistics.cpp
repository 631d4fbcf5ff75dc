/*
 * Checks the parts of the statistics that need no replay: game mode names and their lookup, the
 * weighted death count, the builds that carry a player level, and the conversion of file times.
 * Each test feeds fixed cases to these functions and shares no state with the others.
 */
#include "replay/StormReplayStatistic.h"

#include <gtest/gtest.h>

using namespace selvaro;

TEST(GameModeName, NamesEveryModeAndRoundTrips) {
    EXPECT_STREQ(GameModeName(gmUnknown), "gmUnknown");
    EXPECT_STREQ(GameModeName(gmQuickMatch), "gmQuickMatch");
    EXPECT_STREQ(GameModeName(gmNexusLeague), "gmNexusLeague");
    // Appended: the older modes keep their numbers.
    EXPECT_STREQ(GameModeName(gmARAM), "gmARAM");
    EXPECT_EQ(int(gmNexusLeague), 11);
    EXPECT_EQ(int(gmARAM), 12);
    EXPECT_STREQ(GameModeName(static_cast<TGameMode>(GameModeCount)), "");
    for (int i = 0; i < GameModeCount; ++i) {
        TGameMode m = gmUnknown;
        ASSERT_TRUE(GameModeFromName(GameModeName(static_cast<TGameMode>(i)), m));
        EXPECT_EQ(m, i);
    }
    // A failed lookup must leave the caller's value alone, hence a start value other than the
    // default. The "gm" prefix is part of the name.
    TGameMode m = gmBrawl;
    EXPECT_FALSE(GameModeFromName("QuickMatch", m));
    EXPECT_EQ(m, gmBrawl);
}

TEST(SimpleDeath, WeightsUnitsOfMultiUnitHeroes) {
    struct Case {
        const char* Hero;
        std::array<int32_t, 3> Deaths;
        double Expected;
    };
    // The three Vikings' deaths are summed and divided by 4: (2+1+3)/4 = 1.5. Rexxar adds a
    // quarter of the second count, 2+4/4 = 3; Murky's are divided by 4; DVa takes half of the
    // first two, (3+2)/2 = 2.5.
    const Case cases[] = {
        {"LostVikings", {2, 1, 3}, 1.5},
        {"LostVikings", {2, 1, 1}, 1.0},
        {"Rexxar", {2, 4, 9}, 3.0},
        {"Murky", {8, 5, 5}, 2.0},
        {"DVa", {3, 2, 7}, 2.5},
        {"Leoric", {4, 1, 1}, 4.0},
        {"Greymane", {5, 3, 3}, 5.0},
    };
    for (const auto& c : cases) {
        TPlayer p;
        p.HeroType = c.Hero;
        p.DeathCount = c.Deaths;
        EXPECT_DOUBLE_EQ(p.SimpleDeath(), c.Expected) << c.Hero;
    }
}

TEST(HasPlayerLevel, BuildsThatCarryTheLevel) {
    // Not a plain threshold: 51978 has the level, the later 52008 does not.
    for (int b : {51978, 52214, 52381, 52561, 52860, 52861, 90670}) EXPECT_TRUE(TStormReplayStatistic::HasPlayerLevel(b)) << b;
    for (int b : {39445, 51923, 52008, 52124, 52351, 52647, 52859}) EXPECT_FALSE(TStormReplayStatistic::HasPlayerLevel(b)) << b;
}

TEST(FileTime, BreaksDownIntoUtcCalendarTime) {
    struct Case {
        int64_t FileTime;
        const char* Iso;
        uint16_t DayOfWeek;
    };
    // File times count 100 ns steps from 1601 in UTC. Parts of a millisecond are cut, not rounded:
    // .7768698 s gives .776. Sunday is day 0.
    const Case cases[] = {
        {0, "1601-01-01T00:00:00.000Z", 1},
        {132099656527768698, "2019-08-11T02:54:12.776Z", 0},
        {132000000000000000, "2019-04-17T18:40:00.000Z", 3},
    };
    for (const auto& c : cases) {
        TSystemTime t = FileTimeToSystemTime(c.FileTime);
        EXPECT_EQ(FormatISO8601(t), c.Iso);
        EXPECT_EQ(t.DayOfWeek, c.DayOfWeek) << c.Iso;
    }
}
