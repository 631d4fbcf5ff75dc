// The HTTP client over libcurl: one easy handle per exchange, run on the caller's thread
// (synchronous client) or on a worker thread of the exchange (asynchronous client).
#include "services/HTTPClient.h"

#include "services/CurlLibrary.h"

#include "params/TextUtils.h"
#include "streams/Utf8.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <type_traits>

namespace selvaro {

namespace {

// Header names compare through this without regard to case, so "content-type" finds
// "Content-Type".
bool SameText(const std::string& a, const std::string& b) { return LowerCase(a) == LowerCase(b); }

// Accepts one to five decimal digits. The length limit lets Send pass the text to std::stoi
// without overflow; empty text, signs and spaces make it false.
bool IsNumber(const std::string& s) {
    return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An option of an exchange (through the library loaded on first use). The library reads
// numbers as long or curl_off_t, pointers as pointers.
template <typename T>
void SetOpt(const TCurlLibrary& Curl, CURL* Handle, CURLoption Option, T Value) {
    // The underlying setopt call is variadic, so the compiler neither checks nor converts the
    // argument. A plain int where libcurl reads a long would be undefined behaviour, hence the
    // suffixes and casts at the calls in Run.
    static_assert(!std::is_integral_v<T> || std::is_same_v<T, long> || std::is_same_v<T, curl_off_t>,
                  "numeric options are passed as long (or curl_off_t)");
    Curl.EasySetopt(Handle, Option, Value);
}

// ---- character sets ----------------------------------------------------------------------

// Code points 0x80-0x9F of windows-1252 (0 where the code page has none).
constexpr uint16_t Cp1252High[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                     0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                     0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Turns each byte into one code point. Under Cp1252 the byte 0x80 becomes U+20AC through the
// table, and 0x81, which has no entry, becomes U+FFFD. Without Cp1252, bytes from 0x80 up keep
// their value as the code point, as ISO-8859-1 defines, so 0xE9 becomes U+00E9.
std::string DecodeSingleByte(const std::string& b, bool Cp1252) {
    std::string out;
    out.reserve(b.size());
    for (const char ch : b) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x80) out += static_cast<char>(c);
        else if (Cp1252 && c < 0xA0) AppendUtf8(out, Cp1252High[c - 0x80] ? Cp1252High[c - 0x80] : 0xFFFD);
        else AppendUtf8(out, c);
    }
    return out;
}

// Expects Name in lower case. The list has to agree with Decode, which reads a name it does not
// test for as single-byte text; a multi-byte set added here alone would be decoded as ISO-8859-1.
bool KnownCharset(const std::string& Name) {
    static const char* const known[] = {"utf-8",  "utf8",     "iso-8859-1", "latin1",   "us-ascii", "ascii",
                                        "windows-1252", "cp1252", "utf-16", "utf-16le", "utf-16be"};
    return std::find_if(std::begin(known), std::end(known), [&](const char* k) { return Name == k; }) != std::end(known);
}

// rfind with position 0 can only match at the very start, so a long body is not searched through.
bool StartsWith(const std::string& s, const char* Prefix) { return s.rfind(Prefix, 0) == 0; }

// Charset is one of the names KnownCharset accepts. The ASCII and Latin-1 names have no branch of
// their own and fall through to the single-byte decoder.
std::string Decode(const std::string& Body, const std::string& Charset) {
    if (Charset == "utf-8" || Charset == "utf8") return StartsWith(Body, "\xEF\xBB\xBF") ? Body.substr(3) : Body;
    if (Charset == "utf-16" || Charset == "utf-16le" || Charset == "utf-16be") {
        // A byte-order mark outranks the stated byte order: a "utf-16be" body that begins with FF
        // FE is read as little-endian. With no mark, plain "utf-16" is taken as little-endian.
        if (StartsWith(Body, "\xFF\xFE")) return Utf16ToUtf8(Body, 2, false);
        if (StartsWith(Body, "\xFE\xFF")) return Utf16ToUtf8(Body, 2, true);
        return Utf16ToUtf8(Body, 0, Charset == "utf-16be");
    }
    return DecodeSingleByte(Body, Charset == "windows-1252" || Charset == "cp1252");
}

// ---- the exchange's callbacks ------------------------------------------------------------

struct TTransfer {
    // The state of one exchange. It lives on the stack of Run and reaches the callbacks as their
    // User pointer, so it has to outlast EasyPerform. The pointers here own nothing.
    THTTPAsyncContext* Context = nullptr;
    THTTPRequest* Request = nullptr;
    THTTPResponse* Response = nullptr;
    THTTPResponseHead Head;
    bool HeadDecided = false;  // IsNeedRead has been asked
    bool Stopped = false;      // the response wanted no (more) data
    const std::atomic<bool>* Abandoned = nullptr;
    int64_t Read = 0;
    int64_t Sent = 0;
    std::exception_ptr Failure;  // raised by a response or request, kept across the C library
};

// libcurl calls this once per header line. The blank line that closes a head has no colon and is
// passed over. Returning anything but the full size would make libcurl fail the transfer.
size_t OnHeader(char* Data, size_t Size, size_t Count, void* User) {
    auto* t = static_cast<TTransfer*>(User);
    const std::string line(Data, Size * Count);
    if (line.rfind("HTTP/", 0) == 0) {  // a new head (after a redirect or an interim answer)
        // Clearing the head drops the status and headers of the previous answer, so after a
        // redirect the response is judged by the last head alone.
        t->Head = {};
        const size_t sp = line.find(' ');
        // "HTTP/1.1 404 Not Found" gives 404, as atoi stops at the space after the digits. A
        // status line with no space gives -1.
        t->Head.Status = sp == std::string::npos ? -1 : std::atoi(line.c_str() + sp + 1);
    } else {
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            t->Head.Headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return Size * Count;
}

// Asks the response whether it wants the body; false ends the exchange without reading.
bool Decide(TTransfer& t) {
    // The question is put to the response once per exchange. OnBody comes here for every piece of
    // the body and Run once more at the end; later calls repeat the first answer.
    if (t.HeadDecided) return !t.Stopped;
    t.HeadDecided = true;
    try {
        if (!t.Response->IsNeedRead(t.Head)) {
            t.Stopped = true;
            // A refused response still gets its EndResponse, with a length of 0. Run does not call
            // it a second time, because Decide then returns false.
            t.Response->EndResponse(0);
        }
    } catch (...) {
        t.Failure = std::current_exception();
        t.Stopped = true;
    }
    return !t.Stopped;
}

// Runs on the thread that called EasyPerform. Returning a count other than the one offered makes
// libcurl end with a write error; Run tells a wanted stop from a real failure by Stopped and
// Failure.
size_t OnBody(char* Data, size_t Size, size_t Count, void* User) {
    auto* t = static_cast<TTransfer*>(User);
    const size_t n = Size * Count;
    if (!Decide(*t)) return 0;  // stops the transfer
    try {
        // Handed on in blocks of at most 4096 bytes.
        for (size_t done = 0; done < n;) {
            // A piece of 10000 bytes is passed on as 4096, 4096 and 1808. The cap also keeps the
            // length within int32_t.
            const auto block = static_cast<int32_t>(std::min<size_t>(4096, n - done));
            t->Response->WriteData(reinterpret_cast<const uint8_t*>(Data + done), block);
            t->Read += block;
            done += static_cast<size_t>(block);
            // Asked after the block is written and counted, so that block is part of Read. An
            // exchange stopped this way gets no EndResponse, since libcurl then reports an error
            // and Run skips that branch.
            if (t->Response->StopRequested()) {
                t->Stopped = true;
                return 0;
            }
        }
    } catch (...) {
        t->Failure = std::current_exception();
        t->Stopped = true;
        return 0;
    }
    return n;
}

// Fills libcurl's buffer with the next part of the request body. A return of 0 tells libcurl that
// the body is over, so a request must not return 0 from GetNextDataChunk while more is to come.
size_t OnSend(char* Buffer, size_t Size, size_t Count, void* User) {
    auto* t = static_cast<TTransfer*>(User);
    try {
        if (!t->Request->HaveDataToSend()) return 0;
        const auto want = static_cast<int32_t>(std::min<size_t>(Size * Count, 4098));
        const int32_t got = t->Request->GetNextDataChunk(reinterpret_cast<uint8_t*>(Buffer), want);
        // A negative count is treated as 0: cast to size_t it would turn into a huge length.
        t->Sent += std::max(got, 0);
        return static_cast<size_t>(std::max(got, 0));
    } catch (...) {
        t->Failure = std::current_exception();
        // The abort code makes EasyPerform fail instead of taking the body as finished; Run then
        // reports the stored exception rather than libcurl's message.
        return CURL_READFUNC_ABORT;
    }
}

int OnProgress(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(User);
    // A non-zero result makes libcurl abort the transfer. The flag is set from another thread, by
    // Dispose or the context's destructor, which is why it is atomic.
    return t->Abandoned->load(std::memory_order_acquire) ? 1 : 0;
}

} // namespace

// ---- URL ---------------------------------------------------------------------------------

bool TURL::From(const std::string& Text, const std::string& DefaultPort) {
    *this = {};
    const std::string t = Trim(Text);
    if (t.empty()) return false;
    size_t at = 0;
    const size_t colon = t.find(':');
    // Only a colon followed by "//" ends a scheme. In "host:8080/x" the colon belongs to the port,
    // so Scheme stays empty and the server begins at 0.
    if (colon != std::string::npos && t.compare(colon + 1, 2, "//") == 0) {
        Scheme = LowerCase(t.substr(0, colon));
        at = colon + 3;
    }
    const bool secure = Scheme == "https";
    const size_t end = t.find_first_of(":/", at);
    Server = t.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t rest = end;
    if (end != std::string::npos && t[end] == ':') {
        const size_t slash = t.find('/', end + 1);
        // The text after the colon is taken as it stands, even when empty or not a number; Send
        // checks it before putting it into the URL.
        Port = t.substr(end + 1, slash == std::string::npos ? std::string::npos : slash - end - 1);
        rest = slash;
    } else {
        Port = !DefaultPort.empty() ? DefaultPort : secure ? "443" : "80";
    }
    Address = rest == std::string::npos ? "/" : t.substr(rest);
    if (Address.empty()) Address = "/";
    return !Server.empty();
}

std::string TURL::FullURL() const {
    const bool secure = Scheme == "https";
    std::string s = secure ? "https://" : "http://";
    s += Server;
    if (!Port.empty() && Port != "0" && Port != (secure ? "443" : "80")) s += ":" + Port;
    return s + Address;
}

// ---- request and responses ---------------------------------------------------------------

int32_t THTTPRequest::GetNextDataChunk(uint8_t*, int32_t) { return 0; }

// A replaced line keeps its place in the list. A line without a colon counts as a name in full,
// because find then gives npos and substr returns the whole text.
void THTTPRequest::AddHeader(const std::string& Header) {
    const std::string name = Header.substr(0, Header.find(':'));
    for (std::string& line : FHeaders)
        if (SameText(line.substr(0, line.find(':')), name)) {
            line = Header;
            return;
        }
    FHeaders.push_back(Header);
}

std::string THTTPRequest::GetHeaders() const {
    std::string s;
    // The separator goes in front of every line but the first, so the result has no trailing CR
    // LF.
    for (size_t i = 0; i < FHeaders.size(); ++i) s += (i ? "\r\n" : "") + FHeaders[i];
    return s;
}

std::string THTTPResponseHead::Header(const std::string& Name) const {
    // When a name occurs more than once, the first value wins. An empty result can mean an absent
    // header or an empty value; HasHeader tells them apart.
    for (const auto& [n, v] : Headers)
        if (SameText(n, Name)) return v;
    return {};
}

bool THTTPResponseHead::HasHeader(const std::string& Name) const {
    return std::any_of(Headers.begin(), Headers.end(), [&](const auto& h) { return SameText(h.first, Name); });
}

bool THTTPResponse::IsNeedRead(const THTTPResponseHead& Head) {
    // The status is stored before the decision, so HTTPStatus also tells the caller why a body was
    // refused.
    FHTTPStatus = Head.Status;
    return FHTTPStatus == 200;
}

void THTTPCustomStreamResponse::WriteData(const uint8_t* Buffer, int32_t Length) {
    // Without a stream the bytes are dropped, yet OnBody still counts them as read.
    if (FOutStream) FOutStream->WriteBuffer(Buffer, Length);
}

bool THTTPStringResponse::IsNeedRead(const THTTPResponseHead& Head) {
    if (!THTTPResponse::IsNeedRead(Head)) return false;
    const std::string type = Head.Header("Content-Type");
    FEncoding.clear();
    // FEncoding stays empty here, which is the signal for EndResponse to detect the set. The type
    // has to match exactly, without parameters.
    if (type == "application/octet-stream") return true;  // detected from the body at the end
    const size_t at = type.find("; charset=");
    if (at == std::string::npos) {
        FEncoding = "iso-8859-1";
        return true;
    }
    // 10 is the length of "; charset=". For text/html; charset="UTF-8" the match is at 9, the
    // value starts at 19, and lower-casing and removing the quotes leave utf-8.
    const size_t from = at + 10;
    const size_t end = type.find(';', from);
    FEncoding = LowerCase(Trim(type.substr(from, end == std::string::npos ? std::string::npos : end - from)));
    if (FEncoding.size() >= 2 && FEncoding.front() == '"' && FEncoding.back() == '"')
        FEncoding = FEncoding.substr(1, FEncoding.size() - 2);
    // Thrown inside Decide, which stores it and stops the transfer; Run later rethrows it or turns
    // it into the context's error text. The body is thus refused before any of it is collected.
    if (!KnownCharset(FEncoding)) throw EHTTPError("Unknown character set: " + FEncoding);
    return true;
}

void THTTPStringResponse::WriteData(const uint8_t* Buffer, int32_t Length) {
    // Bytes are only collected here and decoded in EndResponse, as a multi-byte character may be
    // split between two blocks.
    FBytes.append(reinterpret_cast<const char*>(Buffer), static_cast<size_t>(Length));
}

void THTTPStringResponse::EndResponse(int64_t) {
    // Works on a copy, so Encoding() stays empty for a set that was detected.
    std::string charset = FEncoding;
    if (charset.empty()) {
        // A byte-order mark names the set; otherwise UTF-8 when the bytes are valid UTF-8,
        // else the Western code page.
        if (StartsWith(FBytes, "\xEF\xBB\xBF")) charset = "utf-8";
        else if (StartsWith(FBytes, "\xFF\xFE") || StartsWith(FBytes, "\xFE\xFF")) charset = "utf-16";
        else charset = IsValidUtf8(FBytes) ? "utf-8" : "windows-1252";
    }
    FResult = Decode(FBytes, charset);
}

bool THTTPNotifyLoadResponse::IsNeedRead(const THTTPResponseHead& Head) {
    if (!THTTPResponse::IsNeedRead(Head)) return false;
    if (NotifyBeginLoad) {
        int64_t length = -1;
        const std::string v = Head.Header("Content-Length");
        // At most 18 digits are accepted, which always fit an int64_t, so stoll cannot throw. A
        // missing or unusable length is reported as -1.
        if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) && v.size() < 19)
            length = std::stoll(v);
        NotifyBeginLoad(*this, length);
    }
    return true;
}

