// The lobby file read on its own: the layout found without a build, its players with toons and
// teams, and files that are cut short or damaged.
#include "ReplayCopy.h"
#include "replay/LobbyFile.h"
#include "replay/StormReplayProtocols.h"
#include "replay/StormReplayStatistic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>

using namespace selvaro;
using namespace selvaro::testing;
namespace fs = std::filesystem;

namespace {

const fs::path Shared = fs::path(SELVARO_SHARED_DIR) / "replays";

std::vector<uint8_t> FileBytes(const fs::path& P) { return ReadFileBytes(P.string()); }

int LayoutOf(int32_t Build) { return GetProtocolTypeIndex(Build, -1, etBattlelobby); }

const TPlayer* ByToon(const TStormReplayStatistic& Stat, const TToonHandle& Toon) {
    for (const TPlayer& p : Stat.Players)
        if (p.Toon == Toon) return &p;
    return nullptr;
}

} // namespace

TEST(LobbyFile, StandAloneFilesOfALoadingMatch) {
    if (!fs::exists(Shared / "lobby")) GTEST_SKIP() << "shared lobby files not found";
    const std::regex toon(R"(^[0-9]+-Hero-[0-9]+-[0-9]+$)");
    for (const auto& e : fs::directory_iterator(Shared / "lobby")) {
        SCOPED_TRACE(e.path().filename().string());
        const TLobbyFile f = ReadLobbyFile(FileBytes(e.path()));
        ASSERT_FALSE(f.Players.empty());
        // The file name carries the build where it is known: the layout found is that build's.
        std::smatch m;
        const std::string name = e.path().filename().string();
        if (std::regex_search(name, m, std::regex("_([0-9]+)\\.battlelobby$"))) {
            EXPECT_EQ(LayoutOf(f.LayoutBuild), LayoutOf(std::stoi(m[1])));
        }
        for (const TLobbyPlayer& p : f.Players) {
            EXPECT_TRUE(std::regex_match(p.ToonText, toon)) << p.ToonText;
            EXPECT_NE(p.Toon.Id, 0);
            EXPECT_EQ(p.ToonText, std::to_string(p.Toon.Region) + "-Hero-" + std::to_string(p.Toon.Realm) + "-" +
                                      std::to_string(p.Toon.Id));
            EXPECT_EQ(p.Name, p.BattleTag.substr(0, p.BattleTag.find('#')));
        }
        EXPECT_EQ(f.Custom, name.find("Custom") != std::string::npos);
        EXPECT_EQ(f.MapHashS2MA.size(), 64u);
    }
}

TEST(LobbyFile, TheLobbyOfAMatchNamesItsPlayersAndTeams) {
    const fs::path lobby = Shared / "lobby" / "replay.server.StormLeague1_89566.battlelobby";
    const fs::path replay = Shared / "HanamuraSL1_89566.StormReplay";
    if (!fs::exists(lobby) || !fs::exists(replay)) GTEST_SKIP() << "shared files not found";
    std::vector<std::string> warnings;
    auto r = LoadReplayForStatistics(replay.string(), warnings);
    TStormReplayStatistic stat;
    stat.CalculateStatistic(*r);
    const TLobbyFile f = ReadLobbyFile(FileBytes(lobby));
    ASSERT_EQ(f.Players.size(), stat.Players.size());
    for (const TLobbyPlayer& p : f.Players) {
        const TPlayer* s = ByToon(stat, p.Toon);
        ASSERT_TRUE(s) << p.BattleTag;
        EXPECT_EQ(p.BattleTag, s->BattleTag.BattleTag);
        EXPECT_EQ(p.Team, s->Team) << p.BattleTag;
    }
    EXPECT_FALSE(f.Custom);
}

