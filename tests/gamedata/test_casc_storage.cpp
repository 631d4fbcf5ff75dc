/*
 * Builds small storages in temporary folders with TCASCWriter, loads them through TCASCStorage and
 * compares what comes back with the bytes that went in. A test fills a writer, sets its options
 * and tweak hooks, calls Build, optionally damages the written files, and then calls Load; hooks
 * set after Build would have no effect on the files. TStandardStorage supplies a common set of
 * contents together with the expected bytes by path. The fixture registers the decryption key that
 * set needs and clears the progress observer, both of which live outside the storage objects.
 * Further tests check the hash and cipher functions, the frame decoder and the key list without
 * loading a storage.
 */
#include "gamedata/CASCStorage.h"
#include "streams/MD5.h"

#include "CASCWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace selvaro;
using namespace selvaro::test;

namespace {

namespace fs = std::filesystem;

// The same size and seed give the same bytes, because the generator is plain 32-bit arithmetic
// that wraps around. Bytes lie between 'a' and 'i': a remainder of 0 to 6 plus a shift of 0 to 2
// that changes after 100 bytes. At i = 250 the shift is 2, so the byte is between 'c' and 'i'.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Compressible but not trivial.
        v[i] = static_cast<uint8_t>((x >> 16) % 7 + 'a' + (i / 100) % 3);
    }
    return v;
}

// The bytes of the text without a terminating zero, so an empty string gives empty content.
std::vector<uint8_t> Str(const std::string& s) { return {s.begin(), s.end()}; }

// The caller must make sure that o + 3 is inside the data, as there is no range check. The bytes
// 12 00 00 00 (hex) give 18.
uint32_t LE32Of(const std::vector<uint8_t>& d, size_t o) {
    return uint32_t(d[o]) | uint32_t(d[o + 1]) << 8 | uint32_t(d[o + 2]) << 16 | uint32_t(d[o + 3]) << 24;
}

// Rewinds first, so the result does not depend on what a test has already read from the stream.
std::vector<uint8_t> ReadAllOf(TStream& s) {
    s.Seek(0, TSeekOrigin::soBeginning);
    return s.ReadAll();
}

// The number under which kKey is registered in SetUp. The encrypted frames of Big.bin refer to the
// key by this number, so both places must use the same pair.
constexpr uint64_t kKeyName = 0xFA505078126ACB3Eull;
const std::array<uint8_t, 16> kKey = {0xBD, 0xC5, 0x18, 0x62, 0xAB, 0xED, 0x79, 0xB2,
                                      0xDE, 0x48, 0xC8, 0xE7, 0xE6, 0x6C, 0x62, 0x00};

// The standard test installation: files of every frame form, a file in two packages,
// a package-less file, an empty file and data reachable only by key.
struct TStandardStorage {
    TCASCWriter W;
    // Expected content by path. Data added only by key is not in here, so size() counts the named
    // files, and the entry count checks add the rest by hand.
    std::map<std::string, std::vector<uint8_t>> Files;
    TCASCArray MultiFrameCKey{}, KeyOnlyCKey{};

    TStandardStorage() {
        // The first two paths end in the same folder and file name but differ in package and
        // content, so a lookup that ignored the package would return the wrong bytes.
        add("mods/core.stormmod/base.stormdata/GameData/HeroData.xml", Str("<Catalog><CHero id=\"Abathur\"/></Catalog>"));
        add("mods/heroesdata.stormmod/base.stormdata/GameData/HeroData.xml", Str("<Catalog><CHero id=\"Zeratul\"/></Catalog>"));
        add("mods/heroesdata.stormmod/enus.stormdata/LocalizedData/GameStrings.txt", Str("Hero/Name/Abathur=Abathur\r\n"));
        TCASCFileOptions multi;
        // The third number is the plain size of a frame, and 0 in the last one takes what is left.
        // The frames start at 0, 100, 5100 and 8100, and the last covers 20000 - 8100 = 11900
        // bytes. FramedStreamReadsAndSeeks relies on these offsets.
        multi.Frames = {{'N', 'N', 100}, {'Z', 'N', 5000}, {'E', 'Z', 3000}, {'E', 'N', 0}};
        multi.KeyName = kKeyName;
        multi.Key = kKey;
        MultiFrameCKey = add("mods/core.stormmod/base.stormdata/Big.bin", Pattern(20000, 1), multi);
        TCASCFileOptions plain;
        plain.NoFrameTable = true;
        plain.Frames = {{'N', 'N', 0}};
        add("mods/core.stormmod/base.stormdata/Plain.txt", Pattern(3000, 2), plain);
        TCASCFileOptions zipped;
        zipped.NoFrameTable = true;
        add("mods/core.stormmod/base.stormdata/Zipped.txt", Pattern(9000, 3), zipped);
        add("readme.txt", Str("top level file"));
        add("mods/core.stormmod/base.stormdata/Empty.txt", {});
        KeyOnlyCKey = W.AddData(Str("only by key"));
    }
    // Records the expected bytes and hands the same bytes to the writer, so the two cannot drift
    // apart. Must be called before Build for the file to be in the storage.
    TCASCArray add(const std::string& path, const std::vector<uint8_t>& content, const TCASCFileOptions& o = {}) {
        Files[path] = content;
        return W.AddFile(path, content, o);
    }
};

