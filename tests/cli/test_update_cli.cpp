// selvaro-cli update against a local stand-in of the update server: a copy of the program in
// a temporary folder checks, downloads the signed new program and replaces itself; a bad
// signature, an older or a wrongly announced version, a link planted in the temporary folder
// and a killed update replace nothing and leave nothing behind.
#include "ChildProcess.h"
#include "CliRunner.h"
#include "TempSettingsFolder.h"
#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace selvaro;
using namespace selvaro::test;

namespace {
struct TCliCopy {
    TempSettingsFolder Dir;
    TTestKey Key;
    TUpdateServerStandIn Server;
    std::string Exe;
    const std::string NewProgram = "#!/bin/sh\necho \"new cli $*\"\n";

    TCliCopy() {
        fs::create_directories(Dir.Path / "bin");
        Exe = PathText(Dir.Path / "bin" / "selvaro-cli");
        fs::copy_file(PathOf(CliPath), PathOf(Exe));
        Dir.Write("Selvaro/Settings.ini", "[main]\nupdate.server=" + Server.Base() +
                                              "\nupdate.fallback=" + Server.FallbackBase() +
                                              "\nupdate.publickey=" + Key.PublicKeyLine() + "\n");
        Server.SetRelease("9.9.9.9", "selvaro-cli", NewProgram, Key);
    }
    TCliRun Update(const std::string& Args, const std::string& Env = "") {
        return RunProgram(Exe, "update --settings '" + PathText(Dir.Path / "Selvaro") + "' " + Args + " </dev/null",
                          true, Env);
    }
    // The files beside the program.
    std::vector<std::string> BinFiles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(Dir.Path / "bin")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};
} // namespace

TEST(UpdateCommand, ChecksThenReplacesItselfWithTheSignedProgram) {
    TCliCopy c;
    TCliRun r = c.Update("--check");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("9.9.9.9"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("An update is available"), std::string::npos) << r.Out;
    // Nobody answers the question: nothing is installed.
    r = c.Update("");
    EXPECT_NE(r.Out.find("Not installed"), std::string::npos) << r.Out;
    EXPECT_NE(RunProgram(c.Exe, "version").Out, "new cli version\n");
    // The default templates came with the first run of the command.
    EXPECT_TRUE(fs::exists(c.Dir.Path / "Selvaro" / "selvaro-bar" / "info.ini") ||
                !fs::exists(SELVARO_BINARY_DIR "/templates/simple.cab"));

    r = c.Update("--yes");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("Updated to 9.9.9.9"), std::string::npos) << r.Out;
    EXPECT_EQ(RunProgram(c.Exe, "version").Out, "new cli version\n");
    EXPECT_FALSE(fs::exists(PathOf(c.Exe + ".old")));  // removed right away on this system
}

TEST(UpdateCommand, BadSignatureOrSameVersionReplacesNothing) {
    TCliCopy c;
    c.Server.Set("/updater/download/selvaro-cli", c.NewProgram + "echo extra\n");  // signature no longer fits
    TCliRun r = c.Update("--yes");
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_NE(r.Out.find("does not match its signature"), std::string::npos) << r.Out;
    EXPECT_NE(RunProgram(c.Exe, "version").Out.find("selvaro-cli"), std::string::npos);
    EXPECT_FALSE(fs::exists(PathOf(c.Exe + ".old")));

    const std::string own = RunProgram(c.Exe, "version").Out;  // "selvaro-cli X.Y.Z"
    c.Server.Set("/updater/", own.substr(own.find(' ') + 1));
    r = c.Update("--yes");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out.find("Updated"), std::string::npos) << r.Out;
}

