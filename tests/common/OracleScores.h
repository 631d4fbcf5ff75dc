// The players of a shared replay and their score results as the reference decode in
// ../shared/oracle gives them, by the game's own score names ("Deaths", "Assists", "SoloKill",
// "Takedowns", ...). Header only: the test programs that use it link the JSON library.
#pragma once

#include "SharedReplays.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace selvaro::test {

struct TOraclePlayer {
    std::string Name;  // details m_name
    int Team = 0;      // details m_teamId
    bool Computer = false;
    std::map<std::string, int64_t> Scores;  // by score name; empty without score results
};

struct TOracleMatch {
    std::string Stem;
    std::vector<std::string> ScoreNames;  // in the replay's order; empty without score results
    std::vector<TOraclePlayer> Players;   // in details order
};

inline std::string OracleGunzip(const std::filesystem::path& File) {
    std::string out;
    gzFile f = gzopen(File.string().c_str(), "rb");
    if (!f) return out;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    gzclose(f);
    return out;
}

// The reference decode of a replay by its file stem; nothing when the oracle lacks its details
// or tracker events.
inline std::optional<TOracleMatch> ReadOracleMatch(const std::filesystem::path& OracleDir, const std::string& Stem) {
    const std::filesystem::path dir = OracleDir / Stem;
    std::ifstream detailsFile(dir / "details.json");
    const std::string tracker = OracleGunzip(dir / "tracker.events.jsonl.gz");
    if (!detailsFile || tracker.empty()) return std::nullopt;
    TOracleMatch m;
    m.Stem = Stem;
    const nlohmann::json details = nlohmann::json::parse(detailsFile);
    for (const auto& p : details["m_playerList"]) {
        TOraclePlayer o;
        o.Name = p["m_name"].get<std::string>();
        o.Team = p["m_teamId"].get<int>();
        o.Computer = p["m_control"].get<int>() != 2;  // 2: a human's control
        m.Players.push_back(std::move(o));
    }
    // Each score result holds every score so far: the last one counts.
    std::string last;
    std::istringstream lines(tracker);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"_event\":\"NNet.Replay.Tracker.SScoreResultEvent\"") != std::string::npos) last = line;
    if (last.empty()) return m;
    const nlohmann::json scores = nlohmann::json::parse(last);
    for (const auto& instance : scores["m_instanceList"]) {
        const std::string name = instance["m_name"].get<std::string>();
        m.ScoreNames.push_back(name);
        // One value list per slot; the lists of the slots nobody plays are empty, so the j-th
        // list with a value is details player j's.
        size_t j = 0;
        for (const auto& list : instance["m_values"]) {
            if (list.empty() || j >= m.Players.size()) continue;
            m.Players[j++].Scores[name] = list[0]["m_value"].get<int64_t>();
        }
    }
    return m;
}

// Every shared replay that has a reference decode, by file stem.
inline std::vector<std::string> OracleReplayStems(const std::filesystem::path& SharedDir) {
    std::vector<std::string> stems;
    for (const auto& f : SharedReplays(SharedDir / "replays"))
        if (std::filesystem::exists(SharedDir / "oracle" / f.stem() / "details.json")) stems.push_back(f.stem().string());
    return stems;
}

} // namespace selvaro::test