class CASCStorage : public ::testing::Test {
protected:
    // Big.bin cannot be decoded without this key, so it is registered before the test body runs.
    // Keys are not removed afterwards, so tests that expect an unknown key must use names that no
    // other test registers.
    void SetUp() override {
        AddCASCKey(kKeyName, kKey);
        SetCASCProgressObserver(nullptr);
    }
    // Observers set in the tests capture local variables by reference. Those are gone once the
    // body returns, so the observer must not survive until the next load.
    void TearDown() override { SetCASCProgressObserver(nullptr); }

    // Takes the writer's owner by reference because the tests read the build key, root key and
    // encoded keys from the same writer after Build.
    std::string Build(TStandardStorage& s, const std::string& name) {
        std::string folder = TempFolder(name);
        s.W.Build(folder);
        return folder;
    }
    // Turns the outcome of a call into text that can be compared with ==. An exception of another
    // type gets the prefix "other: ", so the right message from the wrong type still fails, and
    // "no error" can itself be the expected result.
    static std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const ECASCLoadError& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        return "no error";
    }
};

} // namespace

TEST_F(CASCStorage, PublishedAlgorithmVectors) {
    // RFC 1321 test suite.
    struct { const char* In; const char* Out; } md5[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : md5) EXPECT_EQ(TMD5::HexDigest(c.In, std::strlen(c.In)), c.Out) << c.In;
    // Incremental updates give the same digest as one block.
    TMD5 m;
    std::string text = md5[4].In;
    // The text has 80 characters, more than one 64-byte MD5 block, so feeding it byte by byte also
    // covers the step from a full internal buffer to the next block.
    for (char ch : text) m.Update(&ch, 1);
    TMD5Digest d = m.Final();
    EXPECT_EQ(BytesToHex(d.data(), 16), md5[4].Out);

    // lookup3's own self-test values.
    struct { uint32_t C, B, OutC, OutB; } h[] = {
        {0, 0, 0x17770551, 0xce7226e6}, {0, 1, 0xe3607cae, 0xbd371de4}, {1, 0, 0xcd628161, 0x6cbea4b3}};
    const char* four = "Four score and seven years ago";
    for (const auto& c : h) {
        // hashlittle2 reads its seeds from these two variables and overwrites them with the
        // results, so every case needs fresh copies.
        uint32_t pc = c.C, pb = c.B;
        hashlittle2(four, 30, &pc, &pb);
        EXPECT_EQ(pc, c.OutC);
        EXPECT_EQ(pb, c.OutB);
    }
    uint32_t pc = 0, pb = 0;
    // With no input and both seeds zero, lookup3 skips its mixing and returns its initial state,
    // which is why both halves are equal.
    hashlittle2("", 0, &pc, &pb);
    EXPECT_EQ(pc, 0xdeadbeefu);
    EXPECT_EQ(pb, 0xdeadbeefu);

    // Salsa20/20 with a 128-bit key: key 80 00 .. 00, IV 0, first 64 bytes of key stream.
    uint8_t key[16] = {0x80}, iv[8] = {};
    // XOR onto zero bytes leaves the key stream itself, which can then be compared with the
    // published vector. 128 bytes are two Salsa20 blocks.
    std::vector<uint8_t> stream(128, 0);
    Salsa20Xor(key, 16, iv, stream.data(), stream.size());
    EXPECT_EQ(HexOf(stream.data(), 64),
              "4dfa5e481da23ea09a31022050859936da52fcee218005164f267cb65f5cfd7f"
              "2b4f97e0ff16924a52df269515110a07f9e460bc65ef95da58f740b7d1dbb0aa");
    // The key stream continues across blocks: XOR in two pieces equals XOR in one.
    std::vector<uint8_t> pieces(128, 0);
    Salsa20Xor(key, 16, iv, pieces.data(), 128);
    EXPECT_EQ(pieces, stream);
    // The second block must differ from the first; equal halves would mean that the block counter
    // does not advance.
    EXPECT_NE(std::vector<uint8_t>(stream.begin() + 64, stream.end()), std::vector<uint8_t>(stream.begin(), stream.begin() + 64));
}

