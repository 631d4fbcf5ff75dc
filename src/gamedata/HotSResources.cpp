/*
 * Reads hero, behavior and ability entries from catalog XML into typed objects, and works out
 * which catalog files of the game's mods belong to a load. TStormXMLData supplies a
 * THotSGenerator, whose registered classes take in elements through ReadValue; FinalLoad then
 * needs the ids stored there to link a hero's talents. THotSResources keeps that data set in
 * FXMLData and looks heroes up through its generator. Its file lists come from the index files
 * inside the mods, read with ReadListFile, and are appended to whatever the caller's list already
 * holds.
 */
#include "gamedata/HotSResources.h"

#include <algorithm>

namespace selvaro {

namespace {

// A missing attribute is parsed as empty text, so it meets the same check as a malformed number.
// Parsing at 64 bits lets the range be tested before narrowing: 2147483648 raises EConvertError
// instead of wrapping to a negative value.
int32_t RequiredInt(const TCatalogElement& XML, const char* Name) {
    auto v = XML.Attribute(Name);
    const std::string text = v ? std::string(*v) : std::string();
    auto n = ParseInt64(text);
    if (!n || *n < INT32_MIN || *n > INT32_MAX) throw EConvertError("'" + text + "' is not a valid integer value");
    return static_cast<int32_t>(*n);
}

// Bare file names without a folder, because GetDataFiles puts "GameData/" in front of each.
const char* const cDataFiles[] = {
    "AbilData.xml", "AccumulatorData.xml", "AchievementData.xml", "AchievementTermData.xml", "ActorData.xml",
    "ActorSupportData.xml", "AlertData.xml", "AnnouncementData.xml", "announcerpackdata.xml", "ArmorData.xml",
    "ArtifactData.xml", "ArtifactSlotData.xml", "AttachMethodData.xml", "bannerdata.xml", "BeamData.xml",
    "BehaviorData.xml", "BoostData.xml", "BundleData.xml", "ButtonData.xml", "CameraData.xml",
    "CharacterData.xml", "CliffData.xml", "CliffMeshData.xml", "collectioncategorydata.xml",
    "colorspecdata.xml", "ColorStyleData.xml", "ConfigData.xml", "ConversationData.xml",
    "ConversationStateData.xml", "CursorData.xml", "DSPData.xml", "EffectData.xml", "EmoticonData.xml",
    "emoticonpackdata.xml", "ErrorData.xml", "FootprintData.xml", "FoWData.xml", "GameData.xml",
    "gamequestuidata.xml", "GameUIData.xml", "gempackdata.xml", "GoalData.xml", "HerdData.xml",
    "HerdNodeData.xml", "HeroData.xml", "HeroMasteryData.xml", "HeroRoleData.xml", "ItemClassData.xml",
    "ItemContainerData.xml", "ItemData.xml", "KineticData.xml", "LensFlareSetData.xml", "LightData.xml",
    "lootchestdata.xml", "MapData.xml", "ModelData.xml", "MountData.xml", "MoverData.xml",
    "PhysicsMaterialData.xml", "PingData.xml", "portraitpackdata.xml", "PreloadData.xml",
    "productsetdata.xml", "RaceData.xml", "RequirementData.xml", "RequirementNodeData.xml", "ReverbData.xml",
    "RewardData.xml", "ScoreResultData.xml", "ScoreValueData.xml", "ShapeData.xml", "SkinData.xml",
    "SoundData.xml", "SoundExclusivityData.xml", "SoundMixSnapshotData.xml", "SoundtrackData.xml",
    "spraydata.xml", "StatData.xml", "TalentData.xml", "TalentProfileData.xml", "TargetSortData.xml",
    "TerrainData.xml", "TerrainObjectData.xml", "TerrainTexData.xml", "TextureData.xml",
    "TextureSheetData.xml", "TileData.xml", "TrophyData.xml", "TurretData.xml", "typedescriptiondata.xml",
    "UnitData.xml", "UpgradeData.xml", "UserData.xml", "ValidatorData.xml", "vodefinitiondata.xml",
    "voicelinedata.xml", "VoiceOverData.xml", "WaterData.xml", "WeaponData.xml",
};

// Changes ASCII letters and backslashes one byte for one byte, so the length stays the same and
// other UTF-8 bytes pass through untouched. Works on its own copy; the caller keeps the original
// spelling.
std::string NormalizeName(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == '\\') c = '/';
    }
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Classes

void THotSAbility::FinalLoad(TSC2ObjectGeneratorAbstract& Generator) {
    TSC2Ability::FinalLoad(Generator);
    // Only the id is stored in the link here; unlike the talents in THotSHero::FinalLoad, the
    // link's own FinalLoad is not called in this method.
    FParentAbility.SetId(Parent());
}

// Returning true marks the element as handled. Names that match nothing here go on to
// TSC2Object::ReadValue, which decides the result for them.
bool THotSBehavior::ReadValue(const TCatalogElement& XML) {
    const std::string_view n = XML.Name();
    auto value = XML.Attribute("value");
    // An element without a value attribute clears a text field. The integer helper below differs:
    // there the field keeps what it had, which matters when an entry is read over values already
    // set.
    auto text = [&](std::string& f) {
        f = value ? std::string(*value) : std::string();
        return true;
    };
    auto integer = [&](int32_t& f) {
        if (value) f = CatalogInt(*value);
        return true;
    };
    if (n == "InfoIcon") return text(FInfoIcon);
    if (n == "TimeScaleSource") return text(FTimeScaleSource);
    if (n == "Player") return text(FPlayer);
    if (n == "AcquirePlayer") return text(FAcquirePlayer);
    if (n == "KillCredit") return text(FKillCredit);
    if (n == "RevealUnit") return text(FRevealUnit);
    if (n == "MinStackCountDisplayed") return integer(FMinStackCountDisplayed);
    if (n == "MaxStackCount") return integer(FMaxStackCount);
    if (n == "DurationBonusMin") return integer(FDurationBonusMin);
    if (n == "DurationBonusMax") return integer(FDurationBonusMax);
    if (n == "ShowInUI") {
        // Only the exact text "1" turns the setting on; "true" or "0" turns it off, and a missing
        // value leaves it unchanged.
        if (value) FShowInUI = *value == "1";
        return true;
    }
    std::vector<std::string>* flags = n == "Flags"            ? &FFlags
                                      : n == "BehaviorFlags"  ? &FBehaviorFlags
                                      : n == "BuffFlags"      ? &FBuffFlags
                                      : n == "ConjoinedFlags" ? &FConjoinedFlags
                                                              : nullptr;
    if (flags) {
        EditNameList(*flags, XML);
        return true;
    }
    // Both names add to a list rather than replace it, so repeated elements accumulate, each
    // validator being kept once.
    if (n == "DisableValidatorArray" || n == "RemoveValidatorArray") {
        if (value) AddUnique(n == "DisableValidatorArray" ? FDisableValidator : FRemoveValidator, *value);
        return true;
    }
    // Accepted without storing anything, so that these elements do not reach the base reader.
    if (n == "Buttons" || n == "Modification") return true;
    return TSC2Object::ReadValue(XML);
}

bool THotSHero::ReadValue(const TCatalogElement& XML) {
    const std::string_view n = XML.Name();
    std::string* field = n == "AttributeId"        ? &AttributeId
                         : n == "Portrait"         ? &Portrait
                         : n == "ScoreScreenImage" ? &ScoreScreenImage
                         : n == "Universe"         ? &Universe
                         : n == "UniverseIcon"     ? &UniverseIcon
                         : n == "DisplayModel"     ? &DisplayModel
                         : n == "Gender"           ? &Gender
                         : n == "Name"             ? &FHeroName
                                                   : nullptr;
    if (field) {
        *field = ValueOf(XML);
        return true;
    }
    // Accepted and dropped; nothing of the hero's ability list is kept by this reader.
    if (n == "HeroAbilArray") return true;
    if (n == "TalentTreeArray") {
        // Both numbers are read before the range check, so a missing or malformed Column raises
        // even when the tier would be skipped. Numbers that parse but fall outside the range drop
        // the element quietly.
        const int32_t tier = RequiredInt(XML, "Tier");
        const int32_t column = RequiredInt(XML, "Column");
        if (tier < 1 || tier > 7 || column < 1) return true;
        TTalentTier& slots = Tier(tier);
        // Columns count from 1 and may arrive in any order, so a tier grows to the highest column
        // seen and never shrinks here. Column 3 on an empty tier makes three slots and fills index
        // 2; a later Column 1 fills index 0 and the size stays 3.
        if (slots.size() < static_cast<size_t>(column)) slots.resize(static_cast<size_t>(column));
        // Without a Talent attribute the slot still exists but keeps whatever id it had.
        if (auto talent = XML.Attribute("Talent")) slots[static_cast<size_t>(column - 1)].SetId(*talent);
        return true;
    }
    return TSC2Object::ReadValue(XML);
}

void THotSHero::FinalLoad(TSC2ObjectGeneratorAbstract& Generator) {
    TSC2Object::FinalLoad(Generator);
    for (auto& tier : TalentTree)
        for (size_t j = 0; j < tier.size(); ++j) {
            // The link must be resolved before FObj is tested, and a slot may still have no object
            // afterwards, for instance a gap left by a higher column. Column is the 1-based
            // position again, so index 2 gives 3, matching the number read from the XML.
            tier[j].FinalLoad(*this, Generator);
            if (tier[j].FObj) tier[j].FObj->Column = static_cast<int32_t>(j + 1);
        }
}

// An object of another class passes on only its TSC2Object part, since the cast then gives null.
// The fields are copied by hand: one added to the class must be added here too, or the target
// keeps its old value.
void THotSHero::Assign(const TSC2Object* Obj) {
    TSC2Object::Assign(Obj);
    auto* src = dynamic_cast<const THotSHero*>(Obj);
    if (!src || src == this) return;
    FHeroName = src->FHeroName;
    AttributeId = src->AttributeId;
    DisplayModel = src->DisplayModel;
    Portrait = src->Portrait;
    ScoreScreenImage = src->ScoreScreenImage;
    Universe = src->Universe;
    UniverseIcon = src->UniverseIcon;
    Gender = src->Gender;
    TalentTree = src->TalentTree; // the tiers are values: an independent copy
    HPStart = src->HPStart;
    HPPerLevel = src->HPPerLevel;
    HPRegenStart = src->HPRegenStart;
    HPRegenPerLevel = src->HPRegenPerLevel;
    WeaponDamageStart = src->WeaponDamageStart;
    WeaponDamagePerLevel = src->WeaponDamagePerLevel;
}

void THotSGenerator::RegisterClasses() {
    TSC2ObjectGenerator::RegisterClasses();
    RegisterClass(ClassOf<THotSAbility>());
    RegisterClass(ClassOf<THotSBehavior>());
    RegisterClass(ClassOf<THeroTalent>());
    RegisterClass(ClassOf<THotSHero>());
}

std::unique_ptr<TSC2ObjectGeneratorAbstract> TStormXMLData::CreateGenerator() {
    return std::make_unique<THotSGenerator>();
}

// ---------------------------------------------------------------------------------------------
// THotSResources

THotSResources::THotSResources() : TSC2Resources(std::make_unique<TStormXMLData>()) {
    FModExt = "StormMod";
    FDataExt = "StormData";
}

void THotSResources::GetDataFiles(std::vector<std::string>& List) {
    for (const char* name : cDataFiles) List.push_back(std::string("GameData/") + name);
}

// The order is core, then the heroes data, then the mods it includes; GenerateFullXMLList lists
// files in the same order.
void THotSResources::GetMods(std::vector<std::string>& List) {
    List.emplace_back("Mods/Core.StormMod");
    List.emplace_back("Mods/HeroesData.StormMod");
    GetHeroesModList(List);
}

void THotSResources::Clear() { TSC2Resources::Clear(); }

void THotSResources::GetHeroesModList(std::vector<std::string>& List) {
    for (auto& p : ReadListFile("mods/heroesdata.stormmod/base.stormdata/Includes.xml", "Path", "value"))
        List.push_back(std::move(p));
}

void THotSResources::LoadHeroData() {
    // The copy is needed because the member is emptied before SetLocalizationIndex is called,
    // which makes the call start from no selected language. With no language set, neither branch
    // selects one.
    const std::string language = FLocalizationIndex;
    if (FXMLData->Fed()) {
        // Fed sets are complete as fed: every entry was merged and resolved as it was read.
        // Only the language is selected again, from the texts fed in for it.
        if (!language.empty()) {
            FLocalizationIndex.clear();
            SetLocalizationIndex(language);
        }
        return;
    }
    // Objects are loaded first, so the language is selected with the full set already in place.
    LoadFullObjects();
    if (!language.empty()) {
        FLocalizationIndex.clear();
        SetLocalizationIndex(language);
    }
}

// Gives null when the generator returns null or when the object found under that id is not a
// THotSHero.
THotSHero* THotSResources::GetHeroById(const std::string& Id) {
    return dynamic_cast<THotSHero*>(FXMLData->Generator().GetObject("CHero", Id));
}

// The ids come in the dictionary's own iteration order, and the list is empty when there is no
// dictionary for CHero.
std::vector<std::string> THotSResources::HeroesID() {
    std::vector<std::string> ids;
    if (auto* dict = FXMLData->Generator().GetObjectDictionary("CHero"))
        for (const auto& [id, obj] : *dict) ids.push_back(id);
    return ids;
}

void THotSResources::FeedCatalog(TStream& Stream) { FXMLData->FeedCatalog(Stream); }

// Index paths are relative to the mod's data folder: "GameData/UnitData.xml" listed by
// "Mods/Core.StormMod" becomes "Mods/Core.StormMod/base.stormdata/GameData/UnitData.xml".
void THotSResources::GenerateFullXMLList(std::vector<std::string>& List) {
    std::vector<std::string> mods;
    GetMods(mods);
    for (const auto& m : mods)
        for (const auto& p : ReadListFile(m + "/base.stormdata/GameData.xml", "Catalog", "path"))
            List.push_back(m + "/base.stormdata/" + p);
}

// Collects in two passes: selected entries from the heroes data index, then the top-level catalog
// files of each mod. A null Mods means the mods named in Includes.xml, while an empty list means
// no mods at all, leaving just the first pass.
void THotSResources::GetObjectsFiles(std::vector<std::string>& List, const std::vector<std::string>* Mods) {
    const std::string base = "mods/heroesdata.stormmod/base.stormdata/";
    for (const auto& p : ReadListFile(base + "GameData.xml", "Catalog", "path")) {
        const std::string n = NormalizeName(p);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The prefix is 16 characters long, hence the substr below.
        if (n.rfind("gamedata/heroes/", 0) == 0) {
            const std::string rest = n.substr(16);
            size_t slash = rest.find('/');
            if (slash != std::string::npos) {
                const std::string folder = rest.substr(0, slash);
                // A hero file in a subfolder counts only one level deep and in a folder ending in
                // "data": "gamedata/heroes/abcdata/x.xml" is taken, "gamedata/heroes/abc/x.xml"
                // and "gamedata/heroes/abcdata/sub/x.xml" are not. The size test comes first
                // because size() - 4 would wrap around for a shorter name and compare would throw.
                if (folder.size() >= 4 && folder.compare(folder.size() - 4, 4, "data") == 0 &&
                    rest.find('/', slash + 1) == std::string::npos)
                    List.push_back(base + p);
            } else if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".xml") == 0) {
                // Files directly under the heroes folder need the .xml ending instead. The index's
                // own spelling is listed, as the normalised form serves only for matching here.
                List.push_back(base + p);
            }
        } else if (n.rfind("gamedata/maps/", 0) == 0 || n.rfind("gamedata/mercenaries/", 0) == 0 ||
                   n.rfind("gamedata/events/", 0) == 0 || n.rfind("gamedata/bosses/", 0) == 0) {
            List.push_back(base + n);
        }
    }
    // Declared outside the if because Mods may point to it throughout the loop below.
    std::vector<std::string> heroMods;
    if (!Mods) {
        GetHeroesModList(heroMods);
        Mods = &heroMods;
    }
    for (const auto& m : *Mods) {
        const std::string heroData = m + "/base.stormdata/GameData/HeroData.xml";
        // HeroData.xml is looked up in the storage itself, so it is found even when the mod's
        // index does not name it, and it precedes the mod's indexed files.
        if (FStorage && FStorage->HasFile(heroData)) List.push_back(heroData);
        for (const auto& p : ReadListFile(m + "/base.stormdata/GameData.xml", "Catalog", "path")) {
            size_t lastSep = p.find_last_of("/\\");
            // Index 8 is the separator right after "GameData", so only files directly in that
            // folder pass: "GameData/UnitData.xml" does, "GameData/Heroes/X.xml" has its last
            // separator at 15 and does not. A path without a separator gives npos and is skipped
            // before substr is reached.
            if (lastSep != 8 || NormalizeName(p.substr(0, 8)) != "gamedata") continue;
            List.push_back(m + "/base.stormdata/" + p);
        }
    }
}

} // namespace selvaro
