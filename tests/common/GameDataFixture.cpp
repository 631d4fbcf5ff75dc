/*
 * Builds a small set of game data in memory, as a map from storage path to file content, and
 * offers it either through a file source or as real files in a folder. The data covers four mods
 * that build on each other: core defaults, shared hero data, and the heroes Ragnor and Vella.
 * Later mods and later files refer to or edit entries of earlier ones, so the values depend on the
 * reading order that HeroesCatalogOrder spells out. Lookups in the memory source ignore ASCII case
 * and the kind of slash, while files written to disk keep the names as given.
 */
#include "GameDataFixture.h"

#include <filesystem>
#include <fstream>

namespace selvaro::testing {

namespace {

// The mixed case is kept in the map and on disk; only TMemoryFileSource folds it. Each prefix ends
// in a slash because the folder names are appended directly.
const char* const cCore = "Mods/Core.StormMod/";
const char* const cHeroesData = "Mods/HeroesData.StormMod/";
const char* const cRagnor = "Mods/HeroMods/Ragnor.StormMod/";
const char* const cVella = "Mods/HeroMods/Vella.StormMod/";

// Body must end with its own line break, since the closing tag follows it directly.
std::string Catalog(const std::string& Body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Catalog>\r\n" + Body + "</Catalog>\r\n";
}

// A talent with its face button of the same id.
std::string Talent(const std::string& Id, const std::string& Extra = "") {
    // Extra goes in unchanged before the closing tag, so it brings its own indentation and line
    // break.
    return "    <CTalent id=\"" + Id + "\">\r\n        <Face value=\"" + Id + "\"/>\r\n" + Extra + "    </CTalent>\r\n";
}
// Icon is the bare file name; the texture folder is put before it with single backslashes, as the
// doubled ones are only C++ escapes.
std::string Button(const std::string& Id, const std::string& Icon) {
    return "    <CButton id=\"" + Id + "\">\r\n        <Icon value=\"Assets\\Textures\\" + Icon + "\"/>\r\n    </CButton>\r\n";
}

} // namespace

TGameFiles HeroesGameData() {
    TGameFiles f;
    const std::string core = std::string(cCore) + "base.StormData/";
    const std::string hd = std::string(cHeroesData) + "base.StormData/";
    const std::string rag = std::string(cRagnor) + "base.StormData/";
    const std::string vel = std::string(cVella) + "base.StormData/";

    // The two files hold different numbers and only this one ends in a line break, so a reader
    // that mixes them up or keeps the line end gives a visibly different result.
    f[core + "BuildId.txt"] = "B91418\r\n";
    f[core + "DataBuildId.txt"] = "B91420";

    // Class-wide defaults: every button takes its text keys from its own id.
    f[core + "GameData/ButtonData.xml"] = Catalog(R"(    <CButton default="1">
        <Name value="Button/Name/##id##"/>
        <Tooltip value="Button/Tooltip/##id##"/>
        <Icon value="Assets\Textures\storm_btn_missing.dds"/>
        <HotkeySet value="Core"/>
    </CButton>
    <CButton default="1" id="TalentButtonBase">
        <TooltipFlags index="ShowInTalentTree" value="1"/>
    </CButton>
)");
    // This Amount of 10 is the class default. RagnorDamageBase sets 100, so RagnorEmberDamage,
    // which has only a parent attribute, tells inheritance from the parent apart from the class
    // default.
    f[core + "GameData/EffectData.xml"] = Catalog(R"(    <CEffectDamage default="1">
        <Amount value="10"/>
        <Kind value="Spell"/>
    </CEffectDamage>
)");
    // No button has the id DefaultFace. Talents made by Talent() set their own Face, so this value
    // shows only where that is not read.
    f[core + "GameData/TalentData.xml"] = Catalog(R"(    <CTalent default="1">
        <Name value="Talent/Name/##id##"/>
        <Face value="DefaultFace"/>
        <EditorDescription value="core talent"/>
    </CTalent>
)");
    // Defaults sit on two class levels. RagnorFireball sets no Range, so 5 can come only from
    // here, while its CastIntroTime is set again in RagnorData.xml and once more in
    // RagnorPatch.xml.
    f[core + "GameData/AbilData.xml"] = Catalog(R"(    <CAbil default="1">
        <EditorCategories value="Race:Core"/>
    </CAbil>
    <CAbilEffectTarget default="1">
        <Range value="5"/>
        <CastIntroTime value="1"/>
        <AcquireFilters value="Visible;Missile,Dead"/>
    </CAbilEffectTarget>
)");
    // The text starts with a UTF-8 byte order mark, which becomes part of the first key unless it
    // is stripped. That key, Hero/Name/Ragnor, is defined again in Ragnor's own strings, so the
    // result depends on mod order.
    f[std::string(cCore) + "enUS.StormData/LocalizedData/GameStrings.txt"] =
        "\xEF\xBB\xBF"
        "Hero/Name/Ragnor=Ragnor the Old\r\n"
        "Button/Name/RagnorEmpower=Empower\r\n"
        "UI/Generic=Generic text///editor comment\r\n";
    // The umlaut is written as its two UTF-8 bytes. The escape ends at the "r" because that is no
    // hex digit; a letter from a to f there would be read as part of it.
    f[std::string(cCore) + "deDE.StormData/LocalizedData/GameStrings.txt"] =
        "Button/Name/RagnorEmpower=St\xC3\xA4rken\r\n";

    // The heroes data mod: hero defaults, behaviours, the include list, shared talents.
    f[hd + "Includes.xml"] = R"(<?xml version="1.0" encoding="us-ascii"?>
<Includes>
    <Path value="Mods/HeroMods/Ragnor.StormMod"/>
    <Comment value="not a mod"/>
    <Path/>
    <Path value="Mods/HeroMods/Vella.StormMod"/>
</Includes>
)";
    // Of the five listed paths only SharedTalents.xml gets an entry in the map, so a reader has to
    // get past listed files that do not exist.
    f[hd + "GameData.xml"] = R"(<?xml version="1.0" encoding="utf-8"?>
<Includes>
    <Catalog path="GameData/Heroes/SharedTalents.xml"/>
    <Catalog path="GameData/Heroes/RagnorData/RagnorExtra.xml"/>
    <Catalog path="GameData/Heroes/Deep/More/Nested.xml"/>
    <Catalog path="GameData/Maps/BattlefieldData.xml"/>
    <Catalog path="GameData/Other.xml"/>
</Includes>
)";
    f[hd + "GameData/HeroData.xml"] = Catalog(R"(    <CHero default="1">
        <Name value="Hero/Name/##id##"/>
        <Universe value="Storm"/>
    </CHero>
)");
    // A named default in a data file, used by an entry of a file that GameData.xml lists: the
    // game reads all data files of a mod before the listed ones.
    f[hd + "GameData/UnitData.xml"] = Catalog(R"(    <CButton default="1" id="SharedButton">
        <Icon value="Assets\Textures\storm_ui_icon_grit.dds"/>
    </CButton>
)");
    // The button is written out by hand because it must have no Icon of its own:
    // storm_ui_icon_grit.dds has to come from SharedButton.
    f[hd + "GameData/Heroes/SharedTalents.xml"] =
        Catalog(Talent("SharedGritTalent") + "    <CButton id=\"SharedGritTalent\" parent=\"SharedButton\"/>\r\n");
    // The keys follow the templates in the core defaults: with the id SharedGritTalent,
    // Button/Name/##id## becomes Button/Name/SharedGritTalent.
    f[std::string(cHeroesData) + "enUS.StormData/LocalizedData/GameStrings.txt"] =
        "Hero/Name/Vella=Vella\r\n"
        "Button/Name/SharedGritTalent=Grit\r\n"
        "Button/Tooltip/SharedGritTalent=Gain <c val=\"#TooltipNumbers\">20</c> Armor.\r\n";

    // Ragnor: the hero with a talent tree that exercises every slot rule.
    f[rag + "GameData/HeroData.xml"] = Catalog(R"(    <CHero id="Ragnor">
        <AttributeId value="Ragn"/>
        <Portrait value="Assets\Textures\ui_portrait_ragnor.dds"/>
        <HeroAbilArray Abil="RagnorFireball" Button="RagnorFireball"/>
        <TalentTreeArray Tier="1" Column="1" Talent="RagnorEmpower"/>
        <TalentTreeArray Tier="1" Column="2" Talent="RagnorQuickCast"/>
        <TalentTreeArray Tier="1" Column="3" Talent="SharedGritTalent"/>
        <TalentTreeArray Tier="2" Column="1" Talent="RagnorEmber"/>
        <TalentTreeArray Tier="3" Column="1" Talent="RagnorStone"/>
        <TalentTreeArray Tier="3" Column="4" Talent="RagnorCinder"/>
        <TalentTreeArray Tier="4" Column="1" Talent="RagnorOld"/>
        <TalentTreeArray Tier="4" Column="1" Talent="RagnorAsh"/>
        <TalentTreeArray Tier="5" Column="2"/>
        <TalentTreeArray Tier="5" Column="1" Talent="RagnorFlare"/>
        <TalentTreeArray Tier="8" Column="1" Talent="RagnorIgnored"/>
        <TalentTreeArray Tier="6" Column="0" Talent="RagnorIgnored"/>
        <TalentTreeArray Tier="6" Column="1" Talent="RagnorBlaze"/>
        <TalentTreeArray Tier="7" Column="1" Talent="RagnorInferno"/>
        <TalentTreeArray Tier="7" Column="2" Talent="RagnorMeteor"/>
    </CHero>
    <CHero id="RagnorClassic" parent="Ragnor">
        <TalentTreeArray Tier="1" Column="2" Talent="RagnorClassicCast"/>
    </CHero>
)");
    // The order matters: RagnorPatch.xml edits entries that RagnorData.xml creates. HeroData.xml
    // is not listed and still comes before both in the expected order.
    f[rag + "GameData.xml"] = R"(<?xml version="1.0" encoding="utf-8"?>
