#include "app/WebServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <deque>
#include <map>
#include <string_view>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace selvaro {

namespace {
int64_t FileUnixTime(const fs::path& p) {
    auto ft = fs::last_write_time(p);
    auto sys = std::chrono::time_point_cast<std::chrono::seconds>(
        ft - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    return sys.time_since_epoch().count();
}

int64_t TimegmPortable(std::tm* tm) {
    // The proleptic Gregorian calendar of <chrono>, independent of the local time zone.
    using namespace std::chrono;
    const sys_days date = year{tm->tm_year + 1900} / month{static_cast<unsigned>(tm->tm_mon + 1)} /
                          day{static_cast<unsigned>(tm->tm_mday)};
    const int64_t days = date.time_since_epoch().count();
    return days * 86400 + tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec;
}
} // namespace

std::string FormatHttpDate(int64_t UnixTime) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t days_since = UnixTime >= 0 ? UnixTime / 86400 : (UnixTime - 86399) / 86400;
    int64_t secs = UnixTime - days_since * 86400;
    const std::chrono::sys_days date{std::chrono::days{days_since}};
    const std::chrono::year_month_day civil{date};
    const long long y = static_cast<int>(civil.year());
    const unsigned m = static_cast<unsigned>(civil.month()), d = static_cast<unsigned>(civil.day());
    const unsigned wday = std::chrono::weekday{date}.c_encoding();  // 0: Sunday
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s, %02u %s %04lld %02d:%02d:%02d GMT", days[wday], d, months[m - 1],
                  y, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60));
    return buf;
}

int64_t ParseHttpDate(const std::string& Text) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char wd[8] = {}, mon[8] = {};
    int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
    if (std::sscanf(Text.c_str(), "%3s, %d %3s %d %d:%d:%d", wd, &day, mon, &year, &hh, &mm, &ss) != 7)
        return -1;
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(mon, months[i]) == 0) month = i;
    if (month < 0) return -1;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    return TimegmPortable(&tm);
}

std::string ContentTypeForFile(const std::string& FileName) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},       {".htm", "text/html"},        {".css", "text/css"},
        {".js", "text/javascript"},   {".json", "application/json"}, {".txt", "text/plain"},
        {".png", "image/png"},        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},        {".bmp", "image/bmp"},        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},     {".webp", "image/webp"},      {".woff", "font/woff"},
        {".woff2", "font/woff2"},     {".ttf", "font/ttf"},         {".otf", "font/otf"},
        {".mp3", "audio/mpeg"},       {".ogg", "audio/ogg"},        {".wav", "audio/wav"},
        {".mp4", "video/mp4"},        {".webm", "video/webm"},      {".xml", "text/xml"},
    };
    std::string ext = fs::path(FileName).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

void ServeStaticFile(const std::string& FileName, const TWebRequest& Request, TWebResponse& Response) {
    std::error_code ec;
    fs::path p(FileName);
    if (!fs::is_regular_file(p, ec)) {
        Response.Status = 404;
        return;
    }
    int64_t mtime = FileUnixTime(p);
    if (!Request.IfModifiedSince.empty()) {
        int64_t since = ParseHttpDate(Request.IfModifiedSince);
        if (since >= 0 && std::llabs(since - mtime) <= 2) {
            Response.Status = 304;
            return;
        }
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        Response.Status = 404;
        return;
    }
    Response.Body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Response.Status = 200;
    Response.ContentType = ContentTypeForFile(FileName);
    Response.Headers.emplace_back("Last-Modified", FormatHttpDate(mtime));
    Response.Headers.emplace_back("Content-Disposition",
                                  "attachment; filename=\"" + p.filename().string() + "\"");
}

namespace {
// "0" to "255" without leading zeros (a browser sends its canonical form).
bool ParseOctet(const std::string& Text, int& Value) {
    if (Text.empty() || Text.size() > 3 || (Text.size() > 1 && Text[0] == '0')) return false;
    Value = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return false;
        Value = Value * 10 + (c - '0');
    }
    return Value <= 255;
}

// The host of a Host header value without its port: "name" or "name:port", "[v6]" or
// "[v6]:port"; the port, when present, must be a number. Empty when malformed.
std::string HostWithoutPort(const std::string& Host) {
    std::string host = Host, port;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return {};
        port = host.substr(close + 1);
        host.erase(close + 1);
        if (!port.empty() && port.front() != ':') return {};
    } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon);
        host.erase(colon);
    }
    if (!port.empty()) {
        port.erase(0, 1);
        if (port.empty() || port.size() > 5) return {};
        for (char c : port)
            if (c < '0' || c > '9') return {};
        if (std::stol(port) > 65535) return {};
    }
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

