/*
 * Builds MPQ archives in memory with TMPQWriter and checks that TMPQArchive and TMPQStream give
 * back the same bytes, or fail with the expected error. Data flows from the generators through
 * AddFile and Build into Opened, which loads the result, and Extract then reads a file whole for
 * comparison. The error tests take the same path but damage the built bytes first, using the
 * layout the writer reports for its last build, and turn the raised exception into text to
 * compare. Generated data depends only on size and seed, so a test can produce its expected bytes
 * a second time instead of keeping them.
 */
#include "streams/MPQLib.h"

#include "MPQWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

using namespace selvaro;
using namespace selvaro::testing;

namespace {

// Text-like bytes that compress well, with a seed-dependent mix.
std::vector<uint8_t> Compressible(size_t n, uint32_t seed = 1) {
    static const char* words[] = {"hero ", "talent ", "level ", "map ", "storm ", "replay ", "\n"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < n) {
        // The 7 must equal the number of entries in the word list: a larger value would index past
        // its end, a smaller one would leave words unused.
        const char* w = words[rng() % 7];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // Whole words are appended, so the loop can overshoot by up to 6 bytes: at n - 1 bytes a
    // 7-character word such as "talent " ends at n + 6. Cutting back gives exactly n; for n = 0
    // the loop never runs and the result is empty.
    out.resize(n);
    return out;
}

// Noise that compressors cannot shrink, taken from the low byte of each generator draw. The same
// size and seed give the same bytes on every run.
std::vector<uint8_t> Random(size_t n, uint32_t seed = 2) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Keeps the bytes and the archive reading them together. Stream must stay declared before Archive:
// members are built in declaration order and destroyed in reverse, so the stream exists before
// loading starts and outlives the archive that was given its address. Loading happens in the
// constructor, so a format error leaves it as an exception, which the error tests rely on.
struct Opened {
    TMemoryStream Stream;
    TMPQArchive Archive;
    explicit Opened(std::vector<uint8_t> bytes) : Stream(std::move(bytes)) { Archive.LoadFromStream(&Stream, false); }
};

// Reads a file in one go, sized by what the stream reports. A missing name raises
// std::runtime_error, which ends the calling test as a failure instead of returning an empty
// result that could pass for an empty file.
std::vector<uint8_t> Extract(TMPQArchive& a, const std::string& name) {
    auto f = a.GetFile(name);
    if (!f) throw std::runtime_error("missing " + name);
    std::vector<uint8_t> out(static_cast<size_t>(f->Size()));
    if (!out.empty()) f->ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    // One more read at the end has to deliver nothing; otherwise Size() would be reporting less
    // than the stream holds.
    EXPECT_EQ(f->Read(out.data(), 1), 0) << "data beyond the file size";
    return out;
}

// Turns the outcome of a call into "Class: message" text, so one comparison checks both the
// exception type and its wording. Only the library's Exception is caught: a std::runtime_error or
// std::bad_alloc passes through and fails the test.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.what();
    }
    // No expected message has this form, so a case that unexpectedly succeeds shows up as a
    // mismatch.
    return "<no exception>";
}

// Rewrites one field of a block-table entry (0 offset, 1 compressed size, 2 size, 3 flags).
void PatchBlockEntry(std::vector<uint8_t>& bytes, const TMPQWriter::Layout& l, uint32_t index, int field, uint32_t value) {
    // Table positions count from the archive header, not from the start of the bytes, so the
    // header offset has to be added when a user-data block comes first.
    const size_t at = l.HeaderOffset + l.BlockTablePos;
    const size_t len = l.BlockCount * 16u;
    const uint32_t key = TMPQArchive::HashString("(block table)", mpq::htFileKey);
    // The cipher's key stream depends on the words before it, so a single field cannot be replaced
    // in the encrypted table. The whole table is decrypted, changed and encrypted again under the
    // same key.
    TMPQArchive::DecryptBlock(bytes.data() + at, static_cast<int64_t>(len), key);
    // Each entry is four 32-bit fields, 16 bytes: index 1 with field 2 lands at 16 + 8 = 24 bytes
    // into the table.
    std::memcpy(bytes.data() + at + index * 16 + field * 4, &value, 4);
    TMPQWriter::EncryptBlock(bytes.data() + at, len, key);
}