<Includes>
    <Catalog path="GameData/RagnorData.xml"/>
    <Catalog path="GameData/RagnorPatch.xml"/>
</Includes>
)";
    // The Flags entries repeat an index with the same value, with a changed value and with no
    // value, so their order is part of the data. Refresh, for example, goes from 1 to 0.
    std::string ragnorData = R"(    <CEffectDamage id="RagnorDamageBase">
        <Amount value="100"/>
    </CEffectDamage>
    <CEffectDamage id="RagnorFireballDamage" parent="RagnorDamageBase">
        <Amount value="137.5"/>
    </CEffectDamage>
    <CEffectDamage id="RagnorEmberDamage" parent="RagnorDamageBase"/>
    <CBehaviorBuff id="RagnorEmberBurn">
        <Duration value="2.5"/>
        <Flags index="Channeled" value="1"/>
        <Flags index="Channeled" value="1"/>
        <Flags index="Refresh" value="1"/>
        <Flags index="Refresh" value="0"/>
        <BehaviorFlags index="Hidden"/>
        <ShowInUI value="1"/>
        <MaxStackCount value="3"/>
        <Modification>
            <VitalRegenArray index="Life" value="-4.25"/>
        </Modification>
    </CBehaviorBuff>
    <CAbilEffectTarget id="RagnorFireball">
        <Effect value="RagnorFireballDamage"/>
        <Cost>
            <Cooldown TimeUse="8"/>
        </Cost>
        <CastIntroTime value="0.25"/>
        <CastIntroTime index="0" value="0.125"/>
        <CmdButtonArray index="Execute" DefaultButtonFace="RagnorFireball" Requirements="UseFireball"/>
        <Arc value="90"/>
    </CAbilEffectTarget>
    <CUnit id="HeroRagnor">
        <Flags index="NoArmor" value="1"/>
        <Flags index="Turnable" value="1"/>
        <Flags index="NoArmor" value="0"/>
        <Flags index="Turnable"/>
        <Flags index="Movable" value="1"/>
        <Flags index="Movable" value="1"/>
        <AbilArray Link="RagnorFireball"/>
    </CUnit>
)";
    // RagnorEmpower is built apart from the other talents because it carries a modification of the
    // fireball damage. Its 0.2 is replaced by 0.25 in RagnorPatch.xml, through attributes on the
    // element instead of child elements.
    ragnorData += Talent("RagnorEmpower", R"(        <Abil value="RagnorFireball"/>
        <AbilityModificationArray>
            <Modifications>
                <Catalog value="Effect"/>
                <Entry value="RagnorFireballDamage"/>
                <Field value="Amount"/>
                <Value value="0.2"/>
            </Modifications>
        </AbilityModificationArray>
)");
    // RagnorComet is defined here although only the patch puts it into the talent tree.
    // RagnorIgnored is left undefined: the tree names it only at tier 8 and at column 0.
    for (const char* id : {"RagnorQuickCast", "RagnorClassicCast", "RagnorEmber", "RagnorStone", "RagnorCinder",
                           "RagnorOld", "RagnorAsh", "RagnorFlare", "RagnorBlaze", "RagnorInferno", "RagnorMeteor",
                           "RagnorComet"})
        ragnorData += Talent(id);
    ragnorData += Button("RagnorEmpower", "storm_ui_icon_ragnor_empower.dds");
    // Keep this list equal to the one above, or a talent's Face points to a button that does not
    // exist. The id goes into the icon name unchanged, as in storm_ui_icon_RagnorOld.dds.
    for (const char* id : {"RagnorQuickCast", "RagnorClassicCast", "RagnorEmber", "RagnorStone", "RagnorCinder",
                           "RagnorOld", "RagnorAsh", "RagnorFlare", "RagnorBlaze", "RagnorInferno", "RagnorMeteor",
                           "RagnorComet"})
        ragnorData += Button(id, std::string("storm_ui_icon_") + id + ".dds");
    f[rag + "GameData/RagnorData.xml"] = Catalog(ragnorData);

    // A later file of the same mod: edits of entries read before.
    f[rag + "GameData/RagnorPatch.xml"] = Catalog(R"(    <CHero id="Ragnor">
        <TalentTreeArray Tier="7" Column="2" Talent="RagnorComet"/>
    </CHero>
    <CButton id="RagnorEmber">
        <Icon value="Assets\Textures\storm_ui_icon_ragnor_ember_v2.dds"/>
    </CButton>
    <CButton id="RagnorAsh"/>
    <CButton id="RagnorFlare">
        <Icon/>
    </CButton>
    <CTalent id="RagnorEmpower">
        <AbilityModificationArray index="0">
            <Modifications index="0" Value="0.25"/>
        </AbilityModificationArray>
        <AbilityModificationArray>
            <TooltipAddendum value="Addendum/##id##"/>
        </AbilityModificationArray>
    </CTalent>
    <CAbilEffectTarget id="RagnorFireball">
        <CastIntroTime value="0.75"/>
    </CAbilEffectTarget>
)");
    // With the patch applied, the Empower formula is 137.5 * 0.25 = 34.375 before rounding to two
    // places; without it, 137.5 * 0.2 = 27.5. The RagnorStone reference opens with a round bracket
    // and closes with a square one, so it is no valid formula. The RAGNORCLASSIC key matches its
    // template only when case is ignored.
    f[std::string(cRagnor) + "enUS.StormData/LocalizedData/GameStrings.txt"] =
        "Hero/Name/Ragnor=Ragnor\r\n"
        "HERO/NAME/RAGNORCLASSIC=Classic Ragnor\r\n"
        "Button/Tooltip/RagnorEmpower=Fireball deals <d ref=\"Effect,RagnorFireballDamage,Amount*"
        "Talent,RagnorEmpower,AbilityModificationArray[0].Modifications[0].Value\" precision=\"2\"/> extra damage."
        "<n/>Cooldown: <d ref=\"Abil,RagnorFireball,Cost.Cooldown.TimeUse\"/> seconds\r\n"
        "Button/Tooltip/RagnorEmber=Burns for <d ref=\"Behavior,RagnorEmberBurn,Duration\" precision=\"1\"/> "
        "seconds dealing <d ref=\"Effect,RagnorEmberDamage,Amount\"/> damage.\r\n"
        "Button/Tooltip/RagnorStone=Broken <d ref=\"(Effect,RagnorFireballDamage,Amount]\"/>\r\n"
        "Button/Name/RagnorEmber=Ember\r\n";
    // This formula takes the damage alone, 137.5, where one decimal place is just enough to show
    // it in full.
    f[std::string(cRagnor) + "deDE.StormData/LocalizedData/GameStrings.txt"] =
        "Hero/Name/Ragnor=Ragnor der Alte\r\n"
        "Button/Tooltip/RagnorEmpower=Feuerball: <d ref=\"Effect,RagnorFireballDamage,Amount\" precision=\"1\"/>\r\n";

    // Vella: a second hero mod that shares a talent with Ragnor.
    f[vel + "GameData/HeroData.xml"] = Catalog(R"(    <CHero id="Vella">
        <TalentTreeArray Tier="1" Column="1" Talent="VellaHunt"/>
        <TalentTreeArray Tier="1" Column="2" Talent="SharedGritTalent"/>
    </CHero>
)");
    f[vel + "GameData.xml"] = R"(<Includes><Catalog path="GameData/VellaData.xml"/></Includes>)";
    // Only VellaHunt is defined here; SharedGritTalent in her tree comes from the heroes data mod.
    f[vel + "GameData/VellaData.xml"] = Catalog(Talent("VellaHunt") + Button("VellaHunt", "storm_ui_icon_vella_hunt.dds"));
    return f;
}