bool IsLoopbackPeer(const std::string& Address) {
    int first = 0;
    const std::string v4 = Address.rfind("::ffff:", 0) == 0 ? Address.substr(7) : Address;
    return Address == "::1" || (IsIPv4Literal(v4, &first) && first == 127);
}
} // namespace

bool IsIPv4Literal(const std::string& Text, int* FirstOctet) {
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t dot = Text.find('.', start);
        if ((part < 3) != (dot != std::string::npos)) return false;
        int value = 0;
        if (!ParseOctet(Text.substr(start, dot == std::string::npos ? std::string::npos : dot - start), value))
            return false;
        if (part == 0 && FirstOctet) *FirstOctet = value;
        start = dot + 1;
    }
    return true;
}

bool IsLoopbackHost(const std::string& Host) {
    const std::string host = HostWithoutPort(Host);
    int first = 0;
    return host == "localhost" || host == "[::1]" || (IsIPv4Literal(host, &first) && first == 127);
}

bool IsAddressHost(const std::string& Host) {
    const std::string host = HostWithoutPort(Host);
    if (IsIPv4Literal(host)) return true;
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    in6_addr address{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1;
}

bool IsLoopbackRequest(const TWebRequest& Request) {
    return IsLoopbackPeer(Request.RemoteAddress) && IsLoopbackHost(Request.Host);
}

void TEventChannel::Publish(const std::string& Data) { Publish(std::string(), Data); }

void TEventChannel::Publish(const std::string& Name, const std::string& Data) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FMessages[Name] = {++FSequence, Data};
    }
    FChanged.notify_all();
}

std::pair<uint64_t, std::string> TEventChannel::Latest() const {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FMessages.find(std::string());
    return it == FMessages.end() ? std::pair<uint64_t, std::string>{0, {}} : it->second;
}

std::string TEventChannel::TextSince(uint64_t& Seen) const {
    std::vector<std::pair<uint64_t, std::string>> due;
    {
        std::lock_guard<std::mutex> g(FLock);
        for (const auto& [name, message] : FMessages) {
            if (message.first <= Seen) continue;
            std::string text = name.empty() ? std::string() : "event: " + name + "\n";
            // A line break would end the data field: every line is a data line of its own.
            size_t start = 0;
            for (size_t end; (end = message.second.find('\n', start)) != std::string::npos; start = end + 1)
                text += "data: " + message.second.substr(start, end - start) + "\n";
            text += "data: " + message.second.substr(start) + "\n\n";
            due.emplace_back(message.first, std::move(text));
        }
    }
    std::sort(due.begin(), due.end());
    std::string out;
    for (auto& [number, text] : due) {
        Seen = std::max(Seen, number);
        out += text;
    }
    return out;
}

bool TEventChannel::WaitNewer(uint64_t Seen, int TimeoutMs) const {
    std::unique_lock<std::mutex> g(FLock);
    return FChanged.wait_for(g, std::chrono::milliseconds(TimeoutMs),
                             [&] { return FClosed || FSequence > Seen; });
}

void TEventChannel::Close() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FClosed = true;
    }
    FChanged.notify_all();
}

void TEventChannel::Open() {
    std::lock_guard<std::mutex> g(FLock);
    FClosed = false;
}

bool TEventChannel::Closed() const {
    std::lock_guard<std::mutex> g(FLock);
    return FClosed;
}

int TEventChannel::Listeners() const {
    std::lock_guard<std::mutex> g(FLock);
    return FListeners;
}

bool TEventChannel::Join(int MaxListeners) {
    std::lock_guard<std::mutex> g(FLock);
    if (FListeners >= MaxListeners) return false;
    ++FListeners;
    return true;
}

void TEventChannel::Leave() {
    {
        std::lock_guard<std::mutex> g(FLock);
        --FListeners;
    }
    FChanged.notify_all();
}

bool TEventChannel::WaitAllLeft(int TimeoutMs) const {
    std::unique_lock<std::mutex> g(FLock);
    return FChanged.wait_for(g, std::chrono::milliseconds(TimeoutMs), [&] { return FListeners == 0; });
}

void TWebServer::AddEventStream(const std::string& Path, std::shared_ptr<TEventChannel> Channel,
                                std::function<bool(const TWebRequest&)> Allow, int KeepAliveMs) {
    FStreams[Path] = TStream{std::move(Channel), std::move(Allow), KeepAliveMs};
}

