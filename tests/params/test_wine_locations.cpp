// Finding the game's folders inside Wine prefixes, on fake home folders.
#include "params/PlatformPaths.h"
#include "params/WineLocations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

// A temporary folder that plays the user's home. It is created empty, filled by the helpers with
// paths relative to it, and deleted with the object, so no test depends on the real home folder.
class FakeHome {
public:
    FakeHome() {
        // The counter tells apart the homes made within one process; outside Windows the process
        // number also keeps test programs running side by side out of each other's folders.
        static int counter = 0;
        Root = fs::temp_directory_path() / ("selvaro-home-" +
#ifndef _WIN32
                                            std::to_string(::getpid()) + "-" +
#endif
                                            std::to_string(counter++));
        // Process numbers are reused, so a folder of the same name may be left from an interrupted
        // run.
        fs::remove_all(Root);
        fs::create_directories(Root);
    }
    ~FakeHome() {
        // The error code form is used because an exception leaving a destructor would end the
        // program.
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    // Only builds the path; nothing has to exist there.
    std::string P(const std::string& Rel) const { return PathText(Root / Rel); }
    void Write(const std::string& Rel, const std::string& Text) const {
        // Opening a stream for writing does not create folders, so the parents are made first.
        fs::create_directories((Root / Rel).parent_path());
        // Binary mode keeps the line ends as given. The stream is a temporary, so the file is
        // closed and complete when the statement ends.
        std::ofstream(Root / Rel, std::ios::binary) << Text;
    }
    void Dir(const std::string& Rel) const { fs::create_directories(Root / Rel); }
    // A prefix where the game has run for user "player": replays, temporary folder,
    // installation and client cache.
    void GamePrefix(const std::string& Rel, const std::string& DocsName = "Documents",
                    const std::string& Temp = "AppData/Local/Temp") const {
        const std::string user = Rel + "/drive_c/users/player/";
        Dir(user + DocsName + "/Heroes of the Storm/Accounts/12345/2-Hero-1-777/Replays/Multiplayer");
        Dir(user + Temp);
        // A second user folder without game data or a temporary folder; it must not add places of
        // its own.
        Dir(Rel + "/drive_c/users/Public/Documents");
        Write(Rel + "/drive_c/Program Files (x86)/Heroes of the Storm/.build.info", "Branch!STRING:0\n");
        Dir(Rel + "/drive_c/Program Files (x86)/Heroes of the Storm/HeroesData/data");
        Dir(Rel + "/drive_c/ProgramData/Blizzard Entertainment/Battle.net/Cache/ab/cd");
    }
    // Only the home and documents folders are filled in; a test that needs WinePrefix sets it
    // afterwards.
    TDiscoveryEnvironment Env() const {
        TDiscoveryEnvironment e;
        e.Home = PathText(Root);
        e.Documents = P("Documents");
        return e;
    }
    fs::path Root;
};

// The defaults are made-up paths that cannot occur inside a fake home, so a result shows at once
// whether it was found or fell back to a default.
TLocationChoice Choose(const TWineLocations& Found) {
    TLocationDefaults d;
    d.DefaultAccounts = "/default/Accounts";
    d.DefaultLobby = "/tmp/Heroes of the Storm/TempWriteReplayP1/replay.server.battlelobby";
    d.DefaultCommonData = "/default/share";
    return ChooseGameLocations(Found, d);
}

} // namespace

TEST(WineLocations, NothingFoundLeavesThePlatformsDefaults) {
    FakeHome home;
    home.Dir(".wine");  // a folder without drive_c is no prefix
    // A Lutris game without a prefix line gives no place to search.
    home.Write(".config/lutris/games/other.yml", "game:\n  exe: /x\n");
    const auto found = DiscoverWineLocations(home.Env());
    EXPECT_TRUE(found.Prefixes.empty());
    EXPECT_TRUE(found.Places.empty());
    const auto c = Choose(found);
    // The list of watched folders is not left empty: when nothing is found it holds one entry made
    // of the defaults.
    ASSERT_EQ(c.Watched.size(), 1u);
    EXPECT_EQ(c.Watched[0].AccountsPath, "/default/Accounts");
    EXPECT_EQ(c.Watched[0].BattleLobbyPath, "/tmp/Heroes of the Storm/TempWriteReplayP1/replay.server.battlelobby");
    EXPECT_EQ(c.CommonDataPath, "/default/share");
    // Installations have no such fallback here, so their list stays empty.
    EXPECT_TRUE(c.Installations.empty());
}

