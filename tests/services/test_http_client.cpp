// The HTTP client against a local server: URL parsing, headers, the response classes,
// character sets, synchronous and asynchronous exchanges, stopping and abandoning.
#include "services/HTTPClient.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace selvaro;
using namespace std::chrono_literals;

// Checks the HTTP client, first with URL splitting and request headers, which need no network,
// then with real exchanges against a server inside the test process. The LocalServer fixture
// registers one route per behaviour, binds a free loopback port and listens on its own thread, so
// a test only turns a path into a URL and looks at what comes back. Synchronous tests read the
// response object as soon as the send returns. Asynchronous ones must first wait for their context
// to close.
TEST(HTTPUrl, ParsesAndRebuilds) {
    struct Case {
        const char* Text;
        const char* DefaultPort;
        bool Ok;
        const char *Scheme, *Server, *Port, *Address, *Full;
    } cases[] = {
        {"HTTP://example.com/x", "", true, "http", "example.com", "80", "/x", "http://example.com/x"},
        {"https://example.com:8443", "", true, "https", "example.com", "8443", "/", "https://example.com:8443/"},
        {"example.com/p", "", true, "", "example.com", "80", "/p", "http://example.com/p"},
        {"  https://h/a?b=c  ", "", true, "https", "h", "443", "/a?b=c", "https://h/a?b=c"},
        {"h/p", "8080", true, "", "h", "8080", "/p", "http://h:8080/p"},
        {"http://h:80/", "", true, "http", "h", "80", "/", "http://h/"},
        {"http:///nohost", "", false, "http", "", "80", "/nohost", "http:///nohost"},
        {"   ", "", false, "", "", "", "", "http://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TURL u;
        EXPECT_EQ(u.From(c.Text, c.DefaultPort), c.Ok);
        EXPECT_EQ(u.Scheme, c.Scheme);
        EXPECT_EQ(u.Server, c.Server);
        EXPECT_EQ(u.Port, c.Port);
        EXPECT_EQ(u.Address, c.Address);
        EXPECT_EQ(u.FullURL(), c.Full);
    }
}

TEST(HTTPRequest, HeadersReplaceByName) {
    THTTPGetRequest r;
    EXPECT_EQ(r.Method, "GET");
    EXPECT_FALSE(r.HaveDataToSend());
    EXPECT_EQ(r.GetHeaders(), "");
    r.AddHeader("X-One: 1");
    r.AddHeader("X-Two: 2");
    r.AddHeader("x-one: 3");  // same name: replaces the line
    // The replacement takes the old line's place and its new spelling, and CRLF stands only
    // between lines, with none after the last.
    EXPECT_EQ(r.GetHeaders(), "x-one: 3\r\nX-Two: 2");
}

namespace {

// A local server with the answers the tests need.
class LocalServer : public ::testing::Test {
protected:
    // Routes are registered before the listening thread starts, so no request can meet a
    // half-built server.
    void SetUp() override {
        S.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("h\xC3\xA9llo", "text/plain; charset=utf-8; format=flowed");
        });
        // The byte E9 is an accented e in ISO-8859-1 but not valid UTF-8 by itself, so a client
        // that skipped the conversion would fail the comparison.
        S.Get("/latin", [](const httplib::Request&, httplib::Response& res) { res.set_content("caf\xE9", "text/plain"); });
        S.Get("/octet", [](const httplib::Request&, httplib::Response& res) {
            // The explicit length 6 keeps the embedded zero bytes, which would otherwise end the
            // string. The literal is split because "\xFEA" would be read as one hex escape. FF FE
            // is the UTF-16 little-endian mark, followed by 41 00 and E9 00.
            res.set_content(std::string("\xFF\xFE" "A\0\xE9\0", 6), "application/octet-stream");
        });
        S.Get("/oddset", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("x", "text/plain; charset=x-unheard-of");
        });
        S.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            std::string body(8192, 'a');
            // A repeating alphabet instead of one letter lets a test tell from a single byte
            // whether the blocks arrived in place.
            for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
            res.set_content(body, "application/octet-stream");
        });
        S.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("X-Test") + "|" + req.get_header_value("User-Agent") + "|" +
                                req.get_header_value("Pragma"),
                            "text/plain");
        });
        S.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                // At 10 bytes every 20 ms this limit is reached only after about 2000 seconds, so
                // within a test the exchange ends only because a client stops it.
                if (offset > 1000000) return false;
                std::this_thread::sleep_for(20ms);
                sink.write("0123456789", 10);
                return true;
            });
        });
        S.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + ":" + req.body, "text/plain; charset=utf-8");
        });
        S.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        // Binding happens on the test's thread, before listening, so Port is known by the time any
        // URL is built.
        Port = S.bind_to_any_port("127.0.0.1");
        ASSERT_GT(Port, 0);
        Thread = std::thread([this] { S.listen_after_bind(); });
        // Waits up to 5 seconds (500 times 10 ms) for the listening thread to be ready.
        for (int i = 0; i < 500 && !S.is_running(); ++i) std::this_thread::sleep_for(10ms);
    }
    void TearDown() override {
        S.stop();
        // TearDown also runs when the port assertion in SetUp fails, and then no thread was
        // started. A started one must be joined, since destroying a joinable std::thread ends the
        // process.
        if (Thread.joinable()) Thread.join();
    }
    std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(Port) + Path; }
    TURL Parsed(const std::string& Path) const {
        TURL u;
        u.From(Url(Path));
        return u;
    }
    // Polls an asynchronous exchange until it is closed (at most ten seconds).
    static bool WaitClosed(const THTTPAsyncContext& C) {
        for (int i = 0; i < 1000 && !C.IsClosed(); ++i) std::this_thread::sleep_for(10ms);
        // Asks once more, so an exchange that closed during the last sleep still counts.
        return C.IsClosed();
    }

    httplib::Server S;
    std::thread Thread;
    int Port = 0;
};