namespace {
TWebRequest RequestOf(const httplib::Request& req) {
    TWebRequest r;
    r.Path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) {
        r.HasQuery = true;
        r.Query = req.target.substr(q + 1);
    }
    r.IfModifiedSince = req.get_header_value("If-Modified-Since");
    r.RemoteAddress = req.remote_addr;
    r.Host = req.get_header_value("Host");
    return r;
}
} // namespace

std::function<bool(const std::string&)> TWebServer::HostRule(const std::string& BindAddress) {
    int first = 0;
    if (BindAddress == "localhost" || BindAddress == "::1" || (IsIPv4Literal(BindAddress, &first) && first == 127))
        return IsLoopbackHost;
    // Reachable from the local network: its clients name this machine by its address or by
    // its own name (also as "NAME.local").
    std::vector<std::string> names;
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0]) {
        std::string name = buffer;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        names = {name, name + ".local"};
    }
    return [names](const std::string& Host) {
        if (IsLoopbackHost(Host) || IsAddressHost(Host)) return true;
        const std::string host = HostWithoutPort(Host);
        return !host.empty() && std::find(names.begin(), names.end(), host) != names.end();
    };
}

// ---------------------------------------------------------------------------------------
// Connections
//
// The library answers a request on a thread of its own and reads the request head there,
// with a time-out per read only: a client sending a byte now and then held that thread for
// as long as it liked, and a few hundred such clients left nobody else an answer. Here one
// thread waits for the request heads of every connection at once, without a thread per
// connection, and enforces a deadline and size limits on the whole head; only a complete
// head goes to a worker, which lets the library answer it from the bytes already read.

namespace {
using TClock = std::chrono::steady_clock;

#ifdef _WIN32
using TPollFd = WSAPOLLFD;
int PollSockets(TPollFd* Fds, size_t Count, int TimeoutMs) {
    return WSAPoll(Fds, static_cast<ULONG>(Count), TimeoutMs);
}
void CloseSocket(socket_t Socket) { closesocket(Socket); }
void ShutdownSending(socket_t Socket) { shutdown(Socket, SD_SEND); }
#else
using TPollFd = pollfd;
int PollSockets(TPollFd* Fds, size_t Count, int TimeoutMs) {
    return ::poll(Fds, static_cast<nfds_t>(Count), TimeoutMs);
}
void CloseSocket(socket_t Socket) { ::close(Socket); }
void ShutdownSending(socket_t Socket) { ::shutdown(Socket, SHUT_WR); }
#endif

constexpr int kSendFlags =
#ifdef MSG_NOSIGNAL
    MSG_NOSIGNAL;
#else
    0;
#endif

// Waits until Socket is ready for Events (or closed or failed); false on time-out.
bool WaitSocket(socket_t Socket, short Events, int TimeoutMs) {
    TPollFd p{};
    p.fd = Socket;
    p.events = Events;
    const auto until = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        const int left = static_cast<int>(
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count()));
        const int n = PollSockets(&p, 1, left);
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

std::string AddressText(const sockaddr_storage& Address, socklen_t Length, int& Port) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&Address), Length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    Port = std::atoi(service);
    return host;
}

struct TConnection {
    socket_t Socket = INVALID_SOCKET;
    std::string Peer;
    int PeerPort = 0;
    std::string Data;   // received and not yet read by the library
    size_t Offset = 0;  // the first unread byte of Data
    TClock::time_point Waiting;    // since when it waits for a request
    TClock::time_point FirstByte;  // of the current request head
    bool Started = false;          // the current request head has begun
    size_t Scanned = 0;            // bytes of the head looked at for line ends
    size_t LineStart = 0;
    int Lines = 0;                 // complete lines of the head so far
    int Answered = 0;              // requests answered on this connection
    bool Closing = false;          // answered with an error; its input is drained
    TClock::time_point CloseBy;
    size_t Drained = 0;

    void NextRequest(TClock::time_point Now) {
        Data.erase(0, Offset);
        Offset = 0;
        Scanned = LineStart = 0;
        Lines = 0;
        Waiting = FirstByte = Now;
        Started = !Data.empty();
    }
};

// The request head as far as it arrived: complete (ends with an empty CRLF line), still
// incomplete, or over the limits.
enum class THeadState { Incomplete, Complete, TooLarge };

THeadState ScanHead(TConnection& C, const TWebServer::TLimits& Limits) {
    const size_t size = C.Data.size() - C.Offset;
    const char* d = C.Data.data() + C.Offset;
    for (; C.Scanned < size; ++C.Scanned) {
        if (d[C.Scanned] != '\n') continue;
        if (C.Scanned + 1 > Limits.MaxHeaderBytes) return THeadState::TooLarge;
        const size_t length = C.Scanned - C.LineStart;
        const bool empty = length == 1 && d[C.LineStart] == '\r';
        C.LineStart = C.Scanned + 1;
        if (empty && C.Lines > 0) {
            ++C.Scanned;
            return THeadState::Complete;
        }
        // The request line, then the header lines.
        if (++C.Lines - 1 > Limits.MaxHeaderCount) return THeadState::TooLarge;
    }
    return size > Limits.MaxHeaderBytes ? THeadState::TooLarge : THeadState::Incomplete;
}

