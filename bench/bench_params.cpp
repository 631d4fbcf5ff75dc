// Settings and counters: expanding a page with every counter variable (done per web
// request), loading a settings file with many events, and counting one match.
#include "params/IniFile.h"
#include "params/PlatformPaths.h"
#include "params/uParams.h"

#include <benchmark/benchmark.h>

#include <filesystem>

using namespace selvaro;

// Builds the page once, outside the timed loop, so that only the FormatString calls are measured;
// the bytes processed are the template's size times the iterations, not the size of the expanded
// text.
static void BM_FormatStringAllVariables(benchmark::State& state) {
    TSelvaro s;
    for (int m = 0; m < GameModeCount; ++m) s.Stats[m] = {m * 1.25, m * 3, m * 2};
    std::string page;
    // Nine prefixes times four suffixes give 36 variables, from {HLWIN} to {NLWRT}, each in its
    // own table cell.
    for (const char* p : {"HL", "QM", "TL", "UD", "ALL", "B", "CUS", "CUR", "NL"})
        for (const char* v : {"WIN", "LOSE", "DEATH", "WRT"})
            page += std::string("<td>{") + p + v + "}</td>";
    page += std::string(2000, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(s.FormatString(page, gmBrawl));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_FormatStringAllVariables);

static void BM_LoadSettingsWithEvents(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "selvaro-bench-params";
    // Clears what an interrupted run may have left, since the removal at the end is then never
    // reached.
    std::filesystem::remove_all(dir);
    TPathOverrides o;
    o.SettingsDir = PathText(dir);
    InitPaths(o);
    {
        // This scope ends before timing starts, so the timed loop works only from what
        // SaveSettings wrote.
        TSettings s;
        for (int i = 0; i < state.range(0); ++i) {
            auto e = std::make_unique<TEventObject>("event " + std::to_string(i));
            // Odd events get a text file action and four equal conditions, even ones a web
            // template: 10 events make 5 of each kind and 20 conditions.
            e->EventType = i % 2 ? etAction : etSite;
            if (i % 2) {
                auto a = std::make_unique<TTextFileTemplate>();
                a->FileName = PathText(dir / ("out" + std::to_string(i) + ".txt"));
                e->Action = std::move(a);
                e->Condition.SetSimpleView(-1);
                for (int k = 0; k < 4; ++k) {
                    TCustomCondition c;
                    c.Operation = otNewReplay;
                    c.EventExtension = eeChanged;
                    e->Condition.CustomCondition.SubConditions.push_back(c);
                }
            } else {
                e->Action = std::make_unique<TWebTemplate>(&s);
            }
            s.Events.Add(std::move(e));
        }
        s.SaveSettings();
    }
    for (auto _ : state) {
        // A new object for each pass keeps events from piling up across loads; its construction
        // and destruction are timed too.
        TSettings s;
        s.LoadSettings();
        benchmark::DoNotOptimize(s.Events.Count());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadSettingsWithEvents)->Arg(10)->Arg(200);

static void BM_CountGame(benchmark::State& state) {
    TStormReplayStatistic rs;
    rs.GameMode = gmQuickMatch;
    for (int i = 0; i < 10; ++i) {
        TPlayer p;
        p.Name = "P" + std::to_string(i);
        p.BattleTag.BattleTag = p.Name + "#1";
        p.WinState = 1;
        rs.Players.push_back(p);
    }
    TSelvaro s;
    TGuidBytes h{};
    for (auto _ : state) {
        // Changes the id so that no pass repeats the one just before it; StartGame then gets it
        // ahead of CountGame.
        ++h[0];
        s.StartGame(h, rs.GameMode);
        // The tag belongs to the last of the ten players, P0 to P9.
        s.CountGame(rs, "P9#1", 1000);
    }
    benchmark::DoNotOptimize(s);
}
BENCHMARK(BM_CountGame);

BENCHMARK_MAIN();
