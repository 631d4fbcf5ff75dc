// A local stand-in for the publisher's depot server, and the map header files it serves.
// Header-only: the test programs that use it link the HTTP server library.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace selvaro::test {

// A map header file: one versioned value whose child 0 holds the map's file name at tag 1.
inline std::vector<uint8_t> MapHeaderBytes(const std::string& Name) {
    std::vector<uint8_t> b = {0x05, 0x02, 0x00, 0x05, 0x02, 0x02, 0x02, static_cast<uint8_t>(Name.size() * 2)};
    for (char c : Name) b.push_back(static_cast<uint8_t>(c));
    return b;
}

// Serves a header naming MapName for every "<64 hex digits>.s2mh" (or only for the hash
// Only when given); anything else is 404. Listens on 127.0.0.1 until destroyed.
class TDepotStandIn {
public:
    explicit TDepotStandIn(std::string MapName, std::string Only = "") : FName(std::move(MapName)) {
        FServer.Get(R"(/([0-9a-f]{64})\.s2mh)", [this, Only](const httplib::Request& req, httplib::Response& res) {
            if (!Only.empty() && req.matches[1] != Only) {
                res.status = 404;
                return;
            }
            ++Headers;
            const auto h = MapHeaderBytes(FName);
            res.set_content(std::string(h.begin(), h.end()), "application/octet-stream");
        });
        Port = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        for (int i = 0; i < 500 && !FServer.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TDepotStandIn() { Stop(); }
    TDepotStandIn(const TDepotStandIn&) = delete;
    TDepotStandIn& operator=(const TDepotStandIn&) = delete;

    void Stop() {
        FServer.stop();
        if (FThread.joinable()) FThread.join();
    }
    // "127.0.0.1:PORT"
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port); }

    int Port = 0;
    std::atomic<int> Headers{0};  // headers served

private:
    std::string FName;
    httplib::Server FServer;
    std::thread FThread;
};

} // namespace selvaro::test
