/*
 * Loads a small set of Heroes catalogs and texts into THotSResources and checks what comes out:
 * talent trees, faces, tooltips, typed objects and file lists. The tests in the HeroData fixture
 * keep the game files in a map, which a TMemoryFileSource serves to the resource set; the last
 * test writes the same map into a storage folder and reads it back through TCASCStorage. The usual
 * order is storage, language, then LoadHeroData. Loading again makes new objects, so pointers
 * taken from a set must be looked up again afterwards.
 */
#include "gamedata/HotSResources.h"
#include "gamedata/TooltipValues.h"

#include "CASCWriter.h"
#include "GameDataFixture.h"
#include "gamedata/CASCStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>
#include <set>

using namespace selvaro;
using namespace selvaro::testing;

namespace {

// One line per tier: the talent ids of its slots, "-" for an empty slot.
std::string TreeOf(const THotSHero& Hero) {
    // All seven tiers are printed even when they hold nothing, so trees can be compared as whole
    // strings. A tier with talents in columns 1 and 4 gives "3: RagnorStone - - RagnorCinder".
    std::string out;
    for (int t = 1; t <= 7; ++t) {
        out += std::to_string(t) + ":";
        // The space goes before each slot, which leaves no trailing space in a line. The
        // parentheses are needed because + binds tighter than ?:.
        for (const auto& slot : Hero.Tier(t)) out += " " + (slot.Name().empty() ? std::string("-") : slot.Name());
        out += "\n";
    }
    return out;
}

// Follows the chain from talent to face button to text key, takes the text of the currently
// selected language, fills in the values and strips the markup last. The result therefore changes
// with SetLocalizationIndex. The id must belong to a talent that has a face, since both pointers
// are used directly.
std::string Tooltip(THotSResources& R, const std::string& TalentId) {
    auto* talent = dynamic_cast<THeroTalent*>(R.XMLData().Generator().GetObject("CTalent", TalentId));
    TSC2Button* face = talent->Face().Obj();
    return StripTooltipMarkup(R.ReplaceValuesInString(R.GetLocalizedText(face->Tooltip()), 0));
}

// Gives null when the object found under the id is not a talent, because the cast is checked at
// run time.
THeroTalent* TalentOf(THotSResources& R, const std::string& Id) {
    return dynamic_cast<THeroTalent*>(R.XMLData().Generator().GetObject("CTalent", Id));
}

// Gathers the text lines of one language from the mods' files, for feeding texts to a set by hand.
// Code goes straight into the path, so "enUS" leads to
// "Mods/Core.StormMod/enUS.StormData/LocalizedData/GameStrings.txt", and it must match the letter
// case of the map's keys.
std::vector<std::string> GameStringLines(const TGameFiles& Files, const std::string& Code) {
    std::vector<std::string> lines;
    // Same order as GetMods returns. The hero mods come after the core, so a text they override
    // stands later in the list than the one it replaces.
    for (const char* mod : {"Mods/Core.StormMod/", "Mods/HeroesData.StormMod/", "Mods/HeroMods/Ragnor.StormMod/",
                            "Mods/HeroMods/Vella.StormMod/"}) {
        auto it = Files.find(std::string(mod) + Code + ".StormData/LocalizedData/GameStrings.txt");
        // A mod need not have texts in every language.
        if (it == Files.end()) continue;
        auto part = SplitTextLines(std::vector<uint8_t>(it->second.begin(), it->second.end()));
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

// The tree expected from each way of loading: file source, hand-fed catalogs and game storage.
// Tier 3 shows a gap of two columns, and tier 5 ends in a slot that exists but holds no talent.
const char* const cRagnorTree = "1: RagnorEmpower RagnorQuickCast SharedGritTalent\n"
                                "2: RagnorEmber\n"
                                "3: RagnorStone - - RagnorCinder\n"
                                "4: RagnorAsh\n"
                                "5: RagnorFlare -\n"
                                "6: RagnorBlaze\n"
                                "7: RagnorInferno RagnorComet\n";

// Files is filled before the test body runs, so a test can change or remove single files first and
// then call Load.
class HeroData : public ::testing::Test {
protected:
    TGameFiles Files = HeroesGameData();
    // The set receives only a raw pointer to this source. It is declared before R and so is
    // destroyed after it.
    std::unique_ptr<TMemoryFileSource> Storage;
    THotSResources R;

    // Selects the language before loading; the tests below also cover switching it afterwards.
    void Load(const std::string& Language = "enUS") {
        Storage = std::make_unique<TMemoryFileSource>(Files);
        R.SetStorage(Storage.get());
        R.SetLocalizationIndex(Language);
        R.LoadHeroData();
    }
};

} // namespace

TEST_F(HeroData, ModsBuildsAndHeroes) {
    Load();
    // Program and data build differ in the test data, so mixing up the two would show.
    EXPECT_EQ(R.ProgramBuild(), 91418);
    EXPECT_EQ(R.DataBuild(), 91420);
    std::vector<std::string> mods;
    R.GetMods(mods);
    EXPECT_EQ(mods, (std::vector<std::string>{"Mods/Core.StormMod", "Mods/HeroesData.StormMod",
                                              "Mods/HeroMods/Ragnor.StormMod", "Mods/HeroMods/Vella.StormMod"}));
    auto ids = R.HeroesID();
    // Compared as sets, because the order of the ids does not matter here. The class name CHero
    // counts as an id beside the three real heroes.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()),
              (std::set<std::string>{"CHero", "Ragnor", "RagnorClassic", "Vella"}));

    THotSHero* ragnor = R.GetHeroById("Ragnor");
    // HeroName gives the key of the text; GetLocalizedText turns it into the name.
    EXPECT_EQ(ragnor->HeroName(), "Hero/Name/Ragnor");
    EXPECT_EQ(R.GetLocalizedText(ragnor->HeroName()), "Ragnor"); // the hero mod overrides the core text
    EXPECT_EQ(ragnor->AttributeId, "Ragn");
    EXPECT_EQ(ragnor->Universe, "Storm"); // from the hero default
    EXPECT_EQ(R.GetLocalizedText(R.GetHeroById("RagnorClassic")->HeroName()), "Classic Ragnor");
    EXPECT_EQ(R.GetLocalizedText(R.GetHeroById("Vella")->HeroName()), "Vella");

    // An unknown id yields an empty hero that then belongs to the ids.
    THotSHero* nobody = R.GetHeroById("Nobody");
    ASSERT_NE(nobody, nullptr);
    EXPECT_EQ(nobody->HeroName(), "");
    EXPECT_EQ(TreeOf(*nobody), "1:\n2:\n3:\n4:\n5:\n6:\n7:\n");
    // The first list is a copy made before the lookup of "Nobody", so it has to be fetched again
    // to see the new id.
    ids = R.HeroesID();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Nobody"), ids.end());
}

TEST_F(HeroData, TalentTreesSlotsAndColumns) {
    Load();
    THotSHero* ragnor = R.GetHeroById("Ragnor");
    // Gaps stay empty, the later element for a slot wins, an element without Talent only grows
    // the tier, tiers outside 1..7 and columns below 1 are ignored, and a later file replaces
    // only the slot it names.
    EXPECT_EQ(TreeOf(*ragnor), cRagnorTree);
    // Empty slots count: RagnorCinder is the second talent of tier 3 but sits in column 4.
    EXPECT_EQ(TalentOf(R, "RagnorCinder")->Column, 4);
    EXPECT_EQ(TalentOf(R, "RagnorEmpower")->Column, 1);
    EXPECT_EQ(TalentOf(R, "RagnorComet")->Column, 2);
    // Columns start at 1, so 0 tells that no slot resolved to this talent. Neither this id nor
    // RagnorIgnored appears in the expected tree.
    EXPECT_EQ(TalentOf(R, "RagnorOld")->Column, 0);
    EXPECT_EQ(TalentOf(R, "RagnorIgnored")->Column, 0);
    // A talent in two heroes' trees keeps the column of the slot resolved last (Vella's).
    EXPECT_EQ(TalentOf(R, "SharedGritTalent")->Column, 2);
    // Slots link to the very object the generator hands out, not to a copy. Tier() is indexed from
    // 0, so column 1 is element 0.
    EXPECT_EQ(ragnor->Tier(1)[0].Obj(), TalentOf(R, "RagnorEmpower"));

    // The derived hero copied the tree at its first entry: its own slot differs, and the later
    // edit of the parent's tier 7 did not reach it.
    THotSHero* classic = R.GetHeroById("RagnorClassic");
    EXPECT_EQ(TreeOf(*classic), "1: RagnorEmpower RagnorClassicCast SharedGritTalent\n"
                                "2: RagnorEmber\n"
                                "3: RagnorStone - - RagnorCinder\n"
                                "4: RagnorAsh\n"
                                "5: RagnorFlare -\n"
                                "6: RagnorBlaze\n"
                                "7: RagnorInferno RagnorMeteor\n");
    // Plain fields are inherited along with the tree.
    EXPECT_EQ(classic->AttributeId, "Ragn");
    // Only the derived hero still has RagnorMeteor in tier 7; in Ragnor's own tree RagnorComet
    // took over that slot.
    EXPECT_EQ(TalentOf(R, "RagnorMeteor")->Column, 2);
    EXPECT_EQ(TalentOf(R, "RagnorClassicCast")->Column, 2);
}

TEST_F(HeroData, FacesIconsTextsAndTooltips) {
    Load();
    THeroTalent* empower = TalentOf(R, "RagnorEmpower");
    ASSERT_NE(empower->Face().Obj(), nullptr);
    EXPECT_EQ(empower->Face().Obj()->Icon(), "Assets\\Textures\\storm_ui_icon_ragnor_empower.dds");
    EXPECT_EQ(R.GetLocalizedText(empower->Face().Obj()->Name()), "Empower");
    EXPECT_EQ(TalentOf(R, "RagnorEmber")->Face().Obj()->Icon(), "Assets\\Textures\\storm_ui_icon_ragnor_ember_v2.dds");
    EXPECT_EQ(TalentOf(R, "RagnorAsh")->Face().Obj()->Icon(), "Assets\\Textures\\storm_ui_icon_RagnorAsh.dds");
    // The face object exists here, otherwise this line could not read it; just its icon is empty.
    EXPECT_EQ(TalentOf(R, "RagnorFlare")->Face().Obj()->Icon(), "");

    struct Case {
        const char* Talent;
        const char* Text;
    };
    const Case cases[] = {
        {"RagnorEmpower", "Fireball deals 27.5 extra damage.\r\nCooldown: 8 seconds"}, // 137.5 x 0.2
        {"RagnorEmber", "Burns for 2.5 seconds dealing 100 damage."},                // amount of the parent effect
        {"RagnorStone", "Broken ????"},
        {"SharedGritTalent", "Gain 20 Armor."},
        {"RagnorAsh", "[Button/Tooltip/RagnorAsh]"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tooltip(R, c.Talent), c.Text) << c.Talent;

    // The selected language survives a reload; another language answers from its own texts.
    R.LoadHeroData(); // objects are made anew: look them up again
    empower = TalentOf(R, "RagnorEmpower");
    EXPECT_EQ(R.GetLocalizedText("Hero/Name/Ragnor"), "Ragnor");
    // Switching the language needs no reload, so the talent pointer fetched above stays usable.
    R.SetLocalizationIndex("deDE");
    EXPECT_EQ(R.GetLocalizedText("Hero/Name/Ragnor"), "Ragnor der Alte");
    // The two escaped bytes are the UTF-8 form of a-umlaut. The letter after them is no hex digit,
    // so the escape ends where it should.
    EXPECT_EQ(R.GetLocalizedText(empower->Face().Obj()->Name()), "St\xC3\xA4rken");
    // The German text shows the full 137.5 where the English one shows a fifth of it, 27.5. The
    // calculation thus comes from the text of the selected language.
    EXPECT_EQ(Tooltip(R, "RagnorEmpower"), "Feuerball: 137.5");
    // A text missing in German does not fall back to the English "Vella".
    EXPECT_EQ(R.GetLocalizedText("Hero/Name/Vella"), "[Hero/Name/Vella]");
}

TEST_F(HeroData, ClassesReadTheirElements) {
    Load();
    auto& gen = R.XMLData().Generator();
    // Objects are looked up by base class and id. The checked cast also proves that the generator
    // made the right C++ class for the element.
    auto* burn = dynamic_cast<THotSBehavior*>(gen.GetObject("CBehavior", "RagnorEmberBurn"));
    ASSERT_NE(burn, nullptr);
    EXPECT_EQ(burn->FFlags, (std::vector<std::string>{"Channeled"}));
    EXPECT_TRUE(burn->FBehaviorFlags.empty()); // index without value removes
    EXPECT_TRUE(burn->FShowInUI);
    EXPECT_EQ(burn->FMaxStackCount, 3);
    ASSERT_EQ(burn->CustomElements().size(), 1u); // Duration; Modification is consumed
    EXPECT_EQ(burn->CustomElements()[0].Name(), "Duration");

    auto* unit = dynamic_cast<TSC2Unit*>(gen.GetObject("CUnit", "HeroRagnor"));
    EXPECT_EQ(unit->FFlags, (std::vector<std::string>{"Movable"}));

    // The lookup uses the bare CAbil for any kind of ability; the kind itself is kept in
    // Extension.
    auto* fireball = dynamic_cast<THotSAbility*>(gen.GetObject("CAbil", "RagnorFireball"));
    ASSERT_NE(fireball, nullptr);
    EXPECT_EQ(fireball->Extension(), "EffectTarget");
    // Inherited from the element default, then edited by two files.
    EXPECT_EQ(fireball->FCastIntroTime.Items, (std::vector<double>{0.125, 0.25, 0.75}));
    ASSERT_EQ(fireball->FRange.size(), 1u);
    EXPECT_FLOAT_EQ(fireball->FRange[0], 5.0f);
    EXPECT_EQ(fireball->FAcquireFilters.Excluded, (std::vector<std::string>{"Missile", "Dead"}));
    EXPECT_EQ(fireball->FArc.Value, 2048);
    ASSERT_EQ(fireball->FEffect.size(), 1u);
    // The link must resolve to the same effect object that a direct lookup returns.
    EXPECT_EQ(fireball->FEffect[0].Obj(), gen.GetObject("CEffect", "RagnorFireballDamage"));
    // Has to stop the test on failure, because the next line dereferences the result.
    ASSERT_NE(fireball->FCmdButtonArray.Find("Execute"), nullptr);
    EXPECT_EQ(fireball->FCmdButtonArray.Find("Execute")->Requirements.Name(), "UseFireball");

    THeroTalent* empower = TalentOf(R, "RagnorEmpower");
    // The size is asserted first, since both entries are indexed below: the first carries a
    // modification, the second a tooltip addendum.
    ASSERT_EQ(empower->FAbilityModificationArray.size(), 2u);
    const auto& m = empower->FAbilityModificationArray[0].Modifications;
    ASSERT_EQ(m.size(), 1u);
    EXPECT_DOUBLE_EQ(m[0].Value, 0.25);
    EXPECT_EQ(m[0].Catalog, "Effect");
    EXPECT_EQ(std::string(m[0].Entry), "RagnorFireballDamage");
    EXPECT_EQ(std::string(empower->FAbilityModificationArray[1].TooltipAddendum), "Addendum/RagnorEmpower");
    // Compares pointers, so the talent's link must lead to the fireball object checked above.
    EXPECT_EQ(empower->FAbil.Obj(), fireball);
    // The talent default's name and face do not reach talents.
    EXPECT_EQ(std::string(TalentOf(R, "RagnorAsh")->FName), "");
}

// Both lists are compared as vectors, so the order of files and the letter case of the paths are
// part of the expected result.
TEST_F(HeroData, FileLists) {
    Load();
    std::vector<std::string> full;
    R.GenerateFullXMLList(full);
    // Has Nested.xml and Other.xml, which the objects list leaves out, but not the HeroData.xml
    // files of the hero mods.
    EXPECT_EQ(full, (std::vector<std::string>{
                        "Mods/HeroesData.StormMod/base.stormdata/GameData/Heroes/SharedTalents.xml",
                        "Mods/HeroesData.StormMod/base.stormdata/GameData/Heroes/RagnorData/RagnorExtra.xml",
                        "Mods/HeroesData.StormMod/base.stormdata/GameData/Heroes/Deep/More/Nested.xml",
                        "Mods/HeroesData.StormMod/base.stormdata/GameData/Maps/BattlefieldData.xml",
                        "Mods/HeroesData.StormMod/base.stormdata/GameData/Other.xml",
                        "Mods/HeroMods/Ragnor.StormMod/base.stormdata/GameData/RagnorData.xml",
                        "Mods/HeroMods/Ragnor.StormMod/base.stormdata/GameData/RagnorPatch.xml",
                        "Mods/HeroMods/Vella.StormMod/base.stormdata/GameData/VellaData.xml"}));
    std::vector<std::string> objects;
    R.GetObjectsFiles(objects);
    // Leaves out Nested.xml and Other.xml and puts each hero mod's HeroData.xml ahead of its other
    // files. The paths from the shared mod come partly in lower case, and they are expected
    // exactly so.
    EXPECT_EQ(objects, (std::vector<std::string>{
                           "mods/heroesdata.stormmod/base.stormdata/GameData/Heroes/SharedTalents.xml",
                           "mods/heroesdata.stormmod/base.stormdata/GameData/Heroes/RagnorData/RagnorExtra.xml",
                           "mods/heroesdata.stormmod/base.stormdata/gamedata/maps/battlefielddata.xml",
                           "Mods/HeroMods/Ragnor.StormMod/base.stormdata/GameData/HeroData.xml",
                           "Mods/HeroMods/Ragnor.StormMod/base.stormdata/GameData/RagnorData.xml",
                           "Mods/HeroMods/Ragnor.StormMod/base.stormdata/GameData/RagnorPatch.xml",
                           "Mods/HeroMods/Vella.StormMod/base.stormdata/GameData/HeroData.xml",
                           "Mods/HeroMods/Vella.StormMod/base.stormdata/GameData/VellaData.xml"}));
}

TEST_F(HeroData, MissingIncludeFileReadsOnlyTheFixedMods) {
    // The key must match the map's spelling exactly; erasing an unknown key would silently do
    // nothing.
    Files.erase("Mods/HeroesData.StormMod/base.StormData/Includes.xml");
    Load();
    // An unknown id still yields an object, so Loaded() and not a null check tells whether the
    // hero was read.
    EXPECT_FALSE(R.GetHeroById("Ragnor")->Loaded());
    EXPECT_TRUE(dynamic_cast<TSC2Button*>(R.XMLData().Generator().GetObject("CButton", "SharedGritTalent"))->Loaded());
}

// Tries a slot without Tier, one without Column and one whose Tier is no number. Each must end the
// load with EConvertError instead of being skipped like a tier outside 1..7.
TEST_F(HeroData, BadTalentSlotStopsTheLoad) {
    for (const char* bad : {R"(<TalentTreeArray Column="1" Talent="X"/>)", R"(<TalentTreeArray Tier="1" Talent="X"/>)",
                            R"(<TalentTreeArray Tier="one" Column="1" Talent="X"/>)"}) {
        SCOPED_TRACE(bad);
        Files["Mods/HeroMods/Vella.StormMod/base.StormData/GameData/HeroData.xml"] =
            std::string("<Catalog><CHero id=\"Vella\">") + bad + "</CHero></Catalog>";
        // A new set for each case, so nothing from an earlier failed load can affect the next one.
        THotSResources r;
        TMemoryFileSource storage(Files);
        r.SetStorage(&storage);
        EXPECT_THROW(r.LoadHeroData(), EConvertError);
        // What was read before stays.
        EXPECT_TRUE(r.GetHeroById("Ragnor")->Loaded());
    }
}

// Loads twice from different sources and checks that nothing of the first load is left in the
// second.
TEST_F(HeroData, LoadingFromTheStorageStartsAfresh) {
    Load();
    Files["Mods/HeroMods/Ragnor.StormMod/base.StormData/GameData/RagnorPatch.xml"] = "<Catalog/>";
    TMemoryFileSource changed(Files);
    R.SetStorage(&changed);
    R.LoadHeroData();
    // Without the patch file, column 2 of tier 7 goes back to RagnorMeteor. RagnorComet here would
    // mean the old tree had survived.
    EXPECT_EQ(R.GetHeroById("Ragnor")->Tier(7)[1].Name(), "RagnorMeteor");
    // Elements left over from the first load would raise this count above one.
    EXPECT_EQ(R.XMLData().ElementsWithId("RagnorFireball").size(), 1u);
}

// A set fed with the catalog files of its build, with a storage of another build attached,
// ends with exactly what was fed: heroes, talents, links and texts.
TEST_F(HeroData, FedSetKeepsWhatWasFed) {
    Load();
    // Taken from the normally loaded set, as the reference for the fed one.
    const std::string expectedTooltip = Tooltip(R, "RagnorEmpower");

    TGameFiles other = Files;
    // A build number unlike that of the fed files proves below that the set is really attached to
    // this storage.
    other["Mods/Core.StormMod/base.StormData/BuildId.txt"] = "B70000";
    other["Mods/HeroMods/Ragnor.StormMod/base.StormData/GameData/HeroData.xml"] =
        "<Catalog><CHero id=\"Ragnor\"><TalentTreeArray Tier=\"1\" Column=\"1\" Talent=\"Wrong\"/></CHero></Catalog>";
    other["Mods/HeroMods/Ragnor.StormMod/enUS.StormData/LocalizedData/GameStrings.txt"] = "Hero/Name/Ragnor=Wrong\r\n";
    TMemoryFileSource otherStorage(other);

    THotSResources fed;
    fed.SetStorage(&otherStorage);
    EXPECT_EQ(fed.ProgramBuild(), 70000);
    // Drops the requests made so far, including the read of the build, so the check after loading
    // sees only what feeding and loading asked for.
    otherStorage.Requests.clear();
    // The order of feeding matters: a later file replaces slots set before it, and a derived hero
    // copies its parent's tree as it stands at that moment.
    for (const auto& name : HeroesCatalogOrder()) {
        // at() throws if a listed file is missing, where operator[] would quietly feed an empty
        // catalog.
        const std::string& text = Files.at(name);
        TMemoryStream s(std::vector<uint8_t>(text.begin(), text.end()));
        fed.FeedCatalog(s);
    }
    fed.LoadHeroData();
    // The language is named in lower case here and in mixed case on the next line; both must reach
    // the same texts.
    TSC2Resources::UpdateLocalization(fed.Localization("enus"), GameStringLines(Files, "enUS"));
    fed.SetLocalizationIndex("enUS");
    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(otherStorage.Requests.empty()) << otherStorage.Requests.front();

    EXPECT_EQ(TreeOf(*fed.GetHeroById("Ragnor")), cRagnorTree);
    EXPECT_EQ(fed.GetLocalizedText(fed.GetHeroById("Ragnor")->HeroName()), "Ragnor");
    EXPECT_EQ(Tooltip(fed, "RagnorEmpower"), expectedTooltip);
    EXPECT_EQ(TalentOf(fed, "RagnorCinder")->Column, 4);
    EXPECT_EQ(TalentOf(fed, "SharedGritTalent")->Column, 2);
    auto ids = fed.HeroesID();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()),
              (std::set<std::string>{"CHero", "Ragnor", "RagnorClassic", "Vella"}));