void THTTPNotifyLoadResponse::WriteData(const uint8_t* Buffer, int32_t Length) {
    if (NotifyLoading) NotifyLoading(*this, Buffer, Length);
}

void THTTPNotifyLoadResponse::EndResponse(int64_t TotalRead) {
    if (NotifyEndLoad) NotifyEndLoad(*this, TotalRead);
}

bool THTTPStreamResponse::IsNeedRead(const THTTPResponseHead& Head) {
    // The base method is called even when its answer is ignored, because it stores the status.
    const bool ok = THTTPResponse::IsNeedRead(Head);
    return FOnlySuccess ? ok : true;
}

// ---- exchange ----------------------------------------------------------------------------

THTTPAsyncContext::~THTTPAsyncContext() {
    // The order matters: raise the flag so that a running transfer aborts, wait for the worker,
    // and only then free what it uses. Destroying the context of an unfinished exchange therefore
    // blocks until the worker returns; Dispose avoids that wait for its caller.
    FAbandoned.store(true, std::memory_order_release);
    if (FWorker.joinable()) FWorker.join();
    if (NeedDestroyAll) {
        delete FRequest;
        delete FResponse;
    }
    if (NeedDestroyClient) delete FClient;
}

// Sets up a fresh handle, performs the transfer through the callbacks above, then settles the
// outcome. With RaiseErrors a failure is thrown to the caller of Send; without it, nothing may
// escape the worker thread, since that would terminate the program, so it ends up as text in
// FError.
void THTTPAsyncContext::Run(const std::string& URL, bool RaiseErrors) {
    const TCurlLibrary* curl = nullptr;
    try {
        curl = &CurlLibrary();
    } catch (const std::exception& e) {
        FError = e.what();
        FIsClosed.store(true, std::memory_order_release);
        if (RaiseErrors) throw;
        return;
    }
    TTransfer t;
    t.Context = this;
    t.Request = FRequest;
    t.Response = FResponse;
    t.Abandoned = &FAbandoned;
    CURL* c = curl->EasyInit();
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    CURLcode rc = CURLE_FAILED_INIT;
    if (c) {
        const THTTPClient& cl = *FClient;
        SetOpt(*curl, c, CURLOPT_URL, URL.c_str());
        SetOpt(*curl, c, CURLOPT_ERRORBUFFER, error);
        // Keeps libcurl from using signals for its time-outs, which is not sound in a program with
        // several threads.
        SetOpt(*curl, c, CURLOPT_NOSIGNAL, 1L);
        SetOpt(*curl, c, CURLOPT_FOLLOWLOCATION, 1L);
        SetOpt(*curl, c, CURLOPT_MAXREDIRS, 10L);
        // Limits both the first URL and redirect targets to HTTP, so a server cannot redirect the
        // exchange to file: or another scheme.
        SetOpt(*curl, c, CURLOPT_PROTOCOLS_STR, "http,https");
        SetOpt(*curl, c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        if (!cl.UserAgent().empty()) SetOpt(*curl, c, CURLOPT_USERAGENT, cl.UserAgent().c_str());
        if (!cl.FProxy.empty()) SetOpt(*curl, c, CURLOPT_PROXY, cl.FProxy.c_str());
        if (!cl.FProxyBypass.empty()) SetOpt(*curl, c, CURLOPT_NOPROXY, cl.FProxyBypass.c_str());
        // libcurl's connect time-out covers name resolution too, hence the sum: the defaults give
        // 120000 ms.
        SetOpt(*curl, c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cl.ResolveTimeout) + cl.ConnectTimeout);
        // Too few bytes over the receive (or send) time-out end the exchange, and so does
        // the deadline of the whole exchange.
        SetOpt(*curl, c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max(cl.MinimumRate, 1)));
        if (cl.TotalTimeout > 0) SetOpt(*curl, c, CURLOPT_TIMEOUT_MS, static_cast<long>(cl.TotalTimeout));
        // libcurl takes this time in whole seconds. The longer of the two time-outs counts: 60000
        // ms gives 60, while 500 ms would give 0 and disable the check, so 1 is the least.
        SetOpt(*curl, c, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(std::max(cl.ReceiveTimeout, cl.SendTimeout) / 1000)));
        if (!FRequest->KeepAlive) SetOpt(*curl, c, CURLOPT_FORBID_REUSE, 1L);
        // Always past any cache, accepting anything.
        headers = curl->SlistAppend(headers, "Accept: */*");
        headers = curl->SlistAppend(headers, "Cache-Control: no-cache");
        headers = curl->SlistAppend(headers, "Pragma: no-cache");
        for (const std::string& h : FRequest->HeaderLines()) headers = curl->SlistAppend(headers, h.c_str());
        SetOpt(*curl, c, CURLOPT_HTTPHEADER, headers);
        if (FRequest->Method.empty() || FRequest->Method == "GET") SetOpt(*curl, c, CURLOPT_HTTPGET, 1L);
        else SetOpt(*curl, c, CURLOPT_CUSTOMREQUEST, FRequest->Method.c_str());
        if (FRequest->HaveDataToSend() || FRequest->TotalDataLength > 0) {
            // Makes libcurl send a body, which it fetches through OnSend. It also changes the
            // method to POST, so a GET with a body has its name put back below.
            SetOpt(*curl, c, CURLOPT_POST, 1L);
            SetOpt(*curl, c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(FRequest->TotalDataLength));
            SetOpt(*curl, c, CURLOPT_READFUNCTION, OnSend);
            SetOpt(*curl, c, CURLOPT_READDATA, &t);
            if (FRequest->Method.empty() || FRequest->Method == "GET") SetOpt(*curl, c, CURLOPT_CUSTOMREQUEST, "GET");
        }
        SetOpt(*curl, c, CURLOPT_HEADERFUNCTION, OnHeader);
        SetOpt(*curl, c, CURLOPT_HEADERDATA, &t);
        SetOpt(*curl, c, CURLOPT_WRITEFUNCTION, OnBody);
        SetOpt(*curl, c, CURLOPT_WRITEDATA, &t);
        // Progress reports are off by default; without this line OnProgress would not run and an
        // abandoned exchange would go on.
        SetOpt(*curl, c, CURLOPT_NOPROGRESS, 0L);
        SetOpt(*curl, c, CURLOPT_XFERINFOFUNCTION, OnProgress);
        SetOpt(*curl, c, CURLOPT_XFERINFODATA, &t);
        rc = curl->EasyPerform(c);
    }
    // A response that refuses the body or stops it makes EasyPerform fail with Stopped set. That
    // is no transport error, so FError stays empty and the caller goes by the status.
    if (rc == CURLE_OK && !t.Failure) {
        // A body-less answer still goes past the response; a finished body ends it.
        if (Decide(t)) {
            try {
                FResponse->EndResponse(t.Read);
            } catch (...) {
                t.Failure = std::current_exception();
            }
        }
    } else if (!t.Failure && !t.Stopped) {
        FError = error[0] ? std::string(error) : std::string(curl->EasyStrerror(rc));
    }
    FSendedSize = t.Sent;
    FReadedSize = t.Read;
    // libcurl keeps only a pointer to the header list, so it may be freed only after the transfer.
    // Both releases come before the throws below, which would otherwise leak them.
    curl->SlistFreeAll(headers);
    if (c) curl->EasyCleanup(c);
    if (RaiseErrors) {
        FIsClosed.store(true, std::memory_order_release);
        if (t.Failure) std::rethrow_exception(t.Failure);
        if (!FError.empty()) throw EHTTPError(FError);
        return;
    }
    if (t.Failure) {
        try {
            std::rethrow_exception(t.Failure);
        } catch (const std::exception& e) {
            FError = e.what();
        } catch (...) {
            FError = "Unknown error";
        }
    }
    // Closed only once the error is final: a caller that sees the exchange closed reads it.
    FIsClosed.store(true, std::memory_order_release);
}

