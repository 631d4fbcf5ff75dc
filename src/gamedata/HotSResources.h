// The game-specific layer over the catalog model: the mods and catalog files that make up the
// game's data, the hero, talent, ability and behaviour classes, and the game-data set of one
// build through which heroes with their talent trees are looked up.
#pragma once

#include "gamedata/SC2Objects.h"
#include "gamedata/SC2XMLReader.h"

#include <array>
#include <string>
#include <vector>

namespace selvaro {

class THeroTalent : public TSC2Talent {
public:
    using TSC2Talent::TSC2Talent;
    // Column within its tier, counted from 1; 0 while no hero's tree has placed the talent.
    int32_t Column = 0;
};

class THotSAbility : public TSC2Ability {
public:
    using TSC2Ability::TSC2Ability;
    void FinalLoad(TSC2ObjectGeneratorAbstract& Generator) override;
    // The ability this one is derived from (its parent entry); kept as an id only.
    TNamedObjectLink<TSC2Ability> FParentAbility;
};

class THotSBehavior : public TSC2Behavior {
public:
    using TSC2Behavior::TSC2Behavior;
    bool ReadValue(const TCatalogElement& XML) override;

    struct TModificationLists {
        std::vector<THotSAbility*> AbilLinkDisable, AbilLinkEnable;
        std::vector<std::string> AbilClassDisable, AbilClassEnable;
    };

    std::vector<std::string> FFlags, FBehaviorFlags, FBuffFlags, FDisableValidator, FRemoveValidator, FConjoinedFlags;
    TModificationLists FModification; // filled by no catalog element
    int32_t FMinStackCountDisplayed = 0;
    std::string FInfoIcon;
    int32_t FMaxStackCount = 0, FDurationBonusMin = 0, FDurationBonusMax = 0;
    std::string FTimeScaleSource, FPlayer, FAcquirePlayer, FKillCredit, FRevealUnit;
    bool FShowInUI = false;
};

using TTalentTier = std::vector<TNamedObjectLink<THeroTalent>>;

class THotSHero : public TSC2Object {
public:
    using TSC2Object::TSC2Object;
    static const char* GetObjectXMLClass() { return "CHero"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
    void FinalLoad(TSC2ObjectGeneratorAbstract& Generator) override;
    // Raises EConvertError for a TalentTreeArray whose Tier or Column is missing or not a number.
    bool ReadValue(const TCatalogElement& XML) override;
    void Assign(const TSC2Object* Obj) override;

    // The text key of the hero's name.
    std::string HeroName() const { return ConvertString(FHeroName); }
    // Tier 1 to 7; slot 0 is column 1.
    TTalentTier& Tier(int T) { return TalentTree.at(static_cast<size_t>(T - 1)); }
    const TTalentTier& Tier(int T) const { return TalentTree.at(static_cast<size_t>(T - 1)); }

    std::string FHeroName;
    std::string AttributeId, DisplayModel, Portrait, ScoreScreenImage, Universe, UniverseIcon;
    std::string Gender;  // "Male", "Female", "Neutral" ... as the catalog says
    std::vector<TSC2Button*> Abilities; // filled by no catalog element
    std::array<TTalentTier, 7> TalentTree;
    int32_t HPStart = 0, HPPerLevel = 0, HPRegenStart = 0, HPRegenPerLevel = 0, WeaponDamageStart = 0,
            WeaponDamagePerLevel = 0;
};

class THotSGenerator : public TSC2ObjectGenerator {
public:
    THotSGenerator() { THotSGenerator::RegisterClasses(); }

protected:
    void RegisterClasses() override;
};

class TStormXMLData : public TSC2XMLData {
protected:
    std::unique_ptr<TSC2ObjectGeneratorAbstract> CreateGenerator() override;
};

class THotSResources : public TSC2Resources {
public:
    THotSResources();

    // (Re)loads the data set and the selected language. A set whose catalog files were fed in
    // (FeedCatalog) keeps exactly what was fed (objects and texts) and reads nothing from
    // its storage; any other set is read afresh from its storage.
    void LoadHeroData();
    // Never null: an id that no entry defines yields a new empty hero.
    THotSHero* GetHeroById(const std::string& Id);
    std::vector<std::string> HeroesID();

    void GetHeroesModList(std::vector<std::string>& List);
    void GenerateFullXMLList(std::vector<std::string>& List);
    // Mods: null for the mods of GetHeroesModList.
    void GetObjectsFiles(std::vector<std::string>& List, const std::vector<std::string>* Mods = nullptr);

    // Feeds one catalog file into the data.
    void FeedCatalog(TStream& Stream);

    void GetDataFiles(std::vector<std::string>& List) override;
    void GetMods(std::vector<std::string>& List) override;
    void Clear() override;
};

} // namespace selvaro
