// selvaro-cli update against a local stand-in of the update server: a copy of the program in
// a temporary folder checks, downloads the signed new program and replaces itself; a bad
// signature replaces nothing.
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
        Server.Set("/updater/", "9.9.9.9\n");
        Server.SetSigned("selvaro-cli", NewProgram, Key);
    }
    TCliRun Update(const std::string& Args) {
        return RunProgram(Exe, "update --settings '" + PathText(Dir.Path / "Selvaro") + "' " + Args + " </dev/null");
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