// A local port nothing listens on.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero here, which makes bind pick an unused one; getsockname then reads it
    // back. Once the socket is closed, nothing holds that port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

} // namespace

#ifdef __linux__
// The network library is loaded by the first exchange, not with the program (each test runs
// in a process of its own under ctest; run alone, nothing before it went on the network).
TEST_F(LocalServer, TheNetworkLibraryIsLoadedByTheFirstExchange) {
    auto loaded = [] {
        FILE* maps = std::fopen("/proc/self/maps", "r");
        // An unreadable map list counts as not loaded.
        if (!maps) return false;
        char line[4096];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, maps)) found = std::strstr(line, "libcurl") != nullptr;
        std::fclose(maps);
        return found;
    };
    // A library stays mapped once loaded, so after an earlier exchange in this process the check
    // below would prove nothing.
    if (loaded()) GTEST_SKIP() << "an earlier test of this process went on the network";
    THTTPClient client("Selvaro test", "", "", false);  // a client alone loads nothing
    EXPECT_FALSE(loaded());
    EXPECT_EQ(THTTPClient::Get(Url("/text")), "h\xC3\xA9llo");
    EXPECT_TRUE(loaded());
}
#endif

TEST_F(LocalServer, GetDecodesTheCharacterSets) {
    EXPECT_EQ(THTTPClient::Get(Url("/text")), "h\xC3\xA9llo");       // charset followed by a parameter
    EXPECT_EQ(THTTPClient::Get(Url("/latin")), "caf\xC3\xA9");       // no charset: ISO-8859-1
    EXPECT_EQ(THTTPClient::Get(Url("/octet")), "A\xC3\xA9");         // byte-order mark at the end
    EXPECT_EQ(THTTPClient::Get(""), "");                             // no server: no request
    try {
        THTTPClient::Get(Url("/missing"));
        ADD_FAILURE() << "no error";
    } catch (const EHTTPError& e) {
        EXPECT_STREQ(e.what(), "Wrong status: 404");
    }
    // The exchange itself succeeds here with status 200; it is the decoding of the body that
    // raises the error.
    try {
        THTTPClient::Get(Url("/oddset"));
        ADD_FAILURE() << "no error";
    } catch (const EHTTPError& e) {
        EXPECT_STREQ(e.what(), "Unknown character set: x-unheard-of");
    }
    // Headers of the request, the user agent, and the cache bypass reach the server.
    THTTPClient client("Selvaro test", "", "", false);
    THTTPGetRequest req;
    req.AddHeader("X-Test: yes");
    THTTPStringResponse res;
    // This synchronous client hands back no context, and the response is complete when Send
    // returns.
    EXPECT_EQ(client.Send(req, res, Parsed("/headers")), nullptr);
    EXPECT_EQ(res.HTTPStatus(), 200);
    EXPECT_EQ(res.Result(), "yes|Selvaro test|no-cache");
}

