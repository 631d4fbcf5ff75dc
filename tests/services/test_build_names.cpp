// The names table of a build: it answers every look-up as the build's catalog does (real game
// files, both languages), is kept beside the cache and read back whole, spares a later run the
// catalog and every request, and is made again by another program version.
#include "services/BuildNames.h"

#include "CASCWriter.h"
#include "CacheServerStandIn.h"
#include "ReplayGameData.h"
#include "gamedata/CASCStorage.h"
#include "gamedata/GameFolder.h"
#include "gamedata/HotSResources.h"
#include "replay/StormReplayStatistic.h"
#include "services/CacheExport.h"
#include "services/uDM.h"
#include "streams/Exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace selvaro;
using namespace selvaro::testing;
namespace fs = std::filesystem;

namespace {

const std::string cGameFiles = std::string(SELVARO_SHARED_DIR) + "/gamedata/game-files-96477.tar.xz";

// The shared game files unpacked into a temporary folder, removed at the end.
struct TUnpackedGameFiles {
    fs::path Folder;
    TUnpackedGameFiles() {
        Folder = fs::temp_directory_path() /
                 ("selvaro_names96477_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(Folder);
    }
    ~TUnpackedGameFiles() {
        std::error_code ec;
        fs::remove_all(Folder, ec);
    }
    bool Unpack() const {
        const std::string cmd = "tar -xJf \"" + cGameFiles + "\" -C \"" + Folder.string() + "\"";
        return std::system(cmd.c_str()) == 0;
    }
};

// Compares the table with the catalog for every hero, every talent slot of its tree and every
// award text of the selected language; returns how many talents were compared.
int ExpectTableAnswersAsCatalog(TGameNames& Table, TGameNames& Catalog, THotSResources& Set) {
    int heroes = 0, talents = 0, localized = 0;
    for (const std::string& id : Set.HeroesID()) {
        const auto hero = Catalog.Hero(id);
        EXPECT_EQ(Table.Hero(id), hero) << id;
        if (!hero) continue;
        ++heroes;
        localized += !hero->Name.empty();
        const THotSHero* h = Set.GetHeroById(id);
        for (int tier = 1; tier <= 7; ++tier)
            for (const auto& slot : h->Tier(tier)) {
                const auto talent = Catalog.Talent(id, tier, slot.Name());
                EXPECT_EQ(Table.Talent(id, tier, slot.Name()), talent) << id << " " << tier << " " << slot.Name();
                talents += talent.has_value();
            }
        // Asked at the wrong tier, a talent is not there.
        EXPECT_EQ(Table.Talent(id, 8, "x"), std::nullopt);
    }
    // Every playable hero and many stand-ins of the catalog; a few of those have no name text.
    EXPECT_GT(heroes, 80);
    EXPECT_GE(localized * 100, heroes * 95);
    int awards = 0;
    for (const auto& [key, text] : *Set.SelectedLocalization()) {
        const std::string prefix = "scorevalue/name/";
        if (key.rfind(prefix + "endofmatchaward", 0) != 0) continue;
        const std::string score = key.substr(prefix.size());
        EXPECT_EQ(Table.AwardText(score), Catalog.AwardText(score)) << score;
        ++awards;
    }
    EXPECT_GT(awards, 20);
    EXPECT_EQ(Table.AwardText("EndOfMatchAwardNoSuchThing"), std::nullopt);
    EXPECT_EQ(Table.Hero("NoSuchHero"), std::nullopt);
    return talents;
}

TEST(BuildNames, TableAnswersAsTheCatalogOfRealGameFilesInBothLanguages) {
    if (!fs::exists(cGameFiles)) GTEST_SKIP() << "no real game data at " << cGameFiles;
    TUnpackedGameFiles files;
    ASSERT_TRUE(files.Unpack());
    TFolderFileSource source(files.Folder.string());
    THotSResources set;
    set.SetStorage(&source);
    set.SetLocalizationIndex("ruRU");
    ASSERT_NO_THROW(set.LoadHeroData());
    const std::string folder = test::TempFolder("names_real");

    std::map<std::string, TBuildNames> tables;
    for (const std::string lang : {"ruru", "enus"}) {
        SCOPED_TRACE(lang);
        set.SetLocalizationIndex(lang);
        tables[lang] = MakeBuildNames(set, 96477, lang, lang, "7.1");
        const TBuildNames& made = tables[lang];
        TCatalogNames catalog(set, 96477, lang);
        TTableNames table(std::make_shared<const TBuildNames>(made), nullptr);
        EXPECT_GT(ExpectTableAnswersAsCatalog(table, catalog, set), 1500);

        // Kept and read back, it is the same table; another program version does not read it.
        const std::string file = BuildNamesFile(folder, 96477, lang);
        SaveBuildNames(made, file);
        const auto back = LoadBuildNames(file, "7.1");
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == made);
        EXPECT_FALSE(LoadBuildNames(file, "7.2").has_value());
        EXPECT_LT(fs::file_size(file), 4u << 20) << "a names table should be small";
    }
    // The languages are told apart: the same hero is named differently.
    EXPECT_NE(tables["ruru"].Heroes.at("Abathur").Names.Name, tables["enus"].Heroes.at("Abathur").Names.Name);
    EXPECT_EQ(tables["enus"].Heroes.at("Abathur").Names.Name, "Abathur");
}

TEST(BuildNames, DamagedOrCutShortFileIsNotRead) {
    const std::string folder = test::TempFolder("names_damaged");
    TBuildNames n;
    n.Build = 5;
    n.Language = "enus";
    n.Program = "1";
    n.Heroes["A"].Names = {"A", "Ann", true, "a.dds"};
    n.Heroes["A"].Talents.push_back({"T1", 1, 2, "Tee", "Does it", "t.dds"});
    const std::string file = BuildNamesFile(folder, 5, "enUS");
    SaveBuildNames(n, file);
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_TRUE(LoadBuildNames(file, "1").has_value());
    for (const std::string& damaged : {text.substr(0, text.size() / 2), std::string("{}"),
                                       std::string("{\"format\":1,\"program\":\"1\",\"build\":\"x\"}")}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        EXPECT_FALSE(LoadBuildNames(file, "1").has_value()) << damaged;
    }
    EXPECT_FALSE(LoadBuildNames(folder + "/missing.json", "1").has_value());
}

// A build downloaded from a cache server stand-in, as the overlay meets a new build.
class BuildNamesFromServer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string replay = std::string(SELVARO_SHARED_DIR) + "/replays/HanamuraSL1_89566.StormReplay";
        if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not found (SELVARO_SHARED_DIR)";
        std::vector<std::string> warnings;
        auto r = LoadReplayForStatistics(replay, warnings);
        Stat.CalculateStatistic(*r);
        Version = r->Version;
        TReplayGameDataOptions o;
        o.Build = Version.DataBuildVersion;
        for (const auto& p : Stat.Players) o.Heroes.push_back({p.HeroType, p.SelectedTalents});
        o.Female = {"Whitemane"};
        const std::string storage = test::TempFolder("names_storage"), tree = test::TempFolder("names_tree");
        BuildFixtureStorage(ReplayHeroesGameData(o), storage);
        TCASCStorage st;
        ASSERT_TRUE(st.Load(storage));
        TCASCFileSource source(st);
        ExportGameDataTree(source, tree, {"enUS", "ruRU"});
        Server = std::make_unique<test::TCacheServerStandIn>(tree);
        Settings = test::TempFolder("names_settings");
    }

    // A data module as a new run makes it; Loads counts the catalogs it is asked to make current.
    std::unique_ptr<TDM> NewDM() {
        auto dm = std::make_unique<TDM>(Settings + "/Cache.sdb", Settings + "/Cache");
        dm->Language = "ruRU";
        dm->CacheServer = Server->URL();
        dm->Hooks.OnLoadingGameData = [this] { ++Loads; };
        return dm;
    }

    TStormReplayStatistic Stat;
    TStormVersionInfo Version;
    std::unique_ptr<test::TCacheServerStandIn> Server;
    std::string Settings;
    int Loads = 0;
};

