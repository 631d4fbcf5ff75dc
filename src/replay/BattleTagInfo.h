// The account identity of one lobby player, as the lobby file records it.
#pragma once

#include <cstdint>
#include <string>

namespace selvaro {

struct TBattleTagInfo {
    std::string BattleTag;  // the tag shown: name, number sign and digits
    std::string HiddenTag;  // the account's global name
    int64_t Id = 0;         // toon id
    int32_t Realm = 0;
    int32_t Region = 0;

    bool operator==(const TBattleTagInfo&) const = default;
};

// The account a player played the match with, as the match details name it. The game
// names the account's replay folder after it: "<region>-Hero-<realm>-<id>".
struct TToonHandle {
    int32_t Region = 0;
    int32_t Realm = 0;
    int64_t Id = 0;

    bool operator==(const TToonHandle&) const = default;
};

} // namespace selvaro