// Overwrites a 32-bit header field. Unlike the block table the header is not encrypted, so the
// value goes straight in.
void PatchHeader32(std::vector<uint8_t>& bytes, const TMPQWriter::Layout& l, size_t offsetInHeader, uint32_t value) {
    std::memcpy(bytes.data() + l.HeaderOffset + offsetInHeader, &value, 4);
}

} // namespace

// Puts every combination into one archive: 9 option sets, 8 sizes and 2 kinds of content make 144
// files, once without and once with a user-data block in front. Sharing an archive also tests the
// name lookup and block positions among many neighbours.
TEST(MPQArchive, EveryFileKindReadsBackExactly) {
    struct Case {
        const char* name;
        MPQFileOptions options;
    };
    const Case cases[] = {
        {"stored", {.Compression = TMPQCompression::Stored}},
        {"zlib", {.Compression = TMPQCompression::Zlib}},
        {"bzip2", {.Compression = TMPQCompression::BZip2}},
        {"zlib single unit", {.Compression = TMPQCompression::Zlib, .SingleUnit = true}},
        {"bzip2 single unit", {.Compression = TMPQCompression::BZip2, .SingleUnit = true}},
        {"zlib encrypted", {.Compression = TMPQCompression::Zlib, .Encrypted = true}},
        {"bzip2 encrypted fixkey", {.Compression = TMPQCompression::BZip2, .Encrypted = true, .FixKey = true}},
        {"zlib checksums", {.Compression = TMPQCompression::Zlib, .SectorChecksums = true}},
        {"zlib encrypted checksums", {.Compression = TMPQCompression::Zlib, .Encrypted = true, .SectorChecksums = true}},
    };
    // Sizes sit on the edges where reading changes: an empty file, lengths around the 4-byte word
    // of the cipher, one byte either side of a 4096-byte sector, and 12305 bytes, which is three
    // full sectors and a tail of 17.
    const size_t sizes[] = {0, 1, 3, 5, 4095, 4096, 4097, 3 * 4096 + 17};
    for (bool userData : {false, true}) {
        TMPQWriter w;
        if (userData) w.SetUserData(Random(300, 9));
        std::vector<std::pair<std::string, std::vector<uint8_t>>> expected;
        // The seed moves on with each file, so files of the same size get different content and
        // data returned from the wrong entry can be noticed.
        uint32_t seed = 1;
        for (const Case& c : cases)
            for (size_t size : sizes)
                for (bool compressible : {true, false}) {
                    // Option set, size and content kind all go into the name, as in
                    // "dir\zlib.4096c", which keeps the 144 names distinct.
                    std::string name = std::string("dir\\") + c.name + "." + std::to_string(size) + (compressible ? "c" : "r");
                    auto data = compressible ? Compressible(size, seed++) : Random(size, seed++);
                    w.AddFile(name, data, c.options);
                    expected.emplace_back(name, data);
                }
        Opened o(w.Build());
        EXPECT_EQ(o.Archive.HasUserData(), userData);
        EXPECT_EQ(o.Archive.BlockSize(), 4096u);
        EXPECT_EQ(o.Archive.FilesCount(), expected.size());
        for (const auto& [name, data] : expected) {
            SCOPED_TRACE(name);
            EXPECT_EQ(Extract(o.Archive, name), data);
        }
    }
}

