// The picture command: a TGA picture written as PNG, read back pixel by pixel.
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef SELVARO_HAVE_STB
#include <stb_image.h>
#endif

namespace fs = std::filesystem;
using namespace selvaro::test;

namespace {

void WriteFile(const fs::path& File, const std::vector<uint8_t>& Bytes) {
    std::ofstream out(File, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

} // namespace

TEST(PictureCli, TargaBecomesPngWithAlpha) {
#ifndef SELVARO_HAVE_STB
    GTEST_SKIP() << "built without the stb library";
#else
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path dir = fs::temp_directory_path() / ("selvaro_picture_cli_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // 2 x 2, 32-bit, run-length coded, bottom row first: a repeat packet of three blue pixels
    // running over the row end, then one raw half-transparent red pixel.
    const std::vector<uint8_t> tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0,
                                      0x82, 255, 0, 0, 255,  // repeat 3 x (B 255, G 0, R 0, A 255)
                                      0x00, 0, 0, 255, 128}; // raw 1 x (R 255, A 128)
    WriteFile(dir / "p.tga", tga);
    TCliRun r = RunCli("picture '" + (dir / "p.tga").string() + "' -o '" + (dir / "p.png").string() + "'");
    ASSERT_EQ(r.Code, 0) << r.Out;
    int w = 0, h = 0, channels = 0;
    unsigned char* px = stbi_load((dir / "p.png").string().c_str(), &w, &h, &channels, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(channels, 4);
    const std::vector<uint8_t> got(px, px + 16);
    stbi_image_free(px);
    // Top row: blue, then the red pixel; bottom row: blue, blue.
    EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 128, 0, 0, 255, 255, 0, 0, 255, 255}));

    // Damaged input: one line naming the error, exit code 1, no output file.
    WriteFile(dir / "bad.tga", {1, 2, 3});
    r = RunCli("picture '" + (dir / "bad.tga").string() + "' -o '" + (dir / "bad.png").string() + "'");
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out, "selvaro-cli: ETGAError: TGA: Невозможно прочитать заголовок.\n");
    EXPECT_FALSE(fs::exists(dir / "bad.png"));
    fs::remove_all(dir);
#endif
}
