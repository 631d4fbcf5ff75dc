// Load run of the overlay web server on 127.0.0.1, while replays are counted on the main
// thread every 20 ms:
//  1. pages: 50 clients poll the page for 10 seconds; requests per second, latency
//     percentiles, errors and torn pages (a page whose repeated counters disagree);
//  2. data: 50 clients poll /api/counters.json while 50 listeners hold /api/events for
//     10 seconds; requests per second and latency of the JSON, events received by the
//     listeners and the delay from a count to its arrival, inconsistent answers (a total
//     that is not the sum of the modes).
//
// Usage: bench_overlay_load [seconds] [clients]   (at most 60 s and 100 clients per kind)
#include "app/uMain.h"
#include "params/PlatformPaths.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace selvaro;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Connections the system dropped because a listening socket's queue was full (all programs of
// this machine; -1 where it is not known). Each one costs its client a retransmitted handshake.
long ListenDrops() {
#ifdef __linux__
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    // The file comes in pairs of lines, names first and values second, both opening with the same
    // prefix. Walking the two in step therefore keeps the columns aligned: "TcpExt: A ListenDrops"
    // over "TcpExt: 3 7" gives 7.
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "ListenDrops") return std::atol(value.c_str());
    }
#endif
    return -1;
}

} // namespace

