// A fresh settings folder per test: created under the system's temporary folder, made the
// program's SettingsPath, and removed afterwards.
#pragma once

#include "params/PlatformPaths.h"
#include "params/uParams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace selvaro::test {

// Gives a test its own settings folder for as long as the object lives. The constructor derives a
// unique name, clears leftovers under it and passes the paths to InitPaths, so it must run before
// code that uses those paths. Write creates folders and files on demand, and Read returns a marker
// text when a file can't be read.
class TempSettingsFolder {
public:
    TempSettingsFolder() {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "t";
        // Parameterized tests have slashes in their names, which would otherwise become
        // sub-folders.
        for (auto& c : name)
            if (c == '/') c = '_';
#ifndef _WIN32
        name += "." + std::to_string(::getpid());
#endif
        name += "." + std::to_string(counter++);
        Path = std::filesystem::temp_directory_path() / ("selvaro-test-" + name);
        std::filesystem::remove_all(Path);
        TPathOverrides o;
        o.SettingsDir = PathText(Path);
        o.AccountsDir = PathText(Path / "Accounts");
        InitPaths(o);
    }
    ~TempSettingsFolder() {
        std::error_code ec;
        // The overload with an error code doesn't throw on a failed removal; an exception leaving
        // a destructor would end the program.
        std::filesystem::remove_all(Path, ec);
    }
    std::string File(const std::string& Name) const { return PathText(Path / PathOf(Name)); }
    // Writes bytes to a file below the folder, creating sub-folders.
    std::string Write(const std::string& Name, const std::string& Content) const {
        const auto p = Path / PathOf(Name);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << Content;
        return PathText(p);
    }
    std::string Read(const std::string& Name) const {
        return ReadWholeFile(File(Name)).value_or("<missing>");
    }

    std::filesystem::path Path;
};

} // namespace selvaro::test