bool SameNameNoCase(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
           });
}

// Whether a complete request head names its host plainly: at most one Host header, without
// percent-escapes, and no header line folded onto the one before. The library decodes escapes
// in header values and keeps the first of repeated headers, so "%31%32%37.0.0.1" would pass
// for 127.0.0.1 and a second Host line could name another site to whoever reads the last one;
// a browser sends neither. A missing Host header is left to the host rule (which refuses it).
bool HostHeaderPlain(std::string_view Head) {
    int hosts = 0;
    size_t start = Head.find('\n');  // the request line is not a header
    while (start != std::string_view::npos && ++start < Head.size()) {
        const size_t end = Head.find('\n', start);
        std::string_view line = Head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end;
        if (line.empty()) continue;
        if (line.front() == ' ' || line.front() == '\t') return false;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (!SameNameNoCase(name, "host")) continue;
        if (++hosts > 1 || line.find('%', colon) != std::string_view::npos) return false;
    }
    return true;
}

// The library reads a request from the bytes the head reader kept, then from the socket.
class TConnectionStream : public httplib::Stream {
public:
    TConnectionStream(TConnection& C, int ReadTimeoutMs, int WriteTimeoutMs)
        : FC(C), FReadMs(ReadTimeoutMs), FWriteMs(WriteTimeoutMs) {}

    bool is_readable() const override { return FC.Offset < FC.Data.size() || WaitSocket(FC.Socket, POLLIN, FReadMs); }
    bool is_writable() const override { return WaitSocket(FC.Socket, POLLOUT, FWriteMs); }
    ssize_t read(char* Ptr, size_t Size) override {
        if (FC.Offset < FC.Data.size()) {
            const size_t n = std::min(Size, FC.Data.size() - FC.Offset);
            std::memcpy(Ptr, FC.Data.data() + FC.Offset, n);
            FC.Offset += n;
            return static_cast<ssize_t>(n);
        }
        if (!WaitSocket(FC.Socket, POLLIN, FReadMs)) return -1;
        return static_cast<ssize_t>(::recv(FC.Socket, Ptr, static_cast<int>(std::min<size_t>(Size, 1 << 20)), 0));
    }
    ssize_t write(const char* Ptr, size_t Size) override {
        if (!WaitSocket(FC.Socket, POLLOUT, FWriteMs)) return -1;
        return static_cast<ssize_t>(::send(FC.Socket, Ptr, static_cast<int>(std::min<size_t>(Size, 1 << 20)), kSendFlags));
    }
    void get_remote_ip_and_port(std::string& Ip, int& Port) const override {
        Ip = FC.Peer;
        Port = FC.PeerPort;
    }
    void get_local_ip_and_port(std::string& Ip, int& Port) const override {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        if (getsockname(FC.Socket, reinterpret_cast<sockaddr*>(&a), &length) == 0) Ip = AddressText(a, length, Port);
    }
    socket_t socket() const override { return FC.Socket; }

private:
    TConnection& FC;
    int FReadMs, FWriteMs;
};

// Runs the library's accepted-socket task at once on its accepting thread: the task only
// hands the socket over.
class TInlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> Fn) override { Fn(); }
    void shutdown() override {}
};

