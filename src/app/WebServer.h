// The built-in HTTP server's transport: listens on a port, hands every GET request to
// one handler and sends what the handler decides. Page logic lives with the controller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace selvaro {

struct TWebRequest {
    std::string Path;            // percent-decoded, without the query string
    std::string Query;           // raw query string, without '?'
    bool HasQuery = false;       // a '?' was present, even with nothing after it
    std::string IfModifiedSince; // header value, empty when absent
    std::string RemoteAddress;   // the peer's address ("127.0.0.1", "::1", ...)
    std::string Host;            // the Host header, empty when absent
};

// Host header rules. A page of another site can make a browser send requests here under
// that site's own name (its name re-pointed at this machine), so a name is trusted only
// when it can only mean this machine: an IPv4 literal in 127/8 written as browsers write
// it, "localhost" or "[::1]", each with an optional port.
bool IsLoopbackHost(const std::string& Host);
// An IP literal (any IPv4 address in dotted decimal, or a bracketed IPv6 address), with an
// optional port: what a client on the local network types to reach this machine.
bool IsAddressHost(const std::string& Host);
// Four decimal numbers 0-255 without leading zeros, separated by dots.
bool IsIPv4Literal(const std::string& Text, int* FirstOctet = nullptr);

// Whether a request comes from this machine and names it as the host.
bool IsLoopbackRequest(const TWebRequest& Request);

struct TWebResponse {
    int Status = 200;
    std::string ContentType;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
};

using TWebHandler = std::function<TWebResponse(const TWebRequest&)>;

// A stream of server-sent events: every listener gets the latest message when it connects
// and each message published afterwards (a listener that falls behind gets the newest one).
// Besides the unnamed messages, named events are kept the same way, the latest of each name.
class TEventChannel {
public:
    // One message (a single line, such as compact JSON).
    void Publish(const std::string& Data);
    // One named event: listeners receive it with "event: Name".
    void Publish(const std::string& Name, const std::string& Data);
    // The latest unnamed message and its number (0 before the first).
    std::pair<uint64_t, std::string> Latest() const;
    // The latest message of every name (the unnamed one included) newer than Seen, oldest first,
    // as event-stream text; Seen becomes the number of the newest one sent. Empty when none.
    std::string TextSince(uint64_t& Seen) const;
    // Waits up to TimeoutMs for a message newer than Seen, or for Close; false on time-out.
    bool WaitNewer(uint64_t Seen, int TimeoutMs) const;
    // Ends every listener's wait (the server stops); Open allows listening again.
    void Close();
    void Open();
    bool Closed() const;
    int Listeners() const;
    // Counts a listener in; false (and not counted) when MaxListeners listen already.
    bool Join(int MaxListeners);
    void Leave();
    // Waits up to TimeoutMs until no listener is left; false on time-out.
    bool WaitAllLeft(int TimeoutMs) const;

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    uint64_t FSequence = 0;
    // Per event name ("" for the unnamed messages): its number and data.
    std::map<std::string, std::pair<uint64_t, std::string>> FMessages;
    bool FClosed = false;
    int FListeners = 0;
};

// Fills Response for the file with the conditional serving rules: 404 when missing,
// 304 when IfModifiedSince lies within 2 seconds of the file's time, otherwise the bytes
// with a content type by extension, Last-Modified and an attachment disposition.
void ServeStaticFile(const std::string& FileName, const TWebRequest& Request, TWebResponse& Response);

// Content type for a file name's extension ("application/octet-stream" when unknown).
std::string ContentTypeForFile(const std::string& FileName);

// HTTP date (RFC 7231) of a Unix time, and back (-1 when unparsable).
std::string FormatHttpDate(int64_t UnixTime);
int64_t ParseHttpDate(const std::string& Text);

class TWebServer {
public:
    TWebServer();
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    void SetHandler(TWebHandler Handler) { FHandler = std::move(Handler); }
    // Serves Channel as a server-sent event stream at Path (from the next activation on);
    // requests that Allow refuses are answered 403. At most kMaxEventListeners listen at once
    // (503 beyond); an idle stream carries a comment every KeepAliveMs.
    static constexpr int kMaxEventListeners = 64;
    // Requests answered on one connection before the server closes it.
    static constexpr int kKeepAliveRequests = 1000;
    // What one client may take of the server. A request head must arrive whole within
    // HeaderTimeoutMs of its first byte (408 after), with at most MaxHeaderCount header lines
    // and MaxHeaderBytes in all (431 beyond). A connection without a request is closed after
    // IdleTimeoutMs. One address holds at most MaxConnectionsPerClient connections (a new one
    // beyond takes the place of its connection that waited longest for a request, else gets
    // 503), and at most MaxWaiting connections wait for a request in all. Up to Workers
    // requests (event streams included) are answered at once; slow heads never hold one. The
    // workers are started as requests come and end after WorkerIdleMs without one, so that a
    // server at rest holds two threads (the one accepting and the one reading request heads).
    struct TLimits {
        int HeaderTimeoutMs = 10000;
        int IdleTimeoutMs = 1000;
        int ReadTimeoutMs = 5000;   // each read of a request body
        int WriteTimeoutMs = 5000;  // each write of an answer
        size_t MaxHeaderBytes = 64 * 1024;
        int MaxHeaderCount = 100;
        int MaxConnectionsPerClient = 128;
        int MaxWaiting = 512;
        int Workers = 64 + kMaxEventListeners;
        int WorkerIdleMs = 10000;
    };
    // From the next activation on.
    void SetLimits(const TLimits& Limits) { FLimits = Limits; }
    void AddEventStream(const std::string& Path, std::shared_ptr<TEventChannel> Channel,
                        std::function<bool(const TWebRequest&)> Allow, int KeepAliveMs = 15000);
    // The address to listen on: "127.0.0.1" unless the user allowed other addresses. On a
    // loopback address only loopback host names are answered; listening wider, also IP
    // literals and this machine's own name (anything else is answered 403).
    void SetBindAddress(const std::string& Address) { FBindAddress = Address; }
    void SetDefaultPort(uint16_t Port) { FPort = Port; }
    uint16_t DefaultPort() const { return FPort; }

    // Starts listening; false when the port is taken or not allowed.
    bool Activate();
    void Deactivate();
    bool Active() const { return FActive; }
    // Why the last Activate failed (the system's words), empty after a success.
    const std::string& LastError() const { return FLastError; }

    // The Host header rule of a bind address (see SetBindAddress).
    static std::function<bool(const std::string&)> HostRule(const std::string& BindAddress);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
    TWebHandler FHandler;
    struct TStream {
        std::shared_ptr<TEventChannel> Channel;
        std::function<bool(const TWebRequest&)> Allow;
        int KeepAliveMs;
    };
    std::map<std::string, TStream> FStreams;
    std::string FBindAddress = "127.0.0.1";
    uint16_t FPort = 7531;
    bool FActive = false;
    std::string FLastError;
    std::function<bool(const std::string&)> FAcceptHost;
    TLimits FLimits;
    std::thread FThread;
};

} // namespace selvaro
