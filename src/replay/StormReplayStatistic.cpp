#include "replay/StormReplayStatistic.h"

#include <cstdio>

namespace selvaro {

namespace {
constexpr const char* GameModeNames[GameModeCount] = {
    "gmUnknown",  "gmEvent",      "gmCustom",     "gmTryMe",         "gmPractice", "gmCooperativeAI",
    "gmQuickMatch", "gmHeroLeague", "gmTeamLeague", "gmUnrankedDraft", "gmBrawl",    "gmNexusLeague",
};
} // namespace

const char* GameModeName(TGameMode Mode) {
    auto i = static_cast<unsigned>(Mode);
    return i < GameModeCount ? GameModeNames[i] : "";
}

bool GameModeFromName(const std::string& Name, TGameMode& Mode) {
    for (int i = 0; i < GameModeCount; ++i)
        if (Name == GameModeNames[i]) {
            Mode = static_cast<TGameMode>(i);
            return true;
        }
    return false;
}

TSystemTime FileTimeToSystemTime(int64_t FileTime) {
    TSystemTime t;
    if (FileTime < 0) FileTime = 0;
    int64_t ms = FileTime / 10000;
    int64_t days = ms / 86400000;
    int64_t msOfDay = ms % 86400000;
    t.Milliseconds = static_cast<uint16_t>(msOfDay % 1000);
    t.Second = static_cast<uint16_t>(msOfDay / 1000 % 60);
    t.Minute = static_cast<uint16_t>(msOfDay / 60000 % 60);
    t.Hour = static_cast<uint16_t>(msOfDay / 3600000);
    // 1601-01-01 was a Monday.
    t.DayOfWeek = static_cast<uint16_t>((days + 1) % 7);
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    int64_t z = days - 134774 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    t.Year = static_cast<uint16_t>(y);
    t.Month = static_cast<uint16_t>(m);
    t.Day = static_cast<uint16_t>(d);
    return t;
}

std::string FormatISO8601(const TSystemTime& T) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned(T.Year), unsigned(T.Month),
                  unsigned(T.Day), unsigned(T.Hour), unsigned(T.Minute), unsigned(T.Second),
                  unsigned(T.Milliseconds));
    return buf;
}

double TPlayer::SimpleDeath() const {
    const auto& d = DeathCount;
    if (HeroType == "LostVikings") return (d[0] + d[1] + d[2]) * 0.25;
    if (HeroType == "Rexxar") return d[0] + d[1] * 0.25;
    if (HeroType == "Murky") return d[0] * 0.25;
    if (HeroType == "DVa") return (d[0] + d[1]) * 0.5;
    return d[0];
}

bool TStormReplayStatistic::HasPlayerLevel(int32_t Build) {
    return Build >= 52860 || Build == 51978 || Build == 52214 || Build == 52381 || Build == 52561;
}

} // namespace selvaro
