// Settings text of any shape: events, condition trees and pages must load or be skipped,
// never crash, and what loaded must save and evaluate.
#include "params/Events.h"
#include "params/IniFile.h"
#include "params/uParams.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIniFile ini;
    try {
        ini.LoadFromString(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    static TSettings settings;
    TStormReplayStatistic rs;
    rs.Players.resize(2);
    rs.Players[1].BattleTag.BattleTag = "Me#1";
    TConditionContext ctx{true, 10, "Me#1", 160, {}};
    TIniFile out;
    for (const auto& section : ini.Sections()) {
        TEventObject e("");
        try {
            if (!e.LoadFrom(ini, section, &settings)) continue;
        } catch (const std::exception&) {
            continue;  // a page with a bad colour value
        }
        e.Condition.IsTrueCondition(rs, ctx);
        e.SaveTo(out, section);
        if (e.Action) (void)e.Action->GenerateString();
    }
    TSelvaro stat;
    (void)stat.FormatString(ini.ReadString("main", "text", "{ALLWIN}"), gmBrawl);
    (void)out.SaveToString();
    return 0;
}
