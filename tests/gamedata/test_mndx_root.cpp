/*
 * Tests the reader of MNDX root files from the bottom up: sparse bit arrays, packed number arrays,
 * then the lookup of a path for its content key. The input comes from the encoders in CASCWriter,
 * so the expected answers are known from what was put in. TRootFixture collects files, writes a
 * storage, fetches the root file back by its key and parses it. The damage test reuses those
 * bytes, changes single fields or cuts them short, and expects an error each time.
 */
#include "gamedata/MNDXRootFile.h"
#include "streams/MD5.h"

#include "CASCWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace selvaro;
using namespace selvaro::test;

namespace {

std::vector<uint8_t> Str(const std::string& s) { return {s.begin(), s.end()}; }

// Encodes the bits and reads them back. The encoded bytes are gone when this returns, so the array
// has to hold its own copy of the data.
TSparseArray LoadSparse(const std::vector<bool>& bits) {
    std::vector<uint8_t> bytes = EncodeSparseArray(bits);
    TMNDXReader r(bytes.data(), bytes.size());
    TSparseArray a;
    a.Load(r);
    return a;
}

// A root file built by the writer, opened from memory.
struct TRootFixture {
    // Call Add for all files before Open, and set the storage forms on W before that too, because
    // Open builds the storage.
    TCASCWriter W;
    // Full path to the content key the writer returned, which is the answer GetKey must give.
    std::map<std::string, TCASCArray> Keys;
    std::vector<uint8_t> Bytes;

    // Without a package the path is the bare name, with no leading slash.
    void Add(const std::string& package, const std::string& name, const std::string& content) {
        Keys[package.empty() ? name : package + "/" + name] = W.AddPackageFile(package, name, Str(content));
    }
    std::unique_ptr<TMNDXRoot> Open() {
        std::string folder = TempFolder("mndx_fixture");
        W.Build(folder);
        TCASCStorage storage;
        EXPECT_TRUE(storage.Load(folder));
        auto s = storage.GetFileByCKey(W.RootCKey);
        // Kept after Open so that the damage test can change copies of a good file.
        Bytes = s->ReadAll();
        TMemoryStream m(Bytes);
        // Starts behind the first four bytes, while the damage test opens its streams at 0; the
        // reader has to accept both.
        m.SetPosition(4);
        return std::make_unique<TMNDXRoot>(m);
    }
};

// Adds 37 of the 55 combinations of package and name. The names share long beginnings, so the name
// tree gets many branches.
void AddGameLikeNames(TRootFixture& f) {
    const char* packages[] = {"mods/core.stormmod/base.stormdata", "mods/heroesdata.stormmod/base.stormdata",
                              "mods/heroesdata.stormmod/enus.stormdata", "mods/heroes.stormmod/base.stormassets",
                              "campaigns/voidprologue.stormmod/base.stormdata"};
    const char* names[] = {"gamedata/herodata.xml", "gamedata/abildata.xml", "gamedata/behaviordata.xml",
                           "gamedata/effectdata.xml", "gamedata/heroes/abathurdata.xml",
                           "gamedata/heroes/abathur/abathurdata.xml", "localizeddata/gamestrings.txt",
                           "assets/textures/ui_targetportrait_hero_abathur.dds",
                           "assets/textures/ui_targetportrait_hero_zeratul.dds", "includes.xml", "gamedata.xml"};
    // Counts on across packages. As 11 names are no multiple of 3, each package skips different
    // ones, so a file name can exist in one package and be missing in the next. The content holds
    // the whole path, which gives every file its own key.
    int n = 0;
    for (const char* p : packages)
        for (const char* name : names)
            if ((n++ % 3) != 1) f.Add(p, name, std::string(p) + "|" + name);
}

} // namespace