TEST_F(CASCStorage, LoadsAndReadsEveryFileByName) {
    TStandardStorage s;
    std::string folder = Build(s, "casc_standard");
    std::vector<std::string> steps;
    SetCASCProgressObserver([&](const std::string& m) { steps.push_back(m); });
    TCASCStorage storage;
    ASSERT_TRUE(storage.Load(folder));
    // Compares the whole list, so the order of the steps counts and an additional report, such as
    // one about duplicate entries, would fail here too.
    EXPECT_EQ(steps, (std::vector<std::string>{"Try to open CASC data", "Load build info", "Load CDN file",
                                                "Load build file", "Load indexes", "Load encoding file",
                                                "Load root file", "Load success"}));
    // Both paths end with a slash, and callers append names directly, as
    // DamagedFileDataRaisesOnRead does with IndexPath.
    EXPECT_EQ(storage.DataPath, folder + "/HeroesData/");
    EXPECT_EQ(storage.IndexPath, folder + "/HeroesData/data/");
    EXPECT_EQ(storage.BuildFileType, CascBuildInfo);
    EXPECT_EQ(storage.BuildNumber, "B12345");
    EXPECT_EQ(storage.CdnBuildKey, s.W.BuildKey);
    EXPECT_EQ(storage.CdnConfigKey, s.W.CdnKey);
    EXPECT_EQ(storage.RootFile, HexOf(s.W.RootCKey));
    EXPECT_EQ(storage.Archives, (std::vector<std::string>{"0a1b2c", "3d4e5f"}));
    ASSERT_EQ(storage.EncodingFile.size(), 2u);
    // Data items: the files (one content is shared by none), the root and the encoding file.
    EXPECT_EQ(storage.EKeyEntryMap.EntryCount(), s.Files.size() + 1 + 1 + 1);
    // One less than in the index, since the encoding file has no entry in its own table. With the
    // 8 named files, the data known only by key and the root, that makes 10 here against 11 there.
    EXPECT_EQ(storage.CKeyEntryMap.EntryCount(), s.Files.size() + 1 + 1);
    ASSERT_NE(storage.RootHandler(), nullptr);
    EXPECT_STREQ(storage.RootHandler()->TypeName(), "MNDX");

    for (const auto& [path, content] : s.Files) {
        auto f = storage.GetFile(path);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(f->Size(), static_cast<int64_t>(content.size())) << path;
        EXPECT_EQ(ReadAllOf(*f), content) << path;
    }
    // Names are matched without regard to case, with either separator.
    auto folded = storage.GetFile("MODS\\Core.StormMod\\Base.StormData\\gamedata\\herodata.XML");
    ASSERT_NE(folded, nullptr);
    // The content shows that the folded name reached the core package and not the file of the same
    // name in heroesdata.stormmod.
    EXPECT_EQ(ReadAllOf(*folded), s.Files["mods/core.stormmod/base.stormdata/GameData/HeroData.xml"]);
    // Unknown names, prefixes and extensions of names give null.
    for (const char* missing : {"mods/core.stormmod/base.stormdata/GameData/HeroData", "mods/core.stormmod/base.stormdata/GameData/HeroData.xml2",
                                "mods/core.stormmod/nothing.txt", "nothing/readme.txt", ""})
        EXPECT_EQ(storage.GetFile(missing), nullptr) << missing;
}

TEST_F(CASCStorage, LooksFilesUpByKeyText) {
    TStandardStorage s;
    std::string folder = Build(s, "casc_keys");
    TCASCStorage storage;
    ASSERT_TRUE(storage.Load(folder));
    std::string ckey = HexOf(s.KeyOnlyCKey);
    std::string upper = ckey;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& text : {ckey, upper}) {
        auto f = storage.GetFileByCKey(text);
        ASSERT_NE(f, nullptr) << text;
        EXPECT_EQ(ReadAllOf(*f), Str("only by key"));
    }
    std::string ekey = HexOf(s.W.EKeyOf(s.KeyOnlyCKey));
    // The index stores the first 9 bytes of an encoded key, so 18 hex digits are enough to find an
    // entry and the full 32 digits find the same one.
    for (const std::string& text : {ekey, ekey.substr(0, 18)}) {
        auto f = storage.GetFileByEKey(text);
        ASSERT_NE(f, nullptr) << text;
        EXPECT_EQ(ReadAllOf(*f), Str("only by key"));
    }
    EXPECT_EQ(storage.GetFileByEKey(ekey.substr(0, 16)), nullptr);   // too short
    EXPECT_EQ(storage.GetFileByCKey(std::string(32, '0')), nullptr);
    // Text that is not hexadecimal gives null like an unknown key; it does not raise an error.
    EXPECT_EQ(storage.GetFileByCKey("zz" + ckey.substr(2)), nullptr);
    EXPECT_EQ(storage.GetFileByEKey(std::string(18, 'f')), nullptr);

    TCASCArray found;
    ASSERT_TRUE(storage.TryGetCKeyByName("readme.txt", found));
    // A content key is the MD5 of the plain content, so the expected value can be computed from
    // the 14 characters of the file's text.
    EXPECT_EQ(HexOf(found), TMD5::HexDigest("top level file", 14));
    // Another root handler can be installed and the loaded one put back.
    TRootHandler* loaded = storage.RootHandler();
    // Without a root handler no name can be turned into a content key, so even an existing file
    // gives null. The loaded handler must survive this call, because the reset below has to bring
    // back the same object.
    storage.SetRootHandler(nullptr);
    EXPECT_EQ(storage.GetFile("readme.txt"), nullptr);
    storage.ResetToDefaultRootHandler();
    EXPECT_EQ(storage.RootHandler(), loaded);
    EXPECT_NE(storage.GetFile("readme.txt"), nullptr);
}

