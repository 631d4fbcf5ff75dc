// The built-in HTTP server's transport: listens on a port, hands every GET request to
// one handler and sends what the handler decides. Page logic lives with the controller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
};

struct TWebResponse {
    int Status = 200;
    std::string ContentType;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
};

using TWebHandler = std::function<TWebResponse(const TWebRequest&)>;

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
    // The address to listen on: "127.0.0.1" unless the user allowed other addresses.
    void SetBindAddress(const std::string& Address) { FBindAddress = Address; }
    void SetDefaultPort(uint16_t Port) { FPort = Port; }
    uint16_t DefaultPort() const { return FPort; }

    // Starts listening; false when the port is taken or not allowed.
    bool Activate();
    void Deactivate();
    bool Active() const { return FActive; }

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
    TWebHandler FHandler;
    std::string FBindAddress = "127.0.0.1";
    uint16_t FPort = 7531;
    bool FActive = false;
    std::thread FThread;
};

} // namespace selvaro
