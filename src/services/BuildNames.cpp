/*
 * Makes a table of hero, talent and award texts for one game build, keeps it as a JSON file and
 * answers look-ups from it. BuildNamesFor tries the kept file first; if that cannot be used, it
 * loads the game data, makes the table, saves it and releases the data again. TTableNames answers
 * from such a table, while TCatalogNames answers the same questions from a loaded catalog. Both
 * rest on HeroNamesOf and TalentNamesOf, so a change to these also changes what the kept files
 * hold.
 */
#include "services/BuildNames.h"

#include "gamedata/HotSResources.h"
#include "gamedata/TooltipValues.h"
#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "params/uParams.h"
#include "services/HistoryLooks.h"
#include "services/uDM.h"
#include "streams/Exception.h"
#include "streams/MemoryTrim.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iterator>

namespace selvaro {

namespace {

using json = nlohmann::json;

// Raised when the layout of the kept file changes, so that a file of an older layout is made
// again even by the same program version (a build made from a working copy).
constexpr int cFormat = 1;

// Written in lower case because it is compared with the dictionary's keys, which FindText also
// looks up in lower case.
const char* const cAwardKeyPrefix = "scorevalue/name/endofmatchaward";

// Gives nothing both when no localization is selected and when the key is missing, so callers
// cannot tell these apart.
std::optional<std::string> FindText(const THotSResources& Set, const std::string& Key) {
    const TLocalizationDictionary* dict = Set.SelectedLocalization();
    if (!dict) return std::nullopt;
    auto it = dict->find(LowerCase(Key));
    if (it == dict->end()) return std::nullopt;
    return it->second;
}

// Only a hero some catalog entry defines; asking never adds one.
const THotSHero* FindHero(THotSResources& Set, const std::string& Id) {
    if (Id.empty()) return nullptr;
    auto* dict = Set.XMLData().Generator().GetObjectDictionary("CHero");
    if (!dict) return nullptr;
    auto it = dict->find(Id);
    if (it == dict->end()) return nullptr;
    // The dictionary holds catalog objects of a general type, so the cast checks that this one is
    // a hero. A hero that is listed but not loaded counts as missing.
    auto* hero = dynamic_cast<const THotSHero*>(it->second);
    return hero && hero->Loaded() ? hero : nullptr;
}

// A missing text leaves Name as it was constructed; the id is set in any case, so a caller can
// fall back on it.
THeroNames HeroNamesOf(const THotSResources& Set, const THotSHero& Hero) {
    THeroNames h;
    h.Id = Hero.Id();
    if (auto text = FindText(Set, Hero.HeroName())) h.Name = StripTooltipMarkup(*text);
    h.Female = Hero.Gender == "Female";
    h.Portrait = HeroPortraitFile(Hero.Id());
    return h;
}

// A talent of a tree with what its face button says: texts the data lacks stay out (the id
// names the talent, the tooltip is empty).
TTalentNames TalentNamesOf(const THotSResources& Set, const THeroTalent& Talent, const std::string& Id, int Tier,
                           int Column) {
    TTalentNames t;
    t.Id = Id;
    t.Tier = Tier;
    t.Column = Column;
    // The id stands in until the button gives a name, so a talent without a face, or whose name
    // text is missing, still has something to show.
    t.Name = Id;
    const TSC2Button* face = Talent.Face().Obj();
    if (!face) return t;
    if (auto name = FindText(Set, face->Name())) t.Name = StripTooltipMarkup(*name);
    if (auto tooltip = FindText(Set, face->Tooltip())) {
        // Filling in the values can throw on a formula that cannot be worked out. The tooltip then
        // shows its text without the values filled in, and one bad talent does not stop the whole
        // table.
        try {
            t.Tooltip = StripTooltipMarkup(Set.ReplaceValuesInString(*tooltip, 0));
        } catch (const std::exception&) {
            t.Tooltip = StripTooltipMarkup(*tooltip);
        }
    }
    t.Icon = face->Icon();
    return t;
}

// The chosen talent of a tier in the hero's tree with its column there: a talent several
// heroes share sits in a column of each tree.
std::optional<TTalentNames> FindTalent(const THotSResources& Set, const THotSHero& Hero, int Tier,
                                       const std::string& Id) {
    // Checked before Hero.Tier is asked, because the tier comes from the caller and the trees are
    // walked here as tiers 1 to 7.
    if (Tier < 1 || Tier > 7 || Id.empty()) return std::nullopt;
    const TTalentTier& slots = Hero.Tier(Tier);
    // Columns count from 1: a match at j = 2 is column 3. A slot whose talent object is missing is
    // passed over even when its name fits.
    for (size_t j = 0; j < slots.size(); ++j)
        if (slots[j].Name() == Id && slots[j].Obj())
            return TalentNamesOf(Set, *slots[j].Obj(), Id, Tier, static_cast<int>(j + 1));
    return std::nullopt;
}

// Stored by position to keep the file small, so the order must match TalentFromJson. Changing it
// needs a new cFormat, or kept files would be read with their fields mixed up.
json TalentJson(const TTalentNames& T) { return json::array({T.Tier, T.Column, T.Id, T.Name, T.Tooltip, T.Icon}); }

// at() throws on a short array and get() on a wrong type; LoadBuildNames catches both and treats
// the file as unusable.
TTalentNames TalentFromJson(const json& J) {
    TTalentNames t;
    t.Tier = J.at(0).get<int>();
    t.Column = J.at(1).get<int>();
    t.Id = J.at(2).get<std::string>();
    t.Name = J.at(3).get<std::string>();
    t.Tooltip = J.at(4).get<std::string>();
    t.Icon = J.at(5).get<std::string>();
    return t;
}

// Reads what SaveBuildNames writes. No field is optional: a missing one throws, so a table is
// never returned half filled.
TBuildNames NamesFromJson(const json& J) {
    TBuildNames n;
    n.Build = J.at("build").get<int32_t>();
    n.Language = J.at("language").get<std::string>();
    n.TextLanguage = J.at("text_language").get<std::string>();
    n.Program = J.at("program").get<std::string>();
    for (const json& h : J.at("heroes")) {
        TBuildNames::THero hero;
        hero.Names.Id = h.at("id").get<std::string>();
        hero.Names.Name = h.at("name").get<std::string>();
        hero.Names.Female = h.at("female").get<bool>();
        hero.Names.Portrait = h.at("portrait").get<std::string>();
        for (const json& t : h.at("talents")) hero.Talents.push_back(TalentFromJson(t));
        // Both arguments go in by reference and the map entry builds its key first, so the id is
        // copied before hero is moved from.
        n.Heroes.emplace(hero.Names.Id, std::move(hero));
    }
    for (const auto& [score, text] : J.at("awards").items()) n.Awards.emplace(score, text.get<std::string>());
    return n;
}

} // namespace

// Copies the texts out of the catalog, so the table stays valid after the catalog is released. The
// language is lowered here as it is in the file name.
TBuildNames MakeBuildNames(THotSResources& Set, int32_t Build, const std::string& Language,
                           const std::string& TextLanguage, const std::string& Program) {
    TBuildNames n;
    n.Build = Build;
    n.Language = LowerCase(Language);
    n.TextLanguage = TextLanguage;
    n.Program = Program;
    for (const std::string& id : Set.HeroesID()) {
        const THotSHero* hero = FindHero(Set, id);
        // Listed ids without a loaded hero are left out, so a look-up for them finds nothing
        // instead of an empty hero.
        if (!hero) continue;
        TBuildNames::THero h;
        h.Names = HeroNamesOf(Set, *hero);
        for (int tier = 1; tier <= 7; ++tier) {
            const TTalentTier& slots = hero->Tier(tier);
            for (size_t j = 0; j < slots.size(); ++j)
                if (slots[j].Obj())
                    h.Talents.push_back(TalentNamesOf(Set, *slots[j].Obj(), slots[j].Name(), tier, static_cast<int>(j + 1)));
        }
        n.Heroes.emplace(id, std::move(h));
    }
    // Cuts "scorevalue/name/" off but keeps the rest: "scorevalue/name/endofmatchawardx" is stored
    // as "endofmatchawardx", the form TTableNames::AwardText searches for.
    if (const TLocalizationDictionary* dict = Set.SelectedLocalization())
        for (const auto& [key, text] : *dict)
            if (key.rfind(cAwardKeyPrefix, 0) == 0) n.Awards.emplace(key.substr(std::string("scorevalue/name/").size()), text);
    return n;
}

// One file for each build and language: build 123 with "enUS" gives names_123_enus.json. The
// program version is not in the name, so a newer program overwrites the file.
std::string BuildNamesFile(const std::string& CacheFolder, int32_t Build, const std::string& Language) {
    return JoinPath(CacheFolder, "names_" + std::to_string(Build) + "_" + LowerCase(Language) + ".json");
}

void SaveBuildNames(const TBuildNames& Names, const std::string& File) {
    json heroes = json::array();
    for (const auto& [id, h] : Names.Heroes) {
        json talents = json::array();
        for (const TTalentNames& t : h.Talents) talents.push_back(TalentJson(t));
        heroes.push_back({{"id", h.Names.Id},
                          {"name", h.Names.Name},
                          {"female", h.Names.Female},
                          {"portrait", h.Names.Portrait},
                          {"talents", std::move(talents)}});
    }
    const json j = {{"format", cFormat},
                    {"program", Names.Program},
                    {"build", Names.Build},
                    {"language", Names.Language},
                    {"text_language", Names.TextLanguage},
                    {"heroes", std::move(heroes)},
                    {"awards", Names.Awards}};
    // The replace handler turns invalid UTF-8 in a game text into U+FFFD; the default handler
    // would throw and the table could not be saved.
    const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
    WriteFileComplete(File, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file of another layout or program version counts as absent, just like a damaged one, so the
// caller makes the table again in each of these cases.
std::optional<TBuildNames> LoadBuildNames(const std::string& File, const std::string& Program) {
    std::ifstream in(PathOf(File), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const json j = json::parse(text);
        if (j.at("format").get<int>() != cFormat || j.at("program").get<std::string>() != Program) return std::nullopt;
        return NamesFromJson(j);
    } catch (const std::exception&) {
        return std::nullopt;  // cut short or damaged: made again
    }
}

namespace {

// The table in memory of its own. Made among the catalog's (or the parsed file's) many small
// blocks, its texts would keep their pages in use after those are freed; a copy made once they
// are gone packs it into few pages, and the pages of the first go back.
std::shared_ptr<const TBuildNames> Compact(TBuildNames&& Made) {
    // Made is an lvalue here, so this copies. Moving it would hand over the old string blocks and
    // undo the purpose of the function.
    auto kept = std::make_shared<const TBuildNames>(Made);
    // Must come before ReturnFreeMemory, as the blocks of the first table can only go back once
    // they are freed.
    Made = {};
    ReturnFreeMemory();
    return kept;
}

} // namespace

std::shared_ptr<const TBuildNames> BuildNamesFor(TDM& DM, const TStormVersionInfo& Version,
                                                 const std::string& Program) {
    const int32_t build = Version.DataBuildVersion;
    // The language is part of the file name and chooses the texts, so nothing can be looked up or
    // made without it.
    if (DM.Language.empty()) throw Exception("Select game localization");
    const std::string file = BuildNamesFile(DM.CacheFolder(), build, DM.Language);
    // The quick way: with a usable file the game data is not loaded at all.
    if (auto kept = LoadBuildNames(file, Program)) return Compact(std::move(*kept));
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // The second test keeps the texts of another build from being saved under this build's number.
    // A null result means there is no table; TTableNames accepts it and finds nothing.
    if (!DM.InitCacheByVersion(Version) || DM.CurrentVersion() != build) return nullptr;
    THotSResources* set = DM.HeroData(build);
    if (!set) return nullptr;
    const auto loaded = Clock::now();
    TBuildNames names = MakeBuildNames(*set, build, DM.Language, DM.TextLanguage(), Program);
    if (DM.Hooks.OnLog) {
        auto seconds = [](Clock::duration d) { return std::to_string(std::chrono::duration<double>(d).count()); };
        DM.Hooks.OnLog("Names of build " + std::to_string(build) + " made: game data " + seconds(loaded - start) +
                       " s, table " + seconds(Clock::now() - loaded) + " s");
    }
    // A table made while a file could not be had (a string file that failed to download) is
    // used for this run but not kept: the next run tries again.
    if (DM.LastError().empty()) {
        // Failing to save is only logged, since the table in memory is complete and the next run
        // can make the file again.
        try {
            SaveBuildNames(names, file);
        } catch (const std::exception& e) {
            if (DM.Hooks.OnLog) DM.Hooks.OnLog(e.what());
        }
    }
    // Comes after the last use of set, which must not be touched from here on, and before Compact,
    // so that the copy is made once the catalog is gone.
    DM.ReleaseBuild(build);
    return Compact(std::move(names));
}

// ---------------------------------------------------------------------------------------
// Look-ups over a table

TTableNames::TTableNames(std::shared_ptr<const TBuildNames> Names, TPictures Pictures)
    : FNames(std::move(Names)), FPictures(std::move(Pictures)) {}

std::optional<THeroNames> TTableNames::Hero(const std::string& Id) {
    if (!FNames) return std::nullopt;
    auto it = FNames->Heroes.find(Id);
    if (it == FNames->Heroes.end()) return std::nullopt;
    return it->second.Names;
}

std::optional<TTalentNames> TTableNames::Talent(const std::string& HeroId, int Tier, const std::string& Id) {
    if (!FNames) return std::nullopt;
    auto it = FNames->Heroes.find(HeroId);
    if (it == FNames->Heroes.end()) return std::nullopt;
    // Tier and id must both match, so a talent asked for under the wrong tier is not found. The
    // column comes from this hero's own tree.
    for (const TTalentNames& t : it->second.Talents)
        if (t.Tier == Tier && t.Id == Id) return t;
    return std::nullopt;
}

std::optional<std::string> TTableNames::AwardText(const std::string& Score) {
    if (!FNames) return std::nullopt;
    // Lowered to match the stored keys: "EndOfMatchAwardX" finds "endofmatchawardx".
    auto it = FNames->Awards.find(LowerCase(Score));
    if (it == FNames->Awards.end()) return std::nullopt;
    return it->second;
}

void TTableNames::Picture(const std::string& File, TRGBImage& Image) {
    // Cleared first, so that a look-up that finds nothing does not leave the caller's previous
    // picture in place.
    Image = {};
    if (FNames && FPictures && !File.empty()) Image = FPictures(FNames->Build, File);
}

// ---------------------------------------------------------------------------------------
// Look-ups over a catalog

TCatalogNames::TCatalogNames(TDM& DM)
    : FDM(&DM), FSet(DM.HeroData(DM.CurrentVersion())), FBuild(FSet ? DM.CurrentVersion() : 0),
      FTextLanguage(FSet ? DM.TextLanguage() : std::string()) {}

// Keeps just the address of the set, so the caller must keep the catalog alive as long as this
// object is used.
TCatalogNames::TCatalogNames(THotSResources& Set, int32_t Build, std::string TextLanguage)
    : FSet(&Set), FBuild(Build), FTextLanguage(std::move(TextLanguage)) {}

// Reads the catalog anew at each call, through the same steps that fill the table.
std::optional<THeroNames> TCatalogNames::Hero(const std::string& Id) {
    const THotSHero* hero = FSet ? FindHero(*FSet, Id) : nullptr;
    if (!hero) return std::nullopt;
    return HeroNamesOf(*FSet, *hero);
}

std::optional<TTalentNames> TCatalogNames::Talent(const std::string& HeroId, int Tier, const std::string& Id) {
    const THotSHero* hero = FSet ? FindHero(*FSet, HeroId) : nullptr;
    if (!hero) return std::nullopt;
    return FindTalent(*FSet, *hero, Tier, Id);
}

std::optional<std::string> TCatalogNames::AwardText(const std::string& Score) {
    if (!FSet) return std::nullopt;
    // FindText lowers the whole key. Any score name can be found this way, while the table holds
    // just those starting with the award prefix.
    return FindText(*FSet, "ScoreValue/Name/" + Score);
}

void TCatalogNames::Picture(const std::string& File, TRGBImage& Image) {
    Image = {};
    // Pictures come through the TDM, so a catalog alone is not enough and the image then stays
    // empty.
    if (FDM && FSet && !File.empty()) FDM->GetAssetFile(File, Image);
}

} // namespace selvaro
