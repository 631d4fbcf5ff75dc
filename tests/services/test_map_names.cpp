// Map keys from map file hash names: the download cache, the local installation and the depot
// server as sources, the seed names, repeated and hostile hash names.
#include "services/DatabaseScripts.h"
#include "services/MapNames.h"

#include "DepotStandIn.h"

#include "streams/MD5.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace selvaro;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Header(const std::string& Name) { return selvaro::test::MapHeaderBytes(Name); }

std::string Hash(char c) { return std::string(64, c); }

class MapNames : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() / ("selvaro_map_names_" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        UpgradeDatabase(CacheDatabaseScript(), Db);
    }
    void TearDown() override { fs::remove_all(Dir); }

    // Puts a file into the game client's download cache.
    fs::path Cache(const std::string& H, const std::string& Ext, const Bytes& Content) {
        const fs::path p = Dir / "Blizzard Entertainment" / "Battle.net" / "Cache" / H.substr(0, 2) / H.substr(2, 2) / (H + Ext);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(Content.data()),
                                                 static_cast<std::streamsize>(Content.size()));
        return p;
    }
    int64_t Rows(const std::string& Table) { return Db.execAndGet("select count(*) from " + Table).getInt64(); }

    fs::path Dir;
    SQLite::Database Db{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    TStormVersionInfo Version;
};

} // namespace

TEST_F(MapNames, KeysFromTheDownloadCache) {
    TMapNameResolver r(Db, Dir.string(), nullptr);
    const fs::path header = Cache(Hash('a'), ".s2mh", Header("(10)Hanamura.StormMap"));
    const Bytes archive = {1, 2, 3, 4};
    const fs::path archiveFile = Cache(Hash('b'), ".s2ma", archive);
    int id = 0;
    ASSERT_TRUE(r.ExtractMapName(Version, Hash('b'), Hash('a'), id));
    EXPECT_EQ(id, 9);  // a seed name, in any letter case
    EXPECT_EQ(Db.execAndGet("select MD5 from mapHashes where SHA256 = '" + Hash('b') + "'").getString(),
              TMD5::HexDigest(archive.data(), archive.size()));
    const Bytes h = Header("(10)Hanamura.StormMap");
    EXPECT_EQ(Db.execAndGet("select MD5 from mapHashes where SHA256 = '" + Hash('a') + "'").getString(),
              TMD5::HexDigest(h.data(), h.size()));
    EXPECT_EQ(Db.execAndGet("select fromServer from mapHashes where SHA256 = '" + Hash('a') + "'").getInt(), 0);

    // Known hashes are not read again.
    fs::remove(header);
    fs::remove(archiveFile);
    id = 0;
    ASSERT_TRUE(r.ExtractMapName(Version, Hash('b'), Hash('a'), id));
    EXPECT_EQ(id, 9);
    EXPECT_EQ(Rows("mapHashes"), 2);

    // Another header with the same name: the same key, a row of its own. A new name: a new key.
    Cache(Hash('c'), ".s2mh", Header("(10)HANAMURA.stormmap"));
    ASSERT_TRUE(r.ExtractMapName(Version, Hash('d'), Hash('c'), id));  // no archive file: no error
    EXPECT_EQ(id, 9);
    Cache(Hash('e'), ".s2mh", Header("(10)Brand New.StormMap"));
    ASSERT_TRUE(r.ExtractMapName(Version, Hash('d'), Hash('e'), id));
    EXPECT_EQ(id, 39);
    EXPECT_EQ(Db.execAndGet("select name from mapNames where mapId = 39").getString(), "(10)brand new.stormmap");
    EXPECT_EQ(Rows("mapHashes"), 4);

    // Nowhere to be found, or not a hash name at all.
    EXPECT_FALSE(r.ExtractMapName(Version, Hash('d'), Hash('f'), id));
    Cache("../../x", ".s2mh", Header("x"));
    EXPECT_FALSE(r.ExtractMapName(Version, Hash('d'), "../../x", id));
}

TEST_F(MapNames, LocalInstallationAndDepotServer) {
    // The local installation answers for its own build only.
    std::string asked;
    TMapNameResolver local(Db, Dir.string(), nullptr, [&](int32_t Build, const std::string& Name) -> std::unique_ptr<TStream> {
        if (Build != 90000) return nullptr;
        asked = Name;
        return std::make_unique<TMemoryStream>(Header("(10)SilverCity.StormMap"));
    });
    int id = 0;
    EXPECT_FALSE(local.ExtractMapName(Version, Hash('1'), Hash('2'), id));
    Version.DataBuildVersion = 90000;
    ASSERT_TRUE(local.ExtractMapName(Version, Hash('1'), Hash('2'), id));
    EXPECT_EQ(id, 15);
    // The last file asked for is the archive's (this storage has every file).
    EXPECT_EQ(asked, "mods\\core.stormmod\\base.stormdata\\depotcache\\11\\11\\" + Hash('1') + ".s2ma");

    // The depot server.
    selvaro::test::TDepotStandIn server("(10)TowersOfDoom.StormMap", Hash('3'));
    TSHA256Loader loader("127.0.0.1", std::to_string(server.Port));
    TMapNameResolver depot(Db, Dir.string(), &loader);
    ASSERT_TRUE(depot.ExtractMapName(Version, Hash('4'), Hash('3'), id));
    EXPECT_EQ(id, 19);
    EXPECT_FALSE(depot.ExtractMapName(Version, Hash('4'), Hash('5'), id));  // 404 counts as not found
}