// ---- client ------------------------------------------------------------------------------

THTTPClient::THTTPClient(const std::string& UserAgent, const std::string& ProxyName, const std::string& ProxyBypass,
                         bool Async) {
    InitSession(UserAgent, ProxyName, ProxyBypass, Async);
}

void THTTPClient::InitSession(const std::string& UserAgent, const std::string& ProxyName,
                              const std::string& ProxyBypass, bool Async) {
    FUserAgent = UserAgent;
    FProxy = ProxyName;
    FProxyBypass = ProxyBypass;
    // Send reads NoCache as the choice between the two modes. The time-outs are left as they are.
    NoCache = Async;
}

std::unique_ptr<THTTPAsyncContext> THTTPClient::Send(THTTPRequest& Request, THTTPResponse& Response, const TURL& URL) {
    // The request decides between the secure and the plain scheme; a port that is not a
    // number is the scheme's default.
    const bool secure = Request.UseSSL;
    std::string url = (secure ? "https://" : "http://") + URL.Server;
    // Port "0", like text that is not a number, is left out and libcurl uses the scheme's own
    // port.
    if (IsNumber(URL.Port) && std::stoi(URL.Port) != 0) url += ":" + URL.Port;
    url += URL.Address.empty() ? "/" : URL.Address;

    // The context keeps plain pointers to the client, request and response. In asynchronous mode
    // all three have to live until the worker has finished.
    std::unique_ptr<THTTPAsyncContext> ctx(new THTTPAsyncContext(this, &Request, &Response));
    if (!NoCache) {
        ctx->Run(url, true);
        return nullptr;
    }
    // The worker gets the object's address, which stays the same when the unique_ptr is moved to
    // the caller. The URL is captured by value because the local string ends with this call.
    THTTPAsyncContext* raw = ctx.get();
    ctx->FWorker = std::thread([raw, url] { raw->Run(url, false); });
    return ctx;
}

