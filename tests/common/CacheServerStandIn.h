// A local stand-in for the game-data cache server: serves the files of a folder (the tree
// that cache export writes) as a static web server would, records every request path, and
// lets a test replace the answer of a path (status and body). Header-only: the test programs
// that use it link the HTTP server library.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace selvaro::test {

class TCacheServerStandIn {
public:
    explicit TCacheServerStandIn(std::string Root) : FRoot(std::move(Root)) {
        FServer.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::pair<int, std::string> over;
            bool overridden = false;
            int delay = 0;
            {
                std::lock_guard<std::mutex> lock(FLock);
                FRequests.push_back(req.path);
                auto it = FOverrides.find(req.path);
                if (it != FOverrides.end()) {
                    over = it->second;
                    overridden = true;
                }
            }
            delay = DelayMs.load();
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (overridden) {
                res.status = over.first;
                res.set_content(over.second, "application/octet-stream");
                return;
            }
            const std::filesystem::path p = std::filesystem::path(FRoot) / req.path.substr(1);
            if (req.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(p)) {
                res.status = 404;
                res.set_content("<html><body>Not found</body></html>", "text/html");
                return;
            }
            std::ifstream in(p, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            res.set_content(ss.str(), "application/octet-stream");
        });
        Port = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        for (int i = 0; i < 500 && !FServer.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TCacheServerStandIn() { Stop(); }
    TCacheServerStandIn(const TCacheServerStandIn&) = delete;
    TCacheServerStandIn& operator=(const TCacheServerStandIn&) = delete;

    void Stop() {
        FServer.stop();
        if (FThread.joinable()) FThread.join();
    }
    // "http://127.0.0.1:PORT/"
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(Port) + "/"; }

    void Override(const std::string& Path, int Status, const std::string& Body) {
        std::lock_guard<std::mutex> lock(FLock);
        FOverrides[Path] = {Status, Body};
    }
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FRequests;
    }
    // Requests whose path contains Part.
    int CountOf(const std::string& Part) const {
        std::lock_guard<std::mutex> lock(FLock);
        int n = 0;
        for (const auto& r : FRequests)
            if (r.find(Part) != std::string::npos) ++n;
        return n;
    }
    void ClearRequests() {
        std::lock_guard<std::mutex> lock(FLock);
        FRequests.clear();
    }

    int Port = 0;
    std::atomic<int> DelayMs{0};  // each answer waits this long

private:
    std::string FRoot;
    mutable std::mutex FLock;
    std::vector<std::string> FRequests;
    std::map<std::string, std::pair<int, std::string>> FOverrides;
    httplib::Server FServer;
    std::thread FThread;
};

} // namespace selvaro::test