TEST_F(CASCStorage, FramedStreamReadsAndSeeks) {
    TStandardStorage s;
    std::string folder = Build(s, "casc_frames");
    TCASCStorage storage;
    ASSERT_TRUE(storage.Load(folder));
    const auto& content = s.Files["mods/core.stormmod/base.stormdata/Big.bin"];
    auto f = storage.GetFile("mods/core.stormmod/base.stormdata/Big.bin");
    ASSERT_NE(f, nullptr);
    // The frame list belongs to the concrete stream class, while GetFile hands out the general
    // stream type.
    auto* cs = dynamic_cast<TCASCStream*>(f.get());
    ASSERT_NE(cs, nullptr);
    const auto& frames = cs->Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].FrameFileOffset, 100);
    EXPECT_EQ(frames[2].FrameFileOffset, 5100);
    EXPECT_EQ(frames[3].FrameFileOffset, 8100);
    // Frames lie back to back in the archive. The distance is the encoded size, which differs from
    // the plain size wherever a frame is compressed.
    EXPECT_EQ(frames[1].FrameArchiveOffset, frames[0].FrameArchiveOffset + frames[0].EncodedSize);

    // Reads across frame boundaries, in pieces of varied size.
    std::vector<uint8_t> got;
    size_t step = 1;
    for (;;) {
        std::vector<uint8_t> buf(step);
        int32_t n = f->Read(buf.data(), static_cast<int32_t>(step));
        if (n <= 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + n);
        // Gives the steps 1, 4, 13, 40, 121 and so on, and the + 1 keeps a step from becoming 0,
        // which would look like the end of the file. The read of 121 bytes starts at 58 and
        // crosses offset 100; the later one of 4842 starts at 4916 and crosses both 5100 and 8100.
        step = step * 3 % 4999 + 1;
    }
    EXPECT_EQ(got, content);

    // Seeks: back into an earlier frame, into the middle of a compressed and an encrypted one.
    struct { int64_t Offset; TSeekOrigin Origin; int64_t Expect; } seeks[] = {
        {8099, TSeekOrigin::soBeginning, 8099}, {-8050, TSeekOrigin::soCurrent, 113},
        {5099, TSeekOrigin::soBeginning, 5099}, {-10, TSeekOrigin::soEnd, 19990},
        {150, TSeekOrigin::soBeginning, 150},
    };
    // The entries depend on their order: the second seek is relative to the position after the
    // first read, 8099 + 64 - 8050 = 113.
    for (const auto& sk : seeks) {
        ASSERT_EQ(f->Seek(sk.Offset, sk.Origin), sk.Expect);
        uint8_t buf[64];
        int32_t n = f->Read(buf, sizeof(buf));
        // Near the end the read is cut short: from 19990 only 10 of the 64 bytes are left.
        size_t want = std::min<size_t>(64, content.size() - static_cast<size_t>(sk.Expect));
        ASSERT_EQ(n, static_cast<int32_t>(want));
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n),
                  std::vector<uint8_t>(content.begin() + sk.Expect, content.begin() + sk.Expect + n));
    }
    // Outside 0..size: refused, position unchanged.
    int64_t pos = f->Position();
    EXPECT_EQ(f->Seek(20001, TSeekOrigin::soBeginning), -1);
    EXPECT_EQ(f->Seek(-1, TSeekOrigin::soBeginning), -1);
    EXPECT_EQ(f->Seek(1, TSeekOrigin::soEnd), -1);
    EXPECT_EQ(f->Position(), pos);
    // The size itself is a valid position, one less than the refused 20001. Reading there gives 0
    // bytes, and ReadByte gives -1.
    EXPECT_EQ(f->Seek(0, TSeekOrigin::soEnd), 20000);
    uint8_t b;
    EXPECT_EQ(f->Read(&b, 1), 0);
    EXPECT_EQ(cs->ReadByte(), -1);
    f->Seek(100, TSeekOrigin::soBeginning);
    EXPECT_EQ(cs->ReadByte(), content[100]);

    // The empty file: an entry of header only.
    auto empty = storage.GetFile("mods/core.stormmod/base.stormdata/Empty.txt");
    // An empty file is a stream of size 0 and differs from a missing file, for which GetFile gives
    // null.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Size(), 0);
    EXPECT_EQ(empty->Read(&b, 1), 0);
}

