// The data module's game-data cache against a local stand-in cache server that serves a tree
// written by the export from a test storage holding the heroes and talents of a real replay.
#include "services/uDM.h"

#include "CASCWriter.h"
#include "CacheServerStandIn.h"
#include "UpdateFixtures.h"
#include "ReplayGameData.h"
#include "gamedata/CASCStorage.h"
#include "params/PlatformPaths.h"
#include "replay/StormReplayStatistic.h"
#include "services/CacheExport.h"
#include "services/CacheLists.h"
#include "services/GameImages.h"
#include "services/HistoryLooks.h"
#include "streams/MD5.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

using namespace selvaro;
using namespace selvaro::testing;
namespace fs = std::filesystem;

namespace {

const char* const cReplay = "HanamuraSL1_89566.StormReplay";

struct TReplayFacts {
    TStormVersionInfo Version;
    std::vector<TFixtureHero> Heroes;  // players, then draft-only heroes
    std::vector<TPlayer> Players;
};

// The replay's build, heroes and talents (loaded once per test program).
const TReplayFacts* Facts() {
    static std::unique_ptr<TReplayFacts> facts = [] {
        std::unique_ptr<TReplayFacts> f;
        const std::string file = std::string(SELVARO_SHARED_DIR) + "/replays/" + cReplay;
        if (!fs::exists(file)) return f;
        f = std::make_unique<TReplayFacts>();
        std::vector<std::string> warnings;
        auto replay = LoadReplayForStatistics(file, warnings);
        TStormReplayStatistic stat;
        stat.CalculateStatistic(*replay);
        f->Version = replay->Version;
        f->Players = stat.Players;
        for (const auto& p : stat.Players) f->Heroes.push_back({p.HeroType, p.SelectedTalents});
        for (const auto& d : stat.DraftInfo) f->Heroes.push_back({d.HeroType, {}});
        return f;
    }();
    return facts.get();
}

std::vector<uint8_t> ReadAll(const std::string& File) {
    std::ifstream in(File, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& File) {
    const auto b = ReadAll(File);
    return std::string(b.begin(), b.end());
}

class GameDataCache : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Facts()) GTEST_SKIP() << "shared replay " << cReplay << " not found (SELVARO_SHARED_DIR)";
        Build = Facts()->Version.DataBuildVersion;
        Storage = test::TempFolder("storage");
        Tree = test::TempFolder("tree");
        Settings = test::TempFolder("settings");
        TReplayGameDataOptions o;
        o.Build = Build;
        o.Heroes = Facts()->Heroes;
        Files = ReplayHeroesGameData(o);
        BuildFixtureStorage(Files, Storage);
        TCASCStorage st;
        ASSERT_TRUE(st.Load(Storage));
        TCASCFileSource source(st);
        Exported = ExportGameDataTree(source, Tree, {"enUS", "ruRU"});
        Server = std::make_unique<test::TCacheServerStandIn>(Tree);
    }

    std::unique_ptr<TDM> NewDM(bool WithServer = true, bool Local = false) {
        auto dm = std::make_unique<TDM>(Settings + "/Cache.sdb", CacheFolder());
        dm->Language = "ruRU";
        if (WithServer) dm->CacheServer = Server->URL();
        if (Local) dm->ReleaseDir = Storage;
        return dm;
    }
    std::string CacheFolder() const { return Settings + "/Cache"; }
    std::vector<std::string> CacheFiles() const {
        std::vector<std::string> out;
        if (fs::exists(CacheFolder()))
            for (const auto& e : fs::directory_iterator(CacheFolder())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The first player's first chosen talent and its tier.
    std::pair<int, std::string> FirstTalent() const {
        const auto& p = Facts()->Players.front();
        for (int t = 0; t < 7; ++t)
            if (!p.SelectedTalents[t].empty()) return {t + 1, p.SelectedTalents[t]};
        return {0, ""};
    }
    std::vector<std::string> ObjectHashes() const {
        auto list = ParseHashList(ReadText(Tree + "/get/objectsLists/" + std::to_string(Build) + ".txt"));
        return list ? *list : std::vector<std::string>();
    }

    // What a user sees of the first player's hero and talent, from whichever source.
    void ExpectReplayData(TDM& dm) {
        const TPlayer& p = Facts()->Players.front();
        THotSHero* hero = dm.GetHeroInfo(p.HeroType);
        ASSERT_NE(hero, nullptr);
        EXPECT_EQ(dm.GetLocalizedText(hero->HeroName()), FixtureHeroName(p.HeroType, "ruru"));
        auto [tier, talentId] = FirstTalent();
        ASSERT_GT(tier, 0);
        const THeroTalent* talent = nullptr;
        for (const auto& slot : hero->Tier(tier))
            if (slot.Name() == talentId) talent = slot.Obj();
        ASSERT_NE(talent, nullptr);
        EXPECT_EQ(talent->Column, FixtureTalentColumn(tier, talentId));
        const TSC2Button* face = talent->Face().Obj();
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(dm.GetLocalizedText(face->Name()), FixtureTalentName(talentId, "ruru"));
        EXPECT_EQ(dm.ReplaceValuesInString(dm.GetLocalizedText(face->Tooltip()), 0),
                  FixtureTalentTooltip(tier, talentId, "ruru"));
        TRGBImage icon;
        ASSERT_TRUE(dm.GetAssetFile(face->Icon(), icon));
        ASSERT_FALSE(icon.Empty()) << face->Icon();
        EXPECT_EQ(icon.Pixel(0, 0), FixtureIconColour(talentId));
        TRGBImage portrait;
        ASSERT_TRUE(dm.GetAssetFile("assets\\textures\\storm_ui_glues_draft_portrait_" + p.HeroType + ".dds", portrait));
        ASSERT_FALSE(portrait.Empty());
        EXPECT_EQ(portrait.Pixel(0, 0), FixturePortraitColour(p.HeroType));
    }

    int Build = 0;
    std::string Storage, Tree, Settings;
    TGameFiles Files;
    TCacheExportResult Exported;
    std::unique_ptr<test::TCacheServerStandIn> Server;
};

TEST_F(GameDataCache, ExportWritesTheListsAndFilesOfTheBuild) {
    EXPECT_EQ(Exported.Build, Build);
    EXPECT_EQ(Exported.Strings.at("ruru"), 2);
    EXPECT_EQ(Exported.ImagesMissing, 0);
    const auto hashes = ObjectHashes();
    ASSERT_EQ(static_cast<int>(hashes.size()), Exported.Objects);
    for (const auto& h : hashes) {
        const auto data = ReadAll(Tree + "/get/" + std::to_string(Build) + "/objects/" + h + ".xml");
        EXPECT_EQ(TMD5::HexDigest(data.data(), data.size()), h);
    }
    // The build is added to the builds already listed, which stay.
    {
        std::ofstream(Tree + "/get/knownVersions.txt") << "70000\t3\n";
        TCASCStorage st;
        ASSERT_TRUE(st.Load(Storage));
        TCASCFileSource source(st);
        ExportGameDataTree(source, Tree, {"enUS"});
    }
    EXPECT_EQ(ReadText(Tree + "/get/knownVersions.txt"), "70000\t3\n" + std::to_string(Build) + "\t1\n");
    // Every listed image is a PNG of the texture named.
    auto images = ParseImagesList(ReadText(Tree + "/get/imagesLists/" + std::to_string(Build) + ".txt"));
    ASSERT_TRUE(images);
    ASSERT_EQ(static_cast<int>(images->size()), Exported.Images);
    for (const auto& e : *images) EXPECT_TRUE(DecodePNG(ReadAll(Tree + "/get/" + std::to_string(Build) + "/images/" + e.Hash + ".png")));
}

TEST_F(GameDataCache, InstalledBuildIsServedLocallyWithoutRequests) {
    auto dm = NewDM(true, true);
    ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
    EXPECT_EQ(dm->CurrentVersion(), Build);
    EXPECT_EQ(dm->LoadedDataBuild(), Build);
    ExpectReplayData(*dm);
    EXPECT_TRUE(Server->Requests().empty());
    EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(GameDataCache, OtherBuildIsDownloadedOnceThenServedFromTheCache) {
    {
        auto dm = NewDM();
        ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
        ExpectReplayData(*dm);
        // Asked again in the same run: nothing new is fetched.
        const size_t before = Server->Requests().size();
        ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
        TRGBImage again;
        dm->GetAssetFile(FixtureIconPath(FirstTalent().second), again);
        EXPECT_EQ(Server->Requests().size(), before);
    }
    EXPECT_EQ(Server->CountOf("/get/knownVersions.txt"), 1);
    EXPECT_EQ(Server->CountOf("/objects/"), Exported.Objects);
    // Every catalog file is kept compressed under its hash, and nothing half written.
    const auto files = CacheFiles();
    for (const auto& h : ObjectHashes()) {
        EXPECT_TRUE(std::count(files.begin(), files.end(), h + ".zlib")) << h;
        auto data = ReadCachedDataFile(CacheFolder() + "/" + h + ".zlib");
        ASSERT_TRUE(data);
        EXPECT_EQ(TMD5::HexDigest(data->data(), data->size()), h);
    }
    for (const auto& f : files) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;

    // Next run, server gone: the same data from the cache.
    Server->Stop();
    Server->ClearRequests();
    auto dm = NewDM();
    ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
    ExpectReplayData(*dm);
    EXPECT_TRUE(Server->Requests().empty());
    // Offline as well.
    auto offline = NewDM(false);
    offline->Offline = true;
    ASSERT_TRUE(offline->InitCacheByVersion(Facts()->Version));
    ExpectReplayData(*offline);
}

TEST_F(GameDataCache, DamagedOrMissingKeptFilesAreFetchedAgain) {
    ASSERT_TRUE(NewDM()->InitCacheByVersion(Facts()->Version));
    // Next run: one kept file cut short, one gone; the rest (read ahead while the catalog is
    // built) is used as kept.
    const auto hashes = ObjectHashes();
    ASSERT_GE(hashes.size(), 3u);
    const std::string cut = CacheFolder() + "/" + hashes[0] + ".zlib";
    const std::string gone = CacheFolder() + "/" + hashes[2] + ".zlib";
    auto raw = ReadAll(cut);
    raw.resize(raw.size() / 2);
    std::ofstream(cut, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(raw.data()), raw.size());
    fs::remove(gone);
    Server->ClearRequests();
    auto dm = NewDM();
    ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
    ExpectReplayData(*dm);
    // Only the damaged and the missing file are fetched again, and kept whole.
    EXPECT_EQ(Server->CountOf("/objects/"), 2);
    EXPECT_EQ(Server->CountOf(hashes[0]), 1);
    EXPECT_EQ(Server->CountOf(hashes[2]), 1);
    for (const auto& f : {cut, gone}) {
        auto data = ReadCachedDataFile(f);
        ASSERT_TRUE(data) << f;
        EXPECT_EQ(TMD5::HexDigest(data->data(), data->size()) + ".zlib", fs::path(f).filename().string());
    }
}

TEST_F(GameDataCache, FilesTheInstallationHoldsAreTakenFromItByContentKey) {
    // An installation of another build with the same catalog, string and texture files.
    TReplayGameDataOptions o;
    o.Build = Build - 1;
    o.Heroes = Facts()->Heroes;
    const std::string other = test::TempFolder("other");
    BuildFixtureStorage(ReplayHeroesGameData(o), other);
    auto dm = NewDM();
    dm->ReleaseDir = other;
    ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
    EXPECT_EQ(dm->LoadedDataBuild(), Build - 1);
    ExpectReplayData(*dm);
    EXPECT_EQ(Server->CountOf("/objects/"), 0);
    EXPECT_EQ(Server->CountOf("/localization/"), 0);
    EXPECT_EQ(Server->CountOf("/images/"), 0);
    EXPECT_EQ(Server->CountOf("List"), 3);  // the build's own lists still come from the server
}

// The installation's encrypted files are read with the keys file beside the cache database
// (the settings folder), as the command line's storage commands read it.
TEST_F(GameDataCache, EncryptedFilesOfTheInstallationAreReadWithTheKeysFile) {
    test::TCASCWriter w;
    test::TCASCFileOptions secret;
    secret.Frames = {{'E', 'Z', 0}};
    secret.KeyName = 0x5566778899AABBCCull;
    secret.Key = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
    for (const auto& [path, content] : Files)
        w.AddFile(path, content, path.find("HeroData.xml") != std::string::npos ? secret : test::TCASCFileOptions{});
    const std::string encrypted = test::TempFolder("encrypted");
    w.Build(encrypted);
    {
        auto dm = NewDM(false);
        dm->ReleaseDir = encrypted;
        EXPECT_FALSE(dm->InitCacheByVersion(Facts()->Version));
        EXPECT_NE(dm->LastError().find("Unknown key"), std::string::npos) << dm->LastError();
    }
    std::ofstream(Settings + "/CASCKeys.txt") << "5566778899AABBCC C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF\n";
    auto dm = NewDM(false);
    dm->ReleaseDir = encrypted;
    ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version)) << dm->LastError();
    ExpectReplayData(*dm);
}