// Every replay carries the lobby file of its match: read without its build, the layout found
// is the build's and every team the lobby gives is the team the player played in.
TEST(LobbyFile, ReplaysOwnLobbiesWithoutTheirBuild) {
    if (!fs::exists(Shared)) GTEST_SKIP() << "shared replays not found";
    int read = 0;
    for (const auto& e : fs::directory_iterator(Shared)) {
        if (e.path().extension() != ".StormReplay") continue;
        SCOPED_TRACE(e.path().filename().string());
        std::vector<std::string> warnings;
        std::unique_ptr<TStormReplay> r;
        try {
            r = LoadReplayForStatistics(e.path().string(), warnings);
        } catch (const std::exception&) {
            continue;  // a replay the loader refuses is tested elsewhere
        }
        const std::vector<uint8_t> bytes = ReadInnerFile(e.path().string(), "replay.server.battlelobby");
        if (bytes.empty() || !r->Battlelobby) continue;
        TStormReplayStatistic stat;
        stat.CalculateStatistic(*r);
        const TLobbyFile f = ReadLobbyFile(bytes);
        EXPECT_EQ(LayoutOf(f.LayoutBuild), LayoutOf(r->Version.DataBuildVersion));
        int teams = 0;
        for (const TLobbyPlayer& p : f.Players) {
            const TPlayer* s = ByToon(stat, p.Toon);
            if (!s || p.Team < 0) continue;
            EXPECT_EQ(p.Team, s->Team) << p.BattleTag;
            ++teams;
        }
        if (stat.Players.size() == 10 && !stat.WithBots) {
            EXPECT_EQ(teams, 10);
        }
        ++read;
    }
    EXPECT_GT(read, 5);
}

TEST(LobbyFile, CutShortOrDamagedFilesAreRefused) {
    const fs::path lobby = Shared / "lobby" / "replay.server.ARAM1_89754.battlelobby";
    if (!fs::exists(lobby)) GTEST_SKIP() << "shared lobby files not found";
    const std::vector<uint8_t> whole = FileBytes(lobby);
    ASSERT_NO_THROW(ReadLobbyFile(whole, 89754));
    auto cut = [&](size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)); };
    std::vector<uint8_t> longer = whole;
    longer.push_back(0x5A);
    // A lobby followed by zeros up to one byte more than any lobby can have: refused by its
    // size, before a layout is tried.
    std::vector<uint8_t> huge = whole;
    huge.resize(MaxLobbySize + 1);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"first bytes", cut(100)},
        {"half", cut(whole.size() / 2)},
        {"all but the last byte", cut(whole.size() - 1)},
        {"a byte too many", longer},
        {"not a lobby", std::vector<uint8_t>(4096, 0xFF)},
        {"larger than a lobby can be", huge},
    };
    for (const auto& [what, bytes] : cases) EXPECT_THROW(ReadLobbyFile(bytes, 89754), std::exception) << what;
    try {
        ReadLobbyFile(huge, 89754);
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("more than a lobby can have"), std::string::npos) << e.what();
    }
    // Asked to stop: no layout is tried.
    const std::atomic<bool> stop{true};
    EXPECT_THROW(ReadLobbyFile(whole, 89754, &stop), std::exception);
}

// The decoded values of a lobby are held within a memory limit: a real lobby is read well
// within the default one, and the same lobby is refused, not half read, under a limit below
// what its values need.
TEST(LobbyFile, ValuesAreDecodedWithinAMemoryLimit) {
    const fs::path lobby = Shared / "lobby" / "replay.server.ARAM1_89754.battlelobby";
    if (!fs::exists(lobby)) GTEST_SKIP() << "shared lobby files not found";
    const std::vector<uint8_t> bytes = FileBytes(lobby);
    TStormReplay whole;
    whole.Version.DataBuildVersion = 89754;
    ASSERT_NO_THROW(whole.LoadBattlelobby(new TMemoryStream(bytes.data(), bytes.size()), true));
    ASSERT_TRUE(whole.Battlelobby);
    for (const bool wholeTree : {true, false}) {
        SCOPED_TRACE(wholeTree ? "whole" : "the parts read");
        TStormReplay r;
        r.Version.DataBuildVersion = 89754;
        r.PartLimits.LobbyValues = 4 * 1024;
        try {
            r.LoadBattlelobby(new TMemoryStream(bytes.data(), bytes.size()), true, wholeTree);
            ADD_FAILURE() << "read within " << r.PartLimits.LobbyValues << " bytes";
        } catch (const EMPQParser& e) {
            EXPECT_NE(std::string(e.what()).find("would take more than"), std::string::npos) << e.what();
        }
    }
}
