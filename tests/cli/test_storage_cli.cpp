// The storage sub-commands of selvaro-cli, run as a program against generated storages.
#include "CASCWriter.h"
#include "CliRunner.h"

#include "streams/MD5.h"
#include "streams/Stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace selvaro;
using namespace selvaro::test;

namespace {

namespace fs = std::filesystem;

// Without a settings folder, so that no keys file of the machine is read.
TCliRun RunCliNoSettings(const std::string& Args) { return RunCli(Args, true, "SELVARO_SETTINGS_DIR=/nonexistent"); }

// Gives each test its own small generated storage with one plain and one encrypted file.
// GoogleTest makes a new fixture object per test and SetUp builds the storage again, so a test may
// damage its copy. The writer stays a member because tests still ask it for encoded keys after
// Build.
class StorageCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
        Folder = TempFolder("cli_storage");
        W.BuildName = "Heroes_B54321";
        W.AddFile("mods/core.stormmod/base.stormdata/GameData/HeroData.xml", "<Catalog/>");
        TCASCFileOptions secret;
        secret.Frames = {{'E', 'Z', 0}};
        // The name and key are repeated as hex text in CatByNameAndKeys, on the command line and
        // in the keys file; change them together. The number 0x0102030405060708 is written there
        // as 0102030405060708, highest byte first.
        secret.KeyName = 0x0102030405060708ull;
        secret.Key = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
        SecretCKey = W.AddFile("mods/core.stormmod/base.stormdata/Secret.txt", "hidden text", secret);
        W.Build(Folder);
    }
    std::string Folder;
    TCASCWriter W;
    TCASCArray SecretCKey{};
};

} // namespace

TEST_F(StorageCli, InfoShowsBuildAndTables) {
    TCliRun r = RunCliNoSettings("storage info '" + Folder + "'");
    EXPECT_EQ(r.Code, 0) << r.Out;
    // The fixture states the number just once, inside BuildName: 54321 is what follows the B in
    // Heroes_B54321.
    EXPECT_NE(r.Out.find("Build: 54321\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Build name: Heroes_B54321\n"), std::string::npos) << r.Out;
    // Two files, the root and the encoding file are indexed; all but the encoding file encoded.
    EXPECT_NE(r.Out.find("Index entries: 4\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Encoding entries: 3\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Root type: MNDX\n"), std::string::npos) << r.Out;
}

TEST_F(StorageCli, CatByNameAndKeys) {
    // The file was added as mods/.../GameData/HeroData.xml; asking in other letter case shows that
    // lookup by name ignores case.
    TCliRun r = RunCliNoSettings("storage cat '" + Folder + "' MODS/core.stormmod/base.stormdata/gamedata/herodata.xml");
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, "<Catalog/>");

    // Encrypted: the key comes from --key.
    const std::string key = "--key 0102030405060708:A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
    std::string out = Folder + "/secret.out";
    // With -o the content goes to a file, which is read back and compared byte for byte.
    r = RunCliNoSettings("storage cat '" + Folder + "' " + HexOf(SecretCKey) + " --ckey -o '" + out + "' " + key);
    EXPECT_EQ(r.Code, 0) << r.Out;
    std::vector<uint8_t> bytes = ReadFileBytes(out);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hidden text");
    // HexOf gives two digits a byte, so 18 digits are the first 9 bytes of the encoded key: --ekey
    // has to find the file by this shortened form.
    r = RunCliNoSettings("storage cat '" + Folder + "' " + HexOf(W.EKeyOf(SecretCKey)).substr(0, 18) + " --ekey " + key);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, "hidden text");

    // ... or from the keys file in the settings folder.
    WriteFileBytes(Folder + "/settings/CASCKeys.txt",
                   {'0', '1', '0', '2', '0', '3', '0', '4', '0', '5', '0', '6', '0', '7', '0', '8', ' ',
                    'a', '0', 'a', '1', 'a', '2', 'a', '3', 'a', '4', 'a', '5', 'a', '6', 'a', '7',
                    'a', '8', 'a', '9', 'a', 'a', 'a', 'b', 'a', 'c', 'a', 'd', 'a', 'e', 'a', 'f', '\n'});
    // No --key here, so the key can come from the keys file alone. RunCliNoSettings points
    // SELVARO_SETTINGS_DIR at a folder that does not exist, so --settings must also win over that
    // variable.
    r = RunCliNoSettings("storage cat '" + Folder + "' mods/core.stormmod/base.stormdata/secret.txt --settings '" + Folder + "/settings'");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, "hidden text");
}

TEST_F(StorageCli, ErrorsAreOneLineWithExitCodeOne) {
    struct Case {
        std::string Args;
        std::string Message;
    } cases[] = {
        {"storage cat '" + Folder + "' mods/core.stormmod/base.stormdata/secret.txt", "Unknown key"},
        {"storage cat '" + Folder + "' nothing/here.txt", "File not found: nothing/here.txt"},
        {"storage cat '" + Folder + "' x --key 12:34", "Wrong key: 12:34"},
    };
    // In the last case neither the file x nor the key is usable, and the expected message is about
    // the key: --key is checked before the file is looked up. The whole output is compared, so a
    // second line of any kind fails the test.
    for (const auto& c : cases) {
        TCliRun r = RunCliNoSettings(c.Args);
        EXPECT_EQ(r.Code, 1) << c.Args;
        EXPECT_EQ(r.Out, "selvaro-cli: " + c.Message + "\n") << c.Args;
    }
    // A damaged storage: the storage's error message.
    fs::rename(Folder + "/HeroesData/data", Folder + "/HeroesData/moved");
    TCliRun r = RunCliNoSettings("storage info '" + Folder + "'");
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out, "selvaro-cli: Cant find data directory\n");
}