    // With a language selected before loading, its fed texts stay selected.
    THotSResources fed2;
    // This set has no storage at all, and its texts come before its catalogs, the reverse of the
    // case above. Loading must keep both the texts and the selection.
    TSC2Resources::UpdateLocalization(fed2.Localization("dede"), GameStringLines(Files, "deDE"));
    fed2.SetLocalizationIndex("deDE");
    for (const auto& name : HeroesCatalogOrder()) {
        const std::string& text = Files.at(name);
        TMemoryStream s(std::vector<uint8_t>(text.begin(), text.end()));
        fed2.FeedCatalog(s);
    }
    fed2.LoadHeroData();
    EXPECT_EQ(fed2.GetLocalizedText("Hero/Name/Ragnor"), "Ragnor der Alte");
    EXPECT_EQ(TreeOf(*fed2.GetHeroById("Ragnor")), cRagnorTree);
}

// The same data set inside a game storage written by the storage writer.
TEST(HeroDataStorage, LoadsFromAGameStorage) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that happen at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("selvaro_heroes_storage_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    test::TCASCWriter w;
    TGameFiles files = HeroesGameData();
    // A 3 by 2 picture in one colour. It lies under the asset mod, while the catalog names only
    // the part from "Assets" on, with backslashes.
    files["mods/heroes.stormmod/base.stormassets/Assets/Textures/storm_ui_icon_ragnor_empower.dds"] =
        SolidDDS(3, 2, 0x336699);
    for (const auto& [name, content] : files) w.AddFile(name, content);
    w.Build(folder.string());

    TCASCStorage storage;
    ASSERT_TRUE(storage.Load(folder.string()));
    THotSResources r;
    r.SetStorage(&storage);
    // The build can be read before any hero data is loaded.
    EXPECT_EQ(r.DataBuild(), 91420);
    r.SetLocalizationIndex("enUS");
    r.LoadHeroData();
    EXPECT_EQ(TreeOf(*r.GetHeroById("Ragnor")), cRagnorTree);
    EXPECT_EQ(r.GetLocalizedText(r.GetHeroById("Ragnor")->HeroName()), "Ragnor");
    EXPECT_EQ(Tooltip(r, "RagnorEmpower"), "Fireball deals 27.5 extra damage.\r\nCooldown: 8 seconds");

    std::vector<std::string> objects;
    r.GetObjectsFiles(objects);
    // Eight files, as many as the FileLists test names.
    EXPECT_EQ(objects.size(), 8u);

    // The icon as the catalog names it, decoded from the asset folder.
    TRGBImage icon;
    ASSERT_TRUE(r.GetAssetFile(TalentOf(r, "RagnorEmpower")->Face().Obj()->Icon(), icon));
    EXPECT_EQ(icon.Width, 3);
    EXPECT_EQ(icon.Height, 2);
    // Pixel coordinates count from 0, so (2, 1) is the last pixel of the 3 by 2 picture.
    EXPECT_EQ(icon.Pixel(2, 1), 0x336699u);
    EXPECT_FALSE(r.GetAssetFile("Assets\\Textures\\missing.dds", icon));

    // The root file opened again by its content key, and from a stream, gives the same data.
    std::string rootKey;
    // Writes the key as lower-case hex with the high half of each byte first: 0xA3 becomes "a3".
    for (uint8_t b : w.RootCKey) {
        const char* hex = "0123456789abcdef";
        rootKey += hex[b >> 4];
        rootKey += hex[b & 15];
    }
    r.SetRootHandler(rootKey);
    ASSERT_NE(r.RootHandler(), nullptr);
    // The set and the storage must share one root object, not hold two copies.
    EXPECT_EQ(storage.RootHandler(), r.RootHandler());
    EXPECT_EQ(r.DataBuild(), 91420);
    // A new root calls for a new load before the heroes can be read again.
    r.LoadHeroData();
    EXPECT_EQ(TreeOf(*r.GetHeroById("Ragnor")), cRagnorTree);
    auto rootFile = storage.GetFileByCKey(rootKey);
    ASSERT_NE(rootFile, nullptr);
    r.SetRootHandler(*rootFile);
    EXPECT_TRUE(r.HeroesID().empty()); // cleared until loaded again
    r.LoadHeroData();
    EXPECT_EQ(TreeOf(*r.GetHeroById("Ragnor")), cRagnorTree);
    // A root that cannot be opened raises an error, and the earlier handler is gone afterwards, so
    // a caller that catches it has no root until another is set.
    EXPECT_THROW(r.SetRootHandler(std::string(32, '0')), ECASCLoadError);
    EXPECT_EQ(r.RootHandler(), nullptr);
    fs::remove_all(folder);
}