TEST(MPQArchive, UserDataBlockAndHeaderPlacement) {
    const auto userData = Random(100, 5);
    TMPQWriter w;
    w.SetUserData(userData, 1024);
    w.AddFile("replay.details", Compressible(5000));
    auto bytes = w.Build();
    {
        Opened o(bytes);
        EXPECT_TRUE(o.Archive.HasUserData());
        EXPECT_EQ(o.Archive.UserDataHeader().UserDataSize, 100u);
        EXPECT_EQ(o.Archive.UserDataHeader().HeaderOffset, 1024u);
        EXPECT_EQ(o.Archive.Offset(), 1024);
        EXPECT_EQ(Extract(o.Archive, "replay.details"), Compressible(5000));
        // The user data itself stays readable through the archive's stream.
        o.Stream.Seek(16, TSeekOrigin::soBeginning);
        // The 16 bytes skipped by the seek are the block's own header, a signature and three
        // 32-bit fields; the 100 user bytes follow directly.
        std::vector<uint8_t> ud(100);
        o.Stream.ReadBuffer(ud.data(), 100);
        EXPECT_EQ(ud, userData);
    }
    // The same archive behind 333 foreign bytes, parsed from the stream's position.
    std::vector<uint8_t> shifted(333 + bytes.size(), 0xAA);
    std::copy(bytes.begin(), bytes.end(), shifted.begin() + 333);
    TMemoryStream s(shifted);
    s.Seek(333, TSeekOrigin::soBeginning);
    TMPQArchive a;
    a.LoadFromStream(&s, false);
    // Offset() is absolute within the stream: 333 foreign bytes plus the 1024 from the user-data
    // header give 1357. Extraction then shows that file positions are taken relative to that
    // header as well.
    EXPECT_EQ(a.Offset(), 333 + 1024);
    EXPECT_EQ(Extract(a, "replay.details"), Compressible(5000));

    // Without a user-data block the header is at the start position; header versions 1 and 3
    // are read as well (their extra fields are not used).
    for (uint16_t version : {0, 1, 3}) {
        TMPQWriter plain;
        plain.SetFormatVersion(version);
        plain.AddFile("a", Compressible(100));
        Opened o(plain.Build());
        EXPECT_FALSE(o.Archive.HasUserData());
        EXPECT_EQ(o.Archive.Offset(), 0);
        EXPECT_EQ(o.Archive.Header().Old.MpqVersion, version);
        EXPECT_EQ(Extract(o.Archive, "a"), Compressible(100));
    }
}

TEST(MPQArchive, NameLookup) {
    TMPQWriter w;
    w.SetHashTableSize(4); // full table: lookups wrap around the end
    const char* names[] = {"replay.details", "Dir\\Sub\\File.txt", "replay.initData", "(listfile)"};
    for (const char* n : names) w.AddFile(n, Compressible(10, static_cast<uint32_t>(std::strlen(n))));
    Opened o(w.Build());
    for (const char* n : names) EXPECT_TRUE(o.Archive.FileExists(n)) << n;
    EXPECT_TRUE(o.Archive.FileExists("REPLAY.DETAILS"));
    EXPECT_TRUE(o.Archive.FileExists("dir\\sub\\FILE.TXT"));
    // Slashes are not treated as backslashes, so this is a different name. With all four slots
    // occupied there is no free slot to end the search, so a miss has to stop after going round
    // the table once.
    EXPECT_FALSE(o.Archive.FileExists("Dir/Sub/File.txt"));
    EXPECT_FALSE(o.Archive.FileExists("replay.details "));
    EXPECT_EQ(o.Archive.GetFile("replay.game.events"), nullptr);
    MPQHash entry;
    const int index = o.Archive.TryGetHashEntry("replay.initdata", entry);
    ASSERT_GE(index, 0);
    // Block indexes follow the order of adding, and "replay.initData" was the third name, so its
    // index is 2.
    EXPECT_EQ(entry.BlockIndex, 2u);
    EXPECT_EQ(entry.Name1, TMPQArchive::HashString("REPLAY.INITDATA", mpq::htName1));
    // The file key is taken over the name as asked for: another case gives another key.
    EXPECT_NE(TMPQArchive::HashString("a\\b", mpq::htFileKey), TMPQArchive::HashString("a/b", mpq::htFileKey));
    // Letter case does not affect the hash, while the line above shows that the kind of separator
    // does.
    EXPECT_EQ(TMPQArchive::HashString("abc", mpq::htFileKey), TMPQArchive::HashString("ABC", mpq::htFileKey));
}