// An installation chosen while the program runs serves its build from then on, in place of
// the data downloaded for that build, and the installation chosen before stays readable.
TEST_F(GameDataCache, ChosenInstallationTakesOverItsBuild) {
    TReplayGameDataOptions o;
    o.Build = Build - 1;
    o.Heroes = Facts()->Heroes;
    const std::string other = test::TempFolder("other");
    BuildFixtureStorage(ReplayHeroesGameData(o), other);
    auto dm = NewDM();
    dm->ReleaseDir = other;
    ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));  // remote: the installation is older
    EXPECT_EQ(dm->LoadedDataBuild(), Build - 1);
    ExpectReplayData(*dm);

    auto chosen = std::make_unique<TCASCStorage>();
    ASSERT_TRUE(chosen->Load(Storage));
    dm->SetStorage(std::move(chosen));
    EXPECT_EQ(dm->LoadedDataBuild(), Build);
    Server->Stop();
    Server->ClearRequests();
    ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
    EXPECT_EQ(dm->CurrentVersion(), Build);
    ExpectReplayData(*dm);
    EXPECT_TRUE(Server->Requests().empty());
    EXPECT_EQ(dm->LastError(), "");

    // The build of the first installation now has no data here (no server, nothing cached).
    TStormVersionInfo older = Facts()->Version;
    older.DataBuildVersion = Build - 1;
    EXPECT_FALSE(dm->InitCacheByVersion(older));
    EXPECT_EQ(dm->CurrentVersion(), Build);
}

