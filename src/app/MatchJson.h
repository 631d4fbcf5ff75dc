// The replay view as JSON: what `selvaro-cli show --json` prints, and the objects the overlay
// server publishes about the matches of this session (the last match and the session list).
// Both are built here from the one view preparation (ReplayView), so that a player object of
// the last match has the same fields and values as the same player shown by `show --json`.
#pragma once

#include "app/ReplayView.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace selvaro {

// The whole view: file, build, game data, length, winner, teams, players, chat, scores, draft.
nlohmann::ordered_json ReplayViewJson(const TReplayView& View);
// One player line as the view JSON has it.
nlohmann::ordered_json PlayerViewJson(const TPlayerView& Player);

// The key the counters use for a mode ("QM", "ARAM", "CUS" ...); modes the counters do not
// keep apart are named without the enumeration prefix ("CooperativeAI").
std::string ModeKey(TGameMode Mode);

// The address on the overlay server of a game picture (a talent icon or a portrait), or ""
// when the picture cannot be had.
using TPictureAddress = std::function<std::string(const std::string& GameFile, const TRGBImage& Image)>;

// What the last-match object adds to the view.
struct TMatchFacts {
    TGameMode Mode = gmUnknown;
    std::string ModeName;  // localized
    std::string Map;
    std::string Ended;     // ISO time
    int UserIndex = -1;    // the configured player's line, -1 when not in the match
};

// The last match: file name (no folder), build, map, mode and its name, length, end time,
// winner, the configured player's team and result, teams, and the players of the view (the
// computer ones marked) with levels, whether each is the configured player, awards and
// portrait; every talent and portrait with its picture address (null when none).
nlohmann::ordered_json LastMatchJson(const TReplayView& View, const TMatchFacts& Facts,
                                     const TPictureAddress& Picture);

// One match of the session list: the configured player's hero and portrait, map, mode,
// result, takedowns, deaths, assists, length, end time.
nlohmann::ordered_json SessionMatchJson(const TReplayView& View, const TMatchFacts& Facts,
                                        const TPictureAddress& Picture);

// "win", "loss", or null (no winner, or the player is not in the match).
nlohmann::ordered_json MatchResult(int32_t Winner, int PlayerTeam);

} // namespace selvaro