std::string THTTPClient::Get(const std::string& URL) {
    TURL u;
    if (!u.From(URL)) return {};
    THTTPClient client(DefaultUserAgent, "", "", false);
    THTTPGetRequest request;
    // Send ignores the URL's scheme and looks only at UseSSL, so it has to be carried over here.
    request.UseSSL = u.Scheme == "https";
    THTTPStringResponse response;
    client.Send(request, response, u);
    if (response.HTTPStatus() != 200) throw EHTTPError("Wrong status: " + std::to_string(response.HTTPStatus()));
    return response.Result();
}

std::unique_ptr<THTTPAsyncContext> THTTPClient::GetAsyncString(const std::string& URL) {
    TURL u;
    if (!u.From(URL)) return nullptr;
    auto* client = new THTTPClient(DefaultUserAgent, "", "", true);
    auto* request = new THTTPGetRequest();
    request->UseSSL = u.Scheme == "https";
    auto* response = new THTTPStringResponse();
    std::unique_ptr<THTTPAsyncContext> ctx = client->Send(*request, *response, u);
    // With these flags the context's destructor frees all three objects. They can be set while the
    // worker runs, since only the destructor reads them.
    ctx->NeedDestroyClient = true;
    ctx->NeedDestroyAll = true;
    return ctx;
}

void THTTPClient::Dispose(std::unique_ptr<THTTPAsyncContext> Context) {
    if (!Context) return;
    THTTPAsyncContext* ctx = Context.release();
    ctx->FAbandoned.store(true, std::memory_order_release);
    // No thread to wait for, so deleting here cannot block.
    if (!ctx->FWorker.joinable()) {
        delete ctx;
        return;
    }
    // The worker stops at its next progress check; it is waited for on a thread of its own,
    // which then frees the context.
    std::thread([ctx] { delete ctx; }).detach();
}

} // namespace selvaro
