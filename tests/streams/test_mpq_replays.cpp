// Real replays against their reference digests, and damaged archives (truncated, bit-flipped,
// random) that must end in an exception of the program, never a crash, hang or stray read.
#include "streams/BitStream.h"
#include "streams/MPQLib.h"

#include "MPQWriter.h"
#include "streams/MD5.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>

using namespace selvaro;
using namespace selvaro::testing;
namespace fs = std::filesystem;

namespace {

const fs::path kShared = SELVARO_SHARED_DIR;

std::vector<fs::path> Replays() {
    std::vector<fs::path> out;
    const fs::path dir = kShared / "replays";
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".StormReplay") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

nlohmann::json Oracle(const fs::path& replay) {
    std::ifstream f(kShared / "oracle" / replay.stem() / "mpq.json");
    if (!f) return nullptr;
    return nlohmann::json::parse(f);
}

// Opens an archive from bytes and reads every named file, at most Cap bytes each, in chunks.
// Returns normally or raises; anything but a program exception fails the caller's check.
void ReadEverything(const std::vector<uint8_t>& bytes, const std::vector<std::string>& names) {
    TMemoryStream s(bytes.data(), bytes.size());
    TMPQArchive a;
    a.LoadFromStream(&s, false);
    constexpr int64_t Cap = 256 << 10; // enough to cross many sectors
    std::vector<uint8_t> chunk(70000);
    for (const auto& name : names) {
        auto f = a.GetFile(name);
        if (!f) continue;
        int64_t total = 0;
        for (;;) {
            const int32_t got = f->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
            if (got <= 0 || (total += got) > Cap) break;
        }
        f->Seek(f->Size() / 2, TSeekOrigin::soBeginning);
        f->Read(chunk.data(), 100);
    }
}

// Runs ReadEverything and reports what escaped that is not one of the program's exceptions.
std::string Survive(const std::vector<uint8_t>& bytes, const std::vector<std::string>& names) {
    try {
        ReadEverything(bytes, names);
    } catch (const Exception&) {
    } catch (const std::exception& e) {
        return std::string("foreign exception: ") + e.what();
    }
    return {};
}

std::vector<std::string> ReplayNames() {
    return {"(listfile)", "(attributes)", "replay.details", "replay.initData", "replay.game.events",
            "replay.message.events", "replay.tracker.events", "replay.attributes.events",
            "replay.server.battlelobby", "replay.load.info", "replay.sync.events"};
}

} // namespace

TEST(MPQReplays, EveryInnerFileMatchesTheReferenceSizeAndDigest) {
    const auto replays = Replays();
    if (replays.empty()) GTEST_SKIP() << "no replays in " << (kShared / "replays");
    int checked = 0;
    for (const auto& path : replays) {
        SCOPED_TRACE(path.filename().string());
        const nlohmann::json oracle = Oracle(path);
        if (oracle.is_null()) continue;
        TMPQArchive a;
        a.LoadFromFile(path.string());
        EXPECT_TRUE(a.HasUserData());
        for (const auto& [name, info] : oracle.items()) {
            SCOPED_TRACE(name);
            auto f = a.GetFile(name);
            ASSERT_NE(f, nullptr);
            const auto data = f->ReadAll();
            EXPECT_EQ(data.size(), info["size"].get<size_t>());
            EXPECT_EQ(TMD5::HexDigest(data.data(), data.size()), info["md5"].get<std::string>());
            ++checked;
        }
        // The list file names exactly the files the archive holds.
        auto list = a.GetFile("(listfile)");
        ASSERT_NE(list, nullptr);
        const auto text = list->ReadAll();
        std::string line;
        for (char c : text) {
            if (c == '\r' || c == '\n') {
                if (!line.empty()) {
                    EXPECT_TRUE(a.FileExists(line)) << line;
                }
                line.clear();
            } else {
                line += c;
            }
        }
    }
    if (checked == 0) GTEST_SKIP() << "no reference digests in " << (kShared / "oracle");
}