// Mods come in the order core, heroes data, Ragnor, Vella. Within a mod, the unlisted data files
// come first by name, then those listed in its GameData.xml that exist, in listed order. Each
// catalog file of HeroesGameData appears once, so adding one there needs an entry here.
std::vector<std::string> HeroesCatalogOrder() {
    const std::string core = std::string(cCore) + "base.StormData/";
    const std::string hd = std::string(cHeroesData) + "base.StormData/";
    const std::string rag = std::string(cRagnor) + "base.StormData/";
    const std::string vel = std::string(cVella) + "base.StormData/";
    return {core + "GameData/AbilData.xml",   core + "GameData/ButtonData.xml",
            core + "GameData/EffectData.xml", core + "GameData/TalentData.xml",
            hd + "GameData/HeroData.xml",     hd + "GameData/UnitData.xml",
            hd + "GameData/Heroes/SharedTalents.xml",
            rag + "GameData/HeroData.xml",    rag + "GameData/RagnorData.xml",
            rag + "GameData/RagnorPatch.xml", vel + "GameData/HeroData.xml",
            vel + "GameData/VellaData.xml"};
}

// Makes an uncompressed 32-bit DDS image in which every pixel has the colour Rgb (0xRRGGBB) and
// full alpha. The top byte of Rgb is ignored.
std::string SolidDDS(uint32_t Width, uint32_t Height, uint32_t Rgb) {
    // 4 bytes of signature and 124 of header; fields not set below stay zero.
    std::string v(128, '\0');
    // Stores x low byte first whatever the host's byte order, so 124 becomes 7C 00 00 00.
    auto put = [&](size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<char>(x >> (8 * i));
    };
    v.replace(0, 4, "DDS ");
    put(4, 124);
    put(8, 0x100F);
    // The header holds the height before the width.
    put(12, Height);
    put(16, Width);
    put(76, 32);
    put(80, 0x41); // RGB with alpha
    put(88, 32);
    // The masks apply to a pixel read as a little-endian number, so the loop below must write
    // blue, green, red, alpha: 0x112233 becomes 33 22 11 FF.
    put(92, 0x00FF0000);
    put(96, 0x0000FF00);
    put(100, 0x000000FF);
    put(104, 0xFF000000);
    for (uint32_t i = 0; i < Width * Height; ++i) {
        v += static_cast<char>(Rgb & 0xFF);
        v += static_cast<char>((Rgb >> 8) & 0xFF);
        v += static_cast<char>((Rgb >> 16) & 0xFF);
        v += static_cast<char>(0xFF);
    }
    return v;
}