// Each way of running the game puts its prefix somewhere else; each is found with the
// accounts folder, the user's lobby file, the installation and the client cache inside it.
TEST(WineLocations, EachKindOfPrefixIsFoundWithItsPlaces) {
    struct Case {
        const char* Name;
        std::string Prefix;  // relative to home
        // Runs after the prefix has been filled, and adds whatever leads the search to it: a
        // configuration file, a folder or a field of the environment.
        std::function<void(FakeHome&, TDiscoveryEnvironment&)> Setup;
        const char* Source;  // start of the rule's description
        // Rows that leave out the last two members get the folder names of a current prefix; the
        // older layout and the plain "Temp" folder are given explicitly.
        std::string Docs = "Documents";
        std::string Temp = "AppData/Local/Temp";
    };
    const std::vector<Case> cases = {
        {"WINEPREFIX", "games/hots", [](FakeHome& h, TDiscoveryEnvironment& e) { e.WinePrefix = h.P("games/hots"); },
         "$WINEPREFIX"},
        {"WINEPREFIX with ~", "games/hots2", [](FakeHome&, TDiscoveryEnvironment& e) { e.WinePrefix = "~/games/hots2"; },
         "$WINEPREFIX"},
        {"plain wine, older prefix", ".wine", [](FakeHome&, TDiscoveryEnvironment&) {}, "~/.wine", "My Documents",
         "Local Settings/Temp"},
        {"Lutris", "Games/battlenet",
         [](FakeHome& h, TDiscoveryEnvironment&) {
             // The prefix is written in quotes here, next to an exe line whose relative path must
             // not be taken for one.
             h.Write(".config/lutris/games/battlenet-1690000000.yml",
                     "game:\n  exe: drive_c/Program Files (x86)/Launcher.exe\n  prefix: \"" + h.P("Games/battlenet") +
                         "\"\nwine:\n  version: lutris-7.2\n");
         },
         "Lutris game config battlenet-1690000000.yml"},
        {"Lutris, newer data folder and ~", "Games/hots",
         [](FakeHome& h, TDiscoveryEnvironment&) {
             // The unquoted form: "~" stands for the home folder, and the remark after "#" is not
             // part of the path.
             h.Write(".local/share/lutris/games/hots.yml", "game:\n  prefix: ~/Games/hots  # the prefix\n");
         },
         "Lutris game config hots.yml", "Documents", "Temp"},
        {"Bottles", ".local/share/bottles/bottles/Gaming", [](FakeHome&, TDiscoveryEnvironment&) {},
         "Bottles bottle Gaming"},
        {"Bottles from Flatpak", ".var/app/com.usebottles.bottles/data/bottles/bottles/Hots",
         [](FakeHome&, TDiscoveryEnvironment&) {}, "Bottles (Flatpak) bottle Hots"},
        {"Proton", ".local/share/Steam/steamapps/compatdata/3228719041/pfx",
         [](FakeHome& h, TDiscoveryEnvironment&) { h.Dir(".local/share/Steam/steamapps"); },
         "Proton prefix of Steam app 3228719041"},
        {"Proton in another Steam library", "disk2/SteamLibrary/steamapps/compatdata/2805151277/pfx",
         [](FakeHome& h, TDiscoveryEnvironment&) {
             // The file lists two libraries, of which only the second holds a prefix, so the
             // search has to go through all entries and not stop at the first.
             h.Write(".steam/steam/steamapps/libraryfolders.vdf",
                     "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + h.P(".steam/steam") +
                         "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + h.P("disk2/SteamLibrary") + "\"\n\t}\n}\n");
         },
         "Proton prefix of Steam app 2805151277"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new home for each case, so the one prefix found can only come from that case's rule.
        FakeHome home;
        home.GamePrefix(c.Prefix, c.Docs, c.Temp);
        auto env = home.Env();
        c.Setup(home, env);
        const auto found = DiscoverWineLocations(env);
        ASSERT_EQ(found.Prefixes.size(), 1u);
        // Both paths are normalised as text, because a rule may spell the same folder differently.
        EXPECT_EQ(fs::path(found.Prefixes[0].Path).lexically_normal(), fs::path(home.P(c.Prefix)).lexically_normal());
        // rfind with position 0 matches only at the start, so the description may go on after the
        // expected words.
        EXPECT_EQ(found.Prefixes[0].Source.rfind(c.Source, 0), 0u) << found.Prefixes[0].Source;

        // The places are expected below the prefix as it was reported, whichever way that path is
        // spelled.
        const std::string driveC = found.Prefixes[0].Path + "/drive_c";
        const auto choice = Choose(found);
        ASSERT_EQ(choice.Watched.size(), 1u);
        EXPECT_EQ(choice.Watched[0].AccountsPath, driveC + "/users/player/" + c.Docs + "/Heroes of the Storm/Accounts");
        // GamePrefix creates the temporary folder but no lobby file: the path is worked out before
        // the game has written anything there.
        EXPECT_EQ(choice.Watched[0].BattleLobbyPath,
                  driveC + "/users/player/" + c.Temp +
                      "/Heroes of the Storm/TempWriteReplayP1/replay.server.battlelobby");
        EXPECT_NE(choice.Watched[0].Reason.find(c.Source), std::string::npos) << choice.Watched[0].Reason;
        ASSERT_EQ(choice.Installations.size(), 1u);
        EXPECT_EQ(choice.Installations[0], driveC + "/Program Files (x86)/Heroes of the Storm");
        // The cache lies three levels below ProgramData, but it is ProgramData itself that is
        // reported.
        EXPECT_EQ(choice.CommonDataPath, driveC + "/ProgramData");
        EXPECT_EQ(found.Of(glLobbyFile).size(), 1u);
    }
}

// Two prefixes with replays: both accounts folders are watched, each with its own lobby
// file; the installation and the cache of the first one's prefix are preferred; a folder
// reached through a link is reported once.
TEST(WineLocations, SeveralPrefixesAreAllWatched) {
    FakeHome home;
    // ~/.wine holds only an installation and a client cache, no replays.
    home.GamePrefix(".wine");
    // Without this folder the prefix counts as one with no replays, but it stays in the list of
    // prefixes for its installation.
    fs::remove_all(home.Root / ".wine/drive_c/users/player/Documents/Heroes of the Storm");
    home.GamePrefix("Games/battlenet");
    home.Write(".config/lutris/games/battlenet.yml", "game:\n  prefix: " + home.P("Games/battlenet") + "\n");
    home.GamePrefix(".local/share/bottles/bottles/Second", "Documents", "Temp");
    // Leaves two prefixes with an installation, so the order of the installations can be checked
    // below.
    fs::remove_all(home.Root / ".local/share/bottles/bottles/Second/drive_c/Program Files (x86)");
    // The bottle's Documents is the user's own, as Wine links it.
    home.Dir("Documents");
    fs::rename(home.Root / ".local/share/bottles/bottles/Second/drive_c/users/player/Documents/Heroes of the Storm",
               home.Root / "Documents/Heroes of the Storm");
    // The real folder has to go before a link can take its name.
    fs::remove_all(home.Root / ".local/share/bottles/bottles/Second/drive_c/users/player/Documents");
    fs::create_directory_symlink(home.Root / "Documents",
                                 home.Root / ".local/share/bottles/bottles/Second/drive_c/users/player/Documents");

    const auto found = DiscoverWineLocations(home.Env());
    ASSERT_EQ(found.Prefixes.size(), 3u);
    const auto accounts = found.Of(glAccounts);
    ASSERT_EQ(accounts.size(), 2u);  // the Documents folder itself is the bottle's, seen once
    const auto c = Choose(found);
    ASSERT_EQ(c.Watched.size(), 2u);
    // The prefix that has both replays and an installation comes first; the choices of
    // installation and common data below follow it.
    EXPECT_EQ(c.Watched[0].AccountsPath,
              home.P("Games/battlenet/drive_c/users/player/Documents/Heroes of the Storm/Accounts"));
    EXPECT_NE(c.Watched[0].Reason.find("all watched"), std::string::npos);
    // The folder is reported by its path through the prefix and not as the home's own Documents.
    // That path still names the Wine user, whose temporary folder holds the lobby file expected
    // next.
    EXPECT_EQ(c.Watched[1].AccountsPath,
              home.P(".local/share/bottles/bottles/Second/drive_c/users/player/Documents/Heroes of the Storm/Accounts"));
    EXPECT_EQ(c.Watched[1].BattleLobbyPath,
              home.P(".local/share/bottles/bottles/Second/drive_c/users/player/Temp/Heroes of the "
                     "Storm/TempWriteReplayP1/replay.server.battlelobby"));
    ASSERT_EQ(c.Installations.size(), 2u);
    // The installation that belongs to the first watched prefix goes ahead of the one in .wine,
    // which has no replays to watch.
    EXPECT_EQ(c.Installations[0], home.P("Games/battlenet/drive_c/Program Files (x86)/Heroes of the Storm"));
    EXPECT_EQ(c.Installations[1], home.P(".wine/drive_c/Program Files (x86)/Heroes of the Storm"));
    EXPECT_EQ(c.CommonDataPath, home.P("Games/battlenet/drive_c/ProgramData"));
}

TEST(WineLocations, DocumentsFolderAloneAndExplicitFolders) {
    FakeHome home;
    // The user's own Documents folder is searched as well, without any prefix around it.
    home.Dir("Documents/Heroes of the Storm/Accounts/1/2-Hero-1-5");
    auto found = DiscoverWineLocations(home.Env());
    ASSERT_EQ(found.Of(glAccounts).size(), 1u);
    auto c = Choose(found);
    EXPECT_EQ(c.Watched[0].AccountsPath, home.P("Documents/Heroes of the Storm/Accounts"));
    EXPECT_EQ(c.Watched[0].BattleLobbyPath,
              "/tmp/Heroes of the Storm/TempWriteReplayP1/replay.server.battlelobby");  // no prefix known

    // An explicit folder wins over everything found; inside a Wine user's folder it brings
    // that user's lobby file along.
    home.GamePrefix(".wine");
    // The search is repeated because the prefix was created after the first one.
    found = DiscoverWineLocations(home.Env());
    TLocationDefaults d;
    d.ExplicitAccounts = home.P(".wine/drive_c/users/player/Documents/Heroes of the Storm/Accounts");
    d.ExplicitAccountsReason = "given as an option";
    c = ChooseGameLocations(found, d);
    // The accounts below the home's Documents were found too, but an explicit folder is watched
    // alone.
    ASSERT_EQ(c.Watched.size(), 1u);
    EXPECT_EQ(c.Watched[0].AccountsPath, *d.ExplicitAccounts);
    EXPECT_EQ(c.Watched[0].Reason, "given as an option");
    // No default lobby file was set in d, so this path can only come from the user's folder in the
    // explicit path.
    EXPECT_EQ(c.Watched[0].BattleLobbyPath,
              home.P(".wine/drive_c/users/player/AppData/Local/Temp/Heroes of the "
                     "Storm/TempWriteReplayP1/replay.server.battlelobby"));
    // A path without "drive_c/users" names no Wine user, and neither does the next one, which ends
    // before a user name. Both give no value, so the caller has to fall back to something else.
    EXPECT_FALSE(LobbyFileOfWineUser("/home/u/Replays/Accounts").has_value());
    EXPECT_FALSE(LobbyFileOfWineUser("/p/drive_c/users/").has_value());
}

// Configuration lines that do not name a usable prefix are passed over.
TEST(WineLocations, UnusableConfigurationsAreIgnored) {
    FakeHome home;
    home.GamePrefix("Games/good");
    // One file with several bad prefix lines: a relative path, a folder that does not exist, an
    // open quote and an empty value. The good folder follows twice, once with a closing slash, and
    // must be reported only once.
    home.Write(".config/lutris/games/a.yml",
               "game:\n  prefix: relative/path\n  prefix: '" + home.P("missing") + "'\n  prefix: \"unterminated\n"
               "  prefix:\n  prefix: " + home.P("Games/good") + "\n  prefix: " + home.P("Games/good/") + "\n");
    // 2 << 20 is 2097152 bytes; a file of that size is passed over.
    home.Write(".config/lutris/games/b.yml", std::string(2 << 20, 'x'));  // too large to be a configuration
    // The second value ends after a lone backslash and the third line breaks off inside the key,
    // so the reader has to stop at the end of the text in the middle of a quote.
    home.Write(".local/share/Steam/steamapps/libraryfolders.vdf", "\"path\" \"relative\"\n\"path\" \"\\\n\"path");
    const auto found = DiscoverWineLocations(home.Env());
    ASSERT_EQ(found.Prefixes.size(), 1u);
    EXPECT_EQ(found.Prefixes[0].Path, home.P("Games/good"));
    EXPECT_EQ(found.Of(glAccounts).size(), 1u);
}

// The readers of the configuration files alone: which lines give a path, and which are left out.
TEST(WineLocations, ConfigurationReadersTakeOnlyAbsolutePaths) {
    // This folder need not exist: the two readers work on the text alone and leave it to the
    // search to see what is on disk.
    const std::string home = "/home/p";
    struct TCase {
        const char* Name;
        std::string Text;
        // Both readers get each text, so a row also shows that neither takes the other's format.
        // In the Lutris forms a "#" inside quotes belongs to the path, and "~", "$HOME" and
        // "${HOME}" are replaced, but "$HOMEDIR" and "~other" are not. A path with a zero byte is
        // left out; the length 13 keeps that byte in the test text. A Steam line counts only with
        // the key "path" in lower case and a single value after it.
        std::vector<std::string> Lutris, Steam;
    } cases[] = {
        {"Lutris forms",
         "game:\n  prefix: /games/a # the prefix\n  prefix: '/games/b # kept'\r\n  prefix: \"~/games/c\"\n"
         "  prefix: $HOME/d\n  prefix: ${HOME}/e\n  prefix: ~\n  prefixes: /not/this\n  exe: /not/this/either\n",
         {"/games/a", "/games/b # kept", "/home/p/games/c", "/home/p/d", "/home/p/e", "/home/p"},
         {}},
        {"left out", "prefix: relative\nprefix: $HOMEDIR/x\nprefix: ~other/x\nprefix: \"/open\nprefix:\n" + std::string("prefix: /a\0b\n", 13),
         {}, {}},
        {"Steam libraries",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/mnt/Steam Library\"\n\t\t\"label\"\t\t\"\"\n\t}\n"
         "\t\"1\" { \"path\" \"~/lib\" }\n\t\t\"path\"\t\t\"/with \\\"quote\\\"\"\n}\n",
         {},
         {"/mnt/Steam Library", "/with \"quote\""}},
        {"Steam left out", "\"path\" \"relative\"\n\"path\" \"/unterminated\n\"path\" \"/a\" \"/b\"\n\"path\"\n\"Path\" \"/x\"\n",
         {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LutrisConfigPrefixes(c.Text, home), c.Lutris);
        EXPECT_EQ(SteamLibraryFolders(c.Text, home), c.Steam);
    }
}
