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
#include <map>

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
    // Days from civil (proleptic Gregorian), independent of the local time zone.
    int y = tm->tm_year + 1900;
    unsigned m = static_cast<unsigned>(tm->tm_mon + 1), d = static_cast<unsigned>(tm->tm_mday);
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
    return days * 86400 + tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec;
}
} // namespace

std::string FormatHttpDate(int64_t UnixTime) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t days_since = UnixTime >= 0 ? UnixTime / 86400 : (UnixTime - 86399) / 86400;
    int64_t secs = UnixTime - days_since * 86400;
    // civil from days
    int64_t z = days_since + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    int wday = static_cast<int>(((days_since % 7) + 11) % 7); // 1970-01-01 was a Thursday
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s, %02u %s %04lld %02d:%02d:%02d GMT", days[wday], d, months[m - 1],
                  static_cast<long long>(y), static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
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

bool IsLoopbackRequest(const TWebRequest& Request) {
    const std::string& a = Request.RemoteAddress;
    const bool loopbackPeer = a.rfind("127.", 0) == 0 || a == "::1" || a.rfind("::ffff:127.", 0) == 0;
    if (!loopbackPeer) return false;
    // The host the browser thinks it talks to, without the port.
    std::string host = Request.Host;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        host = close == std::string::npos ? std::string() : host.substr(1, close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return Request.Host.empty() || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

void TEventChannel::Publish(const std::string& Data) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FData = Data;
        ++FSequence;
    }
    FChanged.notify_all();
}

std::pair<uint64_t, std::string> TEventChannel::Latest() const {
    std::lock_guard<std::mutex> g(FLock);
    return {FSequence, FData};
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

struct TWebServer::Impl {
    httplib::Server Server;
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
    // Pollers keep their connection: a client that had to reconnect every few requests made
    // dozens of overlay sources connect at the same moment. An idle connection is closed after
    // a second, which is also the longest a stop waits for one.
    srv.set_keep_alive_max_count(kKeepAliveRequests);
    srv.set_keep_alive_timeout(1);
    // Overlay pages are polled by several browser sources at once, and every event stream
    // keeps a connection (and its thread) for as long as it listens.
    srv.new_task_queue = [] { return new httplib::ThreadPool(64 + kMaxEventListeners); };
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
                    auto [sequence, data] = stream.Channel->Latest();
                    if (sequence > *seen) {
                        *seen = sequence;
                        chunk += "data: " + data + "\n\n";
                    }
                    return chunk.empty() || sink.write(chunk.data(), chunk.size());
                },
                [stream](bool) { stream.Channel->Leave(); });
        });
    }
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
    FActive = false;
}

} // namespace selvaro
