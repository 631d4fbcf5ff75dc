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

// Whether a request comes from this machine and names it as the host (a page of another
// site that a browser sends here under a name of its own is refused).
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
class TEventChannel {
public:
    // One message (a single line, such as compact JSON).
    void Publish(const std::string& Data);
    // The latest message and its number (0 before the first).
    std::pair<uint64_t, std::string> Latest() const;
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
    std::string FData;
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
    void AddEventStream(const std::string& Path, std::shared_ptr<TEventChannel> Channel,
                        std::function<bool(const TWebRequest&)> Allow, int KeepAliveMs = 15000);
    // The address to listen on: "127.0.0.1" unless the user allowed other addresses.
    void SetBindAddress(const std::string& Address) { FBindAddress = Address; }
    void SetDefaultPort(uint16_t Port) { FPort = Port; }
    uint16_t DefaultPort() const { return FPort; }

    // Starts listening; false when the port is taken or not allowed.
    bool Activate();
    void Deactivate();
    bool Active() const { return FActive; }
    // Why the last Activate failed (the system's words), empty after a success.
    const std::string& LastError() const { return FLastError; }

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
    std::thread FThread;
};

} // namespace selvaro