TEST_F(GameDataCache, BuildsWithoutDataFailWithoutUselessRequests) {
    auto dm = NewDM();
    // Region XX: no request at all.
    TStormVersionInfo xx = Facts()->Version;
    xx.Region = "XX";
    EXPECT_FALSE(dm->InitCacheByVersion(xx));
    EXPECT_TRUE(Server->Requests().empty());
    // A build the server does not list; the list is fetched once per run.
    TStormVersionInfo unknown = Facts()->Version;
    unknown.DataBuildVersion = 12345;
    EXPECT_FALSE(dm->InitCacheByVersion(unknown));
    unknown.DataBuildVersion = 12346;
    EXPECT_FALSE(dm->InitCacheByVersion(unknown));
    EXPECT_EQ(Server->Requests(), std::vector<std::string>{"/get/knownVersions.txt"});
    EXPECT_EQ(dm->CurrentVersion(), 0);
    // Still usable for a build it has.
    EXPECT_TRUE(dm->InitCacheByVersion(Facts()->Version));
    EXPECT_EQ(Server->CountOf("/get/knownVersions.txt"), 1);
}

// A cache server that answers wrongly: the build fails, nothing is kept that a later run would
// trust, and the database and folder stay as they were.
TEST_F(GameDataCache, DamagedAnswersAreNeverKept) {
    const std::string b = std::to_string(Build);
    const std::string hash = ObjectHashes().at(1);
    const std::string objectPath = "/get/" + b + "/objects/" + hash + ".xml";
    const auto good = ReadAll(Tree + objectPath);
    struct TCase {
        const char* Name;
        std::string Path;
        int Status;
        std::string Body;
        bool ListFails;  // the build is not marked failed: a later call tries again
    };
    const std::vector<TCase> cases = {
        {"object missing", objectPath, 404, "", false},
        {"object truncated", objectPath, 200, std::string(good.begin(), good.begin() + good.size() / 2), false},
        {"object of other content", objectPath, 200, "<Catalog><CHero id=\"Evil\"/></Catalog>", false},
        {"objects list is a web page", "/get/objectsLists/" + b + ".txt", 200, "<html><body>Oops</body></html>", true},
        {"builds list with wrong lines", "/get/knownVersions.txt", 200, b + " one\n", true},
        {"server error for the builds", "/get/knownVersions.txt", 500, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Settings);
        fs::create_directories(Settings);
        auto server = std::make_unique<test::TCacheServerStandIn>(Tree);
        server->Override(c.Path, c.Status, c.Body);
        auto dm = std::make_unique<TDM>(Settings + "/Cache.sdb", CacheFolder());
        dm->CacheServer = server->URL();
        EXPECT_FALSE(dm->InitCacheByVersion(Facts()->Version));
        EXPECT_FALSE(dm->LastError().empty());
        EXPECT_EQ(dm->CurrentVersion(), 0);
        const auto files = CacheFiles();
        EXPECT_EQ(std::count(files.begin(), files.end(), hash + ".zlib"), 0);
        for (const auto& f : files) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
        for (const auto& f : files) {
            auto data = ReadCachedDataFile(CacheFolder() + "/" + f);
            ASSERT_TRUE(data) << f;
            EXPECT_EQ(TMD5::HexDigest(data->data(), data->size()) + ".zlib", f);
        }
        // Fixed server, same run: a failed list is asked for again; a failed file is not.
        server->Override(c.Path, 200, ReadText(Tree + c.Path));
        server->ClearRequests();
        EXPECT_EQ(dm->InitCacheByVersion(Facts()->Version), c.ListFails);
        if (!c.ListFails) {
            EXPECT_TRUE(server->Requests().empty());
        }
        // A new run retries everything.
        auto next = std::make_unique<TDM>(Settings + "/Cache.sdb", CacheFolder());
        next->CacheServer = server->URL();
        EXPECT_TRUE(next->InitCacheByVersion(Facts()->Version));
    }
}

