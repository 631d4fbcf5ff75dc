/*
 * Checks how settings, counters and paths survive the trip through Settings.ini and Stats.ini,
 * along with the number parsing and the whole-file replacement beneath them. Most tests plant
 * files in a temporary folder, load them into a TSettings, compare its fields, then save and load
 * into a second TSettings, so that what is compared came from disk and not from memory. The paths,
 * the decimal separator, the interface language and the environment are shared by the whole
 * process. Two guards restore the separator and the environment on scope exit, while the interface
 * language is saved and put back by hand. Paths must point at the temporary folder before a test
 * loads or saves.
 */
#include "TempSettingsFolder.h"

#include "params/uLocalize.h"
#include "params/GameClientLanguage.h"
#include "params/IniFile.h"
#include "params/NumberText.h"
#include "params/PlatformPaths.h"
#include "params/uParams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace selvaro;
using selvaro::test::TempSettingsFolder;

namespace {

// Sets the decimal separator for one scope. The initializer of saved runs before the constructor
// body, so it captures the old separator before SetDecimalSeparator replaces it. Guards may nest,
// because destructors run in reverse order and each one puts back what it found.
struct SeparatorGuard {
    char saved = DecimalSeparator();
    explicit SeparatorGuard(char c) { SetDecimalSeparator(c); }
    ~SeparatorGuard() { SetDecimalSeparator(saved); }
};

// Sets an environment variable for one scope, or removes it when value is nullptr. An empty saved
// means the variable did not exist, and the destructor then unsets it again instead of leaving an
// empty string, which programs can tell from a missing variable. The old value is read in the
// initializer list, before the body changes it.
struct EnvGuard {
    std::string name;
    std::optional<std::string> saved;
    EnvGuard(const char* n, const char* value) : name(n), saved(EnvironmentValue(n)) {
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~EnvGuard() {
        if (saved) setenv(name.c_str(), saved->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

} // namespace

// With neither file present, loading must succeed and give usable values. The Cache folder is
// already there before LoadSettings runs, so the setup of the paths creates it and not the
// loading.
TEST(Settings, NoFilesGiveTheDefaults) {
    TempSettingsFolder dir;
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path / "Cache"));
    TSettings s;
    s.LoadSettings();
    EXPECT_EQ(s.ServerPort, 7531);
    EXPECT_TRUE(s.Autoupdates);
    EXPECT_TRUE(s.MinimizeToTray);
    EXPECT_FALSE(s.UseWebServer);
    EXPECT_FALSE(s.NewInterface);
    EXPECT_EQ(s.CurrentStat, gmNexusLeague);
    EXPECT_EQ(s.InGameLocalization(), "");  // automatic
    EXPECT_EQ(s.Events.Count(), 0);
    EXPECT_EQ(s.Stats, TSelvaro{});
    EXPECT_EQ(s.DepotServer, "eu.depot.battle.net:1119");
}

// Each case gives the text under [main] and the values expected from it. The stored current is a
// short number of its own, not the enum value: 1 is quick match, 3 brawl, 4 custom and 5 ARAM, and
// numbers outside the range, such as 7 or -1, fall back to Nexus League. A port of 70000 keeps its
// low 16 bits, 70000 - 65536 = 4464, while text that is no number gives the default. Language
// codes match in any letter case and are stored in the usual spelling.
TEST(Settings, MainKeysAndTheirRules) {
    struct Case {
        const char* lines;
        TGameMode current;
        uint16_t port;
        const char* loc;
    } cases[] = {
        {"current=3", gmBrawl, 7531, ""},
        {"current=5", gmARAM, 7531, ""},
        {"current=7", gmNexusLeague, 7531, ""},
        {"current=-1", gmNexusLeague, 7531, ""},
        {"current=1\nserver.port=70000", gmQuickMatch, 4464, ""},
        {"server.port=abc\nInGameLoc=ENus", gmNexusLeague, 7531, "enUS"},
        {"InGameLoc=xxXX", gmNexusLeague, 7531, ""},
        {"InGameLoc=PTbr\ncurrent=4", gmCustom, 7531, "ptBR"},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the keys of one from reaching the next.
        TempSettingsFolder dir;
        dir.Write("Settings.ini", std::string("[main]\n") + c.lines + "\n");
        TSettings s;
        s.LoadSettings();
        EXPECT_EQ(s.CurrentStat, c.current) << c.lines;
        EXPECT_EQ(s.ServerPort, c.port) << c.lines;
        EXPECT_EQ(s.InGameLocalization(), c.loc) << c.lines;
    }
}

// The interface language: the ui.language setting when it names one, else the system locale's
// (Russian for a Russian locale, English for any other). A program following the setting has
// the language in force before the other keys are read, so the default game-text language
// follows it; the setting is written back as stored.
TEST(Settings, InterfaceLanguageFollowsSettingElseLocale) {
    // One start of the program: the stored setting, the system locale, and the two languages that
    // must follow from them.
    struct Case {
        const char* Setting;  // nullptr: no key
        const char* Lang;
        TUiLanguage Expected;
        const char* GameTexts;
    } cases[] = {
        {nullptr, "ru_RU.UTF-8", TUiLanguage::Russian, "ruRU"},
        {nullptr, "C.UTF-8", TUiLanguage::English, "enUS"},
        {nullptr, "de_DE.UTF-8", TUiLanguage::English, "enUS"},
        {"en", "ru_RU.UTF-8", TUiLanguage::English, "enUS"},
        {"ru", "C.UTF-8", TUiLanguage::Russian, "ruRU"},
        {"xx", "ru_RU.UTF-8", TUiLanguage::Russian, "ruRU"},  // unknown: the system's
    };
    const TUiLanguage before = UiLanguage();
    // LC_ALL and LC_MESSAGES take precedence over LANG in POSIX, so they are removed here;
    // otherwise the locale of the machine running the tests could hide the LANG value of each
    // case.
    EnvGuard all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
    for (const auto& c : cases) {
        EnvGuard lang("LANG", c.Lang);
        TempSettingsFolder dir;
        dir.Write("Settings.ini", std::string("[main]\n") + (c.Setting ? std::string("ui.language=") + c.Setting + "\n" : ""));
        TSettings s;
        // This has to come before LoadSettings, since it lets the loading put the interface
        // language in force as soon as the setting is known.
        FollowUiLanguageSetting(s);
        s.LoadSettings();
        EXPECT_EQ(UiLanguage(), c.Expected) << c.Lang;
        EXPECT_EQ(s.UiLanguage, c.Setting ? c.Setting : "");
        EXPECT_EQ(s.InGameLocalization(), "");
        EXPECT_EQ(s.GameTextLanguage(), c.GameTexts) << c.Lang;
        s.SaveSettings();
        // The default "?" would come back if the key were missing, so this also shows that an
        // unset language is written as an empty key, and that the language taken from the locale
        // is not stored as if the user had chosen it.
        EXPECT_EQ(TIniFile(SettingsFileName()).ReadString("main", "ui.language", "?"), c.Setting ? c.Setting : "");
    }
    SetUiLanguage(before);
}

// The game-text language: the user's choice, else the game client's (Variables.txt beside
// the accounts folder, else the installation's .build.info), else the interface language's.
TEST(Settings, GameTextLanguageFollowsChoiceThenClientThenInterface) {
    // The text language is wanted, not the voice language beside it: here frFR wins over enUS. Key
    // and value match in any letter case, spaces around the equals sign are ignored, and an
    // unknown code gives an empty string.
    EXPECT_EQ(ClientLanguageOfVariables("a=1\r\nlocaleidtext=frFR\r\nlocaleidvoice=enUS\r\n"), "frFR");
    EXPECT_EQ(ClientLanguageOfVariables("LocaleIdText = dede\n"), "deDE");
    EXPECT_EQ(ClientLanguageOfVariables("localeidtext=xxXX\n"), "");
    EXPECT_EQ(ClientLanguageOfVariables("localeidvoice=frFR\n"), "");
    const std::string header = "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|Tags!STRING:0\n";
    // In the Tags column the language is the code that stands with "text?". The account and region
    // tags, which also mention France, and the speech language enUS must not be taken for it.
    EXPECT_EQ(ClientLanguageOfBuildInfo(header + "eu|1|00|Windows x86_64 EU? acct-FRA? geoip-FR? enUS speech?:frFR text?\n"),
              "frFR");
    // The active record counts, not the first.
    EXPECT_EQ(ClientLanguageOfBuildInfo(header + "us|0|00|deDE speech?:deDE text?\neu|1|00|koKR speech?:ptBR text?\n"),
              "ptBR");
    // A record with a speech language but no text language gives nothing, as do a table without a
    // Tags column and an empty file.
    EXPECT_EQ(ClientLanguageOfBuildInfo(header + "eu|1|00|Windows x86_64 EU? enUS speech?\n"), "");
    EXPECT_EQ(ClientLanguageOfBuildInfo("Branch!STRING:0|Active!DEC:1\neu|1\n"), "");
    EXPECT_EQ(ClientLanguageOfBuildInfo(""), "");

    TempSettingsFolder dir;
    const TUiLanguage before = UiLanguage();
    SetUiLanguage(TUiLanguage::English);
    TSettings s;
    s.LoadSettings();
    EXPECT_EQ(s.GameTextLanguage(), "enUS");  // nothing found: the interface language's
    // A game folder beside the accounts folder with the client's settings, as under Wine.
    const std::filesystem::path game = dir.Path / "Heroes of the Storm";
    std::filesystem::create_directories(game / "Accounts");
    WriteFileAtomically(PathText(game / "Variables.txt"), "localeidtext=frFR\n");
    // The accounts folder may be given with a trailing slash. Variables.txt is looked for in its
    // parent folder, so a path with no such neighbour gives an empty string, as the next check
    // shows.
    EXPECT_EQ(FindGameClientLanguage({PathText(game / "Accounts") + "/"}, ""), "frFR");
    EXPECT_EQ(FindGameClientLanguage({PathText(dir.Path / "elsewhere")}, ""), "");
    // SettingsDir is given again so that the settings stay in the temporary folder while the
    // accounts folder moves to the game folder. The same TSettings then answers frFR without
    // another load, so the client's language is not fixed at load time.
    TPathOverrides o;
    o.SettingsDir = PathText(dir.Path);
    o.AccountsDir = PathText(game / "Accounts");
    InitPaths(o);
    EXPECT_EQ(s.GameTextLanguage(), "frFR");
    s.SetInGameLocalization("deDE");
    EXPECT_EQ(s.GameTextLanguage(), "deDE");  // the user's choice wins
    // An empty string is a valid value meaning automatic. It withdraws the user's choice, and the
    // client's language counts again.
    s.SetInGameLocalization("");
    EXPECT_EQ(s.InGameLocalization(), "");
    EXPECT_EQ(s.GameTextLanguage(), "frFR");
    SetUiLanguage(before);
}

// The setter brings the code to its usual spelling before comparing it with the stored one, so
// "DEde" is stored as deDE and "dede" then changes nothing and makes no call. The callback
// receives the corrected spelling. An unknown code throws before anything is changed, which is why
// zhTW is still there at the end.
TEST(Settings, InGameLocalizationSetter) {
    TSettings s;
    std::vector<std::string> calls;
    s.OnIGLChange = [&](const std::string& v) { calls.push_back(v); };
    s.SetInGameLocalization("DEde");
    s.SetInGameLocalization("dede");  // already stored: no call
    s.SetInGameLocalization("zhTW");
    EXPECT_EQ(s.InGameLocalization(), "zhTW");
    EXPECT_EQ(calls, (std::vector<std::string>{"deDE", "zhTW"}));
    try {
        s.SetInGameLocalization("xxYY");
        FAIL() << "no error";
    } catch (const ESettingsError& e) {
        EXPECT_STREQ(e.what(), "Unsupported localization: xxYY");
    }
    EXPECT_EQ(s.InGameLocalization(), "zhTW");
}

TEST(Settings, StatsFileFormatAndTotals) {
    TempSettingsFolder dir;
    // The file mixes a comma and a point as the decimal separator, because it may have been
    // written under either locale. Keys that are left out count as zero.
    dir.Write("Stats.ini", "[gmHeroLeague]\nWins=3\n[gmQuickMatch]\nWins=2\nDeath=2,5\nLoses=1\n"
                           "[gmEvent]\nWins=100\n"
                           "[LastMap]\nGUID={30201000-5040-7060-8899-AABBCCDDEEFF}\nLastMapType=6\nDeath=1.25\n");
    TSettings s;
    s.LoadSettings();
    // The fields are deaths, wins and losses: 2.5 deaths, 3 + 2 = 5 wins and 1 loss. The 100 wins
    // of gmEvent would show up here if that section were counted.
    EXPECT_EQ(s.Stats.Stats[gmUnknown], (TGameStat{2.5, 5, 1}));  // gmEvent is never read
    EXPECT_EQ(s.Stats.Stats[gmEvent], TGameStat{});
    EXPECT_EQ(s.Stats.LastMapType, gmQuickMatch);
    EXPECT_DOUBLE_EQ(s.Stats.StatsBeforeCurrentMap.Death, 1.25);
    EXPECT_EQ(GuidToString(s.Stats.LastMap), "{30201000-5040-7060-8899-AABBCCDDEEFF}");

    // Written with a comma locale, read back under a point locale; with them, the counts that
    // the history may not know of yet (a replay's and an autosave's).
    s.Stats.Stats[gmBrawl] = {0.75, 7, 8};
    // The keys start out as zeros and differ in their first byte alone, which is enough to make
    // two separate entries in Unsettled.
    TGuidBytes replay{}, save{};
    replay[0] = 1;
    save[0] = 2;
    s.Stats.Unsettled[replay] = {TCountedGame{gmBrawl, {1.25, 1, 0}, {true, 19000}, false}, false};
    s.Stats.Unsettled[save] = {TCountedGame{gmARAM, {0.5, 0, 0}, {false, 2000}, false}, true};
    {
        // The guard covers the save alone. The inner braces end it before the text is checked and
        // before the point separator is set for reading.
        SeparatorGuard sep(',');
        s.SaveStats(s.Stats);
    }
    const std::string text = dir.Read("Stats.ini");
    EXPECT_NE(text.find("[gmBrawl]\nDeath=0,75\nWins=7\nLoses=8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("GUID={30201000-5040-7060-8899-AABBCCDDEEFF}"), std::string::npos);
    // The total is left out of the file and worked out from the modes on loading, so the two
    // cannot disagree. The next check makes sure that the file does not start with a UTF-8 byte
    // order mark.
    EXPECT_EQ(text.find("gmUnknown"), std::string::npos);
    EXPECT_EQ(text.find("\xEF\xBB\xBF"), std::string::npos);
    SeparatorGuard sep('.');
    TSettings again;
    again.LoadSettings();
    EXPECT_EQ(again.Stats.Stats[gmBrawl], (TGameStat{0.75, 7, 8}));
    EXPECT_EQ(again.Stats.Stats[gmQuickMatch], (TGameStat{2.5, 2, 1}));
    EXPECT_EQ(again.Stats.LastMap, s.Stats.LastMap);
    EXPECT_EQ(again.Stats.Unsettled, s.Stats.Unsettled);

    // Once they are known elsewhere the file holds none of them.
    again.Stats.Unsettled.clear();
    again.SaveStats(again.Stats);
    TSettings third;
    third.LoadSettings();
    EXPECT_TRUE(third.Stats.Unsettled.empty());
    EXPECT_EQ(third.Stats.Stats[gmBrawl], (TGameStat{0.75, 7, 8}));
}

// A counter file written before ARAM was counted loads unchanged, and writing it back keeps
// every older section as it was and adds the ARAM section after them.
TEST(Settings, OlderStatsFileLoadsUnchangedAndGainsTheAramSection) {
    TempSettingsFolder dir;
    // The saved text is compared with the old text character by character further down, so the
    // separator must be the point used in the sample.
    SeparatorGuard sep('.');
    std::string old;
    // The names stand in the order of the enum from gmCustom to gmNexusLeague. The loop over m
    // below relies on this to work out which numbers belong to which mode.
    const char* modes[] = {"gmCustom",     "gmTryMe",      "gmPractice",      "gmCooperativeAI", "gmQuickMatch",
                           "gmHeroLeague", "gmTeamLeague", "gmUnrankedDraft", "gmBrawl",         "gmNexusLeague"};
    int k = 1;
    // The k-th mode gets k + 0.5 deaths, k wins and k + 1 losses, so a section read into the wrong
    // mode gives a mismatch. The fifth, gmQuickMatch, has 5.5, 5 and 6.
    for (const char* m : modes) {
        // Sections separated by an empty line, as the program has always written them.
        old += std::string(k > 1 ? "\n" : "") + "[" + m + "]\nDeath=" + std::to_string(k) + ".5\nWins=" + std::to_string(k) +
               "\nLoses=" + std::to_string(k + 1) + "\n";
        ++k;
    }
    old += "\n[LastMap]\nDeath=2.5\nWins=9\nLoses=10\nGUID={30201000-5040-7060-8899-AABBCCDDEEFF}\nLastMapType=11\n";
    dir.Write("Stats.ini", old);

    TSettings s;
    s.LoadSettings();
    for (int m = gmCustom; m <= gmNexusLeague; ++m) {
        const int n = m - gmCustom + 1;
        EXPECT_EQ(s.Stats.Stats[m], (TGameStat{n + 0.5, n, n + 1})) << GameModeName(TGameMode(m));
    }
    EXPECT_EQ(s.Stats.Stats[gmARAM], TGameStat{});
    // The wins 1 to 10 add up to 55, the deaths to 55 + 10 * 0.5 = 60 and the losses to 55 + 10 =
    // 65. The numbers under [LastMap] are no part of the total.
    EXPECT_EQ(s.Stats.Stats[gmUnknown], (TGameStat{60, 55, 65}));
    EXPECT_EQ(s.Stats.LastMapType, gmNexusLeague);
    EXPECT_EQ(s.Stats.StatsBeforeCurrentMap, (TGameStat{2.5, 9, 10}));

    s.SaveStats(s.Stats);
    const std::string text = dir.Read("Stats.ini");
    // The comparison stops at [LastMap], since the new ARAM section goes in before it. The text up
    // to there, empty lines included, must be the same.
    const size_t oldEnd = old.find("[LastMap]");
    EXPECT_EQ(text.substr(0, oldEnd), old.substr(0, oldEnd));
    EXPECT_NE(text.find("[gmARAM]\nDeath=0\nWins=0\nLoses=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LastMapType=11\n"), std::string::npos);

    // ARAM counters and an ARAM last game are stored under the new mode number 12.
    s.Stats.Stats[gmARAM] = {1.5, 4, 2};
    s.Stats.LastMapType = gmARAM;
    // The total is a slot of its own in the array, so writing to one mode directly leaves it out
    // of date until it is worked out again.
    s.Stats.RecomputeTotal();
    s.SaveStats(s.Stats);
    TSettings back;
    back.LoadSettings();
    EXPECT_EQ(back.Stats.Stats[gmARAM], (TGameStat{1.5, 4, 2}));
    // ARAM adds its 1.5 deaths, 4 wins and 2 losses to the earlier 60, 55 and 65.
    EXPECT_EQ(back.Stats.Stats[gmUnknown], (TGameStat{61.5, 59, 67}));
    EXPECT_EQ(back.Stats.LastMapType, gmARAM);
    EXPECT_NE(dir.Read("Stats.ini").find("LastMapType=12\n"), std::string::npos);
}

// LoadSettings must not throw whatever the files hold, because the program still has to start.
// Each block breaks a file in another way and checks what is kept and what falls back.
TEST(Settings, BrokenFilesNeverStopLoading) {
    {   // Stats.ini that cannot be read (a folder of that name): counters from Settings.ini.
        TempSettingsFolder dir;
        // A folder with the file's name makes reading fail for any user, whereas removed
        // permissions would not stop an administrator.
        std::filesystem::create_directories(dir.Path / "Stats.ini");
        dir.Write("Settings.ini", "[main]\nbatletag=Me#1\n[gmBrawl]\nWins=4\n");
        TSettings s;
        EXPECT_NO_THROW(s.LoadSettings());
        EXPECT_EQ(s.Battletag, "Me#1");
        EXPECT_EQ(s.Stats.Stats[gmBrawl].Wins, 4);
        EXPECT_EQ(s.Stats.Stats[gmUnknown].Wins, 4);
    }
    {   // Binary garbage in both files reads as (almost) nothing.
        TempSettingsFolder dir;
        std::string junk(300, '\0');
        // As 37 is odd, the values go through all 256 bytes before they repeat, so 300 bytes
        // include NUL, line breaks, brackets and equals signs. The pattern is the same on every
        // run.
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 37 + 11);
        dir.Write("Stats.ini", junk);
        dir.Write("Settings.ini", "[main\n=\n[[x]]]\nbatletag\n" + junk);
        TSettings s;
        EXPECT_NO_THROW(s.LoadSettings());
        EXPECT_EQ(s.ServerPort, 7531);
        EXPECT_EQ(s.Events.Count(), 0);
    }
    {   // An unreadable Settings.ini: defaults, NewInterface off, counters from Stats.ini.
        TempSettingsFolder dir;
        std::filesystem::create_directories(dir.Path / "Settings.ini");
        dir.Write("Stats.ini", "[gmCustom]\nLoses=2\n");
        TSettings s;
        // Set to true first, so that the check below proves that a failed load clears the flag and
        // does not just find its default.
        s.NewInterface = true;
        EXPECT_NO_THROW(s.LoadSettings());
        EXPECT_FALSE(s.NewInterface);
        EXPECT_EQ(s.Stats.Stats[gmCustom].Losses, 2);
        // Saving over it is an error for the caller.
        EXPECT_THROW(s.SaveSettings(), Exception);
    }
    {   // An error in the second event stops loading there: the first stays, NewInterface
        // is cleared, and the counters of Settings.ini are not read.
        TempSettingsFolder dir;
        // The colour zz is no hexadecimal number and makes the second event fail. There is no
        // Stats.ini here, so the 9 brawl wins would have been taken from this file if loading had
        // gone on past the events.
        dir.Write("Settings.ini",
                  "[main]\nNewInterface=1\nevents.count=3\n[gmBrawl]\nWins=9\n"
                  "[EventOptions1]\nevent.type=0\nevent.name=one\n"
                  "[EventOptions2]\nevent.type=0\nevent.name=two\nFont.Color=zz\n"
                  "[EventOptions3]\nevent.type=0\nevent.name=three\n");
        TSettings s;
        EXPECT_NO_THROW(s.LoadSettings());
        ASSERT_EQ(s.Events.Count(), 1);
        EXPECT_EQ(s.Events.Item(0)->Name, "one");
        EXPECT_FALSE(s.NewInterface);
        EXPECT_EQ(s.Stats.Stats[gmBrawl].Wins, 0);
    }
}

// NUL bytes (a crash or a faulty disk leaves runs of them) end their line only: every whole
// line around them loads, the file as it was is copied aside before anything can write over
// it, and a save writes back all that was read.
TEST(Settings, FilesWithNulBytesLoadWholeLinesAndAreKeptAside) {
    using namespace std::string_literals;
    TempSettingsFolder dir;
    // The s suffix builds the string from the literal's full length. A plain character pointer
    // would end at the first NUL, and the damage would never reach the file.
    const std::string stats = "[gmHeroLeague]\nWins=3\n"s + std::string(16, '\0') +
                              "\n[gmQuickMatch]\nWins=7\nLoses=2\n[gmARAM]\nWins=42\0\n"s;
    // The NUL stands directly before [EventOptions2], with no line break after it. The section is
    // found only if the NUL itself ends the line.
    const std::string settings = "[main]\nbatletag=Me#1\nevents.count=2\n"
                                 "[EventOptions1]\nevent.type=0\nevent.name=first\n\0"
                                 "[EventOptions2]\nevent.type=0\nevent.name=second\n"s;
    dir.Write("Stats.ini", stats);
    dir.Write("Settings.ini", settings);
    std::vector<std::string> told;
    TSettings s;
    s.OnLoadProblem = [&](const TSettings::TLoadProblem& p) { told.push_back(p.File); };
    s.LoadSettings();
    EXPECT_EQ(s.Stats.Stats[gmHeroLeague].Wins, 3);
    EXPECT_EQ(s.Stats.Stats[gmQuickMatch].Wins, 7);
    EXPECT_EQ(s.Stats.Stats[gmQuickMatch].Losses, 2);
    EXPECT_EQ(s.Stats.Stats[gmARAM].Wins, 42);
    ASSERT_EQ(s.Events.Count(), 2);
    EXPECT_EQ(s.Events.Item(1)->Name, "second");
    EXPECT_EQ(s.Battletag, "Me#1");
    // The callback is told of each damaged file, Stats.ini first because the counters are read
    // before the settings.
    EXPECT_EQ(told, (std::vector<std::string>{dir.File("Stats.ini"), dir.File("Settings.ini")}));
    ASSERT_EQ(s.LoadProblems.size(), 2u);
    // The two whole lines before the damage take 15 + 7 = 22 bytes, so the first NUL is at offset
    // 22. The run of 16 and the single one after Wins=42 make 17.
    EXPECT_EQ(s.LoadProblems[0].Reason, "17 NUL bytes from byte 22");
    EXPECT_EQ(s.LoadProblems[0].KeptAs, dir.File("Stats.ini.damaged"));
    EXPECT_EQ(dir.Read("Stats.ini.damaged"), stats);
    EXPECT_EQ(dir.Read("Settings.ini.damaged"), settings);

    s.SaveSettings();
    TSettings again;
    again.LoadSettings();
    // The save wrote the files without NUL bytes, so the next load has nothing to report and makes
    // no further copies.
    EXPECT_TRUE(again.LoadProblems.empty());
    EXPECT_EQ(again.Stats.Stats[gmQuickMatch].Wins, 7);
    EXPECT_EQ(again.Stats.Stats[gmARAM].Wins, 42);
    EXPECT_EQ(again.Events.Count(), 2);

    // Damaged again later: an older copy is never replaced.
    dir.Write("Stats.ini", "[gmBrawl]\nWins=1\n\0"s);
    again.LoadSettings();
    ASSERT_EQ(again.LoadProblems.size(), 1u);
    EXPECT_EQ(again.LoadProblems[0].KeptAs, dir.File("Stats.ini.damaged2"));
    EXPECT_EQ(dir.Read("Stats.ini.damaged"), stats);
}

// A damaged file that cannot be copied aside (every name taken) is never written over; the
// other file is still saved.
TEST(Settings, ADamagedFileWithoutACopyIsNotWrittenOver) {
    using namespace std::string_literals;
    TempSettingsFolder dir;
    const std::string stats = "[gmQuickMatch]\nWins=7\n\0"s;
    dir.Write("Stats.ini", stats);
    dir.Write("Stats.ini.damaged", "older");
    // Together with the plain .damaged name this takes 99 names, up to .damaged99, after which no
    // copy is made and KeptAs stays empty.
    for (int n = 2; n < 100; ++n) dir.Write("Stats.ini.damaged" + std::to_string(n), "older");
    TSettings s;
    s.LoadSettings();
    ASSERT_EQ(s.LoadProblems.size(), 1u);
    EXPECT_TRUE(s.LoadProblems[0].KeptAs.empty());
    EXPECT_EQ(s.Stats.Stats[gmQuickMatch].Wins, 7);
    s.Battletag = "Me#2";
    // The save reports the failure but still writes Settings.ini, as the last check shows. The
    // error therefore does not mean that nothing was saved.
    EXPECT_THROW(s.SaveSettings(), EFileWriteError);
    EXPECT_THROW(s.SaveStats(s.Stats), EFileWriteError);
    EXPECT_EQ(dir.Read("Stats.ini"), stats);
    EXPECT_NE(dir.Read("Settings.ini").find("batletag=Me#2"), std::string::npos);
}

TEST(Settings, SaveAndLoadRoundTrip) {
    TempSettingsFolder dir;
    // current=2 must be replaced by the chosen mode, while a key the program does not know has to
    // stay in the file.
    dir.Write("Settings.ini", "[main]\ncurrent=2\nUnrelated=kept\n");
    TSettings s;
    s.LoadSettings();
    s.Battletag = "Игрок#1234";
    s.PTRDir = "/games/ptr";
    s.ReleaseDir = "/games/live";
    s.ChampDir = "C:\\Games\\Champ";
    s.Autoupdates = false;
    s.MinimizeToTray = false;
    s.NewInterface = true;
    s.UseWebServer = true;
    s.ServerPort = 8080;
    s.DepotServer = "127.0.0.1:1119";
    s.CurrentStat = gmBrawl;
    s.SetInGameLocalization("enus");
    s.Stats.Stats[gmNexusLeague] = {1.5, 2, 3};
    s.Stats.RecomputeTotal();
    auto e = std::make_unique<TEventObject>("file");
    e->EventType = etAction;
    auto a = std::make_unique<TTextFileTemplate>();
    a->Text = "W {ALLWIN}";
    a->FileName = dir.File("out.txt");
    a->AppendFile = true;
    e->Action = std::move(a);
    e->IsActive = false;
    s.Events.Add(std::move(e));
    s.SaveSettings();

    const std::string text = dir.Read("Settings.ini");
    // Gives the offset of a key in the saved text, so that the order of the keys can be compared
    // as well as their presence.
    const auto pos = [&](const char* key) { return text.find(key); };
    EXPECT_LT(pos("batletag="), pos("PTRDir="));
    EXPECT_LT(pos("ChampDir="), pos("server.port="));
    EXPECT_LT(pos("server.port="), pos("autoupdates="));
    EXPECT_LT(pos("EnableWebServer="), pos("events.count="));
    EXPECT_NE(pos("Unrelated=kept"), std::string::npos);
    EXPECT_NE(pos("current=3"), std::string::npos);
    EXPECT_EQ(pos("StatisticOptions"), std::string::npos);

    TSettings t;
    t.LoadSettings();
    EXPECT_EQ(t.Battletag, "Игрок#1234");
    EXPECT_EQ(t.PTRDir, "/games/ptr");
    EXPECT_EQ(t.ReleaseDir, "/games/live");
    EXPECT_EQ(t.ChampDir, "C:\\Games\\Champ");
    EXPECT_FALSE(t.Autoupdates);
    EXPECT_FALSE(t.MinimizeToTray);
    EXPECT_TRUE(t.NewInterface);
    EXPECT_TRUE(t.UseWebServer);
    EXPECT_EQ(t.ServerPort, 8080);
    EXPECT_EQ(t.DepotServer, "127.0.0.1:1119");
    EXPECT_EQ(t.CurrentStat, gmBrawl);
    EXPECT_EQ(t.InGameLocalization(), "enUS");
    EXPECT_EQ(t.Stats.Stats[gmNexusLeague], (TGameStat{1.5, 2, 3}));
    ASSERT_EQ(t.Events.Count(), 1);
    const auto* loaded = t.Events.Item(0);
    EXPECT_EQ(loaded->Name, "file");
    EXPECT_FALSE(loaded->IsActive);
    // The action comes back through a base pointer. The cast shows that loading rebuilt the right
    // kind of action, and gives access to its own fields.
    auto* la = dynamic_cast<TTextFileTemplate*>(loaded->Action.get());
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(la->Text, "W {ALLWIN}");
    EXPECT_EQ(la->FileName, dir.File("out.txt"));
    EXPECT_TRUE(la->AppendFile);

    // A mode outside the five keeps the stored "current"; a shorter list leaves the old
    // sections but only events.count of them are read back.
    t.CurrentStat = gmHeroLeague;
    t.Events.Clear();
    t.SaveSettings();
    const std::string text2 = dir.Read("Settings.ini");
    EXPECT_NE(text2.find("current=3"), std::string::npos);
    EXPECT_NE(text2.find("[EventOptions1]"), std::string::npos);
    TSettings u;
    u.LoadSettings();
    EXPECT_EQ(u.Events.Count(), 0);
}

// Settings from before the event list hold one output under [StatisticOptions]. With no events
// stored, loading turns it into one event: OutType 2 becomes a web page and switches the web
// server on, OutType 1 becomes a text file, and other values give no event.
TEST(Settings, OlderSingleOutputIsConverted) {
    {
        TempSettingsFolder dir;
        // Font.Color keeps red in its lowest byte, so ff becomes #ff0000 in CSS. In the style
        // list, spaces are trimmed and the unknown fsFoo is skipped, and bold comes out before
        // italic whatever their order here.
        dir.Write("Settings.ini", "[main]\n[StatisticOptions]\nOutType=2\nSimpleText=<b>{ALLWIN}</b>\n"
                                  "Font.Color=ff\nFont.Name=Arial\nFont.Height=30\nFont.Style= fsItalic , fsFoo,fsBold\n");
        TSettings s;
        s.LoadSettings();
        EXPECT_TRUE(s.UseWebServer);
        ASSERT_EQ(s.Events.Count(), 1);
        const auto* e = s.Events.Item(0);
        EXPECT_EQ(e->Name, GetText(91));
        EXPECT_EQ(e->EventType, etSite);
        auto* w = dynamic_cast<TWebTemplate*>(e->Action.get());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->SiteName, "/");
        ASSERT_TRUE(w->UseSimple && w->Simple);
        EXPECT_EQ(w->Simple->Text, "<b>{ALLWIN}</b>");
        EXPECT_EQ(w->Simple->HTMLFont,
                  "font-size: 30px; font-family: 'Arial'; color: #ff0000; font-weight: bold; font-style: italic;");

        // Deleting every event and restarting converts the old section again.
        s.Events.Clear();
        s.SaveSettings();
        TSettings again;
        again.LoadSettings();
        EXPECT_EQ(again.Events.Count(), 1);
    }
    {
        TempSettingsFolder dir;
        // An events.count of 0 does not hold back the conversion. SimpleText is missing, so the
        // event gets the default text checked below.
        dir.Write("Settings.ini", "[main]\nevents.count=0\n[StatisticOptions]\nOutType=1\nOutputFile=/tmp/x.txt\n");
        TSettings s;
        s.LoadSettings();
        EXPECT_FALSE(s.UseWebServer);
        ASSERT_EQ(s.Events.Count(), 1);
        const auto* e = s.Events.Item(0);
        EXPECT_EQ(e->EventType, etAction);
        auto* a = dynamic_cast<TTextFileTemplate*>(e->Action.get());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Text, "Победы {ALLWIN} : Поражения {ALLLOSE}");
        EXPECT_EQ(a->FileName, "/tmp/x.txt");
        EXPECT_FALSE(a->AppendFile);
        TStormReplayStatistic rs;
        // The converted event must run after any game, so its condition has to hold even for an
        // empty statistic.
        EXPECT_TRUE(e->Condition.IsTrueCondition(rs, TConditionContext{}));
    }
    for (const char* type : {"0", "4", "x"}) {
        TempSettingsFolder dir;
        dir.Write("Settings.ini", std::string("[StatisticOptions]\nOutType=") + type + "\n");
        TSettings s;
        s.LoadSettings();
        EXPECT_EQ(s.Events.Count(), 0) << type;
    }
}

TEST(Paths, OverridesAndDocumentsFolder) {
    TempSettingsFolder dir;
    const std::string xdg = dir.File("config");
    // The value must be found among other keys and comments, lose its quotes, keep its space and
    // have $HOME replaced.
    dir.Write("config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs Ru\"\n");
    {
        EnvGuard home("HOME", "/home/tester");
        EnvGuard cfg("XDG_CONFIG_HOME", xdg.c_str());
        EnvGuard docs("XDG_DOCUMENTS_DIR", nullptr);
        EXPECT_EQ(PlatformDocumentsFolder(), "/home/tester/Docs Ru");
        // This guard sits on top of docs and is destroyed first. It puts back the missing
        // variable, and docs then restores whatever was there before the test.
        EnvGuard docs2("XDG_DOCUMENTS_DIR", "/data/docs");
        EXPECT_EQ(PlatformDocumentsFolder(), "/data/docs");
    }
    {
        EnvGuard home("HOME", "/home/tester");
        EnvGuard cfg("XDG_CONFIG_HOME", "/nonexistent");
        EnvGuard docs("XDG_DOCUMENTS_DIR", nullptr);
        EXPECT_EQ(PlatformDocumentsFolder(), "/home/tester/Documents");
    }
    {
        // The temporary string behind c_str() lives until the guard's constructor returns, and
        // setenv makes its own copy, so no dangling pointer is left in the environment.
        EnvGuard docs("XDG_DOCUMENTS_DIR", dir.File("docs").c_str());
        EnvGuard set("SELVARO_SETTINGS_DIR", dir.File("from-env").c_str());
        EnvGuard acc("SELVARO_ACCOUNTS_DIR", nullptr);
        EXPECT_TRUE(InitPaths());
        EXPECT_EQ(SettingsPath, dir.File("from-env"));
        EXPECT_EQ(AccountsPath, dir.File("docs") + "/Heroes of the Storm/Accounts");
        EXPECT_EQ(CachePath, dir.File("from-env") + "/Cache");
        EXPECT_TRUE(std::filesystem::is_directory(dir.Path / "from-env" / "Cache"));
        EXPECT_EQ(SettingsFileName(), dir.File("from-env") + "/Settings.ini");
        // The lobby path is made by joining TempPath and a relative path directly, so TempPath has
        // to end with a slash.
        EXPECT_EQ(TempPath.back(), '/');
        EXPECT_EQ(BattleLobbyPath,
                  TempPath + "Heroes of the Storm/TempWriteReplayP1/replay.server.battlelobby");

        TPathOverrides o;  // the command line wins over the environment
        o.SettingsDir = dir.File("from-cli");
        o.AccountsDir = dir.File("acc");
        EXPECT_TRUE(InitPaths(o));
        EXPECT_EQ(SettingsPath, dir.File("from-cli"));
        EXPECT_EQ(AccountsPath, dir.File("acc"));
    }
    // An ordinary file stands where the settings folder should be, so the folder cannot be created
    // and InitPaths returns false. The last call shows that a failure does not prevent a later one
    // from succeeding.
    dir.Write("blocker", "x");
    TPathOverrides o;
    o.SettingsDir = dir.File("blocker");
    EXPECT_FALSE(InitPaths(o));
    o.SettingsDir = PathText(dir.Path);
    EXPECT_TRUE(InitPaths(o));
}

#ifndef _WIN32
// A writer killed at a random moment of a long series of saves leaves a complete file:
// either an earlier or a later save, never a truncated one.
TEST(Settings, CountersSurviveAWriterKilledMidSave) {
    // Each round forks a child that saves without pause, kills it and loads what is left on disk.
    // SIGKILL cannot be caught, so the child gets no chance to finish or clean up, and the file
    // has to be whole at every moment.
    TempSettingsFolder dir;
    TSettings s;
    TSelvaro start;
    start.Stats[gmHeroLeague] = {0.5, 1, 1};
    s.SaveStats(start);
    for (int round = 0; round < 6; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child stays in this endless loop until it is killed. It must not leave the block, or
        // it would run the checks and destructors of the parent, including that of the temporary
        // folder they share.
        if (child == 0) {
            TSelvaro st;
            for (int k = 1;; ++k) {
                // Every mode carries the same numbers, so a mixed file is detectable.
                for (int m = gmCustom; m < GameModeCount; ++m) st.Stats[m] = {k + 0.25, k, k};
                st.StatsBeforeCurrentMap = {0, k, k};
                Settings.SaveStats(st);
            }
        }
        // The delays grow from 20 to 95 milliseconds over the six rounds, so that the kill falls
        // at different points of the series of saves.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure that the child is gone before the file is read, and leaves no zombie
        // process. The status must show death by a signal, as a child that ended by itself would
        // have tested nothing.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        TSettings loaded;
        loaded.LoadSettings();
        const TSelvaro& st = loaded.Stats;
        // The starting file has no Nexus League wins, so a value above zero comes from a child's
        // save and tells which one. Every other number in the file must then match it.
        const int k = st.Stats[gmNexusLeague].Wins;
        if (k == 0) {  // nothing written yet by this round's child: the previous file
            EXPECT_TRUE(round > 0 || st.Stats[gmHeroLeague] == (TGameStat{0.5, 1, 1}));
        }
        for (int m = gmCustom; m < GameModeCount && k > 0; ++m)
            EXPECT_EQ(st.Stats[m], (TGameStat{k + 0.25, k, k})) << "round " << round << " mode " << m;
        if (k > 0) { EXPECT_EQ(st.StatsBeforeCurrentMap.Losses, k); }
    }
}
#endif

#ifndef _WIN32
// A link planted where the temporary file used to be made (NAME.tmp) is left alone: the file
// it points to keeps its content, and the replaced file keeps its permissions.
TEST(AtomicWrite, APlantedLinkBesideTheFileIsNotFollowed) {
    // The links carry the names a predictable temporary file would have. Opening such a name for
    // writing would follow the link and overwrite victim.txt.
    TempSettingsFolder dir;
    dir.Write("victim.txt", "precious");
    dir.Write("Settings.ini", "old");
    ::chmod(dir.File("Settings.ini").c_str(), 0600);
    for (const char* planted : {"Settings.ini.tmp", "Stats.ini.tmp"})
        std::filesystem::create_symlink(dir.Path / "victim.txt", dir.Path / planted);
    WriteFileAtomically(dir.File("Settings.ini"), "new");
    TSettings s;
    s.SaveStats(TSelvaro{});  // Stats.ini did not exist: a new file
    EXPECT_EQ(dir.Read("victim.txt"), "precious");
    EXPECT_EQ(dir.Read("Settings.ini"), "new");
    EXPECT_NE(dir.Read("Stats.ini").find("[gmQuickMatch]"), std::string::npos);
    // The mask 0777 leaves the permission bits and drops the file type. The replaced file keeps
    // its 0600 although its content was written anew, and Stats.ini, which had no earlier
    // permissions to keep, gets 0644.
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("Settings.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.File("Stats.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // No temporary file is left beside them; the links stay links.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path)) {
        if (e.path().extension() != ".tmp") continue;
        // is_symlink looks at the entry itself and not at its target, so a left-over ordinary .tmp
        // file would fail here while the two planted links pass.
        EXPECT_TRUE(e.is_symlink()) << e.path();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path / "Settings.ini.tmp"));
}
#endif