TEST(MPQArchive, KnownHashAndEncryptionValues) {
    // Published values of the MPQ name hash and table keys.
    EXPECT_EQ(TMPQArchive::HashString("(hash table)", mpq::htFileKey), 0xC3AF3770u);
    EXPECT_EQ(TMPQArchive::HashString("(block table)", mpq::htFileKey), 0xEC83B3A3u);
    EXPECT_EQ(TMPQArchive::CryptTable()[0], 0x55C636E2u);
    // Decryption inverts the writer's encryption; a tail shorter than a word stays as is.
    auto plain = Random(19, 4);
    auto block = plain;
    TMPQWriter::EncryptBlock(block.data(), block.size(), 0x12345678);
    EXPECT_NE(block, plain);
    // 19 bytes are four whole 32-bit words and a tail of 3, so the bytes from 16 on must be
    // untouched by encryption.
    EXPECT_TRUE(std::equal(block.begin() + 16, block.end(), plain.begin() + 16));
    TMPQArchive::DecryptBlock(block.data(), static_cast<int64_t>(block.size()), 0x12345678);
    EXPECT_EQ(block, plain);
}

TEST(MPQStream, SectorsSeeksAndStoredSectors) {
    TMPQWriter w;
    w.SetSectorSizeShift(0); // 512-byte sectors
    // 2660 bytes make six sectors, the last holding only 100 bytes.
    auto text = Compressible(512 * 5 + 100, 3);
    // Random data does not compress: its sectors are stored inside a compressed file.
    auto noise = Random(512 * 2 + 7, 3);
    w.AddFile("text", text, {.Compression = TMPQCompression::BZip2, .Encrypted = true});
    w.AddFile("noise", noise);
    Opened o(w.Build());

    auto n = o.Archive.GetFile("noise");
    ASSERT_NE(n, nullptr);
    // The table has one entry more than there are sectors, the extra one marking the end of the
    // last. 1031 bytes at 512 per sector make three sectors, hence four offsets.
    ASSERT_EQ(n->SectorOffsets().size(), 4u);
    // The distance between two offsets is a sector's length in the archive. A length equal to the
    // plain size is what marks a sector as stored.
    EXPECT_EQ(n->SectorOffsets()[1] - n->SectorOffsets()[0], 512u);
    EXPECT_EQ(n->SectorOffsets()[3] - n->SectorOffsets()[2], 7u); // the remainder, stored
    EXPECT_EQ(Extract(o.Archive, "noise"), noise);

    auto f = o.Archive.GetFile("text");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Size(), static_cast<int64_t>(text.size()));
    // One read across a sector boundary.
    std::vector<uint8_t> buf(300);
    // Bytes 400 to 699 take 112 from the first sector and 188 from the second.
    EXPECT_EQ(f->Seek(400, TSeekOrigin::soBeginning), 400);
    ASSERT_EQ(f->Read(buf.data(), 300), 300);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), text.begin() + 400));
    // Seeking to exactly the end works, one beyond is refused and changes nothing.
    EXPECT_EQ(f->Seek(0, TSeekOrigin::soEnd), static_cast<int64_t>(text.size()));
    EXPECT_EQ(f->Read(buf.data(), 10), 0);
    EXPECT_EQ(f->Seek(1, TSeekOrigin::soCurrent), -1);
    EXPECT_EQ(f->Seek(-1, TSeekOrigin::soBeginning), -1);
    EXPECT_EQ(f->Position(), static_cast<int64_t>(text.size()));

    // Random seeks and reads against the plain data, alternating with the other file on the
    // same archive stream.
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        const auto pos = static_cast<int64_t>(rng() % text.size());
        const auto len = static_cast<int32_t>(rng() % 1500);
        ASSERT_EQ(f->Seek(pos, TSeekOrigin::soBeginning), pos);
        const int32_t got = f->Read(buf.data(), std::min<int32_t>(len, 300));
        // A read is limited by the request, the 300-byte buffer and what is left of the file: from
        // position 2600 of 2660, a request for 1000 returns 60. A length of 0 can come up too and
        // must return 0.
        ASSERT_EQ(got, std::min<int64_t>({len, 300, static_cast<int64_t>(text.size()) - pos}));
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got, text.begin() + pos));
        uint8_t b;
        const auto npos = static_cast<int64_t>(rng() % noise.size());
        // Reading the other file moves the shared archive stream, so each file stream has to keep
        // its own position and reposition the archive stream before loading a sector.
        n->Seek(npos, TSeekOrigin::soBeginning);
        ASSERT_EQ(n->Read(&b, 1), 1);
        ASSERT_EQ(b, noise[static_cast<size_t>(npos)]);
    }
}