TEST_F(CASCStorage, EncryptedFramesNeedTheirKey) {
    TCASCWriter w;
    TCASCFileOptions o;
    o.Frames = {{'E', 'N', 0}};
    o.KeyName = 0x1122334455667788ull;
    o.Key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> content = Pattern(1000, 9);   // many Salsa20 blocks
    w.AddFile("secret/file.bin", content, o);
    std::string folder = TempFolder("casc_encrypted");
    w.Build(folder);
    TCASCStorage storage;
    // Loading succeeds without the key, as it is needed only when the file's frame is decoded.
    ASSERT_TRUE(storage.Load(folder));
    auto f = storage.GetFile("secret/file.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ErrorOf([&] { ReadAllOf(*f); }), "Unknown key");
    // The text form holds the key name and then the key as 32 hex digits. These are the bytes 1 to
    // 16 that the writer encrypted with.
    ASSERT_TRUE(AddCASCKeyText("1122334455667788 0102030405060708090A0B0C0D0E0F10"));
    // Reads through a new stream, so the check does not depend on the state that the failed read
    // left in the first one.
    auto again = storage.GetFile("secret/file.bin");
    EXPECT_EQ(ReadAllOf(*again), content);
}

TEST_F(CASCStorage, DecodeBlockRejectsBadHeaders) {
    // A frame here starts with the length of the key name (8), then the name with its low byte
    // first, the length of the initial vector (4), its bytes and a letter for the cipher. The
    // cases break one part at a time: a name length of 3, a vector length of 5, an unknown letter,
    // a vector cut off after two bytes, an unregistered name and no data.
    struct Case {
        std::vector<uint8_t> Frame;
        std::string Error;
    } cases[] = {
        {{3, 1, 2, 3}, "Decrypt error"},
        {{8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 0, 0, 'S'}, "Decrypt error"},
        {{8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 4, 0, 0, 0, 0, 'A', 1}, "Decrypt error. Unknown encryption type: A"},
        {{8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 4, 0, 0}, "Decrypt error"},
        {{8, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 4, 0, 0, 0, 0, 'S', 1}, "Unknown key"},
        {{}, "Decrypt error"},
    };
    for (const auto& c : cases) {
        // One byte more than the frame, so that the empty case also has a destination buffer.
        std::vector<uint8_t> dest(c.Frame.size() + 1);
        EXPECT_EQ(ErrorOf([&] { TCASCStorage::DecodeBlock(c.Frame.data(), dest.data(), c.Frame.size(), 0); }), c.Error);
    }
}

TEST_F(CASCStorage, FindsInstallationAboveAndDataFolderVariants) {
    struct Case {
        const char* Name;
        bool BuildDB;
        // How many inactive records the writer puts in front of the active one. With 2, taking
        // simply the first record would give the wrong build key.
        int Inactive;
        const char* DataFolder;
        TCASCBuildInfo Kind;
    } cases[] = {
        {"casc_info", false, 0, "HeroesData", CascBuildInfo},
        {"casc_inactive", false, 2, "Data", CascBuildInfo},
        {"casc_db", true, 0, "SC2Data", CascBuildDB},
    };
    for (const auto& c : cases) {
        TCASCWriter w;
        w.UseBuildDB = c.BuildDB;
        w.InactiveRecordsBefore = c.Inactive;
        w.DataFolder = c.DataFolder;
        w.AddFile("a/b.txt", Str("content"));
        std::string folder = TempFolder(c.Name);
        w.Build(folder);
        fs::create_directories(folder + "/Some/Deeper/Folder");
        TCASCStorage storage;
        // Load starts three levels below the installation, so it has to walk up until it finds the
        // build information.
        ASSERT_TRUE(storage.Load(folder + "/Some/Deeper/Folder")) << c.Name;
        EXPECT_EQ(storage.DataPath, folder + "/" + c.DataFolder + "/") << c.Name;
        EXPECT_EQ(storage.BuildFileType, c.Kind) << c.Name;
        EXPECT_EQ(storage.CdnBuildKey, w.BuildKey) << c.Name;
        auto f = storage.GetFile("A/B.txt");
        ASSERT_NE(f, nullptr) << c.Name;
        EXPECT_EQ(ReadAllOf(*f), Str("content"));
    }
    // Nothing above: false, no error.
    std::string empty = TempFolder("casc_nothing") + "/x/y";
    fs::create_directories(empty);
    TCASCStorage storage;
    // Since Load searches upward, this holds only while no folder above the temporary one contains
    // an installation.
    EXPECT_FALSE(storage.Load(empty));
}

TEST_F(CASCStorage, IndexVersionsAndDuplicateEntries) {
    TStandardStorage s;
    s.W.IndexVersion = 7;
    s.W.OldIndexFiles = true;   // broken lower versions must not be read
    TCASCArray dupKey = s.W.EKeyOf(s.KeyOnlyCKey);
    // The hook runs for several buckets, but the key can only be found in the one derived from its
    // own bytes.
    int dupBucket = CASCBucketIndex(dupKey.data());
    s.W.TweakIndex = [&](int bucket, std::vector<TCASCIndexEntryData>& entries) {
        if (bucket != dupBucket) return;
        for (size_t i = 0; i < entries.size(); ++i)
            if (std::memcmp(entries[i].EKey.data(), dupKey.data(), 9) == 0) {
                // Copies are taken before the insertion, which can move the elements of the
                // vector.
                TCASCIndexEntryData same = entries[i], other = entries[i];
                other.ArchiveIndex = 7;
                other.Size += 1;
                // The duplicates go right behind the original, so the keys stay in order and the
                // load does not stop with a sorting error. The loop must end here, or it would
                // meet the inserted copies and add more.
                entries.insert(entries.begin() + static_cast<long>(i) + 1, {same, other});
                break;
            }
    };
    std::string folder = Build(s, "casc_dups");
    std::vector<std::string> reports;
    SetCASCProgressObserver([&](const std::string& m) {
        // The observer also receives the ordinary progress steps, so only messages starting with
        // this word are kept.
        if (m.rfind("Duplicated", 0) == 0) reports.push_back(m);
    });
    TCASCStorage storage;
    ASSERT_TRUE(storage.Load(folder));
    // The identical duplicate is silent; the different one is reported, new value first.
    ASSERT_EQ(reports.size(), 1u);
    const TCASCIndex* first = storage.EKeyEntryMap.Find(dupKey.data());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reports[0], "Duplicated but different Encoded Entry: ArchiveIndex: 7 vs " +
                              std::to_string(first->ArchiveIndex) + "; FileSize: " +
                              std::to_string(first->FileSize + 1) + " vs " + std::to_string(first->FileSize) + ";");
    // The first entry wins.
    auto f = storage.GetFileByCKey(s.KeyOnlyCKey);
    ASSERT_NE(f, nullptr);
    // The conflicting entry points to archive 7 with a size one too large, so correct content
    // shows that it was not used.
    EXPECT_EQ(ReadAllOf(*f), Str("only by key"));
}