TEST(MNDXSparseArray, RankAndSelectMatchNaiveCounts) {
    // The fixed seed repeats the same bits on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    // Besides random patterns there are edge cases: no bits, less than one 32-bit word, all set,
    // all clear, and 4608 bits, which end exactly on a multiple of 512.
    struct Case {
        const char* Name;
        size_t Size;
        double Density;
    } cases[] = {
        {"empty", 0, 0.5},         {"one word", 31, 0.5},      {"dense", 5000, 0.9},
        {"half", 20000, 0.5},      {"sparse", 60000, 0.01},    {"very sparse", 300000, 0.002},
        {"all set", 2048, 1.0},    {"all clear", 1536, 0.0},   {"block edge", 512 * 9, 0.3},
    };
    for (const auto& c : cases) {
        std::bernoulli_distribution bit(c.Density);
        std::vector<bool> bits(c.Size);
        for (size_t i = 0; i < c.Size; ++i) bits[i] = bit(rng);
        TSparseArray a = LoadSparse(bits);
        ASSERT_EQ(a.TotalItemCount, c.Size) << c.Name;
        uint32_t ones = 0, zeros = 0;
        for (size_t i = 0; i < c.Size; ++i) {
            ASSERT_EQ(a.IsItemPresent(i), bits[i]) << c.Name << " bit " << i;
            // The rank is the number of set bits before i, not counting i itself, so it is
            // compared before ones goes up. Bits 1, 0, 1 have the ranks 0, 1, 1.
            ASSERT_EQ(a.GetItemValue(i), ones) << c.Name << " rank " << i;
            // The reverse of the rank, counted from 0: with bits 1, 0, 1, sub_1959F50(1) is 2 and
            // sub_1959CB0(0) is 1. The braces keep the else with this if, as the macro contains an
            // if of its own.
            if (bits[i]) { ASSERT_EQ(a.sub_1959F50(ones++), i) << c.Name << " select1"; }
            else ASSERT_EQ(a.sub_1959CB0(zeros++), i) << c.Name << " select0";
        }
        EXPECT_EQ(a.ValidItemCount, ones) << c.Name;
        // The index just past the end counts as not present and raises no error.
        EXPECT_FALSE(a.IsItemPresent(c.Size));
        // Past the last set or clear bit there is no answer.
        EXPECT_EQ(a.sub_1959F50(ones), c.Size) << c.Name;
        EXPECT_EQ(a.sub_1959CB0(zeros), c.Size) << c.Name;
    }
}

TEST(MNDXSparseArray, TripletAndBitEntryDecoding) {
    // A base value, then seven offsets in fields of 7, 8, 8 and 9 bits in the second word and
    // three times 9 bits in the third. The offsets are each added to the base and not to one
    // another: 100 + 9 gives 109, and the largest 9-bit offset, 511, gives 611.
    TTriplet t{100, 5 | 9u << 7 | 20u << 15 | 300u << 23, 301 | 400u << 9 | 511u << 18};
    const uint32_t expected[] = {100, 105, 109, 120, 400, 401, 500, 611};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.FullValue(i), expected[i]) << i;
    EXPECT_THROW(t.FullValue(8), ECASCLoadError);

    // Widths that do not divide 32 make entries cross from one word into the next.
    for (uint32_t width : {1u, 5u, 13u, 31u, 32u}) {
        std::vector<uint32_t> values;
        for (uint32_t i = 0; i < 40; ++i)
            values.push_back(static_cast<uint32_t>((uint64_t(i) * 2654435761u) & (width == 32 ? 0xFFFFFFFFu : (1u << width) - 1)));
        TBitEntryArray a;
        a.BitsPerEntry = width;
        // Full width is a case of its own, since shifting a 32-bit value by 32 is undefined in
        // C++.
        a.EntryBitMask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        // Rounds up to whole words: 40 entries of 13 bits are 520 bits and need 17 words.
        a.Data.assign((values.size() * width + 31) / 32, 0);
        // Packs from the lowest bit up. At width 5, entry 6 covers bits 30 to 34, so two of its
        // bits end word 0 and three begin word 1.
        for (size_t i = 0; i < values.size(); ++i)
            for (uint32_t k = 0; k < width; ++k)
                if ((values[i] >> k) & 1) a.Data[(i * width + k) / 32] |= 1u << ((i * width + k) % 32);
        for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(a.GetBitEntry(i), values[i]) << width << " " << i;
    }
}

