#include "app/OverlayRoutes.h"

#include "app/JsonText.h"
#include "app/MatchStream.h"
#include "app/OverlayScripts.h"
#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "replay/StormReplayStatistic.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace selvaro {

TOverlayRoutes::TOverlayRoutes(const TLiveCounters& Counters, TMatchStream& Stream,
                               std::shared_ptr<TEventChannel> Events)
    : FCounters(Counters), FStream(Stream), FEvents(std::move(Events)) {}

void TOverlayRoutes::GameCounted(const TStormReplayStatistic& rs, bool NewGame) {
    std::lock_guard<std::mutex> g(FApiLock);
    std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    FLastGame = TLastGame{buf, FormatISO8601(rs.Timestamp), GameModeName(rs.GameMode), rs.LocalizedMapName, NewGame};
}

std::string TOverlayRoutes::CountersJson() const {
    using nlohmann::ordered_json;
    const TSelvaro stat = FCounters.Get();
    std::string player;
    TGameMode current;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        player = Settings.Battletag;
        current = Settings.CurrentStat;
    }
    const auto counters = [](const TGameStat& c) {
        return ordered_json{{"wins", c.Wins},
                            {"losses", c.Losses},
                            {"deaths", c.Death},
                            {"winRate", std::round(WinRate(c) * 10) / 10}};
    };
    ordered_json j;
    j["player"] = player.empty() ? ordered_json(nullptr) : ordered_json(player);
    j["current"] = GameModeName(current);
    ordered_json modes = ordered_json::object();
    modes["total"] = counters(stat.Stats[gmUnknown]);
    for (int m = gmCustom; m < GameModeCount; ++m) modes[GameModeName(static_cast<TGameMode>(m))] = counters(stat.Stats[m]);
    j["modes"] = std::move(modes);
    j["session"] = counters(stat.Session);
    {
        std::lock_guard<std::mutex> g(FApiLock);
        if (FLastGame)
            j["lastGame"] = {{"countedAt", FLastGame->CountedAt},
                             {"played", FLastGame->Played},
                             {"mode", FLastGame->Mode},
                             {"map", FLastGame->Map},
                             {"newGame", FLastGame->NewGame}};
        else
            j["lastGame"] = nullptr;
        j["sequence"] = FPublished;
    }
    return JsonText(j);
}

void TOverlayRoutes::PublishCounters() {
    {
        std::lock_guard<std::mutex> g(FApiLock);
        ++FPublished;
    }
    FEvents->Publish(CountersJson());
}

std::string NormalizeSiteName(const std::string& SiteName) {
    std::string s = SiteName;
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    if (!s.empty() && s.front() != '/' && s.front() != '\\') s.insert(s.begin(), '/');
    return s;
}

std::string PageAddress(uint16_t Port, const std::string& SiteName) {
    const std::string site = NormalizeSiteName(SiteName);
    return "http://127.0.0.1:" + std::to_string(Port) + site + "/";
}

const TEventObject* PageWithAddress(const std::string& SiteName, const TWebTemplate* Except) {
    const std::string site = NormalizeSiteName(SiteName);
    for (const auto& ev : Settings.Events) {
        if (!ev || ev->EventType != etSite) continue;
        const auto* page = dynamic_cast<const TWebTemplate*>(ev->Action.get());
        if (page && page != Except && NormalizeSiteName(page->SiteName) == site) return ev.get();
    }
    return nullptr;
}

std::string FreeSiteName() {
    if (!PageWithAddress("/")) return "/";
    for (int n = 2;; ++n) {
        const std::string name = "page" + std::to_string(n);
        if (!PageWithAddress(name)) return name;
    }
}