// Runs the two loads one after the other on the same controller. The main thread doubles as the
// program's main thread: counting happens only while it is inside ProcessPending, so each load has
// it pump the queue until its counting thread has finished. The exit code is 0 only if both loads
// came through without errors.
int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1; 500 seconds is cut to 60.
    const int seconds = std::clamp(argc > 1 ? std::atoi(argv[1]) : 10, 1, 60);
    const int clients = std::clamp(argc > 2 ? std::atoi(argv[2]) : 50, 1, 100);
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";

    // Replays to count, loaded once up front.
    std::vector<std::unique_ptr<TStormReplay>> replays;
    std::vector<std::unique_ptr<TStormReplayStatistic>> stats;
    for (const char* name : {"HanamuraTemple2_67679", "TowersofDoom1_39445", "VolskayaFoundry1_77548",
                             "HanamuraSL1_89566", "TowersofDoom2_66488"}) {
        // A replay that cannot be loaded is left out and the rest still serve; only when none
        // loads does the run end.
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
    // Cleared before use, so that counts left by an earlier run cannot get into this one.
    fs::remove_all(dir);
    fs::create_directories(dir / "acc");
    fs::create_directories(dir / "set");
    // The template prints both counters twice, which lets a client check a page by itself:
    // "[3|1|3|1]" is whole, while "[3|1|4|1]" mixes two states.
    std::ofstream(dir / "set" / "Settings.ini")
        << "[main]\nbatletag=BlizzBrawler#1540\nevents.count=1\n[EventOptions1]\nevent.type=0\nevent.action=0\n"
           "event.enabled=1\nevent.name=page\nWeb.IsSimple=1\nWeb.name=/\n"
           "Template.Text=[{ALLWIN}|{ALLLOSE}|{ALLWIN}|{ALLLOSE}]\n";
    TPathOverrides o;
    o.SettingsDir = (dir / "set").string();
    o.AccountsDir = (dir / "acc").string();
    // The paths are set before the settings are loaded, so that they are read from the temporary
    // folder just written.
    InitPaths(o);
    Settings.LoadSettings();

    TMainThreadQueue mainThread;
    TMainController controller(mainThread);
    int port = 0;
    // Takes the first port from 30100 to 30299 on which the server starts; port stays 0 if there
    // is none.
    for (int p = 30100; p < 30300 && !port; ++p) {
        controller.WebServer().SetDefaultPort(static_cast<uint16_t>(p));
        if (controller.WebServer().Activate()) port = p;
    }
    if (!port) {
        std::fprintf(stderr, "no free port\n");
        return 1;
    }

    // The system's counter runs on across programs, so only the difference from this value says
    // something about the two loads.
    const long dropsBefore = ListenDrops();
    std::atomic<bool> stop{false};
    std::atomic<long> requests{0}, errors{0}, torn{0}, counted{0};
    // Guards failures and the shared lists of latencies and delays, in both loads.
    std::mutex latMutex;
    // Failed requests by kind ("status 503", "Read", ...), for the report.
    std::map<std::string, long> failures;
    // A result without a response is named by its transport error, one with a response by its
    // status. It takes latMutex itself, so it must not be called with that mutex held.
    auto failed = [&](const httplib::Result& res) {
        std::lock_guard<std::mutex> g(latMutex);
        ++failures[res ? "status " + std::to_string(res->status) : httplib::to_string(res.error())];
    };
    std::vector<double> latencies;

    std::vector<std::thread> pollers;
    for (int c = 0; c < clients; ++c) {
        pollers.emplace_back([&] {
            httplib::Client http("127.0.0.1", port);
            http.set_keep_alive(true);
            // Times are gathered per thread and merged once at the end, so the clients do not wait
            // for one another's lock between requests.
            std::vector<double> mine;
            while (!stop) {
                auto t0 = Clock::now();
                auto res = http.Get("/");
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                // Failed requests count here and as errors but add no latency, so the percentiles
                // describe answered requests only.
                ++requests;
                if (!res || res->status != 200) {
                    ++errors;
                    failed(res);
                    continue;
                }
                mine.push_back(ms);
                auto a = res->body.find('['), b = res->body.find(']');
                if (a == std::string::npos || b == std::string::npos) {
                    ++torn;
                    continue;
                }
                // The two pairs start from different values, so numbers that were not read cannot
                // pass for matching ones.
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
            // The count runs on the main thread while this thread waits for it, so the 20 ms pause
            // starts after the count and the real interval is somewhat longer.
            mainThread.RunSync([&] { controller.GameUpdateActions(rs); });
            ++counted;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        counterDone = true;
    });

    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) mainThread.ProcessPending(50);
    // The order matters. The counting thread may be waiting inside RunSync, so the queue is served
    // until it reports that it is done; joining it straight away could wait forever.
    stop = true;
    while (!counterDone) mainThread.ProcessPending(10);
    counter.join();
    // The server is still running here, so a request under way gets its answer instead of being
    // counted as an error.
    for (auto& t : pollers) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    controller.WebServer().Deactivate();

    std::sort(latencies.begin(), latencies.end());
    // Picks the value at position p times the count in the sorted list: for 1000 latencies, p50 is
    // the one at index 500. The limit to the last index covers p near 1, and an empty list gives
    // 0.
    auto pct = [&](double p) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
    };
    std::printf("clients %d, %.1f s, replays counted %ld\n", clients, elapsed, counted.load());
    std::printf("requests %ld (%.0f per second), errors %ld, torn pages %ld\n", requests.load(),
                requests.load() / elapsed, errors.load(), torn.load());
    std::printf("latency ms: p50 %.2f  p99 %.2f  max %.2f\n", pct(0.50), pct(0.99),
                latencies.empty() ? 0.0 : latencies.back());
    // Kept for the exit code, where the second load's results join it.
    const bool pagesOk = errors == 0 && torn == 0;
    for (const auto& [kind, n] : failures) std::printf("failed requests: %s x %ld\n", kind.c_str(), n);
    // Emptied so that the list printed at the end holds the second load's failures only.
    failures.clear();

    // 2. The data: JSON pollers and event-stream listeners at the same time.
    if (!controller.WebServer().Activate()) {
        std::fprintf(stderr, "port %d not available again\n", port);
        return 1;
    }
    std::atomic<bool> stop2{false};
    std::atomic<long> jsonRequests{0}, jsonErrors{0}, inconsistent{0}, events{0}, streamErrors{0}, counted2{0};
    std::vector<double> jsonLatencies, eventDelays;
    // When each publication was made, by its sequence number.
    std::mutex sentLock;
    // Written on the main thread and read by the listeners, both under sentLock.
    std::map<long, Clock::time_point> sentAt;
    // Adds up the modes other than "total" and compares: modes of 3 wins, 1 loss and 2 wins, 2
    // losses need a total of 5 and 3. Broken JSON or a missing number throws and counts as
    // inconsistent. The sequence number is stored before the comparison, so the caller gets it
    // even when the sums disagree.
    auto consistent = [](const std::string& body, long* sequence) {
        try {
            auto j = nlohmann::json::parse(body);
            long w = 0, l = 0;
            for (auto& [name, m] : j["modes"].items())
                if (name != "total") {
                    w += m["wins"].get<long>();
                    l += m["losses"].get<long>();
                }
            if (sequence) *sequence = j["sequence"].get<long>();
            return w == j["modes"]["total"]["wins"].get<long>() && l == j["modes"]["total"]["losses"].get<long>();
        } catch (const std::exception&) {
            return false;
        }
    };
    std::vector<std::thread> jsonPollers, listeners;
    for (int c = 0; c < clients; ++c) {
        jsonPollers.emplace_back([&] {
            httplib::Client http("127.0.0.1", port);
            http.set_keep_alive(true);
            std::vector<double> mine;
            while (!stop2) {
                auto t0 = Clock::now();
                auto res = http.Get("/api/counters.json");
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                ++jsonRequests;
                if (!res || res->status != 200) {
                    ++jsonErrors;
                    failed(res);
                    continue;
                }
                mine.push_back(ms);
                if (!consistent(res->body, nullptr)) ++inconsistent;
            }
            std::lock_guard<std::mutex> g(latMutex);
            jsonLatencies.insert(jsonLatencies.end(), mine.begin(), mine.end());
        });
        listeners.emplace_back([&] {
            httplib::Client sse("127.0.0.1", port);
            // A listener that receives nothing for 5 seconds gives up, and before the stop that
            // counts as a stream error. Counts come about every 20 ms, so such a silence is no
            // ordinary gap.
            sse.set_read_timeout(5, 0);
            std::string pending;
            std::vector<double> mine;
            auto res = sse.Get("/api/events", [&](const char* d, size_t n) {
                // Taken before parsing and before waiting for the lock, so neither adds to the
                // measured delay.
                const auto now = Clock::now();
                pending.append(d, n);
                // A chunk may end in the middle of an event or carry several, so text waits in
                // pending until the blank line that closes an event. The erase stands in the loop
                // header so that it also runs after the continue below; otherwise a skipped block
                // would be found again without end.
                for (size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2)) {
                    const std::string block = pending.substr(0, end);
                    if (block.rfind("data: ", 0) != 0) continue;
                    long seq = 0;
                    if (!consistent(block.substr(6), &seq)) ++inconsistent;
                    ++events;
                    std::lock_guard<std::mutex> g(sentLock);
                    // A sequence number without a recorded time, such as one published before this
                    // load, counts as an event but gives no delay. The recorded time is taken
                    // after the update returns, so an event can arrive before it; such a negative
                    // delay is raised to 0.
                    auto it = sentAt.find(seq);
                    if (it != sentAt.end())
                        mine.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - it->second).count()));
                }
                // Returning false breaks off the stream from this side, which makes the result a
                // failure. The check of stop2 below keeps that ordinary end out of the stream
                // errors.
                return !stop2.load();
            });
            if (!res && !stop2) {
                ++streamErrors;
                failed(res);
            }
            std::lock_guard<std::mutex> g(latMutex);
            eventDelays.insert(eventDelays.end(), mine.begin(), mine.end());
        });
    }
    std::atomic<bool> counterDone2{false};
    std::thread counter2([&] {
        size_t i = 0;
        while (!stop2) {
            auto& rs = *stats[i++ % stats.size()];
            mainThread.RunSync([&] {
                // Listeners look the publication up only after its time is recorded.
                std::lock_guard<std::mutex> g(sentLock);
                controller.GameUpdateActions(rs);
                // The check is used here only to read the sequence number of the newest
                // publication; its verdict is ignored. Update and lookup run in one task on the
                // main thread, so no other count from this queue comes between them.
                long seq = 0;
                consistent(controller.CounterEvents()->Latest().second, &seq);
                sentAt[seq] = Clock::now();
            });
            ++counted2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        counterDone2 = true;
    });
    auto start2 = Clock::now();
    while (Clock::now() - start2 < std::chrono::seconds(seconds)) mainThread.ProcessPending(50);
    // The queue is served until the counting thread is done, for the same reason as in the first
    // load.
    stop2 = true;
    while (!counterDone2) mainThread.ProcessPending(10);
    counter2.join();
    // The pollers end with their last answer while the server still runs; the listeners, waiting
    // for the next event, are let go by the server's stop.
    for (auto& t : jsonPollers) t.join();
    controller.WebServer().Deactivate();
    for (auto& t : listeners) t.join();
    double elapsed2 = std::chrono::duration<double>(Clock::now() - start2).count();
    std::sort(jsonLatencies.begin(), jsonLatencies.end());
    std::sort(eventDelays.begin(), eventDelays.end());
    auto pctOf = [](const std::vector<double>& v, double p) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
    };
    std::printf("\njson pollers %d + stream listeners %d, %.1f s, replays counted %ld\n", clients, clients, elapsed2,
                counted2.load());
    std::printf("json requests %ld (%.0f per second), errors %ld, latency ms: p50 %.2f  p99 %.2f  max %.2f\n",
                jsonRequests.load(), jsonRequests.load() / elapsed2, jsonErrors.load(), pctOf(jsonLatencies, 0.5),
                pctOf(jsonLatencies, 0.99), jsonLatencies.empty() ? 0.0 : jsonLatencies.back());
    std::printf("events received %ld (%.0f per listener), stream errors %ld, delay after count ms: p50 %.2f  p99 %.2f\n",
                events.load(), static_cast<double>(events.load()) / clients, streamErrors.load(),
                pctOf(eventDelays, 0.5), pctOf(eventDelays, 0.99));
    std::printf("inconsistent answers %ld\n", inconsistent.load());
    if (dropsBefore >= 0)
        std::printf("connections dropped by full listen queues during both runs (whole machine): %ld\n",
                    ListenDrops() - dropsBefore);
    for (const auto& [kind, n] : failures) std::printf("failed requests: %s x %ld\n", kind.c_str(), n);
    fs::remove_all(dir);
    // Slow answers and dropped connections are only reported and do not fail the run. Having
    // received no event at all does, since the zero error counts would then say nothing about the
    // stream.
    return pagesOk && jsonErrors == 0 && streamErrors == 0 && inconsistent == 0 && events > 0 ? 0 : 1;
}