// Packages and files are stored in separate name databases, so the forms are mixed between the
// two, along with how much of the hash is used.
TEST(MNDXRoot, FindsEveryNameInEveryStorageForm) {
    struct Config {
        TMarFragments Packages, Files;
        TMarHash Hash;
    } configs[] = {
        {TMarFragments::ZeroTerminated, TMarFragments::PathMarks, TMarHash::Half},
        {TMarFragments::PathMarks, TMarFragments::ZeroTerminated, TMarHash::None},
        {TMarFragments::Nested, TMarFragments::Nested, TMarHash::Half},
        {TMarFragments::Nested, TMarFragments::PathMarks, TMarHash::All},
        {TMarFragments::ZeroTerminated, TMarFragments::Nested, TMarHash::None},
    };
    for (const auto& c : configs) {
        TRootFixture f;
        f.W.PackageFragments = c.Packages;
        f.W.FileFragments = c.Files;
        f.W.Hash = c.Hash;
        AddGameLikeNames(f);
        // A file outside any package must be found next to the packaged ones.
        f.Add("", "top.txt", "no package");
        auto root = f.Open();
        SCOPED_TRACE(testing::Message() << "packages " << int(c.Packages) << " files " << int(c.Files) << " hash "
                                        << int(c.Hash));
        for (const auto& [path, key] : f.Keys) {
            TCASCArray got{};
            ASSERT_TRUE(root->GetKey(path, got)) << path;
            EXPECT_EQ(got, key) << path;
        }
        TCASCArray got{};
        // Case and separators fold.
        for (const auto& [path, key] : f.Keys) {
            std::string folded = path;
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values. "mods/core" becomes "MODS\CORE".
            for (auto& ch : folded) ch = ch == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            ASSERT_TRUE(root->GetKey(folded, got)) << folded;
            EXPECT_EQ(got, key) << folded;
        }
        // Names not stored: a proper prefix, an extension, another package, nonsense.
        for (const char* missing :
             {"mods/core.stormmod/base.stormdata/gamedata/herodata.xm", "mods/core.stormmod/base.stormdata/gamedata/herodata.xmlx",
              "mods/core.stormmod/base.stormdata/gamedata", "mods/core.stormmod/base.stormdata",
              "mods/core.stormmod/enus.stormdata/localizeddata/gamestrings.txt", "mods/unknown.stormmod/includes.xml",
              "zzz", "", "/", "mods/core.stormmod/base.stormdata//gamedata.xml"}) {
            // Even the empty path and a lone slash must give a plain false, not an exception.
            EXPECT_FALSE(root->GetKey(missing, got)) << missing;
        }
    }
}

TEST(MNDXRoot, PackageSelectionAndSharedFileNames) {
    TRootFixture f;
    // The same file name in three packages, a package that is a prefix of another, and a
    // package that is the prefix of a file name's folder.
    f.Add("mods/a.stormmod", "data/x.xml", "a-x");
    // This package name continues the one above, so paths below it match both packages.
    f.Add("mods/a.stormmod/base.stormdata", "data/x.xml", "ab-x");
    f.Add("mods/b.stormmod", "data/x.xml", "b-x");
    f.Add("mods/a.stormmod", "base.stormdatax/y.xml", "a-y");
    auto root = f.Open();
    struct Case {
        const char* Path;
        const char* Content;   // null: not found
    } cases[] = {
        {"mods/a.stormmod/data/x.xml", "a-x"},
        {"mods/a.stormmod/base.stormdata/data/x.xml", "ab-x"},   // the longest package wins
        {"mods/b.stormmod/data/x.xml", "b-x"},
        // The package match is by longest prefix, without a separator check: "base.stormdatax"
        // runs into the longer package and the rest "x/y.xml" is no file; the same rule finds a
        // file right after a package name without "/".
        {"mods/a.stormmod/base.stormdatax/y.xml", nullptr},
        {"mods/a.stormmod/base.stormdat/y.xml", nullptr},
        {"mods/a.stormmodbase.stormdatax/y.xml", "a-y"},
        {"mods/b.stormmod/base.stormdatax/y.xml", nullptr},     // the name exists, not in this package
        {"mods/c.stormmod/data/x.xml", nullptr},
        {"mods/a.stormmoddata/x.xml", "a-x"},
    };
    for (const auto& c : cases) {
        TCASCArray got{};
        bool found = root->GetKey(c.Path, got);
        EXPECT_EQ(found, c.Content != nullptr) << c.Path;
        // The content key is the MD5 of the content, so the key tells which of the files with the
        // same name was found.
        if (found && c.Content) { EXPECT_EQ(HexOf(got), TMD5::HexDigest(c.Content, std::strlen(c.Content))) << c.Path; }
    }
    // One file number, three entries; only the last is flagged.
    EXPECT_EQ(root->FileCount(), 2u);
    // One entry for each Add: three for data/x.xml and one for base.stormdatax/y.xml, against two
    // distinct file names.
    EXPECT_EQ(root->Entries().size(), 4u);
}

TEST(MNDXRoot, FragmentEndMarks) {
    // One file name per package: each name is a single long fragment below the root.
    for (TMarFragments form : {TMarFragments::PathMarks, TMarFragments::ZeroTerminated, TMarFragments::Nested}) {
        TRootFixture f;
        f.W.FileFragments = form;
        f.W.Hash = TMarHash::None;
        // The two names part after "abc", which gives the lookups below an inner node to end at.
        f.Add("p", "abcdef", "1");
        f.Add("p", "abcxyz", "2");
        auto root = f.Open();
        TCASCArray got{};
        EXPECT_TRUE(root->GetKey("p/abcdef", got));
        EXPECT_TRUE(root->GetKey("p/abcxyz", got));
        EXPECT_FALSE(root->GetKey("p/abcde", got));    // ends inside the fragment "def"
        EXPECT_FALSE(root->GetKey("p/abc", got));      // ends at an inner node, not a name
        // The stored name is used up while a letter of the path remains.
        EXPECT_FALSE(root->GetKey("p/abcdefg", got));
    }
}

