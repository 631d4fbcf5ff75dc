// Self-update and the template pack: signatures, cabinet unpacking, the version check
// against a local stand-in of the update server and its fallback, signed downloads, and the
// swap of an executable (a copy in a temporary folder, never the test program).
#include "services/Cabinet.h"
#include "services/Signature.h"
#include "services/Updater.h"

#include "TempSettingsFolder.h"
#include "UpdateFixtures.h"
#include "params/PlatformPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace selvaro;
using namespace selvaro::test;

namespace {

// Runs Fn and returns the text of a signature or cabinet refusal, or an empty string when nothing
// was thrown. An exception of another type is not caught here, so it reaches the test framework
// and fails the test instead of passing for a refusal.
std::string Refusal(const std::function<void()>& Fn) {
    try {
        Fn();
    } catch (const ESignatureError& e) {
        return e.what();
    } catch (const ECabinetError& e) {
        return e.what();
    }
    return "";
}

} // namespace

// ---- signatures ----------------------------------------------------------------------------

TEST(MinisignSignature, AcceptsOnlyTheNamedUnchangedFileSignedWithTheKey) {
    // The second key pair signs the "another key" case, where data, file name and format are right
    // and the signer is the one thing that differs.
    const TTestKey key, other;
    const TMinisignPublicKey pub = ParseMinisignPublicKey(key.PublicKeyFile());
    const std::string data = "new program bytes \x01\x02";
    struct Case {
        const char* What;
        std::string Data;
        std::string Signature;
        std::string Expected;  // part of the refusal; empty: accepted
    } cases[] = {
        {"prehashed", data, key.Sign(data, "selvaro"), ""},
        {"legacy, whole file", data, key.Sign(data, "selvaro", false), ""},
        {"CR LF line ends", data, [&] {
             // Turns each line feed into CR LF, as a text conversion on the way would do. The
             // signature must still verify, so the parser may not count the carriage return as
             // part of a line.
             std::string s = key.Sign(data, "selvaro"), out;
             for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         }(), ""},
        {"another key", data, other.Sign(data, "selvaro"), "another key"},
        {"modified file", data + "x", key.Sign(data, "selvaro"), "does not match"},
        {"names another file", data, key.Sign(data, "simple.cab"), "another file (simple.cab)"},
        {"names no file", data, key.Sign(data, "", true, "timestamp:1"), "another file (none named)"},
        {"trusted comment edited", data, [&] {
             // The signature is made for a file named x, then the name in its text is changed to
             // the expected one. The name check alone would now pass, so what must catch the edit
             // is the signature over the trusted comment.
             std::string s = key.Sign(data, "x");
             const size_t at = s.find("file:x");
             // Replaces the six characters of "file:x". Were they not found, replace would throw
             // for the position npos, so the case cannot quietly run on an unedited signature.
             return s.replace(at, 6, "file:selvaro");
         }(), "trusted comment"},
        {"no signature at all", data, "", "not in the minisign format"},
        {"an HTML error page", data, "<html>404</html>\n\n\n\n", "not in the minisign format"},
        {"damaged base64", data, [&] {
             std::string s = key.Sign(data, "selvaro");
             // Position +5 from the first line feed is the fifth character of the second line,
             // which holds the base64 signature. An asterisk is not in the base64 alphabet, so
             // decoding must fail rather than skip it.
             s[s.find('\n') + 5] = '*';
             return s;
         }(), "not an Ed25519 signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The expected name is "selvaro" in every case, so the cases vary only the data and the
        // signature text.
        const std::string why = Refusal([&] { VerifyMinisign(c.Data, c.Signature, pub, "selvaro"); });
        // An empty Expected means the file must be accepted. Otherwise a part of the message is
        // compared, so that a case refused for some other reason than the one it was built for
        // still fails.
        if (c.Expected.empty()) EXPECT_EQ(why, "");
        else EXPECT_NE(why.find(c.Expected), std::string::npos) << why;
    }
}

TEST(MinisignSignature, PublicKeyAsFileOrLineAndRefusedKeys) {
    const TTestKey key;
    // The key file has a comment line above the key, the line form has the key alone. Both must
    // give the same key bytes.
    EXPECT_EQ(ParseMinisignPublicKey(key.PublicKeyFile()).Key, ParseMinisignPublicKey(key.PublicKeyLine()).Key);
    // A space in front and a line feed behind, as pasting easily adds, must not change the result.
    EXPECT_EQ(ParseMinisignPublicKey(" " + key.PublicKeyLine() + "\n").KeyId,
              ParseMinisignPublicKey(key.PublicKeyLine()).KeyId);
    // A key line decodes to 42 bytes, which is 56 base64 characters without padding. Cutting it to
    // 40 characters leaves 30 bytes, and adding "AAAA" gives 45 bytes of still valid base64, so
    // the length has to be checked apart from the decoding. The last entry is a comment line with
    // no key after it.
    for (const std::string& bad : {std::string(), std::string("RWQ"), key.PublicKeyLine().substr(0, 40),
                                  key.PublicKeyLine() + "AAAA", std::string("untrusted comment: x\n")}) {
        EXPECT_THROW(ParseMinisignPublicKey(bad), ESignatureError) << bad;
    }
    // The key of the build is a usable key.
    EXPECT_NO_THROW(ParseMinisignPublicKey(BuiltInUpdatePublicKey()));
}

TEST(MinisignSignature, SignaturesOfTheMinisignProgramVerify) {
    // The shell's exit status tells whether the tool can be found. Without it the test is skipped
    // rather than failed, since the other tests do not need the program.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    TempSettingsFolder dir;
    const std::string data = dir.Write("selvaro", std::string(100000, 'z') + "end");
    const std::string pub = dir.File("k.pub"), sec = dir.File("k.key");
    // With -W the secret key gets no password. Otherwise the program would ask for one and the
    // test would wait for input.
    const std::string gen = "minisign -G -W -p '" + pub + "' -s '" + sec + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    // Without an output name the signature goes beside the data as selvaro.minisig, which is read
    // back below. Its default trusted comment names the file without its folder, which is what the
    // name check needs.
    const std::string sign = "minisign -S -s '" + sec + "' -m '" + data + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    const auto key = ParseMinisignPublicKey(dir.Read("k.pub"));
    EXPECT_NO_THROW(VerifyMinisignFile(data, dir.Read("selvaro.minisig"), key, "selvaro"));
    // Data, signature and key are the same as in the accepted call, only the expected name
    // differs. As "selvaro" is the beginning of "selvaro-cli", this also shows that the name must
    // match as a whole.
    EXPECT_THROW(VerifyMinisignFile(data, dir.Read("selvaro.minisig"), key, "selvaro-cli"), ESignatureError);
}

// ---- cabinets ------------------------------------------------------------------------------

TEST(TemplatePackCabinet, UnpacksFoldersAndKeepsChangedUserFiles) {
    TempSettingsFolder dir;
    // A cabinet data block holds at most 32768 bytes unpacked, so 70000 bytes need at least three
    // and the reader has to join them.
    const std::string big(70000, 'q');  // spans several data blocks
    // The entries mix backslashes, slashes and a leading "./". All three spellings must end up as
    // ordinary paths below the target folder.
    const std::string cab = MakeCabinet({{"bar\\info.ini", "[main]\ntitle=Bar\n"},
                                         {"bar\\page.html", "<b>{ALLWIN}</b>"},
                                         {"card/img/big.bin", big},
                                         {"./readme.txt", "hi"}});
    dir.Write("bar/page.html", "my own edit");   // differs: kept
    dir.Write("bar/info.ini", "[main]\ntitle=Bar\n");  // same: left alone
    // Takes the first backup name, so the edited page has to move on to ".bak2" and this older
    // backup survives.
    dir.Write("bar/page.html.bak", "an older backup");
    const TUnpackResult r = UnpackCabinet(cab, PathText(dir.Path));
    EXPECT_EQ(dir.Read("bar/page.html"), "<b>{ALLWIN}</b>");
    EXPECT_EQ(dir.Read("bar/page.html.bak2"), "my own edit");
    EXPECT_EQ(dir.Read("bar/page.html.bak"), "an older backup");
    EXPECT_EQ(dir.Read("card/img/big.bin"), big);
    EXPECT_EQ(dir.Read("readme.txt"), "hi");
    // bar/info.ini is missing from the list because its content was already the same. The names
    // are reported as relative paths with slashes and without the leading "./".
    EXPECT_EQ(r.Written, (std::vector<std::string>{"bar/page.html", "card/img/big.bin", "readme.txt"}));
    // Kept lists the name the user's version has now, not the name it had before.
    EXPECT_EQ(r.Kept, (std::vector<std::string>{"bar/page.html.bak2"}));
}

TEST(TemplatePackCabinet, ANameLeavingTheFolderRefusesTheWholePack) {
    // The names cover climbing out with either slash, absolute paths, drive letters, a control
    // character, an empty name, and parts made of dots and spaces. The last kind matters because
    // Windows drops dots and spaces at the end of a name, so such a part could turn into another
    // one.
    const char* bad[] = {"../evil.txt", "bar/../../evil.txt", "..\\evil.txt", "/etc/evil", "\\evil",
                         "C:\\evil.txt", "c:evil", "bar/\x01x", "", "...\\evil.txt", ".. /evil.txt",
                         "bar/. ./evil.txt"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        TempSettingsFolder dir;
        // The target is one level below the temporary folder. "../evil.txt" and
        // "bar/../../evil.txt" would therefore both land in dir.Path, where the last check of the
        // loop looks for them.
        const fs::path settings = dir.Path / "Selvaro";
        // The bad name comes last: nothing before it may have been written either.
        const std::string cab = MakeCabinet({{"bar/info.ini", "[main]\ntitle=Bar\n"}, {name, "pwned"}});
        EXPECT_THROW(UnpackCabinet(cab, PathText(settings)), ECabinetError);
        // The first entry is a good one, so its absence shows that the names of the whole pack are
        // checked before the first file is written.
        EXPECT_FALSE(fs::exists(settings / "bar" / "info.ini"));
        EXPECT_FALSE(fs::exists(dir.Path / "evil.txt"));
    }
}

// Two entries that are one place on the disk (the second would overwrite the first, or a
// file would have to be a folder as well) refuse the pack before anything is written, also
// where a file system that ignores case or trailing dots and spaces makes them one.
TEST(TemplatePackCabinet, NamesThatClashWithEachOtherRefuseTheWholePack) {
    // File against folder is tried in both orders, because a check that looks only at the parents
    // of a new entry would miss "yy\q" followed by "yy". In "dir/f.txt" and "dir." the second name
    // becomes the folder of the first once its dot is dropped, and "./x/y" needs a folder x that
    // "X" would make a file.
    const std::pair<const char*, const char*> clashes[] = {
        {"yy", "yy\\q"},           {"yy\\q", "yy"},        {"yy/q", "yy"},
        {"a/b.txt", "a\\b.txt"},   {"bar/info.ini", "bar/info.ini"},
        {"Readme.txt", "README.TXT"}, {"Bar/x.txt", "bar"},     {"dir/f.txt", "dir."},
        {"f.txt", "f.txt. "},         {"Файл.txt", "ФАЙЛ.txt"}, {"./x/y", "X"},
    };
    for (const auto& [first, second] : clashes) {
        SCOPED_TRACE(std::string(first) + " | " + second);
        TempSettingsFolder dir;
        const fs::path settings = dir.Path / "Selvaro";
        // The clashing pair stands between two harmless entries. Unpacking entry by entry would
        // leave other/readme.txt behind before it met the clash.
        const std::string cab =
            MakeCabinet({{"other/readme.txt", "first"}, {first, "one"}, {second, "two"}, {"zz.txt", "last"}});
        try {
            UnpackCabinet(cab, PathText(settings));
            ADD_FAILURE() << "unpacked";
        } catch (const ECabinetError& e) {
            // The message must quote the second name of the pair just as the pack spells it, for
            // example "README.TXT", and not the normalised form used for comparing.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + second + "\""), std::string::npos) << e.what();
        }
        std::error_code ec;
        // For a missing folder is_empty sets ec and returns false, so the second half accepts a
        // target that was never created. The form without ec would throw there.
        EXPECT_TRUE(fs::is_empty(settings, ec) || !fs::exists(settings)) << "something was written";
    }
    // Names alike only in part stay apart.
    TempSettingsFolder dir;
    // These names share a beginning, a last part or an inner dot but are different places. In a
    // plain byte order "yy-q" even sorts between "yy" and "yy/q", so comparing sorted neighbours
    // or bare prefixes would not do.
    const TUnpackResult r = UnpackCabinet(
        MakeCabinet({{"yy/q", "1"}, {"yyz", "2"}, {"yy-q", "3"}, {"a/yy", "4"}, {"y.y", "5"}}), PathText(dir.Path));
    EXPECT_EQ(r.Written.size(), 5u);
    EXPECT_EQ(dir.Read("a/yy"), "4");
}

// What the folder holds already: a file where the pack needs a folder, or a folder where it
// has a file, refuses the pack before anything is written.
TEST(TemplatePackCabinet, AFileOrFolderInTheWayRefusesTheWholePack) {
    struct TCase {
        // Existing is made in the target folder first, as a folder or as a file according to
        // Folder. Entry is the pack's name that cannot be placed because of it. The second case
        // puts the obstacle two levels above the file, so the direct parent is not the only one to
        // check.
        const char* Existing;
        bool Folder;
        const char* Entry;
    } cases[] = {{"yy", false, "yy/q"}, {"deep/yy", false, "deep/yy/q/r.txt"}, {"zz", true, "zz"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        TempSettingsFolder dir;
        if (c.Folder) fs::create_directories(dir.Path / c.Existing);
        else dir.Write(c.Existing, "mine");
        EXPECT_THROW(UnpackCabinet(MakeCabinet({{"a.txt", "first"}, {c.Entry, "x"}}), PathText(dir.Path)), ECabinetError);
        EXPECT_FALSE(fs::exists(dir.Path / "a.txt"));
        // The user's file must keep its content: it is neither replaced nor moved away to make
        // room for the folder.
        if (!c.Folder) EXPECT_EQ(dir.Read(c.Existing), "mine");
    }
}

TEST(TemplatePackCabinet, ALinkInTheFolderDoesNotLeadOut) {
    TempSettingsFolder dir;
    fs::create_directories(dir.Path / "outside");
    fs::create_directories(dir.Path / "Selvaro");
    // The name "bar/x.txt" is harmless by itself; it leaves the target only because bar is a link
    // to the folder next door. Checking names is not enough here, the disk has to be looked at
    // too.
    fs::create_directory_symlink(dir.Path / "outside", dir.Path / "Selvaro" / "bar");
    EXPECT_THROW(UnpackCabinet(MakeCabinet({{"bar/x.txt", "x"}}), PathText(dir.Path / "Selvaro")), ECabinetError);
    EXPECT_FALSE(fs::exists(dir.Path / "outside" / "x.txt"));
}

TEST(TemplatePackCabinet, DamagedOrOversizedArchivesAreRefused) {
    const std::string good = MakeCabinet({{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
    // Shows that the undamaged archive is readable, so that the refusals below come from the
    // damage or the limits.
    EXPECT_EQ(ReadCabinet(good).size(), 2u);
    EXPECT_THROW(ReadCabinet(""), ECabinetError);
    EXPECT_THROW(ReadCabinet("MSCF but nothing else"), ECabinetError);
    EXPECT_THROW(ReadCabinet(good.substr(0, good.size() - 100)), ECabinetError);  // data cut short
    TCabinetLimits small;
    // The two files unpack to 5000 + 1 = 5001 bytes, above a limit of 4000.
    small.MaxTotalSize = 4000;
    EXPECT_THROW(ReadCabinet(good, small), ECabinetError);
    // Back to the default limits, so that the next refusal can come only from the number of files,
    // two where one is allowed.
    small = {};
    small.MaxFiles = 1;
    EXPECT_THROW(ReadCabinet(good, small), ECabinetError);
}

TEST(TemplatePackCabinet, ThePackOfTheBuildUnpacks) {
    const std::string pack = SELVARO_BINARY_DIR "/templates/simple.cab";
    if (!fs::exists(pack)) GTEST_SKIP() << "the build made no template pack (gcab missing)";
    TempSettingsFolder dir;
    const auto bytes = ReadWholeFile(pack);
    // Stops the test here if the file could not be read, because the result is dereferenced in the
    // next line.
    ASSERT_TRUE(bytes);
    const TUnpackResult r = UnpackCabinet(*bytes, PathText(dir.Path));
    EXPECT_GE(r.Written.size(), 3u);
    for (const char* t : {"selvaro-bar", "selvaro-card", "selvaro-session"})
        EXPECT_TRUE(fs::exists(dir.Path / t / "info.ini")) << t;
}

// ---- version check -----------------------------------------------------------------------

TEST(UpdateVersionCheck, ServerThenFallback) {
    TUpdateServerStandIn server;
    // Nothing listens on this port, so a connection fails at once. That is a different failure
    // from a server that answers 404, and both must lead to the fallback.
    const std::string down = "http://127.0.0.1:" + std::to_string(UnusedPort());
    struct Case {
        const char* What;
        std::string ServerText;  // empty: 404 at the server
        std::string FallbackText;
        bool ServerDown;
        bool Succeeded;
        bool NeedDownload;
        std::string Version;
        bool FromFallback;
    } cases[] = {
        {"equal version", "1.2.3.0", "", false, true, false, "1.2.3.0", false},
        {"equal with a line break", "1.2.3.0\r\n", "", false, true, false, "1.2.3.0", false},
        {"equal, written shorter", "1.2.3", "", false, true, false, "1.2.3", false},
        {"newer", "1.3.0.0\n", "", false, true, true, "1.3.0.0", false},
        {"older: no update", "1.2.2.9", "", false, true, false, "1.2.2.9", false},
        {"server down, fallback answers", "", "1.4.0.0\n", true, true, true, "1.4.0.0", true},
        {"server 404, fallback answers", "", "1.4.0.0", false, true, true, "1.4.0.0", true},
        {"server sends a page, fallback answers", "<html>portal</html>", "1.4.0.0", false, true, true, "1.4.0.0",
         true},
        {"both fail", "", "", true, false, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The routes are set anew for each case, so no answer of an earlier one stays behind. An
        // empty text stands for a missing file, not for an empty answer.
        server.Set("/updater/", c.ServerText, c.ServerText.empty() ? 404 : 200);
        server.Set("/fallback/version.txt", c.FallbackText, c.FallbackText.empty() ? 404 : 200);
        TUpdater u(c.ServerDown ? down : server.Base(), server.FallbackBase(), "", "1.2.3.0");
        const TVersionCheck v = u.CheckVersion(NoProgress());
        EXPECT_EQ(v.Succeeded, c.Succeeded);
        EXPECT_EQ(v.NeedDownload, c.NeedDownload);
        // The version is given as the server wrote it apart from the line break: "1.2.3" stays
        // "1.2.3" although it compares equal to 1.2.3.0.
        EXPECT_EQ(v.LoadVersion, c.Version);
        // Source tells which address answered, so it is looked at only after a success. A failed
        // check has to give a reason instead.
        if (c.Succeeded) EXPECT_EQ(v.Source.find("/fallback/") != std::string::npos, c.FromFallback) << v.Source;
        else EXPECT_FALSE(v.Error.empty());
    }
    EXPECT_NE(std::find(server.Paths().begin(), server.Paths().end(), "/updater/"), server.Paths().end());

    // An older version is offered only when a roll-back is asked for.
    server.Set("/updater/", "1.0.0.0");
    TUpdater u(server.Base(), "", "", "1.2.3.0");
    EXPECT_TRUE(u.CheckVersion(NoProgress()).Older);
    EXPECT_FALSE(u.CheckVersion(NoProgress()).NeedDownload);
    // The same updater and the same answer as before: Older was reported already, and this switch
    // alone turns it into a download.
    u.AllowOlder = true;
    EXPECT_TRUE(u.CheckVersion(NoProgress()).NeedDownload);
}

TEST(UpdateVersionCheck, EmptyAddressesMakeNoRequest) {
    TUpdateServerStandIn server;
    const TVersionCheck v = TUpdater("", "", "", "1.0.0.0").CheckVersion(NoProgress());
    EXPECT_FALSE(v.Succeeded);
    EXPECT_FALSE(v.NeedDownload);
    // Only the fallback set: the server is not asked.
    server.Set("/fallback/version.txt", "2.0");
    // An address of nothing but a space counts as not set, so the recorded paths below contain the
    // fallback alone.
    const TVersionCheck f = TUpdater(" ", server.FallbackBase(), "", "1.0.0.0").CheckVersion(NoProgress());
    EXPECT_TRUE(f.NeedDownload);
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/fallback/version.txt"}));
    // Without an own version nothing is asked at all.
    EXPECT_TRUE(TUpdater(server.Base(), "", "", "").CheckVersion(NoProgress()).Succeeded);
    // Counts over all three checks of this test: the one request is that of the fallback, the
    // first and the last check added none.
    EXPECT_EQ(server.Requests(), 1);
}

// ---- downloads -----------------------------------------------------------------------------

TEST(UpdateDownload, ReportsLengthOrUnknownAndCanBeCancelled) {
    TUpdateServerStandIn server;
    const std::string body(50000, 'd');
    server.Set("/known", body);
    // A chunked answer carries no content length, so the receiver cannot know the size beforehand.
    TUpdateServerStandIn::TRoute chunked;
    chunked.Body = body;
    chunked.Chunked = true;
    server.Set("/unknown", chunked);

    TProgressState p;
    std::string got;
    int64_t maxDuring = 0;
    auto result = Download(server.Base() + "/known", [&](const char* d, size_t n) {
        got.append(d, n);
        // The maximum is read inside the callback, while data arrives, which is when a progress
        // bar would show it.
        maxDuring = p.Max();
    }, p, {});
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(got, body);
    EXPECT_EQ(maxDuring, 50000);
    EXPECT_EQ(p.Position(), 50000);

    p.Reset();
    got.clear();
    result = Download(server.Base() + "/unknown", [&](const char* d, size_t n) {
        got.append(d, n);
        maxDuring = p.Max();
    }, p, {});
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(got, body);
    // The variable still held 50000 from the first download, so -1 can only have been stored by a
    // callback of this one.
    EXPECT_EQ(maxDuring, -1);  // no length announced: the bar just moves

    EXPECT_EQ(DownloadToString(server.Base() + "/nothing", got, NoProgress(), {}).Status, 404);

    // About 50 s of data: a cancel ends it at once.
    TUpdateServerStandIn::TRoute slow = chunked;
    slow.DelayPerBlockMs = 1000;
    server.Set("/slow", slow);
    // The reset comes before the thread is started, so it cannot run after the cancel and undo it.
    p.Reset();
    // The cancel comes from another thread while Download blocks this one, as it would from a
    // window. The 300 ms let the transfer begin first.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        p.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    result = Download(server.Base() + "/slow", [](const char*, size_t) {}, p, {});
    // Joined before anything else is checked: destroying a thread that is still joinable would end
    // the whole test program.
    canceller.join();
    EXPECT_TRUE(result.Canceled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A server that sends too much, drips bytes or never ends: each download ends with an error
// at its limit, with at most the cap handed on.
TEST(UpdateDownload, SizeRateAndDeadlineLimitsEndDownloads) {
    TUpdateServerStandIn server;
    auto route = [](int64_t Size, bool Chunked, size_t Block, int DelayMs) {
        TUpdateServerStandIn::TRoute r;
        r.GeneratedSize = Size;
        r.Chunked = Chunked;
        r.BlockSize = Block;
        r.DelayPerBlockMs = DelayMs;
        return r;
    };
    TDownloadLimits capped;
    capped.MaxBytes = 1 << 20;
    TDownloadLimits slowest;  // at least 200 bytes/s over 2 s
    slowest.MinBytesPerSecond = 200;
    slowest.RateWindowSeconds = 2;
    TDownloadLimits deadline;  // everything within 2 s
    deadline.TotalSeconds = 2;
    // Each row is built to meet one limit. The slow one brings about 20 bytes in the 2 s window,
    // where 200 bytes/s ask for 400. The last one sends at most 1024 bytes per 20 ms, so its 1 MiB
    // needs about 20 s and the 2 s deadline comes first.
    struct Case {
        const char* What;
        TUpdateServerStandIn::TRoute Route;
        TDownloadLimits Limits;
        // Upper bound for the bytes the callback may see. With an announced length it is 0,
        // because the size is known to be too large before any data is passed on. Without one, the
        // cap itself is the bound.
        int64_t MaxHandedOn;
        std::string Error;  // part of the reason
    } cases[] = {
        {"1 GiB announced", route(int64_t{1} << 30, false, 65536, 0), capped, 0, "larger than"},
        {"1 GiB without a length", route(int64_t{1} << 30, true, 65536, 0), capped, 1 << 20, "larger than"},
        {"2 bytes every 200 ms", route(100000, true, 2, 200), slowest, 1000, "too slow"},
        {"fast enough, never done", route(1 << 20, true, 1024, 20), deadline, 1 << 20, "timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        server.Set("/file", c.Route);
        int64_t handedOn = 0;
        const auto start = std::chrono::steady_clock::now();
        const TDownloadResult r =
            Download(server.Base() + "/file", [&](const char*, size_t n) { handedOn += static_cast<int64_t>(n); },
                     NoProgress(), c.Limits);
        EXPECT_FALSE(r.Ok());
        EXPECT_NE(r.Error.find(c.Error), std::string::npos) << r.Error;
        EXPECT_LE(handedOn, c.MaxHandedOn);
        // Ended by the limit, not by the body's end (each would take minutes).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

// The program arrives only signed with the key, for its own name and for the version the
// check announced (signed in the trusted comment), into a private file beside the program
// that holds nothing otherwise; no other file appears in that folder.
TEST(UpdateDownload, OnlyCorrectlySignedFilesOfTheAnnouncedVersionArrive) {
    TUpdateServerStandIn server;
    const TTestKey key, other;
    const std::string program = "#!/bin/sh\necho new\n";
    const std::string version = "2.0.0.0";
    const std::string release = "/updater/download/selvaro";
    struct Case {
        // Refused is kept apart from Ok: a missing signature is an ordinary failed download, a
        // signature that does not fit is a refusal. "no signature anywhere" therefore expects
        // false for both.
        const char* What;
        std::function<void()> Serve;
        bool Ok;
        bool Refused;
    } cases[] = {
        {"signed", [&] { server.SetRelease(version, "selvaro", program, key); }, true, false},
        {"version written shorter", [&] { server.SetRelease("2.0", "selvaro", program, key); }, true, false},
        {"server without it, fallback signed",
         [&] {
             // Takes the program away from the server first, then the last argument of SetRelease
             // puts the release at the fallback instead.
             server.Set(release, "", 404);
             server.SetRelease(version, "selvaro", program, key, true);
         },
         true, false},
        {"no signature anywhere",
         [&] {
             server.Set(release, program);
             server.Set(release + ".minisig", "", 404);
         },
         false, false},
        {"another key",
         [&] {
             server.Set(release, program);
             server.Set(release + ".minisig", other.SignRelease(program, "selvaro", version));
         },
         false, true},
        {"modified",
         [&] {
             // The signature is a right one for the program without the added line, so name,
             // version and key all fit and the content alone does not.
             server.Set(release, program + "rm -rf ~\n");
             server.Set(release + ".minisig", key.SignRelease(program, "selvaro", version));
         },
         false, true},
        {"signature of another file",
         [&] {
             server.Set(release, program);
             server.Set(release + ".minisig", key.SignRelease(program, "simple.cab", version));
         },
         false, true},
        // An older release, rightly signed, announced as the new version.
        {"signed as another version",
         [&] {
             // Key, name and content are right here. Without the version in the signed comment
             // this old release could not be told from the announced one.
             server.Set(release, program);
             server.Set(release + ".minisig", key.SignRelease(program, "selvaro", "0.0.9.0"));
         },
         false, true},
        {"signature naming no version",
         [&] {
             // Sign, unlike SignRelease, is given no version. A signature that says nothing about
             // the version is refused just like one that names a wrong version.
             server.Set(release, program);
             server.Set(release + ".minisig", key.Sign(program, "selvaro"));
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Empties the fallback before each case. The third case leaves a well signed release
        // there, which would let the following ones succeed.
        server.Set("/fallback/selvaro", "", 404);
        server.Set("/fallback/selvaro.minisig", "", 404);
        c.Serve();
        TempSettingsFolder dir;
        const fs::path bin = dir.Path / "bin";
        fs::create_directories(bin);
        TStagedFile file(PathText(bin), "selvaro");
        TUpdater u(server.Base(), server.FallbackBase(), key.PublicKeyLine(), "1.0.0.0");
        const TFetchResult r = u.FetchSignedFile("selvaro", version, file, NoProgress());
        EXPECT_EQ(r.Ok, c.Ok) << r.Error;
        EXPECT_EQ(r.SignatureRefused, c.Refused) << r.Error;
        // After a failure the staged file must be empty, so refused bytes cannot be installed by a
        // caller that overlooks the result.
        EXPECT_EQ(file.ReadAll(), c.Ok ? program : "");
        if (!c.Ok) {
            EXPECT_FALSE(r.Error.empty());
        }
        // Checked while the staged file object still exists, so the folder shows no entry even
        // though the data can be read through the object.
        EXPECT_TRUE(fs::is_empty(bin));  // nothing named while it downloads
    }
}

TEST(UpdateDownload, AStagedFileIsPrivateAndGoneUnlessPlaced) {
    TempSettingsFolder settings;
    const fs::path dir = settings.Path / "bin";
    fs::create_directories(dir);
    // Declared outside the block, so the path can still be looked up after the staged file has
    // been destroyed.
    std::string named;
    {
        TStagedFile file(PathText(dir), "selvaro");
        file.Write("abc", 3);
        // Drops "abc", so the content read afterwards must be the second text alone and not both
        // joined.
        file.Clear();
        file.Write("new program", 11);
        EXPECT_EQ(file.ReadAll(), "new program");
        // From here on the file has a name, in the same folder. As it is not installed, its
        // destructor must remove that name again.
        named = file.Materialize();
        EXPECT_EQ(PathOf(named).parent_path(), dir);
        EXPECT_EQ(ReadWholeFile(named), "new program");
        // Readable and writable by its owner only.
        EXPECT_EQ(fs::status(PathOf(named)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_FALSE(fs::exists(PathOf(named)));
    EXPECT_TRUE(fs::is_empty(dir));
    // A folder that cannot be written has no staged file.
    EXPECT_THROW(TStagedFile(PathText(dir / "missing"), "selvaro"), Exception);
}

// ---- swapping the executable ----------------------------------------------------------------

namespace {
// A copy of a small system program in a temporary folder stands in for the installed one.
struct TInstalledCopy {
    TempSettingsFolder Dir;
    std::string Exe;
    TInstalledCopy() {
        fs::create_directories(Dir.Path / "bin");
        Exe = PathText(Dir.Path / "bin" / "selvaro");
        // /bin/true prints nothing, so an empty output of Run stands for the old program, and the
        // text echoed by the staged script for the new one.
        fs::copy_file("/bin/true", PathOf(Exe));
    }
    // A downloaded program, staged beside the installed one.
    std::unique_ptr<TStagedFile> Staged(const std::string& Text = "#!/bin/sh\necho updated\n") const {
        // Staged in the program's own folder because a rename works only within one file system.
        auto f = std::make_unique<TStagedFile>(PathText(Dir.Path / "bin"), "selvaro");
        f->Write(Text.data(), Text.size());
        return f;
    }
    std::string Run() const {
        std::string out;
        // The error output is read as well, so a program that is missing or cannot be started
        // gives the shell's message instead of an empty text, which would look like the old
        // program.
        if (FILE* p = popen(("'" + Exe + "' 2>&1").c_str(), "r")) {
            char buf[256];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    }
    // Counts everything in the program's folder. This finds leftovers under whatever name they
    // have, which a check for ".old" would miss.
    int Files() const {
        int n = 0;
        for (auto& e : fs::directory_iterator(Dir.Path / "bin")) (void)e, ++n;
        return n;
    }
};

// Fails the chosen operations, and records after every operation whether the program is
// still there (a crash at any point must leave one).
class TFailingOps : public TFileOps {
public:
    // Without a path the check after each operation is switched off.
    explicit TFailingOps(std::string AExe = "") : FExe(std::move(AExe)) {}
    bool FailRename = false;
    bool FailKeep = false;  // neither a second name nor a copy can be made
    bool ReadOnly = false;
    bool Managed = false;
    // Goes to false and is not set back, so a gap in the middle of the swap still shows after the
    // program has returned.
    bool AlwaysAProgram = true;
    void Rename(const fs::path& From, const fs::path& To, std::error_code& Ec) override {
        // The real operation is left out when it is to fail, so the disk stays as it was and only
        // the error code tells of it.
        if (FailRename) Ec = std::make_error_code(std::errc::io_error);
        else TFileOps::Rename(From, To, Ec);
        Check();
    }
    void Link(const fs::path& From, const fs::path& To, std::error_code& Ec) override {
        // Link and Copy share one switch, since failing the link alone would leave copying as
        // another way to keep the old program.
        if (FailKeep) Ec = std::make_error_code(std::errc::operation_not_permitted);
        else TFileOps::Link(From, To, Ec);
        Check();
    }
    void Copy(const fs::path& From, const fs::path& To, std::error_code& Ec) override {
        if (FailKeep) Ec = std::make_error_code(std::errc::no_space_on_device);
        else TFileOps::Copy(From, To, Ec);
        Check();
    }
    void Remove(const fs::path& Path, std::error_code& Ec) override {
        TFileOps::Remove(Path, Ec);
        Check();
    }
    // A switch instead of changed permissions, because those would not stop a test that is run as
    // root.
    bool CanWriteFolder(const fs::path& Folder) override { return !ReadOnly && TFileOps::CanWriteFolder(Folder); }
    bool IsPackageManaged(const fs::path&) override { return Managed; }

private:
    // Runs after every changing operation, failed ones included, so each state between two steps
    // of the swap is looked at.
    void Check() {
        if (!FExe.empty() && !fs::is_regular_file(PathOf(FExe))) AlwaysAProgram = false;
    }
    std::string FExe;
};
} // namespace

TEST(UpdateInstall, SwapsAndTheNewStartRemovesTheOldFile) {
    TInstalledCopy c;
    const auto before = ReadWholeFile("/bin/true");
    TFailingOps ops(c.Exe);
    auto staged = c.Staged();
    const TInstallResult r = InstallExecutable(*staged, c.Exe, ops);
    ASSERT_EQ(r.Status, TInstallStatus::Installed) << r.Message;
    EXPECT_TRUE(ops.AlwaysAProgram);  // the program was never missing, at no step
    // Ends the staged file before the program is run: its destructor must leave a file alone that
    // has been installed, and Linux does not execute a file that is still open for writing.
    staged.reset();
    EXPECT_EQ(c.Run(), "updated\n");  // in place and executable
    EXPECT_EQ(ReadWholeFile(c.Exe + ".old"), before);
    EXPECT_EQ(c.Files(), 2);
    EXPECT_TRUE(RemoveOldExecutable(c.Exe, 0));
    EXPECT_FALSE(fs::exists(PathOf(c.Exe + ".old")));
    EXPECT_TRUE(RemoveOldExecutable(c.Exe, 0));  // nothing to do is fine

    // A second update replaces a ".old" that was left behind.
    ASSERT_EQ(InstallExecutable(*c.Staged("#!/bin/sh\necho newer\n"), c.Exe).Status, TInstallStatus::Installed);
    EXPECT_EQ(c.Run(), "newer\n");
    // The kept file is the program replaced last, the first update, and not the original copy of
    // /bin/true.
    EXPECT_EQ(ReadWholeFile(c.Exe + ".old"), "#!/bin/sh\necho updated\n");
    EXPECT_EQ(c.Files(), 2);
}

TEST(UpdateInstall, NothingMovesWhenTheLocationCannotBeReplaced) {
    // Goes through both reasons: 0 is a folder that cannot be written, 1 a program that belongs to
    // a package. Each has its own status and its own message.
    for (int which : {0, 1}) {
        TInstalledCopy c;
        TFailingOps ops;
        (which ? ops.Managed : ops.ReadOnly) = true;
        const TInstallResult r = InstallExecutable(*c.Staged(), c.Exe, ops);
        EXPECT_EQ(r.Status, which ? TInstallStatus::PackageManaged : TInstallStatus::ReadOnly);
        EXPECT_NE(r.Message.find(which ? "package" : "cannot be written"), std::string::npos) << r.Message;
        EXPECT_EQ(c.Run(), "");  // /bin/true, unchanged
        EXPECT_FALSE(fs::exists(PathOf(c.Exe + ".old")));
        EXPECT_EQ(c.Files(), 1);
    }
}

TEST(UpdateInstall, AFailedSwapLeavesTheOldProgramAndNothingElse) {
    struct Case {
        const char* What;
        bool FailKeep, FailRename;
        // Failed means that the swap stopped before the new program's turn, RolledBack that the
        // old one had been kept already and the swap was then undone.
        TInstallStatus Status;
    } cases[] = {
        {"the old one cannot be kept", true, false, TInstallStatus::Failed},
        {"the new one cannot be moved in", false, true, TInstallStatus::RolledBack},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.What);
        TInstalledCopy c;
        const auto before = ReadWholeFile(c.Exe);
        TFailingOps ops(c.Exe);
        ops.FailKeep = k.FailKeep;
        // Every rename fails in that case, also one meant to bring the old program back. The swap
        // can pass only if the old program stays in its place until the new one takes it over.
        ops.FailRename = k.FailRename;
        EXPECT_EQ(InstallExecutable(*c.Staged(), c.Exe, ops).Status, k.Status);
        EXPECT_TRUE(ops.AlwaysAProgram);
        EXPECT_EQ(ReadWholeFile(c.Exe), before);
        EXPECT_FALSE(fs::exists(PathOf(c.Exe + ".old")));
        // The staged file was a temporary of the install call and is gone by now, so the single
        // entry is the program.
        EXPECT_EQ(c.Files(), 1);  // no staged copy left behind
        EXPECT_EQ(c.Run(), "");
    }
}

TEST(UpdateInstall, DpkgListNamesThePackagedProgram) {
    // The real list of this machine: the test program itself is no package's file.
    TFileOps ops;
    EXPECT_FALSE(ops.IsPackageManaged(PathOf(RunningExecutablePath())));
    EXPECT_FALSE(RunningExecutablePath().empty());
}

// ---- template pack --------------------------------------------------------------------------

TEST(TemplatePackInstall, FromTheServerElseTheInstalledCopy) {
    TUpdateServerStandIn server;
    const TTestKey key;
    // The two packs differ in their folder name, so the folder that arrives tells which pack was
    // used.
    const std::string served = MakeCabinet({{"served/info.ini", "[main]\ntitle=Served\n"}});
    const std::string installed = MakeCabinet({{"installed/info.ini", "[main]\ntitle=Installed\n"}});
    TempSettingsFolder dir;
    const std::string copy = dir.Write("share/simple.cab", installed);

    struct Case {
        const char* What;
        std::function<void()> Serve;
        std::string Server;
        std::string Expect;  // the template folder that arrives
        // An error can come together with a successful installation: it says why the server's pack
        // was not used although the installed copy was. Having no server set is a choice and
        // reports nothing.
        bool ReportsError;
    } cases[] = {
        {"signed pack from the server", [&] { server.SetSigned("simple.cab", served, key); }, "up", "served", false},
        {"from the fallback", [&] { server.SetSigned("simple.cab", served, key, true); }, "404", "served", false},
        {"badly signed: the installed copy", [&] {
             // The signature names the right file but was made over other bytes. The fallback has
             // nothing, so the installed copy is what remains.
             server.Set("/updater/download/simple.cab", served);
             server.Set("/updater/download/simple.cab.minisig", key.Sign(served + "x", "simple.cab"));
         }, "up", "installed", true},
        {"no server set: the installed copy", [] {}, "", "installed", false},
        {"server down: the installed copy", [] {}, "down", "installed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        for (const char* p : {"/updater/download/simple.cab", "/updater/download/simple.cab.minisig",
                              "/fallback/simple.cab", "/fallback/simple.cab.minisig"})
            server.Set(p, "", 404);
        c.Serve();
        // Each case gets a folder of its own, or a template folder from an earlier case would
        // satisfy the check below.
        const std::string settings = PathText(dir.Path / c.What);
        const std::string base = c.Server.empty() ? "" : c.Server == "down" ? "http://127.0.0.1:" + std::to_string(UnusedPort())
                                                                           : server.Base();
        TUpdater u(base, c.Server.empty() ? "" : server.FallbackBase(), key.PublicKeyLine(), "1.0.0.0");
        const TTemplatePackResult r = InstallTemplatePack(u, settings, copy, NoProgress());
        EXPECT_TRUE(r.Installed) << r.Error;
        EXPECT_TRUE(fs::exists(PathOf(settings) / c.Expect / "info.ini"));
        // The pack is only unpacked: the cabinet itself must not stay in the settings folder.
        EXPECT_FALSE(fs::exists(PathOf(settings) / "simple.cab"));
        EXPECT_EQ(!r.Error.empty(), c.ReportsError) << r.Error;
    }
    // Nothing anywhere: reported, nothing installed.
    const TTemplatePackResult none = InstallTemplatePack(TUpdater("", "", "", "1"), PathText(dir.Path / "none"), "", NoProgress());
    EXPECT_FALSE(none.Installed);
    EXPECT_FALSE(none.Error.empty());
}
