// The extract command of selvaro-cli, run as a program over archives built by the fixture writer.
#include "MPQWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/wait.h>
#include <unistd.h>

using namespace selvaro::testing;
namespace fs = std::filesystem;

namespace {

// Code is -1 when the command could not be started or did not end by a normal exit.
struct Result {
    int Code;
    std::string Out;
};

// Runs the command with stderr folded into the captured output.
Result RunCli(const std::string& args) {
    // popen goes through the shell, which handles 2>&1 and splits args at spaces, so a caller has
    // to quote an argument that contains one.
    const std::string cmd = (fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli").string() + " " + args + " 2>&1";
    Result r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Out.append(buf, n);
    const int status = pclose(p);
    // pclose returns a wait status, not the exit code, so it is unpacked before the tests compare
    // Code with 0 or 1.
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class ExtractCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli"))
            GTEST_SKIP() << "selvaro-cli is not built";
        // The process id keeps test programs running at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() / ("selvaro_extract_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The pattern has 17 characters and 588 * 17 = 9996, so the payload ends in "0123" without
        // a newline; one added by the command would show.
        for (size_t i = 0; i < 10000; ++i) payload.push_back(static_cast<char>("0123456789abcdef\n"[i % 17]));
        TMPQWriter w;
        w.SetUserData(std::vector<uint8_t>(30, 1));
        w.AddFile("replay.details", std::vector<uint8_t>(payload.begin(), payload.end()),
                  {.Compression = TMPQCompression::BZip2, .Encrypted = true});
        auto bytes = w.Build();
        archive = (dir / "a.StormReplay").string();
        // The temporary stream closes at the end of this statement, so the file is written out
        // before the command opens it.
        std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(bytes.size() - 20); // tables cut off
        broken = (dir / "broken.StormReplay").string();
        std::ofstream(broken, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when dir is still empty and there is nothing
        // to remove.
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path dir;
    std::string payload, archive, broken;
};

} // namespace

TEST_F(ExtractCommand, WritesTheInnerFileToStdoutOrAFile) {
    const Result toStdout = RunCli("extract " + archive + " replay.details");
    EXPECT_EQ(toStdout.Code, 0);
    // stderr is captured too, so equality also shows that no message was printed beside the data.
    EXPECT_EQ(toStdout.Out, payload);

    const std::string out = (dir / "out.bin").string();
    // The name in upper case must find the same entry as the lower-case one.
    const Result toFile = RunCli("extract " + archive + " REPLAY.DETAILS -o " + out);
    EXPECT_EQ(toFile.Code, 0);
    EXPECT_EQ(toFile.Out, "");
    std::ifstream f(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), payload);
}

TEST_F(ExtractCommand, FailsWithOneLine) {
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {archive + " replay.initData", "selvaro-cli: \"replay.initData\" not found in " + archive + "\n"},
        {broken + " replay.details", "selvaro-cli: EMPQParser: Hash table exceeds the archive\n"},
        {(dir / "missing").string() + " replay.details", "selvaro-cli: EFOpenError: Cannot open file"},
    };
    for (const Case& c : cases) {
        const Result r = RunCli("extract " + c.args);
        EXPECT_EQ(r.Code, 1) << c.args;
        // Compared as a prefix because the last case gives only the start of its message. Output
        // shorter than the message yields a shorter substr and fails the comparison.
        EXPECT_EQ(r.Out.substr(0, c.message.size()), c.message) << c.args;
        EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << r.Out;
    }
}
