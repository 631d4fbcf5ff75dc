// Writes, from the game files of one build, the tree a game-data cache server publishes for
// that build (see uDM.h for the paths), so that any static web server can serve it: the
// catalog files in loading order, the string files per language, the talent icons and draft
// portraits as PNG pictures, and the list of known builds with this one added.
#pragma once

#include "gamedata/GameFolder.h"
#include "gamedata/HotSResources.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace selvaro {

struct TCacheExportResult {
    int32_t Build = 0;
    int Objects = 0;
    std::map<std::string, int> Strings;  // language (lower case) -> string files
    int Images = 0;
    int ImagesMissing = 0;  // icons and portraits the data names but the files lack
    int64_t Bytes = 0;      // everything written
};

// Exports the game data of Source. Build: the data build to publish it as (0: the build the
// files name). Languages: codes such as "ruRU" (written lower case). Kind: the number written
// beside the build in the known-build list. Raises Exception when the source has no build
// number or a file cannot be written.
TCacheExportResult ExportGameDataTree(IGameFileSource& Source, const std::string& OutFolder,
                                      const std::vector<std::string>& Languages, int32_t Build = 0,
                                      int32_t Kind = 1);

// The storage paths of every catalog file of a set, in the order the game reads them.
std::vector<std::string> CatalogLoadOrder(THotSResources& Set);

} // namespace selvaro