TEST_F(LocalServer, StreamAndNotifyResponses) {
    THTTPClient client(DefaultUserAgent, "", "", false);
    // One client and one request serve all five exchanges below; only the response object is new
    // each time.
    THTTPGetRequest req;
    {
        // 404 with only-success: nothing is written, the status stays.
        TMemoryStream out;
        THTTPStreamResponse res(&out, true);
        client.Send(req, res, Parsed("/missing"));
        EXPECT_EQ(res.HTTPStatus(), 404);
        EXPECT_EQ(out.Size(), 0);
        // Without it the body of any status is written.
        TMemoryStream all;
        THTTPStreamResponse any(&all, false);
        client.Send(req, any, Parsed("/missing"));
        EXPECT_EQ(any.HTTPStatus(), 404);
        // The body "not here" is 8 bytes long.
        EXPECT_EQ(all.Size(), 8);
    }
    {
        // A body of exactly two 4096-byte blocks arrives whole.
        TMemoryStream out;
        THTTPStreamResponse res(&out);
        client.Send(req, res, Parsed("/big"));
        ASSERT_EQ(out.Size(), 8192);
        // 8191 is 315 * 26 + 1, so the last byte must be 'b'.
        EXPECT_EQ(out.Memory()[8191], 'a' + 8191 % 26);
    }
    {
        // The callbacks write to these locals by reference, which works because Send returns only
        // after the last callback.
        int64_t announced = 0, final = 0, seen = 0;
        int blocks = 0;
        THTTPNotifyLoadResponse res;
        res.NotifyBeginLoad = [&](THTTPNotifyLoadResponse&, int64_t n) { announced = n; };
        res.NotifyLoading = [&](THTTPNotifyLoadResponse&, const uint8_t*, int32_t n) {
            seen += n;
            ++blocks;
            EXPECT_LE(n, 4096);
        };
        res.NotifyEndLoad = [&](THTTPNotifyLoadResponse&, int64_t n) { final = n; };
        client.Send(req, res, Parsed("/big"));
        EXPECT_EQ(announced, 8192);
        EXPECT_EQ(seen, 8192);
        EXPECT_EQ(final, 8192);
        // With at most 4096 bytes a block, 8192 bytes need at least two.
        EXPECT_GE(blocks, 2);
    }
    {
        // The terminator stops the transfer after the first block.
        TMemoryStream out;
        THTTPStreamResponse res(&out, true, [] { return true; });
        client.Send(req, res, Parsed("/big"));
        EXPECT_GT(out.Size(), 0);
        EXPECT_LE(out.Size(), 4096);
    }
}

TEST_F(LocalServer, RequestsWithABody) {
    struct TPost : THTTPRequest {
        std::string Data = "payload";
        size_t At = 0;
        TPost() {
            Method = "POST";
            // Must equal the size of Data, and "payload" has 7 bytes.
            TotalDataLength = 7;
            AddHeader("Content-Type: text/plain");
        }
        bool HaveDataToSend() override { return At < Data.size(); }
        int32_t GetNextDataChunk(uint8_t* Buffer, int32_t Length) override {
            // Never hands out more than the buffer holds or than is left: with a Length of 4 the
            // chunks would be 4 and then 3 bytes. At then equals the size and HaveDataToSend turns
            // false, so an object can send its body only once.
            const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(Length), Data.size() - At));
            std::memcpy(Buffer, Data.data() + At, static_cast<size_t>(n));
            At += static_cast<size_t>(n);
            return n;
        }
    } post;
    THTTPClient client(DefaultUserAgent, "", "", false);
    THTTPStringResponse res;
    client.Send(post, res, Parsed("/echo"));
    EXPECT_EQ(res.HTTPStatus(), 200);
    EXPECT_EQ(res.Result(), "POST:payload");
}

TEST_F(LocalServer, AsynchronousExchanges) {
    auto ctx = THTTPClient::GetAsyncString(Url("/text"));
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(WaitClosed(*ctx));
    EXPECT_EQ(ctx->Response()->HTTPStatus(), 200);
    // Response() gives the base type; the cast relies on GetAsyncString having created a string
    // response.
    EXPECT_EQ(static_cast<THTTPStringResponse*>(ctx->Response())->Result(), "h\xC3\xA9llo");
    // A URL without a server yields no context at all, so callers must test for null before using
    // it.
    EXPECT_EQ(THTTPClient::GetAsyncString("http:///no-server"), nullptr);

    // A server that is not there: closed, status 0, the reason kept.
    const int freePort = FreePort();
    auto failed = THTTPClient::GetAsyncString("http://127.0.0.1:" + std::to_string(freePort) + "/");
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(WaitClosed(*failed));
    EXPECT_EQ(failed->Response()->HTTPStatus(), 0);
    EXPECT_FALSE(failed->Error().empty());

    // A synchronous client raises the same failure.
    THTTPClient sync(DefaultUserAgent, "", "", false);
    sync.ConnectTimeout = 2000;
    THTTPGetRequest req;
    THTTPStringResponse res;
    TURL gone;
    gone.From("http://127.0.0.1:" + std::to_string(freePort) + "/");
    EXPECT_THROW(sync.Send(req, res, gone), EHTTPError);

    // An exchange abandoned mid-way, or freed by its owner while running, stops.
    const auto start = std::chrono::steady_clock::now();
    auto slow = THTTPClient::GetAsyncString(Url("/slow"));
    std::this_thread::sleep_for(100ms);
    // Dispose takes over ownership, so the test neither keeps the context nor waits for it to
    // close.
    THTTPClient::Dispose(std::move(slow));
    auto slow2 = THTTPClient::GetAsyncString(Url("/slow"));
    std::this_thread::sleep_for(100ms);
    // Shows that the exchange is still running, so the reset below really frees it mid-transfer.
    EXPECT_FALSE(slow2->IsClosed());
    slow2.reset();  // waits for the worker, which stops at its next progress check
    // Left alone, one slow exchange would take about 2000 seconds, so finishing within 30 shows
    // that freeing it cut it short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}
