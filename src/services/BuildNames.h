// What the overlay's match objects and the history window show of a build's game data: hero,
// talent and award names in one game language, talent tooltips, and the game files of the
// portraits and icons. The whole catalog of a build takes well over a hundred megabytes, and
// those users need a few hundred kilobytes of it; so the names are made once into a table of a
// build, the table is kept beside the cache as a file (a later run reads it instead of the
// catalog) and the catalog is released as soon as the table is made. The file names the
// program version that made it: another version makes it again (the table may lack what that
// version shows).
//
// The viewer keeps asking the catalog itself: TCatalogNames serves the same look-ups from it.
#pragma once

#include "gamedata/DDSImage.h"
#include "replay/StormReplay.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace selvaro {

class TDM;
class THotSResources;

struct TTalentNames {
    std::string Id;
    int Tier = 0;          // 1..7
    int Column = 0;        // column of the talent in the hero's tier, from 1
    std::string Name;      // localized; the id when the data has no text for it
    std::string Tooltip;   // values filled in, markup removed; empty without a text
    std::string Icon;      // the game file of its picture; empty when it has none
    bool operator==(const TTalentNames&) const = default;
};

struct THeroNames {
    std::string Id;        // as the catalog spells it
    std::string Name;      // localized; empty when the data has no text for it
    bool Female = false;
    std::string Portrait;  // the game file of the hero's portrait
    bool operator==(const THeroNames&) const = default;
};

// The look-ups a view makes of a build's game data.
class TGameNames {
public:
    virtual ~TGameNames() = default;
    // The build whose data answers; 0 when there is none.
    virtual int32_t Build() const = 0;
    // The language (lower case, "enus") the names are in; empty when the build has no texts.
    virtual std::string TextLanguage() const = 0;
    // A hero the build defines; nothing otherwise.
    virtual std::optional<THeroNames> Hero(const std::string& Id) = 0;
    // The talent Id at Tier of the hero's tree; nothing when the tree does not hold it there.
    virtual std::optional<TTalentNames> Talent(const std::string& HeroId, int Tier, const std::string& Id) = 0;
    // The game's text of an award score ("EndOfMatchAwardMVPBoolean"), with its gender
    // markup; nothing when the data has none.
    virtual std::optional<std::string> AwardText(const std::string& Score) = 0;
    // The picture of a game file; left empty when it cannot be had.
    virtual void Picture(const std::string& File, TRGBImage& Image) = 0;
};

// One build's table in one language.
struct TBuildNames {
    int32_t Build = 0;
    std::string Language;      // asked for, lower case
    std::string TextLanguage;  // the texts' (English when the build lacks Language; empty: none)
    std::string Program;       // the program version that made it
    struct THero {
        THeroNames Names;
        std::vector<TTalentNames> Talents;  // by tier, then column
        bool operator==(const THero&) const = default;
    };
    std::map<std::string, THero> Heroes;        // by id
    std::map<std::string, std::string> Awards;  // by the score's name in lower case

    bool operator==(const TBuildNames&) const = default;
};

// The table of a set whose texts of TextLanguage are selected (Language: the one asked for).
TBuildNames MakeBuildNames(THotSResources& Set, int32_t Build, const std::string& Language,
                           const std::string& TextLanguage, const std::string& Program);

// The file of a build's table in a language, in the cache folder.
std::string BuildNamesFile(const std::string& CacheFolder, int32_t Build, const std::string& Language);
// Writes the table (temporary file, then rename). Raises Exception on a file error.
void SaveBuildNames(const TBuildNames& Names, const std::string& File);
// The table kept in File when it is whole and was made by Program; nothing otherwise.
std::optional<TBuildNames> LoadBuildNames(const std::string& File, const std::string& Program);

// The table of the replay's build in DM's language: read from the cache folder, or made from
// the build's catalog (loaded through DM, which may download it), kept, and the catalog released.
// Null when the build's data cannot be had (DM.LastError says why).
std::shared_ptr<const TBuildNames> BuildNamesFor(TDM& DM, const TStormVersionInfo& Version,
                                                 const std::string& Program);

// The look-ups over a table; pictures come from Pictures (null: none).
class TTableNames : public TGameNames {
public:
    using TPictures = std::function<TRGBImage(int32_t Build, const std::string& File)>;
    TTableNames(std::shared_ptr<const TBuildNames> Names, TPictures Pictures);
    int32_t Build() const override { return FNames ? FNames->Build : 0; }
    std::string TextLanguage() const override { return FNames ? FNames->TextLanguage : std::string(); }
    std::optional<THeroNames> Hero(const std::string& Id) override;
    std::optional<TTalentNames> Talent(const std::string& HeroId, int Tier, const std::string& Id) override;
    std::optional<std::string> AwardText(const std::string& Score) override;
    void Picture(const std::string& File, TRGBImage& Image) override;

private:
    std::shared_ptr<const TBuildNames> FNames;
    TPictures FPictures;
};

// The look-ups over a whole catalog: the current build of a data module (pictures kept by
// it), or a set of its own (no pictures).
class TCatalogNames : public TGameNames {
public:
    explicit TCatalogNames(TDM& DM);
    TCatalogNames(THotSResources& Set, int32_t Build, std::string TextLanguage);
    int32_t Build() const override { return FBuild; }
    std::string TextLanguage() const override { return FTextLanguage; }
    std::optional<THeroNames> Hero(const std::string& Id) override;
    std::optional<TTalentNames> Talent(const std::string& HeroId, int Tier, const std::string& Id) override;
    std::optional<std::string> AwardText(const std::string& Score) override;
    void Picture(const std::string& File, TRGBImage& Image) override;

private:
    TDM* FDM = nullptr;
    THotSResources* FSet = nullptr;
    int32_t FBuild = 0;
    std::string FTextLanguage;
};

} // namespace selvaro
