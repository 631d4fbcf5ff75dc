// What the built-in web server answers: the overlay pages of the page events and their
// files, the live counters as JSON, the match objects and their pictures, and the scripts
// that keep the pages current; and the addresses the pages are served at.
#pragma once

#include "app/WebServer.h"
#include "params/Counters.h"
#include "params/uParams.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace selvaro {

class TMatchStream;
class TStormReplayStatistic;

class TOverlayRoutes {
public:
    // Counters, Stream and Events outlive the routes.
    TOverlayRoutes(const TLiveCounters& Counters, TMatchStream& Stream, std::shared_ptr<TEventChannel> Events);

    // The page or file for one request (called on the server's connection threads).
    TWebResponse Get(const TWebRequest& Request);
    // The live counters as one line of JSON, as /api/counters.json answers and /api/events
    // pushes them: every mode (wins, losses, deaths, win rate), the total, the session, the
    // configured player and the last counted game. Any thread.
    std::string CountersJson() const;
    // A game was counted now (NewGame false: it took the place of an earlier count).
    void GameCounted(const TStormReplayStatistic& rs, bool NewGame);
    // Sends the counters to the event stream's listeners.
    void PublishCounters();

private:
    // Finds the page event for a request (settings lock held). For a page, PageText gets
    // its text before the counters are expanded.
    TWebResponse MatchRequest(const TWebRequest& Request, std::string& PageText);
    // The match objects (/api/last-match.json, /api/lobby.json, /api/session.json) and their
    // pictures (/img/...); false for any other path.
    bool MatchStreamRequest(const TWebRequest& Request, TWebResponse& Response);

    const TLiveCounters& FCounters;
    TMatchStream& FStream;
    std::shared_ptr<TEventChannel> FEvents;
    struct TLastGame {
        std::string CountedAt;  // UTC, when it was counted
        std::string Played;     // UTC, when the match was played
        std::string Mode;
        std::string Map;
        bool NewGame = false;
    };
    mutable std::mutex FApiLock;
    std::optional<TLastGame> FLastGame;
    uint64_t FPublished = 0;
};

// Brings a page's site name to the form request paths are compared with: a leading "/"
// is added to a name typed without one ("stats" -> "/stats"), and trailing "/" and "\"
// are removed, so that the stored default "/" serves the root ("/" -> "").
std::string NormalizeSiteName(const std::string& SiteName);
// The address a page is served at on this machine ("http://127.0.0.1:7531/" for the root page,
// ".../stats/" for "stats" or "/stats").
std::string PageAddress(uint16_t Port, const std::string& SiteName);
// The page event among Settings.Events, other than the one of Except, whose address is that of
// SiteName (compared as requests are); null when the address is free. Only the first page of an
// address is ever served. Call with Settings.Lock held.
const TEventObject* PageWithAddress(const std::string& SiteName, const TWebTemplate* Except = nullptr);
// An address no page has, for a new page: the root while it is free, else "page2", "page3" ...
// Call with Settings.Lock held.
std::string FreeSiteName();

} // namespace selvaro