TEST(MPQStream, RecoversAnUnknownFileKeyFromTheSectorTable) {
    TMPQWriter w;
    const auto data = Compressible(9000, 8);
    w.AddFile("replay.game.events", data, {.Compression = TMPQCompression::Zlib, .Encrypted = true, .FixKey = true});
    Opened o(w.Build());
    MPQHash hash;
    ASSERT_GE(o.Archive.TryGetHashEntry("replay.game.events", hash), 0);
    const MPQEntry entry = o.Archive.EntryTable()[hash.BlockIndex];
    // The key the writer must have used: with FixKey the name's hash is shifted by the block's
    // offset and then combined with its size.
    const uint32_t key = (TMPQArchive::HashString("replay.game.events", mpq::htFileKey) + entry.FileOffset) ^ entry.FileSize;

    // A key of 0 stands for unknown here. 9000 bytes make three sectors, so the table holds four
    // offsets and the first must be 16, the table's own length. That predictable first word is
    // what makes finding the key possible without the name.
    TMPQStream s(o.Archive, entry, 0);
    EXPECT_EQ(s.EncryptionSeed(), key);
    std::vector<uint8_t> out(data.size());
    s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    EXPECT_EQ(out, data);
}

// Damage that has to be noticed while the archive is loading; no file is requested in these cases.
TEST(MPQArchive, FormatErrors) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
        const char* message;
    };
    // Builds a one-file archive behind a user-data block, so the header is not at byte 0 and
    // patches must go through the layout. The layout is filled in only when a caller asks for it.
    auto base = [](MPQFileOptions opt, std::vector<uint8_t> data = Compressible(5000), TMPQWriter::Layout* layout = nullptr) {
        TMPQWriter w;
        w.SetUserData(Random(50));
        w.AddFile("f", std::move(data), opt);
        auto bytes = w.Build();
        if (layout) *layout = w.LastLayout();
        return bytes;
    };
    const Case cases[] = {
        {"no signature", [] { return std::vector<uint8_t>(64, 'x'); }, "EMPQParser: Wrong format"},
        {"user data pointing nowhere",
         [] {
             // The header offset is 16, but the bytes there are zeros from the resize, so no
             // archive signature is found.
             std::vector<uint8_t> b = {'M', 'P', 'Q', 0x1B, 0, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0};
             b.resize(64, 0);
             return b;
         },
         "EMPQParser: Wrong format"},
        {"truncated header", [] { return std::vector<uint8_t>{'M', 'P', 'Q', 0x1A, 1, 2}; }, "EReadError: Stream read error"},
        {"sector size out of range",
         [&] {
             TMPQWriter::Layout l;
             auto b = base({}, Compressible(10), &l);
             // Byte 14 holds the sector size shift. 512 << 23 is 2^32, one more than 32 bits can
             // hold.
             b[l.HeaderOffset + 14] = 23;
             return b;
         },
         "EMPQParser: Sector size out of range"},
        {"absurd hash count",
         [&] {
             TMPQWriter::Layout l;
             auto b = base({}, Compressible(10), &l);
             // 0x10000000 entries of 16 bytes are exactly 2^32 bytes, which would wrap to 0 in
             // 32-bit arithmetic and look like an empty table.
             PatchHeader32(b, l, 24, 0x10000000);
             return b;
         },
         "EMPQParser: Hash table exceeds the archive"},
        {"absurd block count",
         [&] {
             TMPQWriter::Layout l;
             auto b = base({}, Compressible(10), &l);
             PatchHeader32(b, l, 28, 0xFFFFFFFF);
             return b;
         },
         "EMPQParser: Block table exceeds the archive"},
        {"table position beyond the end",
         [&] {
             TMPQWriter::Layout l;
             auto b = base({}, Compressible(10), &l);
             // This position is 256 below 2^32, so adding 256 or more in 32 bits would wrap round
             // to a small offset that looks valid.
             PatchHeader32(b, l, 16, 0xFFFFFF00);
             return b;
         },
         "EMPQParser: Hash table exceeds the archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = c.make();
        EXPECT_EQ(MessageOf([&] { Opened o(bytes); }), c.message);
    }
}

