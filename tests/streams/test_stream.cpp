#include "streams/Stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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
