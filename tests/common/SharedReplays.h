// The shared real replays the tests and benchmarks read (../shared/replays), in name order;
// empty when the shared data is not there (callers skip with their own message).
#pragma once

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace selvaro::test {

inline std::vector<std::filesystem::path> SharedReplays(const std::filesystem::path& Dir = std::filesystem::path(SELVARO_SHARED_DIR) /
                                                                                          "replays") {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Dir, ec))
        if (e.path().extension() == ".StormReplay") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace selvaro::test