// Here the archive itself loads, and the error has to come from opening or reading the file inside
// it.
TEST(MPQStream, FileErrors) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
        const char* message;
    };
    // The optional patch runs on the finished bytes together with their layout. The short-sector
    // case, for example, raises the recorded size from 4196 to 4296: there are still two sectors,
    // but the second yields 100 bytes where 200 are now expected.
    auto build = [](std::vector<uint8_t> data, MPQFileOptions opt, std::function<void(std::vector<uint8_t>&, const TMPQWriter::Layout&)> patch = {}) {
        TMPQWriter w;
        w.SetUserData(Random(50));
        w.AddFile("f", std::move(data), opt);
        auto bytes = w.Build();
        if (patch) patch(bytes, w.LastLayout());
        return bytes;
    };
    const uint32_t exists = mpq::mfExists;
    const Case cases[] = {
        {"mask 0x05", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x05}); },
         "EMPQParser: $5:2 compression is not yet supported"},
        {"mask 0xAB", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0xAB}); },
         "EMPQParser: $AB:2 compression is not yet supported"},
        {"huffman", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x01}); },
         "EMPQParser: Huffman compression is not yet supported"},
        {"pk", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x08}); },
         "EMPQParser: PK compression is not yet supported"},
        {"lzma", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x12}); },
         "EMPQParser: LZMA compression is not yet supported"},
        {"sparse deflate", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x22}); },
         "EMPQParser: Sparse compression + Deflate compression is not yet supported"},
        {"sparse bzip2", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x30}); },
         "EMPQParser: Sparse compression + BZip2 compression is not yet supported"},
        {"adpcm mono", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x40}); },
         "EMPQParser: IMA ADPCM Mono compression is not yet supported"},
        {"huffman adpcm mono", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x41}); },
         "EMPQParser: Huffman compression + IMA ADPCM Mono compression is not yet supported"},
        {"pk adpcm mono", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x48}); },
         "EMPQParser: PK compression + IMA ADPCM Mono compression is not yet supported"},
        {"adpcm stereo", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x80}); },
         "EMPQParser: IMA ADPCM Stereo compression is not yet supported"},
        {"huffman adpcm stereo", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x81}); },
         "EMPQParser: Huffman compression + IMA ADPCM Stereo compression is not yet supported"},
        {"pk adpcm stereo", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x88}); },
         "EMPQParser: PK compression + IMA ADPCM Stereo compression is not yet supported"},
        {"single unit mask", [&] { return build(Compressible(100), {.Compression = TMPQCompression::Mask, .CustomMask = 0x05, .SingleUnit = true}); },
         "EMPQParser: $5:2 compression is not yet supported"},
        {"implode flag only",
         [&] { return build(Compressible(5000), {.Compression = TMPQCompression::Zlib, .FlagsOverride = exists | mpq::mfImplode}); },
         "EMPQParser: PK compression is not yet supported"},
        {"encrypted flag on a plain table",
         [&] { return build(Compressible(5000), {.Compression = TMPQCompression::Zlib, .FlagsOverride = exists | mpq::mfCompress | mpq::mfEncrypted}); },
         "EMPQParser: Decryption failed"},
        {"block index beyond the table", [&] { return build(Compressible(10), {.BlockIndexOverride = 7}); },
         "EMPQParser: Block index out of range"},
        {"file size beyond the archive",
         [&] { return build(Compressible(5000), {}, [](auto& b, auto& l) { PatchBlockEntry(b, l, 0, 2, 0xFFFFFFF0); }); },
         "EMPQParser: Sector table exceeds the archive"},
        {"sector offsets beyond the archive",
         [&] {
             return build(Compressible(5000), {}, [](auto& b, auto& l) {
                 // The + 4 below hits the second offset, where the first sector ends. This file is
                 // not encrypted, so its table can be overwritten directly. The value is the
                 // largest positive signed 32-bit number, so a check for negative offsets alone
                 // would not catch it.
                 const uint32_t big = 0x7FFFFFFF;
                 std::memcpy(b.data() + l.HeaderOffset + l.FileOffsets[0] + 4, &big, 4);
             });
         },
         "EMPQParser: Sector table is damaged"},
        {"last sector decompresses short",
         [&] { return build(Compressible(4196), {}, [](auto& b, auto& l) { PatchBlockEntry(b, l, 0, 2, 4296); }); },
         "EMPQParser: Unexpected end of file data"},
        {"stored file running past the end",
         [&] {
             return build(Random(3000), {.Compression = TMPQCompression::Stored}, [](auto& b, auto& l) {
                 // Moves the block to 100 bytes before the end of the archive, so a 3000-byte file
                 // runs out of data. The header offset is subtracted because block offsets count
                 // from the header.
                 PatchBlockEntry(b, l, 0, 0, static_cast<uint32_t>(b.size() - l.HeaderOffset - 100));
             });
         },
         "EMPQParser: Unexpected end of file data"},
        {"damaged zlib data",
         [&] {
             // Two sectors need three offsets, so 12 bytes of table come before the data. The
             // further 3 skip the compression mask byte and the two-byte zlib header and reach the
             // deflate data itself.
             return build(Compressible(5000), {}, [](auto& b, auto& l) {
                 b[l.HeaderOffset + l.FileOffsets[0] + 12 + 3] ^= 0xFF; // inside the first sector's stream
             });
         },
         "EZDecompressionError"},
        {"damaged bzip2 data",
         [&] {
             return build(Compressible(5000), {.Compression = TMPQCompression::BZip2}, [](auto& b, auto& l) {
                 // After the 12-byte table come the mask byte, then 'B' and 'Z'; this changes the
                 // 'Z'.
                 b[l.HeaderOffset + l.FileOffsets[0] + 12 + 2] ^= 0xFF; // the bzip2 signature
             });
         },
         "EBZDecompressionError: bzip2: data error (bad signature)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = c.make();
        const std::string got = MessageOf([&] {
            Opened o(bytes);
            auto f = o.Archive.GetFile("f");
            // MessageOf does not catch this type, so a file that cannot be found fails the test
            // outright and is not compared with the expected message.
            if (!f) throw std::runtime_error("missing");
            std::vector<uint8_t> out(static_cast<size_t>(f->Size()));
            f->ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
        });
        // Only the beginning is compared, which lets the zlib case name just the exception class
        // and leave the library's own wording open.
        EXPECT_EQ(got.substr(0, std::strlen(c.message)), c.message) << got;
    }
}