// Wakes the head reader's wait from other threads.
class TWakeup {
public:
    TWakeup() {
#ifdef _WIN32
        // A connected pair of loopback sockets (the system has no pipe that can be polled).
        socket_t listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof a;
        if (listener != INVALID_SOCKET && ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
            FWrite = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            if (::connect(FWrite, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) FRead = ::accept(listener, nullptr, nullptr);
        }
        if (listener != INVALID_SOCKET) closesocket(listener);
        u_long on = 1;
        if (FRead != INVALID_SOCKET) ioctlsocket(FRead, FIONBIO, &on);
        if (FWrite != INVALID_SOCKET) ioctlsocket(FWrite, FIONBIO, &on);
#else
        int fds[2];
        if (::pipe(fds) == 0) {
            FRead = fds[0];
            FWrite = fds[1];
            for (int fd : fds) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
#endif
    }
    ~TWakeup() {
        if (FRead != INVALID_SOCKET) CloseSocket(FRead);
        if (FWrite != INVALID_SOCKET) CloseSocket(FWrite);
    }
    TWakeup(const TWakeup&) = delete;
    TWakeup& operator=(const TWakeup&) = delete;

    socket_t Handle() const { return FRead; }
    void Signal() {
        const char byte = 1;
#ifdef _WIN32
        ::send(FWrite, &byte, 1, 0);
#else
        [[maybe_unused]] const ssize_t n = ::write(FWrite, &byte, 1);  // a full pipe wakes anyway
#endif
    }
    void Clear() {
        char buffer[64];
#ifdef _WIN32
        while (::recv(FRead, buffer, sizeof buffer, 0) > 0) {
        }
#else
        while (::read(FRead, buffer, sizeof buffer) > 0) {
        }
#endif
    }

private:
    socket_t FRead = INVALID_SOCKET;
    socket_t FWrite = INVALID_SOCKET;
};

class TConnectionPool {
public:
    using TLimits = TWebServer::TLimits;
    using TProcess = std::function<bool(httplib::Stream&, bool Last, bool& Closed)>;

    TConnectionPool(const TLimits& Limits, TProcess Process)
        : FLimits(Limits), FProcess(std::move(Process)), FMaxWorkers(std::max(1, Limits.Workers)) {
        FReader = std::thread([this] { ReadHeads(); });
    }
    ~TConnectionPool() { Stop(); }
    TConnectionPool(const TConnectionPool&) = delete;
    TConnectionPool& operator=(const TConnectionPool&) = delete;

    // A new connection from the library's accepting thread.
    void Adopt(socket_t Socket) {
        auto c = std::make_unique<TConnection>();
        c->Socket = Socket;
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        if (getpeername(Socket, reinterpret_cast<sockaddr*>(&a), &length) == 0) c->Peer = AddressText(a, length, c->PeerPort);
        int yes = 1;
        setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
        c->Waiting = TClock::now();
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FStopping) {
                CloseSocket(Socket);
                return;
            }
            FArrivals.push_back({std::move(c), true});
        }
        FWakeup.Signal();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FStopping && !FReader.joinable()) return;
            FStopping = true;
        }
        FWakeup.Signal();
        FWork.notify_all();
        if (FReader.joinable()) FReader.join();
        // The reader has ended: no worker is started any more.
        std::map<std::thread::id, std::thread> workers;
        {
            std::lock_guard<std::mutex> g(FLock);
            workers.swap(FWorkers);
            FEnded.clear();
        }
        for (auto& [id, w] : workers)
            if (w.joinable()) w.join();
        std::lock_guard<std::mutex> g(FLock);
        for (auto& a : FArrivals) Release(*a.Connection);
        for (auto& c : FQueue) Release(*c);
        FArrivals.clear();
        FQueue.clear();
    }

