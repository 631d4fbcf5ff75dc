// The mark saved when watching stops, for the games played while no program watched: it
// moves past a missed game only once the game was counted or declined.
#include "app/CatchUp.h"

#include <gtest/gtest.h>

#include <optional>

using namespace selvaro;

TEST(MissedGames, TheMarkPassesOnlyTheGamesCountedOrDeclined) {
    constexpr int64_t since = 1000, now = 5000;
    const TMissedReplay older{"older.StormReplay", 2000}, newer{"newer.StormReplay", 3000};
    struct Case {
        const char* What;
        std::optional<std::vector<TMissedReplay>> Found;  // none: the search did not end
        std::vector<std::string> Answered;                 // handed over or declined
        std::vector<std::string> Unfinished;               // handed over, not done by the watchers
        int64_t Mark;
    };
    const Case cases[] = {
        {"search cut short", std::nullopt, {}, {}, since},
        {"nothing missed", std::vector<TMissedReplay>{}, {}, {}, now},
        {"offered, not answered", std::vector{older, newer}, {}, {}, older.Time - 1},
        {"listed newest first", std::vector{newer, older}, {}, {}, older.Time - 1},
        {"the older one declined", std::vector{older, newer}, {older.File}, {}, newer.Time - 1},
        {"both counted", std::vector{older, newer}, {older.File, newer.File}, {}, now},
        {"the newer one not counted yet", std::vector{older, newer}, {older.File, newer.File}, {newer.File},
         newer.Time - 1},
        {"unfinished but never found (a live replay)", std::vector{older}, {older.File}, {"live.StormReplay"}, now},
        {"written in the mark's next second", std::vector<TMissedReplay>{{"x.StormReplay", since + 1}}, {}, {}, since},
    };
    for (const Case& c : cases) {
        TMissedGames missed(since);
        EXPECT_EQ(missed.Since(), since);
        if (c.Found) missed.Found(*c.Found);
        missed.Answered(c.Answered);
        EXPECT_EQ(missed.MarkAtStop(now, c.Unfinished), c.Mark) << c.What;
    }
}