namespace {
// Gives the lookup form of a name: "Mods\Core.StormMod" becomes "mods/core.stormmod". Only ASCII
// letters are folded, so UTF-8 bytes pass through unchanged and the locale has no effect.
std::string Key(const std::string& Name) {
    std::string k = Name;
    for (auto& c : k) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == '\\') c = '/';
    }
    return k;
}
} // namespace

// Names that differ only in case or slashes share one key, and the last one visited wins.
TMemoryFileSource::TMemoryFileSource(const TGameFiles& Files) {
    for (const auto& [name, content] : Files) FFiles[Key(name)] = content;
}

// Only hits are recorded in Requests, and in the caller's spelling, so tests must compare with the
// name as it was asked for. The stream gets its own copy of the bytes.
std::unique_ptr<TStream> TMemoryFileSource::GetFile(const std::string& Name) {
    auto it = FFiles.find(Key(Name));
    if (it == FFiles.end()) return nullptr;
    Requests.push_back(Name);
    return std::make_unique<TMemoryStream>(std::vector<uint8_t>(it->second.begin(), it->second.end()));
}

// Leaves no trace in Requests, so those count opened files and not mere checks.
bool TMemoryFileSource::HasFile(const std::string& Name) { return FFiles.count(Key(Name)) != 0; }

// The parent folders are created first because an output stream does not make them. Binary mode
// keeps the mixed line ends exactly as they are in the map.
void WriteGameFiles(const TGameFiles& Files, const std::string& Folder) {
    for (const auto& [name, content] : Files) {
        std::filesystem::path p = std::filesystem::path(Folder) / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << content;
    }
}

} // namespace selvaro::testing