private:
    struct TArrival {
        std::unique_ptr<TConnection> Connection;
        bool New;  // else one kept alive, back from a worker
    };

    // Closes a connection and stops counting it for its client. Called with FLock held or not:
    // the count has a lock of its own.
    void Release(TConnection& C) {
        if (C.Socket == INVALID_SOCKET) return;
        CloseSocket(C.Socket);
        C.Socket = INVALID_SOCKET;
        std::lock_guard<std::mutex> g(FCountLock);
        auto it = FPerClient.find(C.Peer);
        if (it != FPerClient.end() && --it->second <= 0) FPerClient.erase(it);
    }

    // Answers a request head the reader refuses, then drains the client's input for a moment
    // before closing, so that the answer is read rather than lost to a reset.
    void Refuse(TConnection& C, const char* Status, TClock::time_point Now) {
        const std::string answer = std::string("HTTP/1.1 ") + Status +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(C.Socket, answer.data(), static_cast<int>(answer.size()), kSendFlags);
        ShutdownSending(C.Socket);
        C.Closing = true;
        C.CloseBy = Now + std::chrono::milliseconds(1000);
        C.Data.clear();
        C.Offset = 0;
    }

    TClock::time_point Deadline(const TConnection& C) const {
        if (C.Closing) return C.CloseBy;
        if (!C.Started) return C.Waiting + std::chrono::milliseconds(FLimits.IdleTimeoutMs);
        return C.FirstByte + std::chrono::milliseconds(FLimits.HeaderTimeoutMs);
    }

    // Takes in a new connection within the limits: over its client's share the client's
    // connection that has waited longest for a request goes; over the total, the longest
    // waiting of all. A client whose connections are all being answered gets 503.
    void Admit(std::vector<std::unique_ptr<TConnection>>& Waiting, std::unique_ptr<TConnection> C,
               TClock::time_point Now) {
        bool over;
        {
            std::lock_guard<std::mutex> g(FCountLock);
            over = ++FPerClient[C->Peer] > FLimits.MaxConnectionsPerClient;
        }
        const auto evictOldest = [&](const std::string* Peer) {
            auto oldest = Waiting.end();
            for (auto it = Waiting.begin(); it != Waiting.end(); ++it)
                if (*it && (!Peer || (*it)->Peer == *Peer) && (oldest == Waiting.end() || (*it)->Waiting < (*oldest)->Waiting))
                    oldest = it;
            if (oldest == Waiting.end()) return false;
            Release(**oldest);
            oldest->reset();
            return true;
        };
        if (over && !evictOldest(&C->Peer)) {
            Refuse(*C, "503 Service Unavailable", Now);
            Release(*C);
            return;
        }
        if (static_cast<int>(Waiting.size()) >= FLimits.MaxWaiting) {
            evictOldest(nullptr);
            Waiting.erase(std::remove(Waiting.begin(), Waiting.end(), nullptr), Waiting.end());
        }
        Waiting.push_back(std::move(C));
    }

    // What the reader does with a connection after bytes arrived (or it came back with some).
    // False when it left the reader (closed or handed to a worker).
    bool Examine(std::unique_ptr<TConnection>& C, TClock::time_point Now) {
        if (C->Closing) return true;
        if (C->Offset < C->Data.size() && !C->Started) {
            C->Started = true;
            C->FirstByte = Now;
        }
        switch (ScanHead(*C, FLimits)) {
        case THeadState::Incomplete: return true;
        case THeadState::TooLarge: Refuse(*C, "431 Request Header Fields Too Large", Now); return true;
        case THeadState::Complete: break;
        }
        if (!HostHeaderPlain(std::string_view(C->Data).substr(C->Offset, C->Scanned))) {
            Refuse(*C, "400 Bad Request", Now);
            return true;
        }
        HandOver(std::move(C));
        return false;
    }

    // Queues a connection with a complete request head for the workers. A worker is started
    // when every one there is busy (up to the limit): at rest the pool holds none.
    void HandOver(std::unique_ptr<TConnection> C) {
        std::vector<std::thread> ended;
        {
            std::lock_guard<std::mutex> g(FLock);
            FQueue.push_back(std::move(C));
            ended = TakeEndedWorkers();
            if (static_cast<size_t>(FIdle) < FQueue.size() && static_cast<int>(FWorkers.size()) < FMaxWorkers) {
                try {
                    std::thread t([this] { Work(); });
                    const auto id = t.get_id();
                    FWorkers.emplace(id, std::move(t));  // before the worker can take the lock
                } catch (const std::system_error&) {
                    // No thread to be had now: the workers there take the connection in turn.
                }
            }
        }
        FWork.notify_one();
        for (auto& t : ended) t.join();  // they have returned already, or are about to
    }

    // The threads of workers that ended for want of work, out of the pool. Called with FLock held.
    std::vector<std::thread> TakeEndedWorkers() {
        std::vector<std::thread> ended;
        for (const auto& id : FEnded) {
            auto it = FWorkers.find(id);
            if (it == FWorkers.end()) continue;
            ended.push_back(std::move(it->second));
            FWorkers.erase(it);
        }
        FEnded.clear();
        return ended;
    }

    void Receive(std::unique_ptr<TConnection>& C, TClock::time_point Now) {
        char buffer[16384];
        const auto n = ::recv(C->Socket, buffer, sizeof buffer, 0);
        if (n <= 0) {
            Release(*C);
            C.reset();
            return;
        }
        if (C->Closing) {
            C->Drained += static_cast<size_t>(n);
            if (C->Drained > (1u << 20)) {
                Release(*C);
                C.reset();
            }
            return;
        }
        C->Data.append(buffer, static_cast<size_t>(n));
        if (!Examine(C, Now)) C.reset();
    }

    void ReadHeads() {
        std::vector<std::unique_ptr<TConnection>> waiting;
        std::vector<TPollFd> fds;
        for (;;) {
            std::vector<TArrival> arrivals;
            {
                std::lock_guard<std::mutex> g(FLock);
                if (FStopping) break;
                arrivals.swap(FArrivals);
            }
            auto now = TClock::now();
            for (auto& a : arrivals) {
                if (a.New) {
                    Admit(waiting, std::move(a.Connection), now);
                } else {
                    // Back after an answer, perhaps with the next request already read.
                    waiting.push_back(std::move(a.Connection));
                    if (!Examine(waiting.back(), now)) waiting.pop_back();
                }
            }
            waiting.erase(std::remove(waiting.begin(), waiting.end(), nullptr), waiting.end());

            fds.assign(1, TPollFd{});
            fds[0].fd = FWakeup.Handle();
            fds[0].events = POLLIN;
            auto next = now + std::chrono::seconds(1);
            for (auto& c : waiting) {
                TPollFd p{};
                p.fd = c->Socket;
                p.events = POLLIN;
                fds.push_back(p);
                next = std::min(next, Deadline(*c));
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
            const int ready = PollSockets(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait)));
            if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (fds[0].revents) FWakeup.Clear();
            now = TClock::now();
            for (size_t i = 0; i < waiting.size(); ++i) {
                auto& c = waiting[i];
                if (ready > 0 && fds[i + 1].revents) {
                    Receive(c, now);
                } else if (now >= Deadline(*c)) {
                    if (c->Started && !c->Closing) {
                        Refuse(*c, "408 Request Timeout", now);
                    } else {
                        Release(*c);
                        c.reset();
                    }
                }
            }
            waiting.erase(std::remove(waiting.begin(), waiting.end(), nullptr), waiting.end());
        }
        for (auto& c : waiting) Release(*c);
    }

    void Work() {
        for (;;) {
            std::unique_ptr<TConnection> c;
            {
                std::unique_lock<std::mutex> g(FLock);
                ++FIdle;
                const bool woken = FWork.wait_for(g, std::chrono::milliseconds(FLimits.WorkerIdleMs),
                                                  [this] { return FStopping || !FQueue.empty(); });
                --FIdle;
                if (FQueue.empty()) {
                    // Nothing came for a while: this thread ends and is joined by whoever
                    // starts the next worker (or by Stop).
                    if (!woken && !FStopping) FEnded.push_back(std::this_thread::get_id());
                    return;
                }
                c = std::move(FQueue.front());
                FQueue.pop_front();
            }
            bool last;
            {
                std::lock_guard<std::mutex> g(FLock);
                last = FStopping || c->Answered + 1 >= TWebServer::kKeepAliveRequests;
            }
            TConnectionStream stream(*c, FLimits.ReadTimeoutMs, FLimits.WriteTimeoutMs);
            bool closed = false, ok = false;
            try {
                ok = FProcess(stream, last, closed);
            } catch (const std::exception&) {
                ok = false;  // out of memory or the like: this connection ends, the server goes on
            }
            ++c->Answered;
            if (!ok || closed || last) {
                Release(*c);
                continue;
            }
            c->NextRequest(TClock::now());
            {
                std::lock_guard<std::mutex> g(FLock);
                if (FStopping) {
                    Release(*c);
                    continue;
                }
                FArrivals.push_back({std::move(c), false});
            }
            FWakeup.Signal();
        }
    }

    const TLimits FLimits;
    const TProcess FProcess;
    TWakeup FWakeup;
    std::mutex FLock;
    std::condition_variable FWork;
    bool FStopping = false;
    std::vector<TArrival> FArrivals;
    std::deque<std::unique_ptr<TConnection>> FQueue;
    std::mutex FCountLock;
    std::map<std::string, int> FPerClient;
    std::thread FReader;
    // The workers running, by thread; those that ended for want of work wait in FEnded to be
    // joined. FIdle of them wait for a connection.
    const int FMaxWorkers;
    std::map<std::thread::id, std::thread> FWorkers;
    std::vector<std::thread::id> FEnded;
    int FIdle = 0;
};

