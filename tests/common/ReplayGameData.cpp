/*
 * Turns a list of heroes and chosen talents into an in-memory map from storage path to file
 * content, and writes such a map out as a storage. ReplayHeroesGameData first merges the heroes,
 * then builds catalogs, texts and textures from the merged result. The Fixture functions depend on
 * their arguments alone, and all but the tooltip one also feed the generated data, so expectations
 * and data agree without shared state. The tooltip is worded twice, as markup in the data and as
 * plain text in FixtureTalentTooltip, and both must change together.
 */
#include "ReplayGameData.h"

#include "CASCWriter.h"

#include <map>

namespace selvaro::testing {

namespace {

const char* const cCore = "Mods/Core.StormMod/base.StormData/";
const char* const cHeroesData = "Mods/HeroesData.StormMod/base.StormData/";
const char* const cMod = "Mods/HeroMods/ReplayHeroes.StormMod/";
const char* const cAssets = "Mods/Heroes.StormMod/base.StormAssets/Assets/Textures/";

std::string Catalog(const std::string& Body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Catalog>\r\n" + Body + "</Catalog>\r\n";
}

std::string Lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// FNV-1a over the bytes, wrapping at 32 bits. Reading them as unsigned char keeps bytes above 0x7F
// from being sign-extended, and the fixed algorithm gives the same columns and colours on every
// platform, which std::hash does not promise.
uint32_t Hash(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Damage of a talent's effect: 100 + tier * 10 + one half, so precision matters.
std::string Amount(int Tier) { return std::to_string(100 + Tier * 10) + ".5"; }

} // namespace

// A hash with remainder 2 in tier 2 gives (2 + 2) % 3 = 1, so column 2. Two talents of one tier
// can land in the same column.
int FixtureTalentColumn(int Tier, const std::string& Talent) { return 1 + static_cast<int>((Hash(Talent) + Tier) % 3); }

std::string FixtureHeroName(const std::string& Id, const std::string& Lang) {
    return Lang == "ruru" ? "Герой " + Id : "Hero " + Id;
}

std::string FixtureTalentName(const std::string& Talent, const std::string& Lang) {
    return Lang == "ruru" ? "Талант " + Talent : "Talent " + Talent;
}

std::string FixtureTalentTooltip(int Tier, const std::string& Talent, const std::string& Lang) {
    // Amount with precision 1, Amount / 10 with the default precision 0 (truncated).
    const std::string amount = Amount(Tier);
    // Integer division does the truncation: in tier 3 the amount is 130.5, a tenth of it is 13.05,
    // and 130 / 10 gives the same 13.
    const std::string tenth = std::to_string((100 + Tier * 10) / 10);
    (void)Talent;
    return Lang == "ruru" ? "Наносит " + amount + " ед. урона.\r\nДлится " + tenth + " сек."
                          : "Deals " + amount + " damage.\r\nLasts " + tenth + " seconds.";
}

std::string FixtureIconPath(const std::string& Talent) { return "Assets\\Textures\\storm_ui_icon_" + Talent + ".dds"; }

// The mask keeps the low 24 bits as the colour. The word in front makes an icon and a portrait
// hash different input even when talent and hero share an id.
uint32_t FixtureIconColour(const std::string& Talent) { return Hash("icon" + Talent) & 0xFFFFFF; }
uint32_t FixturePortraitColour(const std::string& HeroId) { return Hash("portrait" + HeroId) & 0xFFFFFF; }

std::string FixtureAwardName(const std::string& Award, const std::string& Lang, bool Female) {
    const bool ru = Lang == "ruru";
    if (Award == "MVP") return "MVP";
    if (Award == "ClutchHealer") return ru ? (Female ? "Спасительница" : "Спаситель") : "Clutch Healer";
    if (Award == "MostDamageTaken") return ru ? "Оплот" : "Bulwark";
    return "";
}

TGameFiles ReplayHeroesGameData(const TReplayGameDataOptions& Options) {
    TGameFiles f;
    const std::string core = cCore, hd = cHeroesData, mod = std::string(cMod) + "base.StormData/";
    // This build file ends in a line break and the next one does not, so a reader has to accept
    // both endings.
    f[core + "BuildId.txt"] = "B" + std::to_string(Options.Build) + "\r\n";
    f[core + "DataBuildId.txt"] = "B" + std::to_string(Options.Build);
    f[core + "GameData/ButtonData.xml"] = Catalog(R"(    <CButton default="1">
        <Name value="Button/Name/##id##"/>
        <Tooltip value="Button/Tooltip/##id##"/>
        <Icon value="Assets\Textures\storm_btn_missing.dds"/>
    </CButton>
)");
    // The default of 10 is far below the talents' own amounts, which start at 110.5 in tier 1, so
    // a lookup that falls back to it shows up in the tooltip.
    f[core + "GameData/EffectData.xml"] = Catalog(R"(    <CEffectDamage default="1">
        <Amount value="10"/>
    </CEffectDamage>
)");
    f[core + "GameData/TalentData.xml"] = Catalog(R"(    <CTalent default="1">
        <Face value="##id##"/>
    </CTalent>
)");
    // The path is cMod without its trailing slash; the two must keep naming the same folder.
    f[hd + "Includes.xml"] = "<?xml version=\"1.0\" encoding=\"us-ascii\"?>\r\n<Includes>\r\n"
                             "    <Path value=\"Mods/HeroMods/ReplayHeroes.StormMod\"/>\r\n</Includes>\r\n";
    f[hd + "GameData.xml"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Includes>\r\n</Includes>\r\n";
    f[hd + "GameData/HeroData.xml"] = Catalog(R"(    <CHero default="1">
        <Name value="Hero/Name/##id##"/>
    </CHero>
)");
    f[mod + "GameData.xml"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Includes>\r\n"
                              "    <Catalog path=\"GameData/ReplayHeroesData.xml\"/>\r\n</Includes>\r\n";

    // Heroes merged by id: each tier keeps every talent some player chose.
    std::map<std::string, std::array<std::set<std::string>, 7>> heroes;
    for (const auto& h : Options.Heroes) {
        if (h.Id.empty() || Options.Omit.count(h.Id)) continue;
        // Indexing creates the entry even if no talent was chosen, so such a hero still gets a
        // catalog entry and a name. The sets drop repeats and sort, which makes the output
        // independent of the order of Options.Heroes.
        auto& tiers = heroes[h.Id];
        for (int t = 0; t < 7; ++t)
            if (!h.Talents[t].empty()) tiers[t].insert(h.Talents[t]);
    }
    // Only the English talent texts begin with a byte order mark; the other three text files have
    // none.
    std::string heroData, talentData, en = "\xEF\xBB\xBF", ru, heroEn, heroRu;
    std::set<std::string> talentsDone;
    // End-of-match awards, as the game writes them: a masculine and a feminine form.
    for (const char* award : {"MVP", "ClutchHealer", "MostDamageTaken"}) {
        const std::string key = std::string("ScoreValue/Name/EndOfMatchAward") + award + "Boolean=";
        // Masculine comes first, then feminine: ClutchHealer in Russian gives
        // "Спаситель,Спасительница", in English the same name twice.
        auto forms = [&](const std::string& Lang) {
            return "<lang rule=\"gender\" word=\"%gender%\">" + FixtureAwardName(award, Lang, false) + "," +
                   FixtureAwardName(award, Lang, true) + "</lang>\r\n";
        };
        heroEn += key + forms("enus");
        heroRu += key + forms("ruru");
    }
    for (const auto& [id, tiers] : heroes) {
        heroData += "    <CHero id=\"" + id + "\">\r\n";
        if (Options.Female.count(id)) heroData += "        <Gender value=\"Female\"/>\r\n";
        for (int t = 1; t <= 7; ++t)
            for (const auto& talent : tiers[t - 1]) {
                heroData += "        <TalentTreeArray Tier=\"" + std::to_string(t) + "\" Column=\"" +
                            std::to_string(FixtureTalentColumn(t, talent)) + "\" Talent=\"" + talent + "\"/>\r\n";
                // The tree entry above is written per hero, but button, effect and texts once per
                // talent. A talent met again keeps the amount of its first tier, by hero id and
                // then tier: first met in tier 1 and later in tier 4, it stays at 110.5, so the
                // expected tooltip must be asked for with tier 1.
                if (!talentsDone.insert(talent).second) continue;
                talentData += "    <CTalent id=\"" + talent + "\">\r\n        <Face value=\"" + talent + "\"/>\r\n    </CTalent>\r\n";
                talentData += "    <CButton id=\"" + talent + "\">\r\n        <Icon value=\"" + FixtureIconPath(talent) +
                              "\"/>\r\n    </CButton>\r\n";
                talentData += "    <CEffectDamage id=\"" + talent + "Damage\">\r\n        <Amount value=\"" + Amount(t) +
                              "\"/>\r\n    </CEffectDamage>\r\n";
                const std::string value = "<d ref=\"Effect," + talent + "Damage,Amount\" precision=\"1\"/>";
                // Without a precision attribute the value is shown with no decimals: 110.5 / 10
                // becomes 11.
                const std::string tenth = "<d ref=\"Effect," + talent + "Damage,Amount/10\"/>";
                en += "Button/Name/" + talent + "=" + FixtureTalentName(talent, "enus") + "\r\n";
                en += "Button/Tooltip/" + talent + "=Deals <c val=\"#TooltipNumbers\">" + value +
                      "</c> damage.<n/>Lasts " + tenth + " seconds.\r\n";
                ru += "Button/Name/" + talent + "=" + FixtureTalentName(talent, "ruru") + "\r\n";
                ru += "Button/Tooltip/" + talent + "=Наносит <c val=\"#TooltipNumbers\">" + value +
                      "</c> ед. урона.<n/>Длится " + tenth + " сек.\r\n";
                // The button names the icon by a relative path with backslashes, while the storage
                // key has the full path with forward slashes. Both must end in the same file name.
                if (Options.Textures) f[cAssets + ("storm_ui_icon_" + talent + ".dds")] = SolidDDS(4, 4, FixtureIconColour(talent));
            }
        heroData += "    </CHero>\r\n";
        heroEn += "Hero/Name/" + id + "=" + FixtureHeroName(id, "enus") + "\r\n";
        heroRu += "Hero/Name/" + id + "=" + FixtureHeroName(id, "ruru") + "\r\n";
        // Only the portrait's file name is lowered, and only its ASCII letters; the colour is
        // hashed from the id as given.
        if (Options.Textures)
            f[cAssets + ("storm_ui_glues_draft_portrait_" + Lower(id) + ".dds")] = SolidDDS(6, 6, FixturePortraitColour(id));
    }
    f[mod + "GameData/HeroData.xml"] = Catalog(heroData);
    f[mod + "GameData/ReplayHeroesData.xml"] = Catalog(talentData);
    // Talent texts go to the hero mod, hero names and awards to HeroesData, so a reader must merge
    // both to have all the texts of a language.
    f[std::string(cMod) + "enUS.StormData/LocalizedData/GameStrings.txt"] = en;
    f[std::string(cMod) + "ruRU.StormData/LocalizedData/GameStrings.txt"] = ru;
    f["Mods/HeroesData.StormMod/enUS.StormData/LocalizedData/GameStrings.txt"] = heroEn;
    f["Mods/HeroesData.StormMod/ruRU.StormData/LocalizedData/GameStrings.txt"] = heroRu;
    return f;
}

void BuildFixtureStorage(const TGameFiles& Files, const std::string& Folder) {
    // Files are added before Build, which gets only the target folder.
    test::TCASCWriter w;
    for (const auto& [path, content] : Files) w.AddFile(path, content);
    w.Build(Folder);
}

} // namespace selvaro::testing
