#include "app/WebServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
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

// A client on a plain socket: sends exactly the bytes given, as slowly as the test wants.
class TRawClient {
public:
    explicit TRawClient(uint16_t Port) {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(Port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FConnected = ::connect(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TRawClient() { ::close(FSocket); }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Connected() const { return FConnected; }
    // False once the server has closed the connection (or reset it).
    bool Send(const std::string& Data) {
        return ::send(FSocket, Data.data(), Data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Data.size());
    }
    // What arrives until the server closes the connection or nothing came for TimeoutMs.
    std::string Receive(int TimeoutMs) {
        std::string text;
        for (;;) {
            pollfd p{FSocket, POLLIN, 0};
            if (::poll(&p, 1, TimeoutMs) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::recv(FSocket, buffer, sizeof buffer, 0);
            if (n <= 0) {
                FClosed = true;
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    // Whether the server closed the connection (seen by the last Receive).
    bool Closed() const { return FClosed; }

private:
    int FSocket = -1;
    bool FConnected = false;
    bool FClosed = false;
};

std::string StatusLine(const std::string& Answer) { return Answer.substr(0, Answer.find("\r\n")); }

// A server answering every path with the path, on a free loopback port (0 when none).
uint16_t StartEchoServer(TWebServer& Server, uint16_t From) {
    Server.SetHandler([](const TWebRequest& r) {
        TWebResponse res;
        res.ContentType = "text/plain";
        res.Body = r.Path;
        return res;
    });
    for (uint16_t p = From; p < From + 100; ++p) {
        Server.SetDefaultPort(p);
        if (Server.Activate()) return p;
    }
    return 0;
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
    std::mutex whyLock;
    std::string why;  // the last broken answer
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
                // A stop may close a kept connection just before a request is written on it,
                // or before its answer is read: refused, not broken; broken is a wrong answer.
                else if (!res && (res.error() == httplib::Error::Connection || res.error() == httplib::Error::Read ||
                                  res.error() == httplib::Error::Write))
                    ++refused;
                else {
                    ++broken;
                    std::lock_guard<std::mutex> g(whyLock);
                    why = res ? "status " + std::to_string(res->status) + ", " + std::to_string(res->body.size()) + " bytes"
                              : "error " + httplib::to_string(res.error());
                }
                if (after) break;
            }
        });
    for (int ms = 0; whole < 200 && ms < 10000; ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.Deactivate();
    stopped = true;
    for (auto& t : pollers) t.join();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(broken.load(), 0) << why;
    EXPECT_GE(refused.load(), 8);  // every poller's request after the stop
}

TEST(WebServer, RefusesANulInThePathAndForeignOrUnclearHostNames) {
    TWebServer server;
    const uint16_t port = StartEchoServer(server, 27700);
    ASSERT_NE(port, 0);
    const struct {
        const char* Request;
        const char* Status;
    } cases[] = {
        {"GET /a.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /a%00.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /obs/%00/../x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a.png HTTP/1.1\r\nHost: 127.evil.com\r\nConnection: close\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"GET /a.png HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"GET /a.png HTTP/1.1\r\nhOST: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
        // What no browser sends: an escaped host name (the library would decode it to
        // 127.0.0.1), two Host headers in either order, a Host header folded over two lines.
        {"GET /a.png HTTP/1.1\r\nHost: %31%32%37.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a.png HTTP/1.1\r\nHost: 127.0.0.1:%37531\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a.png HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.com\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a.png HTTP/1.1\r\nHost: evil.com\r\nhost : 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a.png HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a.png HTTP/1.1\r\nHost: 127.0.0.1\r\n evil.com\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        TRawClient client(port);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send(c.Request));
        const std::string answer = client.Receive(3000);
        EXPECT_EQ(StatusLine(answer), c.Status) << c.Request;
        if (std::string(c.Status).find("200") == std::string::npos) {
            EXPECT_EQ(answer.find("/a"), std::string::npos);
        }
    }
    server.Deactivate();
}

// A client sending its request head a byte at a time holds no worker: with two workers and
// five such clients others are still answered at once, and each slow one gets 408 when its
// head is older than the deadline, however steadily it drips.
TEST(WebServerLimits, SlowHeadsHoldNoWorkerAndMeetTheirDeadline) {
    TWebServer server;
    TWebServer::TLimits limits;
    limits.Workers = 2;
    limits.HeaderTimeoutMs = 1500;
    server.SetLimits(limits);
    const uint16_t port = StartEchoServer(server, 27800);
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<TRawClient>> slow;
    for (int i = 0; i < 5; ++i) {
        slow.push_back(std::make_unique<TRawClient>(port));
        ASSERT_TRUE(slow.back()->Connected());
        ASSERT_TRUE(slow.back()->Send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
    std::atomic<bool> dripping{true};
    std::thread dripper([&] {
        for (int i = 0; i < 40 && dripping; ++i) {  // eight seconds at most
            for (auto& c : slow) c->Send("a");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    for (int i = 0; i < 5; ++i) {
        httplib::Client http("127.0.0.1", port);
        http.set_read_timeout(5, 0);
        auto res = http.Get("/other");
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "/other");
    }
    for (auto& c : slow) {
        const std::string answer = c->Receive(8000);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 408 Request Timeout");
        EXPECT_TRUE(c->Closed());
    }
    // Every slow client was cut off while it still dripped.
    EXPECT_TRUE(dripping.load());
    dripping = false;
    dripper.join();
    server.Deactivate();
}

TEST(WebServerLimits, RequestHeadsOverTheLimitsAre431) {
    TWebServer server;
    const uint16_t port = StartEchoServer(server, 27900);
    ASSERT_NE(port, 0);
    const auto head = [](int Lines, size_t LineBytes) {
        std::string text = "GET /h HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        for (int i = 2; i < Lines; ++i) text += "X-" + std::to_string(i) + ": " + std::string(LineBytes, 'v') + "\r\n";
        return text + "\r\n";
    };
    const struct {
        const char* Name;
        std::string Request;
        const char* Status;
    } cases[] = {
        {"100 header lines", head(100, 8), "HTTP/1.1 200 OK"},
        {"101 header lines", head(101, 8), "HTTP/1.1 431 Request Header Fields Too Large"},
        {"20,000 header lines", head(20000, 8), "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a 60 KB head", head(10, 7000), "HTTP/1.1 200 OK"},
        {"a 72 KB head", head(11, 8000), "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const auto& c : cases) {
        TRawClient client(port);
        ASSERT_TRUE(client.Connected());
        client.Send(c.Request);
        const std::string answer = client.Receive(5000);
        EXPECT_EQ(StatusLine(answer), c.Status) << c.Name;
        EXPECT_TRUE(client.Closed()) << c.Name;
    }
    server.Deactivate();
}

// One address holds a limited number of connections: a new one takes the place of the one
// that waited longest for its request, so a flood of idle connections locks nobody out.
TEST(WebServerLimits, ANewConnectionReplacesTheClientsLongestWaiting) {
    TWebServer server;
    TWebServer::TLimits limits;
    limits.MaxConnectionsPerClient = 3;
    server.SetLimits(limits);
    const uint16_t port = StartEchoServer(server, 28000);
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<TRawClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<TRawClient>(port));
        ASSERT_TRUE(idle.back()->Send("GET /idle HTTP/1.1\r\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // in this order
    }
    httplib::Client http("127.0.0.1", port);
    auto res = http.Get("/fresh");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(idle[0]->Receive(2000), "");
    EXPECT_TRUE(idle[0]->Closed());
    for (size_t i = 1; i < idle.size(); ++i) {
        idle[i]->Receive(100);
        EXPECT_FALSE(idle[i]->Closed()) << i;
    }
    server.Deactivate();
}

TEST(WebServer, AnswersRequestsSentTogetherInOrder) {
    TWebServer server;
    const uint16_t port = StartEchoServer(server, 28100);
    ASSERT_NE(port, 0);
    TRawClient client(port);
    ASSERT_TRUE(client.Send("GET /one HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            "GET /two HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const std::string answer = client.Receive(3000);
    const size_t one = answer.find("\r\n\r\n/one"), two = answer.find("\r\n\r\n/two");
    EXPECT_NE(one, std::string::npos) << answer;
    EXPECT_NE(two, std::string::npos) << answer;
    EXPECT_LT(one, two);
    EXPECT_TRUE(client.Closed());
    server.Deactivate();
}

namespace {
// The threads of this process (0 where the system does not list them).
int ThreadCount() {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return ec ? 0 : n;
}

// Waits up to TimeoutMs for Condition.
bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs) {
    for (int ms = 0; ms < TimeoutMs; ms += 10) {
        if (Condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Condition();
}
} // namespace

// A server at rest holds two threads (the one accepting connections and the one reading
// request heads). Workers come with the requests answered at once, the limit allowing, and
// end when left without work.
TEST(WebServerLimits, WorkersComeWithRequestsAndGoAtRest) {
    if (ThreadCount() == 0) GTEST_SKIP() << "the system does not list this process's threads";
    const int before = ThreadCount();
    TWebServer server;
    TWebServer::TLimits limits;
    limits.WorkerIdleMs = 300;
    server.SetLimits(limits);
    auto channel = std::make_shared<TEventChannel>();
    server.AddEventStream("/events", channel, nullptr, 100);
    const uint16_t port = StartEchoServer(server, 27600);
    ASSERT_NE(port, 0);
    EXPECT_LE(ThreadCount() - before, 2);

    // Five listeners hold a worker each, and a page is still answered beside them.
    std::vector<std::unique_ptr<TRawClient>> listeners;
    for (int i = 0; i < 5; ++i) {
        listeners.push_back(std::make_unique<TRawClient>(port));
        ASSERT_TRUE(listeners.back()->Send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    ASSERT_TRUE(WaitFor([&] { return channel->Listeners() == 5; }, 5000)) << channel->Listeners();
    {
        httplib::Client http("127.0.0.1", port);
        auto res = http.Get("/page");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "/page");
    }
    EXPECT_GE(ThreadCount() - before, 2 + 5);

    // The listeners leave (their next keep-alive finds them gone): the workers end.
    listeners.clear();
    EXPECT_TRUE(WaitFor([&] { return channel->Listeners() == 0; }, 5000)) << channel->Listeners();
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() - before <= 2; }, 5000)) << ThreadCount() - before;

    // And come again when asked.
    httplib::Client http("127.0.0.1", port);
    auto res = http.Get("/again");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "/again");
    server.Deactivate();
    EXPECT_LE(ThreadCount(), before);
}
