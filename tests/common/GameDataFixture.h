// A small game data set in the game's own layout and catalog format, for tests of the catalog
// model, hero data and tooltips: a core mod with class defaults, the heroes data mod with the
// include list and shared talents, and two hero mods with heroes, talents, buttons, effects
// and behaviours, plus localized texts in English and German.
#pragma once

#include "gamedata/SC2XMLReader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace selvaro::testing {

// Storage path -> file content.
using TGameFiles = std::map<std::string, std::string>;

// The data set described in the header comment (paths in the game's mixed case).
TGameFiles HeroesGameData();
// The catalog files of HeroesGameData in the order in which the game's loader reads them.
std::vector<std::string> HeroesCatalogOrder();

// An uncompressed 32-bit DDS texture of Width x Height pixels, all of colour Rgb (0xRRGGBB).
std::string SolidDDS(uint32_t Width, uint32_t Height, uint32_t Rgb);

// Serves files from memory; names are matched without regard to case and "\" equals "/".
class TMemoryFileSource : public IGameFileSource {
public:
    explicit TMemoryFileSource(const TGameFiles& Files);
    std::unique_ptr<TStream> GetFile(const std::string& Name) override;
    bool HasFile(const std::string& Name) override;
    // Every file read so far, in order.
    std::vector<std::string> Requests;

private:
    std::map<std::string, std::string> FFiles;
};

// Writes the files below Folder (creating folders as needed).
void WriteGameFiles(const TGameFiles& Files, const std::string& Folder);

} // namespace selvaro::testing