// The root can only be read: adding and searching raise an error, while ending a search is
// harmless even with null.
TEST(MNDXRoot, UnsupportedOperationsRaise) {
    TRootFixture f;
    f.Add("p", "a.txt", "x");
    auto root = f.Open();
    TCASCArray key{};
    uint32_t size = 0, locale = 0;
    EXPECT_THROW(root->Insert("a", key), ECASCLoadError);
    EXPECT_THROW(root->Search(nullptr, size, locale), ECASCLoadError);
    EXPECT_NO_THROW(root->EndSearch(nullptr));
}

TEST(MNDXRoot, DamagedFilesRaiseTheirErrors) {
    TRootFixture f;
    AddGameLikeNames(f);
    // Called only to fill f.Bytes; the parsed root is dropped.
    f.Open();
    const std::vector<uint8_t> good = f.Bytes;
    // Both readers take their values from the undamaged file, so offsets stay right whatever a
    // case changes. memcpy allows offsets that are not aligned.
    auto u32 = [&](size_t o) { uint32_t v; std::memcpy(&v, &good[o], 4); return v; };
    auto u64 = [&](size_t o) { uint64_t v; std::memcpy(&v, &good[o], 8); return v; };
    // Found through the file's own offsets: the field at 20 leads to the info block, whose 64-bit
    // field at 12 leads to database 0.
    const size_t infoOffset = u32(20);
    const size_t db0 = static_cast<size_t>(u64(infoOffset + 12)) + 4;   // after "MAR\0"
    // Walks the stored arrays of database 0 to find fields.
    auto arrayEnd = [&](size_t at) { return at + 8 + ((u64(at) + 7) & ~uint64_t(7)); };
    // An array is an 8-byte length and its data, padded to a multiple of 8: a length of 13 takes 8
    // + 16 bytes. A sparse array is one such array, 8 bytes holding the total and valid counts,
    // then three more arrays.
    auto sparseEnd = [&](size_t at) { return arrayEnd(arrayEnd(arrayEnd(arrayEnd(at) + 8))); };
    const size_t collisionTotal = arrayEnd(db0);
    const size_t loBits = sparseEnd(sparseEnd(sparseEnd(db0)));
    // Behind three sparse arrays and two plain ones.
    const size_t bitsPerEntry = arrayEnd(arrayEnd(loBits));
    const size_t entries = u32(32);

    auto set32 = [](std::vector<uint8_t>& d, size_t o, uint32_t v) { std::memcpy(&d[o], &v, 4); };
    struct Case {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Damage;
        std::string Error;
    } cases[] = {
        {"mar count", [&](auto& d) { set32(d, 24, 2); }, "Wrong MNDX file"},
        {"mar size", [&](auto& d) { set32(d, 28, 24); }, "Unsupported MNDX version"},
        {"entry size", [&](auto& d) { set32(d, 44, 20); }, "Wrong MNDX file"},
        {"mar signature", [&](auto& d) { d[db0 - 4] = 'X'; }, "Wrong MAR data"},
        {"valid entries", [&](auto& d) { set32(d, 40, u32(40) + 1); }, "Wrong MNDX file"},
        {"array size", [&](auto& d) { set32(d, db0, u32(db0) + 1); }, "Wrong array size"},
        {"valid above total", [&](auto& d) { set32(d, collisionTotal + 4, u32(collisionTotal) + 1); }, "Corrupted MNDX file"},
        {"bits per entry", [&](auto& d) { set32(d, bitsPerEntry, 33); }, "Wrong BitsPerEntry"},
        {"missing last flag", [&](auto& d) {
             // Clears the top bit in every 24-byte entry. That bit marks the last entry of a file
             // number, so without it no group of entries ends.
             for (size_t e = 0; e < u32(36); ++e) set32(d, entries + e * 24, u32(entries + e * 24) & 0x7FFFFFFF);
         }, "Wrong MNDX file"},
    };
    for (const auto& c : cases) {
        // A new copy for each case, so only one field is wrong at a time.
        std::vector<uint8_t> d = good;
        c.Damage(d);
        TMemoryStream m(d);
        // Written out instead of using EXPECT_THROW because the message is compared too, which
        // shows that the intended check caught the damage and not a later one.
        try {
            TMNDXRoot root(m);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const ECASCLoadError& e) {
            EXPECT_EQ(e.what(), c.Error) << c.Name;
        }
    }
    // Truncated anywhere: a load error or a read error, never a crash.
    for (size_t cut = 0; cut < good.size(); cut += 37) {
        TMemoryStream m(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
        EXPECT_THROW(TMNDXRoot root(m), Exception) << cut;
    }
}
