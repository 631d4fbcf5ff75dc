// Load run of the overlay web server: 50 clients poll the page for 10 seconds while
// replays are counted on the main thread. Prints requests per second, latency
// percentiles, errors and torn pages (a page whose repeated counters disagree).
//
// Usage: bench_overlay_load [seconds] [clients]
#include "app/uMain.h"
#include "params/PlatformPaths.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace selvaro;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 50;
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";

    // Replays to count, loaded once up front.
    std::vector<std::unique_ptr<TStormReplay>> replays;
    std::vector<std::unique_ptr<TStormReplayStatistic>> stats;
    for (const char* name : {"HanamuraTemple2_67679", "TowersofDoom1_39445", "VolskayaFoundry1_77548",
                             "HanamuraSL1_89566", "TowersofDoom2_66488"}) {
        auto r = std::make_unique<TStormReplay>();
        try {
            r->LoadFromFile((shared / (std::string(name) + ".StormReplay")).string(), ReplayFilesAll);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "skipping %s: %s\n", name, e.what());
            continue;
        }
        auto rs = std::make_unique<TStormReplayStatistic>();
        rs->CalculateStatistic(*r);
        replays.push_back(std::move(r));
        stats.push_back(std::move(rs));
    }
    if (stats.empty()) {
        std::fprintf(stderr, "no shared replays found in %s\n", shared.string().c_str());
        return 1;
    }

    const fs::path dir = fs::temp_directory_path() / "selvaro_overlay_load";
    fs::remove_all(dir);
    fs::create_directories(dir / "acc");
    fs::create_directories(dir / "set");
    std::ofstream(dir / "set" / "Settings.ini")
        << "[main]\nbatletag=BlizzBrawler#1540\nevents.count=1\n[EventOptions1]\nevent.type=0\nevent.action=0\n"
           "event.enabled=1\nevent.name=page\nWeb.IsSimple=1\nWeb.name=/\n"
           "Template.Text=[{ALLWIN}|{ALLLOSE}|{ALLWIN}|{ALLLOSE}]\n";
    TPathOverrides o;
    o.SettingsDir = (dir / "set").string();
    o.AccountsDir = (dir / "acc").string();
    InitPaths(o);
    Settings.LoadSettings();

    TMainThreadQueue mainThread;
    TMainController controller(mainThread);
    int port = 0;
    for (int p = 30100; p < 30300 && !port; ++p) {
        controller.WebServer().SetDefaultPort(static_cast<uint16_t>(p));
        if (controller.WebServer().Activate()) port = p;
    }
    if (!port) {
        std::fprintf(stderr, "no free port\n");
        return 1;
    }

    std::atomic<bool> stop{false};
    std::atomic<long> requests{0}, errors{0}, torn{0}, counted{0};
    std::mutex latMutex;
    std::vector<double> latencies;

    std::vector<std::thread> pollers;
    for (int c = 0; c < clients; ++c) {
        pollers.emplace_back([&] {
            httplib::Client http("127.0.0.1", port);
            http.set_keep_alive(true);
            std::vector<double> mine;
            while (!stop) {
                auto t0 = Clock::now();
                auto res = http.Get("/");
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                ++requests;
                if (!res || res->status != 200) {
                    ++errors;
                    continue;
                }
                mine.push_back(ms);
                auto a = res->body.find('['), b = res->body.find(']');
                if (a == std::string::npos || b == std::string::npos) {
                    ++torn;
                    continue;
                }
                int w1 = -1, l1 = -1, w2 = -2, l2 = -2;
                if (std::sscanf(res->body.c_str() + a, "[%d|%d|%d|%d]", &w1, &l1, &w2, &l2) != 4 || w1 != w2 ||
                    l1 != l2)
                    ++torn;
            }
            std::lock_guard<std::mutex> g(latMutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }

    // The watcher's road: statistics handed to the main thread one after another.
    std::atomic<bool> counterDone{false};
    std::thread counter([&] {
        size_t i = 0;
        while (!stop) {
            auto& rs = *stats[i++ % stats.size()];
            mainThread.RunSync([&] { controller.GameUpdateActions(rs); });
            ++counted;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        counterDone = true;
    });

    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) mainThread.ProcessPending(50);
    stop = true;
    while (!counterDone) mainThread.ProcessPending(10);
    counter.join();
    for (auto& t : pollers) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    controller.WebServer().Deactivate();

    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
    };
    std::printf("clients %d, %.1f s, replays counted %ld\n", clients, elapsed, counted.load());
    std::printf("requests %ld (%.0f per second), errors %ld, torn pages %ld\n", requests.load(),
                requests.load() / elapsed, errors.load(), torn.load());
    std::printf("latency ms: p50 %.2f  p99 %.2f  max %.2f\n", pct(0.50), pct(0.99),
                latencies.empty() ? 0.0 : latencies.back());
    fs::remove_all(dir);
    return errors == 0 && torn == 0 ? 0 : 1;
}
