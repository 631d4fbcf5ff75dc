// Replays made to exhaust memory or to pass as a match: inner files that claim more than such a
// part can hold, compressed data that decompresses to more than its declared size, parts with
// bytes left over after their value, details that are no match record and damaged tracker
// events. Each is built from a real replay with one inner file replaced.
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include "ReplayCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace selvaro;
using namespace selvaro::testing;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string Source = std::string(SELVARO_SHARED_DIR) + "/replays/HanamuraSL1_89566.StormReplay";

#define SKIP_WITHOUT_SOURCE() \
    if (!std::filesystem::exists(Source)) GTEST_SKIP() << "shared replay not found: " << Source

// The error text of loading the replay for its statistics, or "" when it loads.
std::string LoadError(const Bytes& File, const TReplayPartLimits* Limits = nullptr,
                      TReplayFiles Parts = ReplayFilesForStatistics) {
    TStormReplay r;
    if (Limits) r.PartLimits = *Limits;
    try {
        r.LoadFromStream(new TMemoryStream(File), true, Parts);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

Bytes Joined(Bytes A, const Bytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

MPQFileOptions SingleUnit(TMPQCompression Compression) {
    MPQFileOptions o;
    o.Compression = Compression;
    o.SingleUnit = true;
    return o;
}

} // namespace

TEST(HostileReplays, TheUntouchedCopyLoads) {
    SKIP_WITHOUT_SOURCE();
    // The fixtures below differ from this copy by one inner file only.
    EXPECT_EQ(LoadError(ReplayWithInnerFiles(Source, {})), "");
}

TEST(HostileReplays, AFileClaimingMoreThanItsPartCanHoldIsRefusedBeforeDecompression) {
    SKIP_WITHOUT_SOURCE();
    // The data is no compressed stream at all: decompressing any of it would fail with the
    // decompressor's own message, so the size message shows that nothing was inflated.
    for (const std::string& name : ReplayInnerFileNames()) {
        SCOPED_TRACE(name);
        MPQFileOptions o = SingleUnit(TMPQCompression::BZip2);
        o.FileSizeOverride = 0x80000000u;  // 2 GiB
        o.StoreIncompressible = false;
        const std::string error =
            LoadError(ReplayWithReplacedFiles(Source, {{name, {GarbageBytes(4096), o}}}), nullptr, ReplayFilesAll);
        EXPECT_NE(error.find(name + " claims 2147483648 bytes"), std::string::npos) << error;
    }
}

TEST(HostileReplays, ABombWithinTheFileSizeStopsAtTheLoweredCeiling) {
    SKIP_WITHOUT_SOURCE();
    // 8 MiB of zeros compress to a few kilobytes; the limit stands in for the real ceiling.
    const Bytes zeros(8u << 20, 0);
    const Bytes file = ReplayWithReplacedFiles(
        Source, {{"replay.initData", {zeros, SingleUnit(TMPQCompression::BZip2)}}});
    TReplayPartLimits limits;
    limits.InitData = 1u << 20;
    const std::string error = LoadError(file, &limits);
    EXPECT_NE(error.find("replay.initData claims 8388608 bytes, more than such a file can hold (1048576)"),
              std::string::npos)
        << error;
}

TEST(HostileReplays, CompressedDataBeyondTheDeclaredSizeIsRefused) {
    SKIP_WITHOUT_SOURCE();
    // The real init data with 64 KiB more behind it in the compressed data; the block table
    // gives the real size, so a reader that stops there decodes a perfect init data.
    const Bytes init = ReadInnerFile(Source, "replay.initData");
    const Bytes longer = Joined(init, Bytes(64u << 10, 0));
    struct TCase {
        const char* Name;
        MPQFileOptions Options;
    } cases[] = {
        {"single unit, bzip2", SingleUnit(TMPQCompression::BZip2)},
        {"single unit, zlib", SingleUnit(TMPQCompression::Zlib)},
        // Every sector keeps its compressed form (one stored as it is could not decompress to more).
        {"sectors, zlib", {.Compression = TMPQCompression::Zlib, .StoreIncompressible = false}},
        {"sectors, bzip2", {.Compression = TMPQCompression::BZip2, .StoreIncompressible = false}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.Name);
        c.Options.FileSizeOverride = static_cast<uint32_t>(init.size());
        const std::string error = LoadError(ReplayWithReplacedFiles(Source, {{"replay.initData", {longer, c.Options}}}));
        EXPECT_EQ(error, "Compressed data holds more than the size in the block table");
    }
}

TEST(HostileReplays, BytesLeftOverAfterAPartsValueAreRefused) {
    SKIP_WITHOUT_SOURCE();
    const Bytes initZeros(1u << 20, 0);  // decodes as a handful of empty values
    struct TCase {
        const char* Inner;
        Bytes Data;
        const char* Expected;
    } cases[] = {
        {"replay.initData", initZeros, "Init data: "},
        {"replay.initData", Joined(ReadInnerFile(Source, "replay.initData"), Bytes(16, 0)), "Init data: 16 of "},
        {"replay.details", Joined(ReadInnerFile(Source, "replay.details"), {0x09, 0x02}), "Details: 2 of "},
        {"replay.attributes.events", Joined(ReadInnerFile(Source, "replay.attributes.events"), Bytes(13, 0)),
         "Attributes: 13 of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Inner) + " " + std::to_string(c.Data.size()));
        const std::string error = LoadError(ReplayWithInnerFiles(Source, {{c.Inner, c.Data}}));
        EXPECT_EQ(error.rfind(c.Expected, 0), 0u) << error;
        EXPECT_NE(error.find("left over"), std::string::npos) << error;
    }
}

TEST(HostileReplays, DetailsThatAreNoMatchRecordAreRefused) {
    SKIP_WITHOUT_SOURCE();
    // Versioned values: struct (5) with a field count and tagged fields; 9 an integer; 2 a blob;
    // 4 1 a present optional (the player list, tag 0, is an optional array: 0 and a count).
    const Bytes player = {0x05, 0x02, 0x00, 0x02, 0x06, 'A', 'n', 'n'};  // m_name "Ann"
    struct TCase {
        const char* Name;
        Bytes Details;
        const char* Expected;
    } cases[] = {
        {"an integer", {0x09, 0x02}, "the match record is missing"},
        {"an empty struct", {0x05, 0x00}, "the player list is missing"},
        {"no players",
         {0x05, 0x06, 0x00, 0x04, 0x01, 0x00, 0x00, 0x02, 0x02, 0x06, 'M', 'a', 'p', 0x0A, 0x09, 0x02},
         "the player list is missing"},
        {"no title", Joined(Joined({0x05, 0x04, 0x00, 0x04, 0x01, 0x00, 0x02}, player), {0x0A, 0x09, 0x02}),
         "the map title is missing"},
        {"no time", Joined(Joined({0x05, 0x04, 0x00, 0x04, 0x01, 0x00, 0x02}, player), {0x02, 0x02, 0x06, 'M', 'a', 'p'}),
         "the start time is missing"},
        {"a time of 0", Joined(Joined({0x05, 0x06, 0x00, 0x04, 0x01, 0x00, 0x02}, player),
                               {0x02, 0x02, 0x06, 'M', 'a', 'p', 0x0A, 0x09, 0x00}),
         "the start time is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string error = LoadError(ReplayWithInnerFiles(Source, {{"replay.details", c.Details}}));
        EXPECT_EQ(error, std::string("Details are damaged: ") + c.Expected);
    }
    // The same fields with a player, a title and a time make a record the loader takes.
    const Bytes whole = Joined(Joined({0x05, 0x06, 0x00, 0x04, 0x01, 0x00, 0x02}, player),
                               {0x02, 0x02, 0x06, 'M', 'a', 'p', 0x0A, 0x09, 0x02});
    EXPECT_EQ(LoadError(ReplayWithInnerFiles(Source, {{"replay.details", whole}})), "");
}

TEST(HostileReplays, DamagedTrackerEventsSayWhatIsWrong) {
    SKIP_WITHOUT_SOURCE();
    // Zeros read as an empty loop delta (two bytes), then a value type 0 where the event id
    // belongs; behind the real events the same happens to the event after the last one.
    const Bytes tracker = ReadInnerFile(Source, "replay.tracker.events");
    struct TCase {
        const char* Name;
        Bytes Data;
        std::string Expected;
    } cases[] = {
        {"zeros", Bytes(1u << 20, 0),
         "Tracker events are damaged: event 1 (byte 2 of 1048576) has no event id (value type 0 where an integer "
         "belongs)"},
        {"zeros behind the real events", Joined(tracker, Bytes(64, 0)),
         " (byte " + std::to_string(tracker.size() + 2) + " of " + std::to_string(tracker.size() + 64) +
             ") has no event id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string error = LoadError(ReplayWithInnerFiles(Source, {{"replay.tracker.events", c.Data}}));
        EXPECT_EQ(error.rfind("Tracker events are damaged: event ", 0), 0u) << error;
        EXPECT_NE(error.find(c.Expected), std::string::npos) << error;
    }
}