// The library's server with the connection handling above in place of its own.
class TServerCore : public httplib::Server {
public:
    void SetConnections(TConnectionPool* Connections) { FConnections = Connections; }
    bool Process(httplib::Stream& Stream, bool Last, bool& Closed) {
        return process_request(Stream, Last, Closed, nullptr);
    }

private:
    bool process_and_close_socket(socket_t Socket) override {
        if (FConnections) FConnections->Adopt(Socket);
        else CloseSocket(Socket);
        return true;
    }
    TConnectionPool* FConnections = nullptr;
};
} // namespace

struct TWebServer::Impl {
    TServerCore Server;
    std::unique_ptr<TConnectionPool> Pool;
};

TWebServer::TWebServer() : FImpl(std::make_unique<Impl>()) {}

TWebServer::~TWebServer() { Deactivate(); }

bool TWebServer::Activate() {
    if (FActive) return true;
    FImpl = std::make_unique<Impl>();
    auto& srv = FImpl->Server;
    // One program per port: never share the port with another listener.
    auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
    srv.set_socket_options([listening](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof(yes));
#endif
        *listening = sock;
    });
    // Connections are read and answered by the pool (see TConnectionPool): the accepting
    // thread only hands them over.
    srv.new_task_queue = [] { return new TInlineQueue; };
    // What the answers' Keep-Alive header announces (the pool keeps to it).
    srv.set_keep_alive_max_count(kKeepAliveRequests);
    srv.set_keep_alive_timeout(std::max(1, (FLimits.IdleTimeoutMs + 999) / 1000));
    // Only GET is served: a request body is never needed, and none may fill the memory.
    srv.set_payload_max_length(64 * 1024);
    // Small pages: send at once instead of waiting for the client's delayed acknowledgement.
    srv.set_tcp_nodelay(true);
    for (auto& [path, stream] : FStreams) {
        stream.Channel->Open();
        // Registered before the pages, which match every path.
        srv.Get(path, [stream = stream](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            if (stream.Allow && !stream.Allow(RequestOf(req))) {
                res.status = 403;
                return;
            }
            if (!stream.Channel->Join(kMaxEventListeners)) {
                res.status = 503;
                res.set_header("Retry-After", "10");
                return;
            }
            auto seen = std::make_shared<uint64_t>(0);
            auto first = std::make_shared<bool>(true);
            res.set_chunked_content_provider(
                "text/event-stream",
                [stream, seen, first](size_t, httplib::DataSink& sink) {
                    std::string chunk;
                    if (*first) {
                        *first = false;
                        chunk = "retry: 3000\n\n";
                    } else if (!stream.Channel->WaitNewer(*seen, stream.KeepAliveMs)) {
                        chunk = ": keep-alive\n\n";  // lets a dead listener's connection be noticed
                    }
                    if (stream.Channel->Closed()) {
                        sink.done();
                        return true;
                    }
                    chunk += stream.Channel->TextSince(*seen);
                    return chunk.empty() || sink.write(chunk.data(), chunk.size());
                },
                [stream](bool) { stream.Channel->Leave(); });
        });
    }
    // Every request, pages and streams alike: a NUL byte in the path could cut a file name
    // short further on; a host name that is not this machine's is a page of another site.
    FAcceptHost = HostRule(FBindAddress);
    srv.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.path.find('\0') != std::string::npos) {
            res.status = 400;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!FAcceptHost(req.get_header_value("Host"))) {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        TWebRequest r = RequestOf(req);
        TWebResponse out = FHandler ? FHandler(r) : TWebResponse{404, "", "", {}};
        res.status = out.Status;
        for (auto& [k, v] : out.Headers) res.set_header(k.c_str(), v);
        if (!out.ContentType.empty() || !out.Body.empty())
            res.set_content(out.Body, out.ContentType.empty() ? "text/plain" : out.ContentType.c_str());
    });
    errno = 0;
    if (!srv.bind_to_port(FBindAddress, FPort)) {
        const int error = errno;
        FLastError = error ? std::strerror(error) : "bind failed";
        return false;
    }
    // The server listens with a queue of five waiting connections. Beyond that the system drops
    // the handshake, and the client waits for its retransmission (one second, then three ...)
    // or gives up: listening again widens the queue (where a second listen changes nothing,
    // the narrow queue stays).
    if (*listening != INVALID_SOCKET) ::listen(*listening, SOMAXCONN);
    // Pollers keep their connection (a client that had to reconnect every few requests made
    // dozens of overlay sources connect at the same moment); every event stream keeps one,
    // and a worker, for as long as it listens.
    FImpl->Pool = std::make_unique<TConnectionPool>(
        FLimits, [core = &srv](httplib::Stream& s, bool Last, bool& Closed) { return core->Process(s, Last, Closed); });
    srv.SetConnections(FImpl->Pool.get());
    FLastError.clear();
    FActive = true;
    FThread = std::thread([this] { FImpl->Server.listen_after_bind(); });
    // A stop before the server runs would be lost (and the join in Deactivate would wait for
    // ever): return once it serves.
    for (int i = 0; i < 2000 && !FImpl->Server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TWebServer::Deactivate() {
    if (!FActive) return;
    // Listeners waiting for the next event end their streams first. The server writes a
    // stream's closing chunk only while it runs: stopped earlier, a listener would see its
    // connection cut instead of the end of the stream. A listener that does not take its last
    // bytes is not waited for long.
    for (auto& [path, stream] : FStreams) stream.Channel->Close();
    for (auto& [path, stream] : FStreams) stream.Channel->WaitAllLeft(2000);
    FImpl->Server.stop();
    if (FThread.joinable()) FThread.join();
    // Connections waiting for a request are closed; those being answered finish their answer.
    if (FImpl->Pool) FImpl->Pool->Stop();
    FActive = false;
}

} // namespace selvaro