TEST_F(GameDataCache, BadImagesAndStringFilesAreSkipped) {
    const std::string b = std::to_string(Build);
    auto [tier, talent] = FirstTalent();
    auto images = ParseImagesList(ReadText(Tree + "/get/imagesLists/" + b + ".txt"));
    ASSERT_TRUE(images);
    std::string iconHash;
    for (const auto& e : *images)
        if (e.FileName == ImageKey(FixtureIconPath(talent))) iconHash = e.Hash;
    ASSERT_FALSE(iconHash.empty());
    Server->Override("/get/" + b + "/images/" + iconHash + ".png", 200, "\x89PNG\r\n\x1a\nnot really");
    auto dm = NewDM();
    ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
    TRGBImage icon;
    EXPECT_TRUE(dm->GetAssetFile(FixtureIconPath(talent), icon));
    EXPECT_TRUE(icon.Empty());
    EXPECT_FALSE(fs::exists(CacheFolder() + "/" + iconHash + ".png"));
    // The miss is remembered for the run.
    EXPECT_TRUE(dm->GetAssetFile(FixtureIconPath(talent), icon));
    EXPECT_EQ(Server->CountOf(iconHash), 1);
    // A name the build does not list: true, empty, and not searched again.
    Server->ClearRequests();
    for (int i = 0; i < 2; ++i) {
        TRGBImage none;
        EXPECT_TRUE(dm->GetAssetFile("Assets\\Textures\\no_such_icon.dds", none));
        EXPECT_TRUE(none.Empty());
    }
    EXPECT_TRUE(Server->Requests().empty());
}

