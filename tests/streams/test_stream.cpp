#include "streams/Stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

using namespace selvaro;

TEST(MemoryStream, ReadSeekAndExactRead) {
    TMemoryStream s(std::vector<uint8_t>{1, 2, 3, 4, 5});
    uint8_t buf[8] = {};
    EXPECT_EQ(s.Read(buf, 3), 3);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(s.Read(buf, 8), 0);
    EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 3);
    EXPECT_EQ(s.Seek(-10, TSeekOrigin::soCurrent), 0);
    EXPECT_THROW(s.ReadBuffer(buf, 6), EReadError);
}

TEST(MemoryStream, WritesGrowAndBorrowedBlocksAreCopied) {
    TMemoryStream s;
    s.WriteBuffer("hello", 5);
    s.Seek(1, TSeekOrigin::soBeginning);
    s.WriteBuffer("EY", 2);        // over the middle
    s.Seek(7, TSeekOrigin::soBeginning);
    s.WriteBuffer("!", 1);         // past the end: the gap is zeros
    EXPECT_EQ(s.Size(), 8);
    EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{'h', 'E', 'Y', 'l', 'o', 0, 0, '!'}));

    const char block[] = "abc";
    TMemoryStream borrowed(block, 3);
    borrowed.Seek(0, TSeekOrigin::soEnd);
    borrowed.WriteBuffer("d", 1);
    EXPECT_EQ(borrowed.Bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    EXPECT_STREQ(block, "abc");  // the borrowed block is left alone

    // A stream that cannot be written says so.
    auto path = std::filesystem::temp_directory_path() / ("selvaro_stream_w_" + std::to_string(::getpid()));
    std::ofstream(path) << "x";
    TFileStream f(path.string());
    EXPECT_THROW(f.WriteBuffer("y", 1), EWriteError);
    std::filesystem::remove(path);
}

// A stream whose size comes from a damaged header claims far more than it delivers: reading
// it whole takes what arrives instead of making room for the claim first.
TEST(MemoryStream, ReadAllDoesNotTrustAClaimedSize) {
    class TClaiming : public TMemoryStream {
    public:
        using TMemoryStream::TMemoryStream;
        int64_t GetSize() override { return int64_t(1) << 46; }  // 64 TiB
    } s(std::vector<uint8_t>(100000, 7));
    const std::vector<uint8_t> all = s.ReadAll();
    EXPECT_EQ(all, std::vector<uint8_t>(100000, 7));
}

TEST(FileStream, ReadsFileAndReportsMissingFile) {
    auto path = std::filesystem::temp_directory_path() / "selvaro_stream_test.bin";
    {
        std::ofstream f(path, std::ios::binary);
        f << "hello world";
    }
    TFileStream s(path.string());
    EXPECT_EQ(s.Size(), 11);
    s.Seek(6, TSeekOrigin::soBeginning);
    auto rest = s.ReadAll();
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "world");
    std::filesystem::remove(path);
    try {
        TFileStream missing((path.string() + ".missing"));
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open file"), std::string::npos);
        EXPECT_STREQ(e.ClassName(), "EFOpenError");
    }
}