TEST(MPQReplays, BitReaderOverAnInnerFileSeesTheSameBytes) {
    const auto replays = Replays();
    if (replays.empty()) GTEST_SKIP() << "no replays in " << (kShared / "replays");
    TMPQArchive a;
    a.LoadFromFile(replays.front().string());
    const auto plain = a.GetFile("replay.game.events")->ReadAll();
    auto inner = a.GetFile("replay.game.events");
    ASSERT_NE(inner, nullptr);
    auto bits = TStormBitStream::CreateFlatBlock(inner.get(), false);
    std::vector<uint8_t> viaBits(plain.size());
    for (auto& b : viaBits) b = static_cast<uint8_t>(bits->ReadBitsValue(8));
    EXPECT_EQ(viaBits, plain);
    EXPECT_THROW(bits->ReadBitsValue(1), Exception);
}

TEST(MPQHostile, DamagedRealReplay) {
    const auto replays = Replays();
    if (replays.empty()) GTEST_SKIP() << "no replays in " << (kShared / "replays");
    // The smallest replay keeps the loop short.
    const auto path = *std::min_element(replays.begin(), replays.end(), [](const fs::path& x, const fs::path& y) {
        return fs::file_size(x) < fs::file_size(y);
    });
    const auto original = ReadFileBytes(path.string());
    const auto names = ReplayNames();
    ASSERT_EQ(Survive(original, names), "");

    // Truncations, densest around the header and the tables at the end.
    for (size_t len = 0; len < original.size(); len += (len < 2048 || len > original.size() - 2048) ? 23 : 1999) {
        std::vector<uint8_t> cut(original.begin(), original.begin() + static_cast<long>(len));
        ASSERT_EQ(Survive(cut, names), "") << "truncated to " << len;
    }
    // Flips of single bits and whole bytes at deterministic places.
    std::mt19937 rng(1234);
    for (int i = 0; i < 250; ++i) {
        auto bytes = original;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            // Half of the damage lands in the header and the tables.
            size_t at = rng() % bytes.size();
            if (k % 2 == 0) at = (rng() % 2) ? 1024 + rng() % 64 : bytes.size() - 1 - rng() % 4096;
            if (rng() % 2) bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            else bytes[at] = static_cast<uint8_t>(rng());
        }
        ASSERT_EQ(Survive(bytes, names), "") << "mutation " << i;
    }
}

TEST(MPQHostile, DamagedFixturesAndRandomArchives) {
    // A fixture with every kind of file, damaged byte by byte in its header, tables and data.
    TMPQWriter w;
    w.SetUserData(std::vector<uint8_t>(40, 7));
    w.SetSectorSizeShift(0);
    std::vector<uint8_t> text(3000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("abcab\n"[i % 6]);
    const std::vector<std::string> names = {"z", "b", "e", "s", "u", "c"};
    w.AddFile("z", text);
    w.AddFile("b", text, {.Compression = TMPQCompression::BZip2});
    w.AddFile("e", text, {.Compression = TMPQCompression::Zlib, .Encrypted = true, .FixKey = true});
    w.AddFile("s", text, {.Compression = TMPQCompression::Stored});
    w.AddFile("u", text, {.Compression = TMPQCompression::BZip2, .SingleUnit = true});
    w.AddFile("c", text, {.Compression = TMPQCompression::Zlib, .SectorChecksums = true});
    const auto fixture = w.Build();
    ASSERT_EQ(Survive(fixture, names), "");
    std::mt19937 rng(99);
    for (size_t at = 0; at < fixture.size(); at += 1 + rng() % 5) {
        auto bytes = fixture;
        bytes[at] = static_cast<uint8_t>(rng());
        ASSERT_EQ(Survive(bytes, names), "") << "byte " << at;
    }
    // Random archives behind a valid signature and header-sized random fields.
    for (int i = 0; i < 500; ++i) {
        std::vector<uint8_t> bytes(32 + rng() % 2000);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        const uint8_t sig[4] = {'M', 'P', 'Q', static_cast<uint8_t>(i % 3 ? 0x1A : 0x1B)};
        std::copy(sig, sig + 4, bytes.begin());
        if (i % 2) {
            // Small plausible counts and positions so that parsing gets further.
            bytes[12] = static_cast<uint8_t>(rng() % 64);
            bytes[16] = static_cast<uint8_t>(rng() % 64);
            bytes[20] = static_cast<uint8_t>(rng() % 8);
            for (int k : {13, 14, 15, 17, 18, 19, 21, 22, 23}) bytes[static_cast<size_t>(k)] = 0;
        }
        ASSERT_EQ(Survive(bytes, names), "") << "random archive " << i;
    }
}