namespace {
bool HasDotDotSegment(const std::string& Remainder) {
    size_t start = 0;
    while (start <= Remainder.size()) {
        size_t p = Remainder.find_first_of("/\\", start);
        std::string seg = Remainder.substr(start, p == std::string::npos ? std::string::npos : p - start);
        if (seg == "..") return true;
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return false;
}

// What a page of a template folder loads: files of the web's own types, except the folder's
// description (info.ini), the template text itself and hidden files ("." names).
bool IsPageFile(const TTemplateInfo& Info, const std::string& Relative) {
    if (ContentTypeForFile(Relative) == "application/octet-stream") return false;
    size_t start = 0;
    for (;;) {
        if (start < Relative.size() && Relative[start] == '.') return false;
        const size_t p = Relative.find('/', start);
        if (p == std::string::npos) break;
        start = p + 1;
    }
    const auto lower = [](std::string t) {
        for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    const std::string own = PathText(PathOf(Info.TemplateFile).lexically_normal());
    return Info.TemplateFile.empty() || lower(PathText(PathOf(Relative).lexically_normal())) != lower(own);
}

// A path segment percent-encoded for a Location header (unreserved characters stay).
std::string EncodePathSegment(const std::string& Segment) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : Segment) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

bool TOverlayRoutes::MatchStreamRequest(const TWebRequest& Request, TWebResponse& Res) {
    const std::string& path = Request.Path;
    const bool picture = path.rfind("/img/", 0) == 0;
    std::string (TMatchStream::*object)() const = nullptr;
    if (path == "/api/last-match.json") object = &TMatchStream::LastMatchJson;
    else if (path == "/api/lobby.json") object = &TMatchStream::LobbyJson;
    else if (path == "/api/session.json") object = &TMatchStream::SessionJson;
    if (!object && !picture) return false;
    // Only pictures the match objects name are kept; nothing is looked up for a request. Any
    // other /img/ path may be a page's own file (a template with an img folder at the root).
    std::shared_ptr<const std::string> png;
    if (picture && !(png = FStream.Picture(path))) return false;
    Res = TWebResponse{};
    Res.Headers.emplace_back("Cache-Control", "no-store");
    if (!IsLoopbackRequest(Request)) {
        Res.Status = 403;
        return true;
    }
    if (picture) {
        Res.ContentType = "image/png";
        Res.Body = *png;
        return true;
    }
    Res.ContentType = "application/json; charset=utf-8";
    Res.Body = (FStream.*object)();
    if (Res.Body.empty()) {
        // None yet: no match counted, no lobby file read.
        Res.Status = 404;
        Res.Body = "null";
    }
    return true;
}

TWebResponse TOverlayRoutes::Get(const TWebRequest& Request) {
    TWebResponse res;
    if (MatchStreamRequest(Request, res)) return res;
    if (Request.Path == "/api/counters.json") {
        res.Headers.emplace_back("Cache-Control", "no-store");
        if (!IsLoopbackRequest(Request)) {
            res.Status = 403;
            return res;
        }
        res.ContentType = "application/json; charset=utf-8";
        res.Body = CountersJson();
        return res;
    }
    // The scripts that keep overlay pages current; they carry no data, so every client may
    // have them.
    if (Request.Path == "/api/live.js" || Request.Path == "/api/live-worker.js" || Request.Path == "/api/follow.js") {
        res.ContentType = "text/javascript; charset=utf-8";
        res.Headers.emplace_back("Cache-Control", "no-cache");
        res.Body = Request.Path == "/api/live.js"          ? kLiveScript
                   : Request.Path == "/api/live-worker.js" ? kLiveWorkerScript
                                                           : kFollowScript;
        return res;
    }
    std::string pageText;
    TGameMode current;
    {
        std::unique_lock<std::recursive_mutex> g(Settings.Lock);
        res = MatchRequest(Request, pageText);
        current = Settings.CurrentStat;
    }
    // The counters are expanded outside the settings lock, from one consistent snapshot.
    if (res.Status == 200 && !pageText.empty()) res.Body = FCounters.FormatString(pageText, current);
    return res;
}

TWebResponse TOverlayRoutes::MatchRequest(const TWebRequest& Request, std::string& PageText) {
    TWebResponse res;
    const std::string& path = Request.Path;
    // Pages are tried in list order; a path that a page does not have goes on to the next
    // one, so a page at the root hides no other page.
    for (const auto& ev : Settings.Events) {
        if (!ev || !ev->IsActive || ev->EventType != etSite) continue;
        auto* page = dynamic_cast<TWebTemplate*>(ev->Action.get());
        if (!page) continue;
        const std::string site = NormalizeSiteName(page->SiteName);
        if (path.compare(0, site.size(), site) != 0) continue;

        if (path == site) {
            // Relative, so that a client on the network stays on the address it used.
            res.Status = 302;
            res.Headers.emplace_back("Location", "./" + EncodePathSegment(site.substr(site.find_last_of("/\\") + 1)) + "/");
            return res;
        }
        // "//" was the root page's address while the default name "/" was compared as it is.
        if (path == site + "/" || (site.empty() && path == "//")) {
            res.Status = 200;
            res.ContentType = "text/html; charset=UTF-8";
            // A page that keeps itself current (by the event stream) must not be reloaded.
            const TTemplateInfo* info = !page->UseSimple && page->Hard ? page->Hard->Info() : nullptr;
            if (!Request.HasQuery && !(info && info->LiveUpdate)) res.Headers.emplace_back("Refresh", "3");
            res.Headers.emplace_back("Cache-Control", "no-store");
            PageText = page->GenerateString();
            return res;
        }
        std::string remainder = path.substr(site.size());
        if (remainder[0] != '/' && remainder[0] != '\\') continue; // "/ab" is not below "/a"
        remainder.erase(0, 1);
        // A simple page has no files; a template page only those its pages use.
        const TTemplateInfo* info = !page->UseSimple && page->Hard ? page->Hard->Info() : nullptr;
        if (!info) continue;
        if (HasDotDotSegment(remainder)) {
            res.Status = 404;
            return res;
        }
        fs::path folder = PathOf(info->FolderPath.empty() ? info->Directory : info->FolderPath);
        std::string rel = remainder;
        for (auto& c : rel)
            if (c == '\\') c = '/';
        fs::path file = folder / PathOf(rel);
        std::error_code ec;
        if (!IsInsideFolder(folder, file)) {
            res.Status = 404;
            return res;
        }
        if (!IsPageFile(*info, rel) || !fs::is_regular_file(file, ec)) continue;
        ServeStaticFile(PathText(file), Request, res);
        return res;
    }
    res.Status = 404;
    return res;
}

} // namespace selvaro