TEST_F(CASCStorage, DamagedStoragesRaiseTheirErrors) {
    // The name is the bucket as two hex digits and the version as eight: bucket 5 gives
    // 0500000001.idx.
    auto idxPath = [](const std::string& folder, int bucket) {
        char name[32];
        std::snprintf(name, sizeof(name), "%.2x%.8x.idx", bucket, 1u);
        return folder + "/HeroesData/data/" + name;
    };
    // Overwrites bytes in place and keeps the file length. The caller must choose an offset where
    // the new bytes still fit.
    auto patch = [](const std::string& path, size_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> data = ReadFileBytes(path);
        std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<long>(offset));
        WriteFileBytes(path, data);
    };
    // Recomputes the hash at offset 4 over the 16 header bytes from offset 8. Without it, a
    // changed header field would be reported as a wrong hash before the format check sees it.
    auto rehashHeader = [](const std::string& path) {
        std::vector<uint8_t> data = ReadFileBytes(path);
        uint32_t pc = 0, pb = 0;
        hashlittle2(data.data() + 8, 16, &pc, &pb);
        std::memcpy(data.data() + 4, &pc, 4);
        WriteFileBytes(path, data);
    };
    // Config files are stored under the first two byte pairs of their key: a key starting with
    // abcd is found in config/ab/cd/.
    auto configPath = [](const std::string& folder, const std::string& key) {
        return folder + "/HeroesData/config/" + key.substr(0, 2) + "/" + key.substr(2, 2) + "/" + key;
    };
    // Prepare changes the writer before Build, Damage changes the written files afterwards, and a
    // null function is skipped. Error is compared with the result of ErrorOf.
    struct Case {
        const char* Name;
        std::function<void(TCASCWriter&)> Prepare;
        std::function<void(const std::string&, TCASCWriter&)> Damage;
        std::string Error;
    } cases[] = {
        {"header hash", nullptr, [&](const std::string& f, TCASCWriter&) { patch(idxPath(f, 3), 4, {0, 0, 0, 0}); },
         "Wrong index hash"},
        {"entry hash", nullptr, [&](const std::string& f, TCASCWriter&) {
             // The encoding file and root are in some bucket; damage every bucket's entry hash.
             for (int b = 0; b < 16; ++b) {
                 std::vector<uint8_t> d = ReadFileBytes(idxPath(f, b));
                 // Offset 32 holds the length of the entry data, and one entry takes 18 bytes, so
                 // this finds a bucket with at least one entry. The hash is stored at offset 36;
                 // the loop stops after the first bucket it damages.
                 if (LE32Of(d, 32) >= 18) { patch(idxPath(f, b), 36, {1, 2, 3, 4}); break; }
             }
         }, "Wrong index hash"},
        {"version", nullptr, [&](const std::string& f, TCASCWriter&) { patch(idxPath(f, 5), 8, {8}); rehashHeader(idxPath(f, 5)); },
         "Wrong index format"},
        {"bucket number", nullptr, [&](const std::string& f, TCASCWriter&) { patch(idxPath(f, 5), 10, {6}); rehashHeader(idxPath(f, 5)); },
         "Wrong index format"},
        {"key length", nullptr, [&](const std::string& f, TCASCWriter&) { patch(idxPath(f, 0), 14, {16}); rehashHeader(idxPath(f, 0)); },
         "Wrong index format"},
        {"unsorted index", [](TCASCWriter& w) {
             w.TweakIndex = [](int, std::vector<TCASCIndexEntryData>& e) {
                 // Swaps neighbours that share their first byte, so a check that compared just
                 // that byte would miss the wrong order.
                 for (size_t i = 0; i + 1 < e.size(); ++i)
                     if (e[i].EKey[0] == e[i + 1].EKey[0]) { std::swap(e[i], e[i + 1]); return; }
             };
         }, nullptr, "Sorting not realised"},
        {"config hash", nullptr, [&](const std::string& f, TCASCWriter& w) {
             std::string p = configPath(f, w.BuildKey);
             std::vector<uint8_t> d = ReadFileBytes(p);
             // A config file is named after the hash of its content, so one added line break is
             // enough for a mismatch.
             d.push_back('\n');
             WriteFileBytes(p, d);
         }, "CdnConfigKey wrong hash"},
        {"no active record", nullptr, [&](const std::string& f, TCASCWriter& w) {
             std::string text = "Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16\n0|" + w.BuildKey + "|" + w.CdnKey + "\n";
             WriteFileBytes(f + "/.build.info", Str(text));
         }, "Can't find active record"},
        {"no data folder", nullptr, [&](const std::string& f, TCASCWriter&) {
             fs::rename(f + "/HeroesData/data", f + "/HeroesData/other");
         }, "Cant find data directory"},
        {"identical encoding entries", [](TCASCWriter& w) {
             // An exact copy next to its original is accepted, while the following case changes
             // the size of the copy and must fail.
             w.TweakEncoding = [](std::vector<TCASCEncodingEntryData>& e) { e.insert(e.begin() + 1, e[1]); };
         }, nullptr, "no error"},
        {"different encoding entries", [](TCASCWriter& w) {
             w.TweakEncoding = [](std::vector<TCASCEncodingEntryData>& e) {
                 // Same key but another size. Unlike the index, where such a conflict is reported
                 // and the first entry kept, the encoding file refuses to load.
                 TCASCEncodingEntryData d = e[1];
                 d.Size += 1;
                 e.insert(e.begin() + 2, d);
             };
         }, nullptr, "Dublicate encoding key"},
        {"unsorted encoding", [](TCASCWriter& w) {
             w.TweakEncoding = [](std::vector<TCASCEncodingEntryData>& e) {
                 for (size_t i = 0; i + 1 < e.size(); ++i)
                     if (e[i].CKey[0] == e[i + 1].CKey[0]) { std::swap(e[i], e[i + 1]); return; }
                 // Reached only if no neighbours share a first byte. Builds such a pair by copying
                 // the first key and flipping its lowest bit, then puts the larger one first: last
                 // bytes 0x10 and 0x11 end up as 0x11, 0x10.
                 e[1].CKey = e[0].CKey;
                 e[1].CKey[15] ^= 1;
                 if (e[1].CKey > e[0].CKey) std::swap(e[0], e[1]);
             };
         }, nullptr, "Sorting not realised"},
        {"encoding signature", [](TCASCWriter& w) {
             w.TweakEncodingFile = [](std::vector<uint8_t>& d) { d[0] = 'X'; d[2] = 2; d[3] = 9; d[4] = 9; };
         }, nullptr, "Wrong Encoding file"},
        {"encoding page count", [](TCASCWriter& w) {
             // Sets the highest byte of the page count, which then claims at least 0x7F000000
             // pages. The load must refuse this instead of reading past the data.
             w.TweakEncodingFile = [](std::vector<uint8_t>& d) { d[9] = 0x7F; };
         }, nullptr, "Wrong Encoding file"},
    };
    for (const auto& c : cases) {
        // A new writer for each case, so a hook from one case cannot reach the next. The 300
        // fillers exceed the 256 possible values of a first byte, so some content keys are bound
        // to share one.
        TStandardStorage s;
        // Enough files with equal first key bytes for the sorting cases.
        for (int i = 0; i < 300; ++i) s.W.AddData(Str("filler " + std::to_string(i)));
        if (c.Prepare) c.Prepare(s.W);
        // The position in the array gives each case its own folder. This needs c to be a reference
        // into the array, not a copy.
        std::string folder = TempFolder(std::string("casc_damage_") + std::to_string(&c - cases));
        s.W.Build(folder);
        if (c.Damage) c.Damage(folder, s.W);
        TCASCStorage storage;
        EXPECT_EQ(ErrorOf([&] { storage.Load(folder); }), c.Error) << c.Name;
    }
}