// Parsing must accept the whole text or give nothing, so "1.5x" and "12a" are refused and not cut
// to their leading number. Reading takes both separators, whereas writing uses the one in force.
TEST(NumberText, ParsingAndFormatting) {
    struct F {
        const char* text;
        std::optional<double> value;
    } floats[] = {{"2.5", 2.5}, {"2,5", 2.5}, {" -0,125 ", -0.125}, {"3", 3.0}, {"1e3", 1000.0},
                  {"", std::nullopt}, {"1,2,3", std::nullopt}, {"1.5x", std::nullopt}, {"abc", std::nullopt}};
    for (const auto& f : floats) EXPECT_EQ(StrToFloat(f.text), f.value) << f.text;

    // Hexadecimal numbers may start with $ or 0x. A number beyond 32 bits, such as 99999999999,
    // gives no value and is not wrapped around.
    struct I {
        const char* text;
        std::optional<int32_t> value;
    } ints[] = {{"70000", 70000}, {"-1", -1}, {"$FF", 255}, {"0x10", 16}, {" 12 ", 12},
                {"12a", std::nullopt}, {"99999999999", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}};
    for (const auto& i : ints) EXPECT_EQ(StrToInt(i.text), i.value) << i.text;

    EXPECT_EQ(HexToUInt("ff00"), 0xff00u);
    EXPECT_EQ(HexToUInt("FFFFFFFF"), 0xFFFFFFFFu);
    // Nine digits need more than 32 bits, so there is no result. Unlike StrToInt, HexToUInt takes
    // bare digits and refuses the 0x prefix.
    EXPECT_EQ(HexToUInt("1FFFFFFFF"), std::nullopt);
    EXPECT_EQ(HexToUInt("0x1"), std::nullopt);

    SeparatorGuard sep(',');
    EXPECT_EQ(FloatToStr(3), "3");
    EXPECT_EQ(FloatToStr(2.5), "2,5");
    // In binary the sum is slightly above 0.3, so the text must be rounded to fewer digits than a
    // double holds. Negative zero, checked next, must lose its sign.
    EXPECT_EQ(FloatToStr(0.1 + 0.2), "0,3");
    EXPECT_EQ(FloatToStr(-0.0), "0");
    EXPECT_EQ(FloatToFixed(66.66666, 1), "66,7");
}
