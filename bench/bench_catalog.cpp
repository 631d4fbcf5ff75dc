// Loading a full game data set: about 1,500 catalog files of realistic size (generated here:
// a core mod, the heroes data mod and 90 hero mods of 16 files each), read from memory
// through the same path as the local storage. Reports the time of one LoadHeroData, the
// catalog size and the peak resident memory of the process.
#include "gamedata/HotSResources.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

using namespace selvaro;

namespace {

// Generates a game data set as XML text, keeps it in memory behind the file source interface, and
// times THotSResources on it. GameData() builds the set once and both benchmarks share it; the
// loader asks for files by name through GetFile. Names are lower-cased, ASCII letters only, both
// when stored and when looked up, so the case of a path does not matter. One benchmark loads
// everything afresh in each iteration, the other loads once and then times the filling in of a
// tooltip.
std::string Lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

class TMemorySource : public IGameFileSource {
public:
    std::map<std::string, std::string> Files;
    // Total size of all content passed to Add, reported as catalog_MB. Storing a name twice would
    // count both versions, but the generated names are all distinct.
    size_t Bytes = 0;
    void Add(const std::string& Name, std::string Content) {
        // The size has to be taken before Content is moved from in the next line.
        Bytes += Content.size();
        Files[Lower(Name)] = std::move(Content);
    }
    std::unique_ptr<TStream> GetFile(const std::string& Name) override {
        auto it = Files.find(Lower(Name));
        // A file that does not exist is answered with null, not with an exception.
        if (it == Files.end()) return nullptr;
        return std::make_unique<TMemoryStream>(it->second.data(), it->second.size());
    }
};

// One file of about 40 entries of the common classes, each with the children the game's
// files typically carry.
std::string CatalogFile(const std::string& Prefix, int File) {
    // Ids are prefix, file number and entry number: prefix "H5f", file 3 and entry 4 give H5f3_4.
    // The tooltip benchmark refers to such ids by name, so a change to this scheme must be carried
    // over there.
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Catalog>\n";
    for (int e = 0; e < 40; ++e) {
        const std::string id = Prefix + std::to_string(File) + "_" + std::to_string(e);
        // The entry number alone picks the class, so the 40 entries hold each of the eight classes
        // five times, and entry 4 of any file is a talent.
        switch (e % 8) {
        case 0:
            s += "    <CAbilEffectTarget id=\"" + id + "\">\n        <Effect value=\"" + id + "Damage\"/>\n"
                 "        <Cost>\n            <Vital index=\"Energy\" value=\"60\"/>\n"
                 "            <Cooldown Link=\"Abil/" + id + "\" TimeUse=\"8\"/>\n        </Cost>\n"
                 "        <Range value=\"9\"/>\n        <CastIntroTime value=\"0.25\"/>\n"
                 "        <Arc value=\"45\"/>\n        <Flags index=\"Transient\" value=\"1\"/>\n"
                 "        <CmdButtonArray index=\"Execute\" DefaultButtonFace=\"" + id + "\" Requirements=\"UseAbil\"/>\n"
                 "        <TargetFilters value=\"Visible;Self,Ally,Neutral,Structure,Missile,Stasis,Dead,Hidden,Invulnerable\"/>\n"
                 "    </CAbilEffectTarget>\n";
            break;
        case 1:
            s += "    <CButton id=\"" + id + "\">\n        <Icon value=\"Assets\\Textures\\storm_ui_icon_" + id + ".dds\"/>\n"
                 "        <TooltipVitalName index=\"Energy\" value=\"UI/Tooltip/Mana\"/>\n"
                 "        <TooltipFlags index=\"ShowInTalentTree\" value=\"1\"/>\n        <HotkeyAlias value=\"" + id + "\"/>\n"
                 "    </CButton>\n";
            break;
        case 2:
            // The parent StormSpell is defined in the core mod's EffectData.xml, which GameData()
            // adds. Unlike the other classes, this one appends "Damage" to its id, so entry 2 is
            // called H5f3_2Damage.
            s += "    <CEffectDamage id=\"" + id + "Damage\" parent=\"StormSpell\">\n        <Amount value=\"137.5\"/>\n"
                 "        <AttributeFactor index=\"Structure\" value=\"-0.5\"/>\n        <Death value=\"Fire\"/>\n"
                 "        <SearchFilters value=\"Visible;Player,Ally,Missile,Stasis,Dead,Hidden\"/>\n"
                 "        <ResponseFlags index=\"Acquire\" value=\"1\"/>\n    </CEffectDamage>\n";
            break;
        case 3:
            s += "    <CBehaviorBuff id=\"" + id + "\">\n        <Duration value=\"2.5\"/>\n"
                 "        <Flags index=\"Channeled\" value=\"1\"/>\n        <BuffFlags index=\"RemoveOnOrder\" value=\"1\"/>\n"
                 "        <Modification>\n            <MoveSpeedMultiplier value=\"0.75\"/>\n"
                 "            <VitalRegenArray index=\"Life\" value=\"-4.25\"/>\n        </Modification>\n"
                 "        <InfoIcon value=\"Assets\\Textures\\buff_" + id + ".dds\"/>\n    </CBehaviorBuff>\n";
            break;
        case 4:
            // The tooltip formula reads the 0.2 below through
            // AbilityModificationArray[0].Modifications[0].Value, so this nesting and its order
            // matter.
            s += "    <CTalent id=\"" + id + "\">\n        <Face value=\"" + id + "\"/>\n        <Abil value=\"" + id + "\"/>\n"
                 "        <AbilityModificationArray>\n            <Modifications>\n"
                 "                <Catalog value=\"Effect\"/>\n                <Entry value=\"" + id + "Damage\"/>\n"
                 "                <Field value=\"Amount\"/>\n                <Value value=\"0.2\"/>\n"
                 "            </Modifications>\n        </AbilityModificationArray>\n"
                 "        <RankArray>\n            <BehaviorArray value=\"" + id + "\"/>\n        </RankArray>\n"
                 "    </CTalent>\n";
            break;
        case 5:
            s += "    <CUnit id=\"" + id + "\">\n        <LifeMax value=\"1200\"/>\n        <Speed value=\"4.3984\"/>\n"
                 "        <Flags index=\"Turnable\" value=\"1\"/>\n        <Flags index=\"Movable\" value=\"1\"/>\n"
                 "        <AbilArray Link=\"move\"/>\n        <AbilArray Link=\"attack\"/>\n"
                 "        <CardLayouts>\n            <LayoutButtons Face=\"Move\" Type=\"AbilCmd\" AbilCmd=\"move,Move\" Row=\"0\" Column=\"0\"/>\n"
                 "        </CardLayouts>\n    </CUnit>\n";
            break;
        case 6:
            s += "    <CActorUnit id=\"" + id + "\" unitName=\"" + id + "\">\n        <Abil Link=\"" + id + "\"/>\n"
                 "        <On Terms=\"Abil." + id + ".Cast\" Send=\"AnimPlay Spell\"/>\n"
                 "        <On Terms=\"UnitBirth." + id + "\" Send=\"Create\"/>\n        <Model value=\"" + id + "Model\"/>\n"
                 "    </CActorUnit>\n";
            break;
        default:
            s += "    <CValidatorUnitCompareVital id=\"" + id + "\">\n        <WhichUnit Value=\"Caster\"/>\n"
                 "        <Vital value=\"Energy\"/>\n        <Value value=\"60\"/>\n        <Compare value=\"GE\"/>\n"
                 "    </CValidatorUnitCompareVital>\n";
            break;
        }
    }
    return s + "</Catalog>\n";
}

TMemorySource& GameData() {
    // Built on the first call and kept until the program ends. The set comes to 1,595 files: 3
    // single ones, 31 for each of the two data mods and 17 for each of the 90 heroes.
    static TMemorySource source = [] {
        TMemorySource src;
        src.Add("mods/core.stormmod/base.stormdata/DataBuildId.txt", "B90000");
        src.Add("mods/core.stormmod/base.stormdata/GameData/EffectData.xml",
                "<Catalog><CEffectDamage default=\"1\"><Amount value=\"1\"/></CEffectDamage>"
                "<CEffectDamage id=\"StormSpell\"><Kind value=\"Spell\"/></CEffectDamage></Catalog>");
        std::vector<std::string> files;
        // Core and heroes data mods: 30 data files each.
        for (const char* mod : {"mods/core.stormmod", "mods/heroesdata.stormmod"}) {
            // Four letters of the mod's path serve as id prefix, "core" or "hero", which keeps the
            // ids of the two mods apart although their files have the same numbers.
            for (int f = 0; f < 30; ++f)
                src.Add(std::string(mod) + "/base.stormdata/GameData/Gen" + std::to_string(f) + ".xml",
                        CatalogFile(std::string(mod).substr(5, 4), f));
            // The paths in this list are relative to base.stormdata, whereas the files themselves
            // are stored under their full names.
            std::string list = "<Includes>";
            for (int f = 0; f < 30; ++f) list += "<Catalog path=\"GameData/Gen" + std::to_string(f) + ".xml\"/>";
            src.Add(std::string(mod) + "/base.stormdata/GameData.xml", list + "</Includes>");
        }
        std::string includes = "<Includes>";
        for (int h = 0; h < 90; ++h) {
            // The same string goes into the include list and into the names of the hero's files,
            // so the two agree by construction.
            const std::string mod = "Mods/HeroMods/Hero" + std::to_string(h) + ".StormMod";
            includes += "<Path value=\"" + mod + "\"/>";
            std::string hero = "<Catalog><CHero id=\"Hero" + std::to_string(h) + "\"><Name value=\"Hero/Name/##id##\"/>";
            // Seven tiers of three columns make 21 talent slots per hero.
            for (int t = 1; t <= 7; ++t)
                for (int c = 1; c <= 3; ++c)
                    hero += "<TalentTreeArray Tier=\"" + std::to_string(t) + "\" Column=\"" + std::to_string(c) +
                            "\" Talent=\"H" + std::to_string(h) + "_" + std::to_string(t) + "_4\"/>";
            src.Add(mod + "/base.stormdata/GameData/HeroData.xml", hero + "</CHero></Catalog>");
            std::string list = "<Includes>";
            for (int f = 0; f < 15; ++f) {
                list += "<Catalog path=\"GameData/H" + std::to_string(f) + ".xml\"/>";
                // The "f" keeps the two numbers apart: hero 1 with file 11 gives H1f11_0 and hero
                // 11 with file 1 gives H11f1_0, where without it both would be H111_0.
                src.Add(mod + "/base.stormdata/GameData/H" + std::to_string(f) + ".xml",
                        CatalogFile("H" + std::to_string(h) + "f", f));
            }
            src.Add(mod + "/base.stormdata/GameData.xml", list + "</Includes>");
        }
        // Added after the loop, once the list names all 90 hero mods.
        src.Add("mods/heroesdata.stormmod/base.stormdata/Includes.xml", includes + "</Includes>");
        return src;
    }();
    return source;
}

// Returns the highest resident size the process has reached so far, or 0 on platforms without
// getrusage. The figure never falls, so it also covers the generated files and whatever ran
// earlier in the process.
double PeakRssMB() {
#if defined(__unix__) || defined(__APPLE__)
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
#if defined(__APPLE__)
    // macOS reports ru_maxrss in bytes, while Linux reports KiB and needs one division less:
    // 512,000 KiB are 500 MiB.
    return u.ru_maxrss / (1024.0 * 1024.0);
#else
    return u.ru_maxrss / 1024.0;
#endif
#else
    return 0;
#endif
}

void BM_LoadHeroData(benchmark::State& state) {
    // Fetched before the loop, so that generating the files is not timed.
    TMemorySource& src = GameData();
    size_t heroes = 0, entries = 0;
    for (auto _ : state) {
        // A new object per iteration keeps one load from profiting from the last; its destruction
        // falls within the timed loop too.
        THotSResources r;
        r.SetStorage(&src);
        r.LoadHeroData();
        heroes = r.HeroesID().size();
        entries = r.XMLData().EntryCount();
        benchmark::DoNotOptimize(heroes);
    }
    state.counters["files"] = static_cast<double>(src.Files.size());
    state.counters["catalog_MB"] = static_cast<double>(src.Bytes) / (1024.0 * 1024.0);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["heroes"] = static_cast<double>(heroes);
    state.counters["peak_rss_MB"] = PeakRssMB();
}
// The count is fixed at three, so the library does not search for one with repeated long loads.
// Wall-clock time also covers waiting and work done on other threads.
BENCHMARK(BM_LoadHeroData)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Tooltip(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count; the
    // statics make sure the data is loaded only once.
    static THotSResources r;
    static bool loaded = [] {
        r.SetStorage(&GameData());
        r.LoadHeroData();
        return true;
    }();
    benchmark::DoNotOptimize(loaded);
    // The ids belong to file 3 of hero 5. With the generated values the first formula is 137.5 *
    // (1 + 0.2) = 165, and the duration is 2.5.
    const std::string text = "Deals <d ref=\"Effect,H5f3_2Damage,Amount*(1+Talent,H5f3_4,AbilityModificationArray[0]."
                             "Modifications[0].Value)\" precision=\"2\"/> damage<n/>over <d ref=\"Behavior,H5f3_3,Duration\"/> s";
    // Declared outside the loop so that the last result is still there for the label, which shows
    // the finished text next to the time.
    std::string out;
    for (auto _ : state) benchmark::DoNotOptimize(out = r.ReplaceValuesInString(text, 0));
    state.SetLabel(out);
}
BENCHMARK(BM_Tooltip);

} // namespace

BENCHMARK_MAIN();
