#include "app/WebServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace selvaro;
namespace fs = std::filesystem;

namespace {
fs::path TempDir(const std::string& name) {
    auto d = fs::temp_directory_path() / ("selvaro_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}
std::string Header(const TWebResponse& r, const std::string& name) {
    for (auto& [k, v] : r.Headers)
        if (k == name) return v;
    return {};
}
} // namespace

TEST(HttpDate, FormatsAndParsesBothWays) {
    EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(1784160000), "Thu, 16 Jul 2026 00:00:00 GMT");
    EXPECT_EQ(ParseHttpDate("Thu, 16 Jul 2026 00:00:00 GMT"), 1784160000);
    EXPECT_EQ(ParseHttpDate(FormatHttpDate(951782400)), 951782400); // leap day 2000
    EXPECT_EQ(ParseHttpDate("not a date"), -1);
}

TEST(StaticFile, ServesWithTypeAndAnswersConditionalRequests) {
    auto dir = TempDir("static");
    {
        std::ofstream(dir / "a.png", std::ios::binary) << "PNGDATA";
    }
    TWebRequest req;
    TWebResponse res;
    ServeStaticFile((dir / "a.png").string(), req, res);
    EXPECT_EQ(res.Status, 200);
    EXPECT_EQ(res.Body, "PNGDATA");
    EXPECT_EQ(res.ContentType, "image/png");
    std::string lastModified = Header(res, "Last-Modified");
    ASSERT_FALSE(lastModified.empty());
    EXPECT_NE(Header(res, "Content-Disposition").find("a.png"), std::string::npos);

    // Within two seconds of the file's time: not modified.
    int64_t t = ParseHttpDate(lastModified);
    for (int64_t delta : {-2, 0, 2}) {
        TWebRequest cond;
        cond.IfModifiedSince = FormatHttpDate(t + delta);
        TWebResponse r2;
        ServeStaticFile((dir / "a.png").string(), cond, r2);
        EXPECT_EQ(r2.Status, 304) << delta;
        EXPECT_TRUE(r2.Body.empty());
    }
    TWebRequest old;
    old.IfModifiedSince = FormatHttpDate(t - 60);
    TWebResponse r3;
    ServeStaticFile((dir / "a.png").string(), old, r3);
    EXPECT_EQ(r3.Status, 200);

    TWebResponse missing;
    ServeStaticFile((dir / "none.css").string(), req, missing);
    EXPECT_EQ(missing.Status, 404);
    fs::remove_all(dir);
}

TEST(WebServer, ServesOnLoopbackAndRefusesTakenPort) {
    TWebServer server;
    server.SetHandler([](const TWebRequest& r) {
        TWebResponse res;
        res.ContentType = "text/plain";
        res.Body = r.Path + "|" + (r.HasQuery ? "q:" + r.Query : "noq");
        return res;
    });
    // Find a free port by trying a small range.
    uint16_t port = 0;
    for (uint16_t p = 27531; p < 27600; ++p) {
        server.SetDefaultPort(p);
        if (server.Activate()) {
            port = p;
            break;
        }
    }
    ASSERT_NE(port, 0);
    httplib::Client cli("127.0.0.1", port);
    auto res = cli.Get("/obs%20x/?noauto");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "/obs x/|q:noauto");

    TWebServer second;
    second.SetDefaultPort(port);
    EXPECT_FALSE(second.Activate());
    server.Deactivate();
    EXPECT_FALSE(server.Active());
}

// Overlay sources poll without pause: each keeps its one connection (reconnecting every few
// requests made them all connect at once and overflow the listen queue), and a stop while they
// poll gives each request either its whole answer or a refused connection, never a hang.
TEST(WebServer, PollersKeepTheirConnectionAndAStopEndsThemCleanly) {
    TWebServer server;
    server.SetHandler([](const TWebRequest&) {
        TWebResponse res;
        res.ContentType = "text/plain";
        res.Body = std::string(2000, 'x');
        return res;
    });
    uint16_t port = 0;
    for (uint16_t p = 27600; p < 27700 && !port; ++p) {
        server.SetDefaultPort(p);
        if (server.Activate()) port = p;
    }
    ASSERT_NE(port, 0);

    std::atomic<int> connections{0};
    httplib::Client one("127.0.0.1", port);
    one.set_keep_alive(true);
    one.set_socket_options([&](socket_t) { ++connections; });
    for (int i = 0; i < 50; ++i) {
        auto res = one.Get("/");
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->status, 200);
    }
    EXPECT_EQ(connections.load(), 1);

    std::atomic<bool> stopped{false};
    std::atomic<int> whole{0}, refused{0}, broken{0};
    std::vector<std::thread> pollers;
    for (int c = 0; c < 8; ++c)
        pollers.emplace_back([&] {
            httplib::Client http("127.0.0.1", port);
            http.set_keep_alive(true);
            http.set_read_timeout(10, 0);
            for (;;) {
                const bool after = stopped;
                auto res = http.Get("/");
                if (res && res->status == 200 && res->body.size() == 2000) ++whole;
                else if (!res && (res.error() == httplib::Error::Connection || res.error() == httplib::Error::Read)) ++refused;
                else ++broken;
                if (after) break;
            }
        });
    for (int ms = 0; whole < 200 && ms < 10000; ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.Deactivate();
    stopped = true;
    for (auto& t : pollers) t.join();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GE(refused.load(), 8);  // every poller's request after the stop
}
