// The program's HTTP client: one request class, response classes that decide what happens
// with the body, and a context per exchange. A synchronous client returns from Send when the
// body has been read; an asynchronous one returns the context at once and the exchange runs
// on a worker thread until the context reports IsClosed.
#pragma once

#include "streams/Exception.h"
#include "streams/Stream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace selvaro {

// Raised for a failed exchange ("Wrong status: %d", or the transport's own message).
SELVARO_DECLARE_EXCEPTION(EHTTPError, Exception);

struct TURL {
    std::string Scheme;   // lower case; empty when the text had none
    std::string Server;   // host
    std::string Port;     // decimal text
    std::string Address;  // path and query, always beginning with "/"

    // Parses Text; DefaultPort is taken when the text names none (else 80, or 443 for https).
    // Returns whether a server was found.
    bool From(const std::string& Text, const std::string& DefaultPort = "");
    // "http://" or "https://", the server, ":port" unless empty, "0" or the scheme's default,
    // then the address.
    std::string FullURL() const;
};

class THTTPRequest {
public:
    virtual ~THTTPRequest() = default;

    // Puts up to Length bytes of the body to send into Buffer; returns how many (0: nothing).
    virtual int32_t GetNextDataChunk(uint8_t* Buffer, int32_t Length);
    virtual bool HaveDataToSend() = 0;

    // A header whose name (text before the first ":") equals a stored line's replaces it;
    // otherwise it is appended.
    void AddHeader(const std::string& Header);
    // The stored lines joined by CR LF; empty when there are none.
    std::string GetHeaders() const;
    const std::vector<std::string>& HeaderLines() const { return FHeaders; }

    bool KeepAlive = false;
    bool UseSSL = false;
    int32_t TotalDataLength = 0;
    std::string Method;

private:
    std::vector<std::string> FHeaders;
};

class THTTPGetRequest : public THTTPRequest {
public:
    THTTPGetRequest() { Method = "GET"; }
    bool HaveDataToSend() override { return false; }
};

// What a response sees of the received head: the status (-1 when it could not be read) and
// the header values by name.
struct THTTPResponseHead {
    int Status = -1;
    std::vector<std::pair<std::string, std::string>> Headers;
    // The value of the header with that name (any letter case); empty when absent.
    std::string Header(const std::string& Name) const;
    bool HasHeader(const std::string& Name) const;
};

class THTTPResponse {
public:
    virtual ~THTTPResponse() = default;

    virtual void WriteData(const uint8_t* Buffer, int32_t Length) = 0;
    virtual void EndResponse(int64_t TotalRead) { (void)TotalRead; }
    // Stores the status and returns whether the body is wanted (status 200).
    virtual bool IsNeedRead(const THTTPResponseHead& Head);
    // Asked after each block written; true stops the transfer (no further data is read).
    virtual bool StopRequested() { return false; }

    int HTTPStatus() const { return FHTTPStatus; }

protected:
    int FHTTPStatus = 0;
};

// Appends the body to a stream.
class THTTPCustomStreamResponse : public THTTPResponse {
public:
    void WriteData(const uint8_t* Buffer, int32_t Length) override;
    TStream* OutStream() const { return FOutStream; }

protected:
    TStream* FOutStream = nullptr;
};

// The body decoded into UTF-8 text, after the character set of the content type (ISO-8859-1
// without one), or of the byte-order mark for "application/octet-stream".
class THTTPStringResponse : public THTTPResponse {
public:
    // Raises EHTTPError "Unknown character set: %s" for a set it cannot decode.
    bool IsNeedRead(const THTTPResponseHead& Head) override;
    void WriteData(const uint8_t* Buffer, int32_t Length) override;
    void EndResponse(int64_t TotalRead) override;
    const std::string& Result() const { return FResult; }
    // The character set the body was or will be decoded from (lower case); empty when it is
    // detected at the end.
    const std::string& Encoding() const { return FEncoding; }

private:
    std::string FBytes;  // the body as received
    std::string FResult;
    std::string FEncoding;
};

// Reports the transfer through three handlers (run on the exchange's thread).
class THTTPNotifyLoadResponse : public THTTPResponse {
public:
    std::function<void(THTTPNotifyLoadResponse&, int64_t FullLength)> NotifyBeginLoad;
    std::function<void(THTTPNotifyLoadResponse&, const uint8_t* Data, int32_t Length)> NotifyLoading;
    std::function<void(THTTPNotifyLoadResponse&, int64_t FinalLength)> NotifyEndLoad;

    bool IsNeedRead(const THTTPResponseHead& Head) override;
    void WriteData(const uint8_t* Buffer, int32_t Length) override;
    void EndResponse(int64_t TotalRead) override;
};

using TSilentTerminator = std::function<bool()>;

