// Game data made for the heroes and talents of a replay: every hero the replay names (players
// and draft) with the talents its players chose placed in their tiers, talent buttons with
// icons, names and tooltips that carry value references and markup, texts in English and
// Russian, and the textures of icons and draft portraits. Built into a local storage by the
// test storage writer, it stands in for the installed game of the replay's build.
#pragma once

#include "GameDataFixture.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace selvaro::testing {

struct TFixtureHero {
    std::string Id;
    std::array<std::string, 7> Talents;  // chosen talent id per tier; empty: none
};

struct TReplayGameDataOptions {
    int32_t Build = 0;
    std::vector<TFixtureHero> Heroes;       // merged by id
    std::set<std::string> Omit;             // hero ids left out of the data
    std::set<std::string> Female;           // hero ids whose catalog entry says so
    bool Textures = true;
};

TGameFiles ReplayHeroesGameData(const TReplayGameDataOptions& Options);

// What the data says, for expectations.
int FixtureTalentColumn(int Tier, const std::string& Talent);  // 1..3
std::string FixtureHeroName(const std::string& Id, const std::string& Lang);      // "enus" or "ruru"
std::string FixtureTalentName(const std::string& Talent, const std::string& Lang);
// The tooltip as a player reads it (values filled in, markup removed, CR LF breaks).
std::string FixtureTalentTooltip(int Tier, const std::string& Talent, const std::string& Lang);
std::string FixtureIconPath(const std::string& Talent);  // as the button names it
uint32_t FixtureIconColour(const std::string& Talent);   // 0xRRGGBB of every pixel
uint32_t FixturePortraitColour(const std::string& HeroId);

// The name of an end-of-match award that the data names ("MVP", "ClutchHealer", "MostDamageTaken"),
// in the form for a hero of that gender; "" for an award the data leaves unnamed.
std::string FixtureAwardName(const std::string& Award, const std::string& Lang, bool Female);

// Writes the files as a local storage (game folder) into Folder.
void BuildFixtureStorage(const TGameFiles& Files, const std::string& Folder);

} // namespace selvaro::testing