TEST_F(CASCStorage, DamagedFileDataRaisesOnRead) {
    TStandardStorage s;
    TCASCFileOptions odd;
    odd.Frames = {{'Q', 'N', 0}};
    s.add("odd/frame.bin", Str("odd frame type"), odd);
    std::string folder = Build(s, "casc_file_damage");
    TCASCStorage storage;
    // The unknown frame type does not disturb loading; it shows up when the frame is decoded.
    ASSERT_TRUE(storage.Load(folder));
    auto f = storage.GetFile("odd/frame.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ErrorOf([&] { ReadAllOf(*f); }), "Unknown frame type: Q");

    // Damage the BLTE signature of a file after loading: the stream opens lazily.
    TCASCArray ckey;
    // Follows the path that a read takes: name to content key, content key to encoded key, encoded
    // key to index entry, and from there to the archive and offset.
    ASSERT_TRUE(storage.TryGetCKeyByName("readme.txt", ckey));
    TCASCArray ekey = s.W.EKeyOf(ckey);
    const TCASCIndex* index = storage.EKeyEntryMap.Find(ekey.data());
    ASSERT_NE(index, nullptr);
    char name[32];
    std::snprintf(name, sizeof(name), "data.%.3u", index->ArchiveIndex);
    std::string archive = storage.IndexPath + name;
    std::vector<uint8_t> data = ReadFileBytes(archive);
    // A 30-byte header precedes the data of an entry, so this hits the first letter of the
    // signature. With HeaderOffset 100 it is byte 130 of the archive.
    data[static_cast<size_t>(index->HeaderOffset) + 30] = 'X';
    WriteFileBytes(archive, data);
    auto broken = storage.GetFile("readme.txt");
    // GetFile has already returned a stream; the archive is first read when the size is asked for.
    EXPECT_EQ(ErrorOf([&] { broken->Size(); }), "Wrong index file");

    // A missing archive is a file error.
    fs::remove(archive);
    auto missing = storage.GetFile("readme.txt");
    // The failure to open a file keeps its own exception type and is not turned into a load error.
    EXPECT_THROW(missing->Size(), EFOpenError);
}

TEST_F(CASCStorage, KeysFileAddsKeys) {
    std::string folder = TempFolder("casc_keysfile");
    WriteFileBytes(folder + "/CASCKeys.txt",
                   Str("# comment\n\nAABBCCDDEEFF0011 00112233445566778899AABBCCDDEEFF\r\nbad line\n"
                       "0123456789abcdef:ffeeddccbbaa99887766554433221100\n"));
    // Two of the lines are keys: one with a blank, upper-case digits and CRLF, the other with a
    // colon and lower-case digits. The comment, the empty line and the bad line are skipped
    // without stopping the load.
    EXPECT_EQ(LoadCASCKeysFile(folder + "/CASCKeys.txt"), 2);
    std::array<uint8_t, 16> key;
    ASSERT_TRUE(FindCASCKey(0xAABBCCDDEEFF0011ull, key));
    EXPECT_EQ(HexOf(key.data(), 16), "00112233445566778899aabbccddeeff");
    ASSERT_TRUE(FindCASCKey(0x0123456789ABCDEFull, key));
    EXPECT_EQ(key[0], 0xFF);
    EXPECT_FALSE(FindCASCKey(0x42, key));
    EXPECT_FALSE(AddCASCKeyText("0123 4567"));
    // A key file that does not exist counts as no keys and raises nothing.
    EXPECT_EQ(LoadCASCKeysFile(folder + "/missing.txt"), 0);
}