// The version is taken from the signature: an older release is not installed unless a
// roll-back is asked for, and a release signed as another version than announced never.
TEST(UpdateCommand, OlderOrWronglyAnnouncedVersionsAreNotInstalled) {
    TCliCopy c;
    const std::string own = RunProgram(c.Exe, "version").Out;
    c.Server.SetRelease("0.0.9", "selvaro-cli", c.NewProgram, c.Key);
    TCliRun r = c.Update("--yes");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("older version"), std::string::npos) << r.Out;
    EXPECT_EQ(RunProgram(c.Exe, "version").Out, own);

    // Announced as new, signed as the old release.
    c.Server.Set("/updater/", "9.9.9.9");
    r = c.Update("--yes");
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_NE(r.Out.find("not for the announced 9.9.9.9"), std::string::npos) << r.Out;
    EXPECT_EQ(RunProgram(c.Exe, "version").Out, own);
    EXPECT_EQ(c.BinFiles(), std::vector<std::string>{"selvaro-cli"});

    // Asked for: the older release goes in.
    c.Server.Set("/updater/", "0.0.9");
    r = c.Update("--yes --rollback");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("Updated to 0.0.9"), std::string::npos) << r.Out;
    EXPECT_EQ(RunProgram(c.Exe, "version").Out, "new cli version\n");
}

// The download goes into a private file beside the program: a link planted under the name a
// temporary file once had in the shared temporary folder leads nowhere.
TEST(UpdateCommand, APlantedLinkInTheTemporaryFolderIsNotFollowed) {
    TCliCopy c;
    const fs::path tmp = c.Dir.Path / "tmp";
    fs::create_directories(tmp);
    const std::string victim = c.Dir.Write("victim.txt", "precious");
    for (const char* name : {"selvaro-update-selvaro-cli", "selvaro-update-selvaro-cli.part"})
        fs::create_symlink(PathOf(victim), tmp / name);
    const TCliRun r = c.Update("--yes", "TMPDIR='" + PathText(tmp) + "'");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(RunProgram(c.Exe, "version").Out, "new cli version\n");
    EXPECT_EQ(c.Dir.Read("victim.txt"), "precious");
    EXPECT_EQ(c.BinFiles(), std::vector<std::string>{"selvaro-cli"});
}

// Killed while the new program arrives: the old program stays and nothing else is left.
TEST(UpdateCommand, AKilledUpdateLeavesOnlyTheOldProgram) {
    TCliCopy c;
    TUpdateServerStandIn::TRoute slow;
    slow.GeneratedSize = 1 << 20;
    slow.Chunked = true;
    slow.BlockSize = 4096;
    slow.DelayPerBlockMs = 20;  // about 200 KiB/s: takes 5 s
    c.Server.Set("/updater/download/selvaro-cli", slow);
    const fs::path out = c.Dir.Path / "out.txt", err = c.Dir.Path / "err.txt", tmp = c.Dir.Path / "tmp";
    fs::create_directories(tmp);
    std::vector<std::string> env{"TMPDIR=" + PathText(tmp)};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
    Child child = Spawn({c.Exe, "update", "--yes", "--settings", PathText(c.Dir.Path / "Selvaro")}, out, err, env);
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto paths = c.Server.Paths();
            return std::count(paths.begin(), paths.end(), "/updater/download/selvaro-cli") > 0;
        },
        20s));
    std::this_thread::sleep_for(300ms);  // some of it has arrived
    kill(child.Pid, SIGKILL);
    child.Wait();
    EXPECT_EQ(c.BinFiles(), std::vector<std::string>{"selvaro-cli"});
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_NE(RunProgram(c.Exe, "version").Out, "new cli version\n");
}

// A template pack that is refused fails the command, also when the installed copy serves.
TEST(UpdateCommand, ARefusedTemplatePackFailsTheCommand) {
    TCliCopy c;
    c.Server.Set("/updater/download/simple.cab", "MSCF not the signed pack");
    c.Server.Set("/updater/download/simple.cab.minisig", c.Key.Sign("MSCF the signed pack", "simple.cab"));
    const TCliRun r = c.Update("--check");
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_NE(r.Out.find("Template pack:"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("does not match its signature"), std::string::npos) << r.Out;
}