// Writes into a caller's stream; with OnlySuccess false the body of any status is written.
// IsTerminated, when set and true after a block, stops the transfer.
class THTTPStreamResponse : public THTTPCustomStreamResponse {
public:
    THTTPStreamResponse(TStream* Out, bool OnlySuccess = true, TSilentTerminator IsTerminated = nullptr)
        : FIsTerminated(std::move(IsTerminated)), FOnlySuccess(OnlySuccess) {
        FOutStream = Out;
    }
    bool IsNeedRead(const THTTPResponseHead& Head) override;
    bool StopRequested() override { return FIsTerminated && FIsTerminated(); }

private:
    TSilentTerminator FIsTerminated;
    bool FOnlySuccess;
};

class THTTPClient;

// One exchange. An asynchronous owner polls IsClosed, then reads the response's HTTPStatus
// (200 means success), and frees the context; Dispose abandons it instead.
class THTTPAsyncContext {
public:
    ~THTTPAsyncContext();
    THTTPAsyncContext(const THTTPAsyncContext&) = delete;
    THTTPAsyncContext& operator=(const THTTPAsyncContext&) = delete;

    THTTPClient* Client() const { return FClient; }
    THTTPRequest* Request() const { return FRequest; }
    THTTPResponse* Response() const { return FResponse; }
    // Set once, after the last call into the response; everything the response wrote is
    // visible to an owner that sees it set.
    bool IsClosed() const { return FIsClosed.load(std::memory_order_acquire); }
    // The transport's message when the exchange failed before a status arrived.
    const std::string& Error() const { return FError; }
    int64_t ReadedSize() const { return FReadedSize; }

    // The context frees the client / the request and the response when it is destroyed.
    bool NeedDestroyClient = false;
    bool NeedDestroyAll = false;

private:
    friend class THTTPClient;
    THTTPAsyncContext(THTTPClient* AClient, THTTPRequest* ARequest, THTTPResponse* AResponse)
        : FClient(AClient), FRequest(ARequest), FResponse(AResponse) {}
    // Runs the whole exchange; sets IsClosed at the end.
    void Run(const std::string& URL, bool RaiseErrors);

    THTTPClient* FClient;
    THTTPRequest* FRequest;
    THTTPResponse* FResponse;
    int64_t FSendedSize = 0;
    int64_t FReadedSize = 0;
    std::string FError;
    std::atomic<bool> FIsClosed{false};
    std::atomic<bool> FAbandoned{false};
    std::thread FWorker;
};

class THTTPClient {
public:
    THTTPClient() = default;
    // The plain constructor, then InitSession.
    THTTPClient(const std::string& UserAgent, const std::string& ProxyName, const std::string& ProxyBypass,
                bool Async);

    // Starts a new session: user agent, proxy ("" for the system's default), bypass list,
    // asynchronous mode.
    void InitSession(const std::string& UserAgent, const std::string& ProxyName, const std::string& ProxyBypass,
                     bool Async);

    // Synchronous: runs the exchange and returns nullptr; transport failures raise EHTTPError.
    // Asynchronous: returns the context at once; the caller owns it.
    std::unique_ptr<THTTPAsyncContext> Send(THTTPRequest& Request, THTTPResponse& Response, const TURL& URL);

    // Synchronous GET with a fresh client; raises "Wrong status: %d" unless the status is 200.
    // Empty text, and no request, for a URL without a server.
    static std::string Get(const std::string& URL);
    // Asynchronous GET with a fresh client owning its request and string response; nullptr
    // for a URL without a server.
    static std::unique_ptr<THTTPAsyncContext> GetAsyncString(const std::string& URL);
    // Abandons an asynchronous exchange: it stops and frees itself.
    static void Dispose(std::unique_ptr<THTTPAsyncContext> Context);

    // True means asynchronous.
    bool NoCache = false;
    int ConnectTimeout = 60000;  // milliseconds
    int ReceiveTimeout = 60000;
    int ResolveTimeout = 60000;
    int SendTimeout = 60000;
    // The whole exchange ends after this many milliseconds (0: no deadline).
    int TotalTimeout = 0;
    // Fewer bytes per second than this, on average over the receive (or send) time-out,
    // end the exchange: a server that sends a byte now and then cannot hold it for ever.
    int MinimumRate = 1;

    const std::string& UserAgent() const { return FUserAgent; }

private:
    friend class THTTPAsyncContext;
    std::string FUserAgent;
    std::string FProxy;
    std::string FProxyBypass;
};

// The user agent of the update window's client and the class operations.
constexpr const char* DefaultUserAgent = "Mozilla/5.0 (Windows NT 6.3; Win64; x64; Trident/7.0; rv:11.0) like Gecko";

} // namespace selvaro
