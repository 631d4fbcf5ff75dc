// Localized hero names and portraits for the match history, read through the data module from
// the game data of a match's build when it can be had without a download (the local
// installation's build, or a build whose files are kept in the cache). A build without data
// has no looks: its heroes are shown by their internal names, without a picture.
#pragma once

#include "gamedata/DDSImage.h"

#include <map>
#include <set>
#include <string>

namespace selvaro {

class TDM;

struct THeroLook {
    std::string Name;     // in the data module's language
    TRGBImage Portrait;   // empty when the picture could not be had
};

using THeroLooks = std::map<std::string, THeroLook>;  // by hero id

// The game file of a hero's portrait (the draft's portrait picture).
std::string HeroPortraitFile(const std::string& HeroId);

// The builds whose game data DM can serve without a request: the local installation's and
// those whose catalog list the cache database keeps.
std::set<int> BuildsWithGameData(TDM& DM);

// The looks of the heroes of one build that its data defines; empty when the build has no
// data. Never raises: a build whose data fails has no looks. DM should be offline. Without
// Portraits only the names are read.
THeroLooks LookUpHeroes(TDM& DM, int Build, const std::set<std::string>& HeroIds, bool Portraits = true);

// The names of heroes by id, each from the newest build at hand (BuildsWithGameData) whose data
// defines it; builds are read newest first until every hero has a name, so one build usually
// serves all. Heroes no such build defines are left out. Never raises. DM should be offline.
std::map<std::string, std::string> HeroNamesAtHand(TDM& DM, const std::set<std::string>& HeroIds);

} // namespace selvaro