TEST_F(BuildNamesFromServer, MadeOnceKeptAndMadeAgainByAnotherProgramVersion) {
    const int32_t build = Version.DataBuildVersion;
    const TPlayer& p = Stat.Players.front();
    int tier = 0;
    while (p.SelectedTalents[tier].empty()) ++tier;
    const std::string talent = p.SelectedTalents[tier];

    auto dm = NewDM();
    auto first = BuildNamesFor(*dm, Version, "3.0");
    ASSERT_TRUE(first);
    EXPECT_EQ(Loads, 1);
    EXPECT_GT(Server->CountOf("/objects/"), 0);
    EXPECT_EQ(first->Program, "3.0");
    EXPECT_EQ(first->TextLanguage, "ruru");
    // The catalog is gone once the table is made; the table names what the viewer would.
    EXPECT_EQ(dm->HeroData(build), nullptr);
    EXPECT_EQ(dm->CurrentVersion(), 0);
    TTableNames names(first, [&](int32_t B, const std::string& F) { return dm->BuildImage(B, F); });
    EXPECT_EQ(names.Hero(p.HeroType)->Name, FixtureHeroName(p.HeroType, "ruru"));
    const auto t = names.Talent(p.HeroType, tier + 1, talent);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Name, FixtureTalentName(talent, "ruru"));
    EXPECT_EQ(t->Tooltip, FixtureTalentTooltip(tier + 1, talent, "ruru"));
    EXPECT_EQ(t->Column, FixtureTalentColumn(tier + 1, talent));
    EXPECT_TRUE(names.AwardText("EndOfMatchAwardClutchHealerBoolean").has_value());
    // Pictures come without the catalog.
    TRGBImage icon;
    names.Picture(t->Icon, icon);
    ASSERT_FALSE(icon.Empty());
    EXPECT_EQ(icon.Pixel(0, 0), FixtureIconColour(talent));

    // A restart: the kept table, no catalog, not a single request.
    Server->ClearRequests();
    dm = NewDM();
    auto again = BuildNamesFor(*dm, Version, "3.0");
    ASSERT_TRUE(again);
    EXPECT_EQ(Loads, 1);
    EXPECT_TRUE(Server->Requests().empty());
    EXPECT_TRUE(*again == *first);

    // Another program version makes it again (from the files kept) and keeps its own.
    auto newer = BuildNamesFor(*dm, Version, "3.1");
    ASSERT_TRUE(newer);
    EXPECT_EQ(Loads, 2);
    EXPECT_EQ(newer->Program, "3.1");
    EXPECT_TRUE(LoadBuildNames(BuildNamesFile(Settings + "/Cache", build, "ruRU"), "3.1").has_value());
    EXPECT_EQ(newer->Heroes, first->Heroes);

    // Another language is a table of its own.
    dm->Language = "enUS";
    auto english = BuildNamesFor(*dm, Version, "3.1");
    ASSERT_TRUE(english);
    EXPECT_EQ(english->Heroes.at(p.HeroType).Names.Name, FixtureHeroName(p.HeroType, "enus"));
}

TEST_F(BuildNamesFromServer, NoDataNoTableAndNothingKept) {
    auto dm = NewDM();
    dm->CacheServer.clear();
    EXPECT_EQ(BuildNamesFor(*dm, Version, "3.0"), nullptr);
    EXPECT_FALSE(dm->LastError().empty());
    EXPECT_FALSE(fs::exists(BuildNamesFile(Settings + "/Cache", Version.DataBuildVersion, "ruRU")));
    dm->Language.clear();
    EXPECT_THROW(BuildNamesFor(*dm, Version, "3.0"), Exception);
}

} // namespace