namespace {

// A PNG file of Width x Height black pixels, compressed as the smallest file that claims so
// much: a few hundred kilobytes for a picture of gigabytes.
std::vector<uint8_t> BlackPNG(uint32_t Width, uint32_t Height) {
    auto be32 = [](std::string& s, uint32_t v) {
        for (int k = 3; k >= 0; --k) s += static_cast<char>(v >> (8 * k));
    };
    auto chunk = [&](std::string& out, const char* Type, const std::string& Data) {
        be32(out, static_cast<uint32_t>(Data.size()));
        const std::string typed = Type + Data;
        out += typed;
        be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
    };
    std::string header;
    be32(header, Width);
    be32(header, Height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string data;
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<uint8_t> row(1 + size_t{Width} * 3, 0);  // filter byte, pixels
    std::vector<uint8_t> out(1 << 16);
    for (uint32_t y = 0; y <= Height; ++y) {
        const bool last = y == Height;
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", data);
    chunk(png, "IEND", "");
    return std::vector<uint8_t>(png.begin(), png.end());
}

} // namespace

// A picture from a server may not claim more than an icon's size (checked before anything is
// decoded), and the pictures kept of a build have a ceiling. The bomb: a 8000 x 8000 picture
// (192 MB decoded, each copy) in a file of ~190 KB. (The listed hash names the game's texture,
// which the PNG picture sent for it cannot be checked against.)
TEST_F(GameDataCache, PicturesLargerThanIconsAreNeitherDecodedNorKept) {
    const std::string b = std::to_string(Build);
    auto [tier, talent] = FirstTalent();
    auto images = ParseImagesList(ReadText(Tree + "/get/imagesLists/" + b + ".txt"));
    ASSERT_TRUE(images);
    std::string iconHash;
    for (const auto& e : *images)
        if (e.FileName == ImageKey(FixtureIconPath(talent))) iconHash = e.Hash;
    ASSERT_FALSE(iconHash.empty());
    const std::vector<uint8_t> bomb = BlackPNG(8000, 8000);
    ASSERT_LT(bomb.size(), 300000u);
    const std::string iconPath = "/get/" + b + "/images/" + iconHash + ".png";
    const std::string kept = CacheFolder() + "/" + iconHash + ".png";

    struct TCase {
        const char* Name;
        std::function<void()> Serve;
        int64_t BuildCeiling;
        bool IconShown;
    };
    const std::vector<TCase> cases = {
        {"the bomb as the icon", [&] { Server->Override(iconPath, 200, std::string(bomb.begin(), bomb.end())); }, -1,
         false},
        {"a kept bomb is fetched again",
         [&] {
             fs::create_directories(CacheFolder());
             std::ofstream(kept, std::ios::binary)
                 .write(reinterpret_cast<const char*>(bomb.data()), static_cast<std::streamsize>(bomb.size()));
         },
         -1, true},
        {"the build's ceiling is reached", [] {}, 4 * 4 * 3 + 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Settings);
        fs::create_directories(Settings);
        Server = std::make_unique<test::TCacheServerStandIn>(Tree);
        c.Serve();
        auto dm = NewDM();
        if (c.BuildCeiling >= 0) dm->Limits.MaxImageBytesPerBuild = c.BuildCeiling;
        ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
        TRGBImage icon;
        EXPECT_TRUE(dm->GetAssetFile(FixtureIconPath(talent), icon));
        EXPECT_EQ(!icon.Empty(), c.IconShown) << dm->LastError();
        if (c.IconShown) {
            EXPECT_EQ(icon.Pixel(0, 0), FixtureIconColour(talent));
            EXPECT_EQ(ReadAll(kept), ReadAll(Tree + iconPath));
        } else {
            EXPECT_FALSE(fs::exists(kept));
            EXPECT_NE(dm->LastError().find("1024 x 1024"), std::string::npos) << dm->LastError();
        }
        if (c.BuildCeiling >= 0) {  // the 6 x 6 portrait no longer fits
            TRGBImage portrait;
            EXPECT_TRUE(dm->GetAssetFile("assets\\textures\\storm_ui_glues_draft_portrait_" +
                                             Facts()->Players.front().HeroType + ".dds",
                                         portrait));
            EXPECT_TRUE(portrait.Empty());
            EXPECT_NE(dm->LastError().find("Too many pictures"), std::string::npos) << dm->LastError();
        }
    }
    // The decoder alone: the bomb is refused before it is decoded; an icon's size is not.
    EXPECT_FALSE(DecodePNG(bomb));
    EXPECT_TRUE(DecodePNG(BlackPNG(1024, 16)));
    EXPECT_FALSE(DecodePNG(BlackPNG(16, 1025)));
}

// One bad entry in a list (a file the server does not have) fails what needs it; once the
// server's list is mended, a later run fetches the list again instead of keeping the bad one.
TEST_F(GameDataCache, AListWithABadEntryIsFetchedAgainOnALaterRun) {
    const std::string b = std::to_string(Build);
    const std::string missing = "0123456789abcdef0123456789abcdef";
    auto [tier, talent] = FirstTalent();
    const std::string heroId = Facts()->Players.front().HeroType;
    // What a user sees: the hero's and the talent's names and the talent's icon.
    auto shown = [&](TDM& dm) {
        if (!dm.InitCacheByVersion(Facts()->Version)) return std::string("no data");
        std::string what;
        THotSHero* hero = dm.GetHeroInfo(heroId);
        if (dm.GetLocalizedText(hero->HeroName()) != FixtureHeroName(heroId, "ruru")) what += "no hero name; ";
        if (dm.GetLocalizedText("Button/Name/" + talent) != FixtureTalentName(talent, "ruru")) what += "no talent name; ";
        TRGBImage icon;
        dm.GetAssetFile(FixtureIconPath(talent), icon);
        if (icon.Empty()) what += "no icon; ";
        return what.empty() ? std::string("all") : what;
    };
    struct TCase {
        const char* Name;
        std::string ListPath;
        std::function<std::string(std::string)> Spoil;  // the list with one entry replaced
        std::string ShownFirst;
    };
    const std::vector<TCase> cases = {
        {"objects list", "/get/objectsLists/" + b + ".txt",
         [&](std::string l) { return l.replace(0, 32, missing); }, "no data"},
        {"string files list", "/get/localizationsLists/ruru_" + b + ".txt",
         [&](std::string l) { return l.replace(0, 32, missing); }, ""},
        {"images list", "/get/imagesLists/" + b + ".txt",
         [&](std::string l) {
             const std::string key = ImageKey(FixtureIconPath(talent));
             return l.replace(l.find(key) + key.size() + 1, 32, missing);
         },
         "no icon; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Settings);
        fs::create_directories(Settings);
        Server = std::make_unique<test::TCacheServerStandIn>(Tree);
        Server->Override(c.ListPath, 200, c.Spoil(ReadText(Tree + c.ListPath)));
        {
            auto dm = NewDM();
            const std::string first = shown(*dm);
            if (c.ShownFirst.empty()) EXPECT_NE(first, "all");  // one of the two names is missing
            else EXPECT_EQ(first, c.ShownFirst);
        }
        // The server is mended; the next run shows everything.
        Server = std::make_unique<test::TCacheServerStandIn>(Tree);
        auto dm = NewDM();
        EXPECT_EQ(shown(*dm), "all");
        EXPECT_EQ(Server->CountOf(c.ListPath), 1);
    }
}

// Answers too large, too slow or too long end the download at their limit.
TEST_F(GameDataCache, DownloadsHaveASizeARateAndADeadline) {
    test::TUpdateServerStandIn server;
    auto route = [](int64_t Size, bool Chunked, size_t Block, int DelayMs) {
        test::TUpdateServerStandIn::TRoute r;
        r.GeneratedSize = Size;
        r.Chunked = Chunked;
        r.BlockSize = Block;
        r.DelayPerBlockMs = DelayMs;
        return r;
    };
    struct TCase {
        const char* Name;
        test::TUpdateServerStandIn::TRoute Route;
        std::string Error;
    };
    const std::vector<TCase> cases = {
        {"a list of 1 GiB", route(int64_t{1} << 30, false, 65536, 0), "larger than"},
        {"a list of 1 GiB without a length", route(int64_t{1} << 30, true, 65536, 0), "larger than"},
        {"2 bytes every 200 ms", route(100000, true, 2, 200), "too slow"},
        {"fast enough, never done", route(1 << 20, true, 1024, 20), "timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        server.Set("/get/knownVersions.txt", c.Route);
        auto dm = std::make_unique<TDM>(Settings + "/Cache.sdb", CacheFolder());
        dm->CacheServer = server.Base();
        dm->Limits.MaxListBytes = 1 << 20;
        dm->Limits.MinBytesPerSecond = 200;
        dm->Limits.RateWindowSeconds = 2;
        dm->Limits.TotalSeconds = 3;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(dm->InitCacheByVersion(Facts()->Version));
        EXPECT_NE(dm->LastError().find(c.Error), std::string::npos) << dm->LastError();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

TEST_F(GameDataCache, LocalizedTextsAndMarkup) {
    auto dm = NewDM();
    // Without data: keys in brackets, no values to fill.
    EXPECT_EQ(dm->GetLocalizedText("Hero/Name/Abathur"), "[Hero/Name/Abathur]");
    TRGBImage none;
    EXPECT_FALSE(dm->GetAssetFile("x.dds", none));
    EXPECT_THROW(dm->ReplaceValuesInString("x", 0), Exception);
    ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
    EXPECT_EQ(dm->GetLocalizedText("Button/Name/NoSuchKey"), "[Button/Name/NoSuchKey]");
    const std::string id = Facts()->Players.front().HeroType;
    EXPECT_EQ(dm->GetLocalizedText("HERO/NAME/" + id), FixtureHeroName(id, "ruru"));
    struct TCase {
        const char* Text;
        const char* Shown;
    };
    const TCase cases[] = {
        {"one<n/>two", "one\r\ntwo"},
        {"<c val=\"#TooltipNumbers\">word</c>", "word"},
        {"<s val='bold' >a</s>b<img path=\"x\"/>c", "abc"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(dm->ReplaceValuesInString(c.Text, 0), c.Shown) << c.Text;
}

// A language the server lacks (its tree holds enUS and ruRU): a French client's list of string
// files is asked for once a run and each problem said once, however many matches of the build
// come; the English texts are shown meanwhile. The next run asks again.
TEST_F(GameDataCache, AMissingLanguageIsAskedForOncePerBuildAndRun) {
    const std::string hero = Facts()->Players.front().HeroType;
    auto french = [&](std::vector<std::string>& Log) {
        auto dm = NewDM();
        dm->Language = "frFR";
        dm->Hooks.OnLog = [&Log](const std::string& Line) { Log.push_back(Line); };
        return dm;
    };
    auto aboutFrench = [](const std::vector<std::string>& Log) {
        return std::count_if(Log.begin(), Log.end(), [](const std::string& l) {
            return l.find("frfr") != std::string::npos || l.find("frFR") != std::string::npos;
        });
    };
    std::vector<std::string> log;
    auto dm = french(log);
    for (int match = 0; match < 3; ++match) {
        ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
        EXPECT_EQ(dm->TextLanguage(), "enus");
        EXPECT_EQ(dm->GetLocalizedText("Hero/Name/" + hero), FixtureHeroName(hero, "enus"));
    }
    EXPECT_EQ(Server->CountOf("/get/localizationsLists/frfr_"), 1);
    EXPECT_EQ(aboutFrench(log), 2) << ::testing::PrintToString(log);  // the failed request, the texts shown instead

    std::vector<std::string> nextLog;
    auto next = french(nextLog);
    ASSERT_TRUE(next->InitCacheByVersion(Facts()->Version));
    EXPECT_EQ(Server->CountOf("/get/localizationsLists/frfr_"), 2);
}

TEST_F(GameDataCache, CancellingStopsAWaitingDownloadPromptly) {
    Server->DelayMs = 3000;
    std::atomic<bool> cancel{false};
    auto dm = NewDM();
    dm->Hooks.IsCancelled = [&] { return cancel.load(); };
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(dm->InitCacheByVersion(Facts()->Version));
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_TRUE(CacheFiles().empty());
    // Cancelled means nothing more is asked for.
    Server->ClearRequests();
    EXPECT_FALSE(dm->InitCacheByVersion(Facts()->Version));
    EXPECT_TRUE(Server->Requests().empty());
}

TEST(CacheLists, ListsAreReadWholeOrNotAtAll) {
    EXPECT_EQ(ParseKnownBuilds("\xEF\xBB\xBF" "89566\t1\r\n\r\n90000\t-2\n")->size(), 2u);
    EXPECT_EQ(ParseKnownBuilds("").value().size(), 0u);
    for (const char* bad : {"89566 1\n", "89566\t\n", "x\t1\n", "<html>\n", "0\t1\n", "99999999999\t1\n", "+5\t1\n"})
        EXPECT_FALSE(ParseKnownBuilds(bad)) << bad;

    auto hashes = ParseHashList("0123456789ABCDEF0123456789abcdef\n\n");
    ASSERT_TRUE(hashes);
    EXPECT_EQ(*hashes, std::vector<std::string>{"0123456789abcdef0123456789abcdef"});
    for (const char* bad : {"0123456789abcdef0123456789abcde\n", "0123456789abcdef0123456789abcdeg\n",
                            "../../0123456789abcdef0123456789\n", "<html><body>Not found</body></html>"})
        EXPECT_FALSE(ParseHashList(bad)) << bad;

    auto images = ParseImagesList("Assets/Textures/A.DDS\t0123456789abcdef0123456789abcdef\n");
    ASSERT_TRUE(images);
    EXPECT_EQ(images->at(0).FileName, "assets\\textures\\a.dds");
    for (const char* bad : {"a.dds 0123456789abcdef0123456789abcdef\n", "\t0123456789abcdef0123456789abcdef\n",
                            "a.dds\tnothex\n"})
        EXPECT_FALSE(ParseImagesList(bad)) << bad;
}

TEST(CacheFiles, KeptFilesAreWholeOrAbsent) {
    const std::string dir = test::TempFolder("files");
    const std::string file = dir + "/x.zlib";
    const std::vector<uint8_t> data(100000, 'a');
    WriteCachedDataFile(file, data);
    EXPECT_EQ(ReadCachedDataFile(file).value(), data);
    EXPECT_LT(fs::file_size(file), data.size() / 10);
    // A cut or damaged file reads as absent.
    auto raw = ReadAll(file);
    raw.resize(raw.size() - 3);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(raw.data()), raw.size());
    EXPECT_FALSE(ReadCachedDataFile(file));
    EXPECT_FALSE(ReadCachedDataFile(dir + "/missing.zlib"));
    // Writing into a folder that does not exist fails and leaves nothing.
    EXPECT_THROW(WriteCachedDataFile(dir + "/no/such/folder/y.zlib", data), Exception);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(GameImages, PNGFilesDecodeWholeOrNotAtAll) {
    TRGBImage img;
    img.Width = 3;
    img.Height = 2;
    for (int i = 0; i < 18; ++i) img.Pixels.push_back(static_cast<uint8_t>(i * 13));
    const std::vector<uint8_t> png = EncodePNG(img);
    auto back = DecodePNG(png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Width, 3);
    EXPECT_EQ(back->Height, 2);
    EXPECT_EQ(back->Pixels, img.Pixels);

    // The first chunk after the 8-byte signature is the 13-byte header; the data chunk follows.
    const size_t data = 8 + 12 + 13;
    ASSERT_EQ(std::string(png.begin() + data + 4, png.begin() + data + 8), "IDAT");
    auto withLength = [&](uint32_t Length) {
        auto b = png;
        for (int k = 0; k < 4; ++k) b[data + k] = static_cast<uint8_t>(Length >> (24 - 8 * k));
        return b;
    };
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        // Found by fuzzing: a data chunk stating 1.9 GB in a file of 70 bytes made the decoder
        // ask for that much memory.
        {"chunk longer than the file", withLength(0x72000012)},
        {"chunk one byte too long", withLength(static_cast<uint32_t>(png.size() - data - 12 + 1))},
        {"cut before the end chunk", std::vector<uint8_t>(png.begin(), png.end() - 12)},
        {"signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8)},
    };
    for (const auto& c : cases) EXPECT_FALSE(DecodePNG(c.Bytes)) << c.Name;
}

} // namespace

// The history's hero names and portraits: from a build whose data is kept in the cache, offline
// (a portrait never fetched stays away); a build without data and a hero its data lacks have
// none, without a request or an error.
TEST_F(GameDataCache, HistoryLooksComeFromKeptBuildsOnly) {
    const std::string hero = Facts()->Players.front().HeroType;
    {
        auto offline = NewDM(false);
        offline->Offline = true;
        EXPECT_TRUE(BuildsWithGameData(*offline).empty());
        EXPECT_TRUE(LookUpHeroes(*offline, Build, {hero}).empty());
    }
    {
        // The viewer showed the build (its draft fetched the portrait).
        auto dm = NewDM();
        ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
        TRGBImage portrait;
        dm->GetAssetFile(HeroPortraitFile(hero), portrait);
    }
    const size_t requests = Server->Requests().size();
    auto dm = NewDM();
    dm->Offline = true;
    EXPECT_EQ(BuildsWithGameData(*dm), std::set<int>{Build});
    const THeroLooks looks = LookUpHeroes(*dm, Build, {hero, "NoSuchHero"});
    ASSERT_EQ(looks.size(), 1u);
    EXPECT_EQ(looks.at(hero).Name, FixtureHeroName(hero, "ruru"));
    ASSERT_FALSE(looks.at(hero).Portrait.Empty());
    EXPECT_EQ(looks.at(hero).Portrait.Pixel(0, 0), FixturePortraitColour(hero));
    EXPECT_TRUE(LookUpHeroes(*dm, Build + 1, {hero}).empty());
    // Names alone, for the command line: from the kept build; an unknown hero has none.
    EXPECT_EQ(HeroNamesAtHand(*dm, {hero, "NoSuchHero"}),
              (std::map<std::string, std::string>{{hero, FixtureHeroName(hero, "ruru")}}));
    EXPECT_EQ(Server->Requests().size(), requests);
}

// A released build leaves nothing behind and loads again from where it came (the cache or the
// installation) without a request.
TEST_F(GameDataCache, ReleasedBuildLoadsAgainWithoutARequest) {
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "installation" : "cache server");
        auto dm = NewDM(true, local);
        ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
        dm->ReleaseBuild(Build);
        EXPECT_EQ(dm->CurrentVersion(), 0);
        EXPECT_EQ(dm->GetHeroInfo(Facts()->Players.front().HeroType, Build), nullptr);
        const size_t requests = Server->Requests().size();
        ASSERT_TRUE(dm->InitCacheByVersion(Facts()->Version));
        EXPECT_EQ(Server->Requests().size(), requests);
        EXPECT_EQ(dm->LoadedDataBuild() == Build, local);
        ExpectReplayData(*dm);
    }
}
