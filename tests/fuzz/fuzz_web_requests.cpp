// Bytes of any shape sent as a request to a running overlay server (small limits): every
// connection ends, answered by an HTTP status line or closed, and a normal request is still
// answered afterwards. The host name rules take the same bytes as a Host header.
#include "app/WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace selvaro;

namespace {

// Sends Bytes on a new connection, ends the sending side, and returns what comes back until
// the server closes the connection (or two seconds pass without a byte).
std::string Exchange(uint16_t Port, const std::string& Bytes) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ::send(s, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        ::shutdown(s, SHUT_WR);
        for (;;) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) {
                answer += "<no end>";
                break;
            }
            char buffer[4096];
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(s);
    return answer;
}

struct TServer {
    TWebServer Server;
    uint16_t Port = 0;
    TServer() {
        TWebServer::TLimits limits;
        limits.HeaderTimeoutMs = 300;
        limits.IdleTimeoutMs = 300;
        limits.MaxHeaderBytes = 2048;
        limits.MaxHeaderCount = 16;
        limits.Workers = 4;
        Server.SetLimits(limits);
        Server.SetHandler([](const TWebRequest& r) {
            TWebResponse res;
            res.ContentType = "text/plain";
            res.Body = r.Path;
            return res;
        });
        for (uint16_t p = 31500; p < 31600 && !Port; ++p) {
            Server.SetDefaultPort(p);
            if (Server.Activate()) Port = p;
        }
        if (!Port) std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TServer server;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)IsLoopbackHost(bytes);
    (void)IsAddressHost(bytes);
    static const auto wide = TWebServer::HostRule("0.0.0.0");
    (void)wide(bytes);

    const std::string answer = Exchange(server.Port, bytes);
    if (answer.find("<no end>") != std::string::npos) std::abort();  // a connection left hanging
    if (!answer.empty() && answer.rfind("HTTP/1.1 ", 0) != 0) std::abort();
    const std::string normal =
        Exchange(server.Port, "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (normal.rfind("HTTP/1.1 200 OK", 0) != 0) std::abort();
    return 0;
}
