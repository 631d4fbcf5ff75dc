// Map keys from map file hash names.
#include "services/MapNames.h"

#include "params/TextUtils.h"
#include "replay/VersionedDecoder.h"
#include "streams/MD5.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <optional>

namespace selvaro {

namespace {

namespace fs = std::filesystem;

// Hash names come from the replay: only plain hexadecimal names become paths or addresses.
bool IsHashName(const std::string& s) {
    // The fixed length also guarantees that OpenMapFile can cut two two-character folder names out
    // of the hash; an empty name fails here.
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Reads from the stream's current position to its end in pieces of up to 64 KB and leaves it
// there, so a caller that still needs the content must rewind.
std::string MD5Hex(TStream& s) {
    TMD5 md5;
    uint8_t buf[65536];
    int32_t got;
    while ((got = s.Read(buf, sizeof buf)) > 0) md5.Update(buf, static_cast<size_t>(got));
    return TMD5::ToHex(md5.Final());
}

// Header and archive hashes share this table, so either kind of name leads to a map key.
std::optional<int> MapOfHash(SQLite::Database& db, const std::string& Hash) {
    SQLite::Statement q(db, "select mapNameId from mapHashes where SHA256 = ?");
    q.bind(1, Hash);
    if (q.executeStep()) return q.getColumn(0).getInt();
    return std::nullopt;
}

// A plain insert without a duplicate check: ExtractMapName looks the hash up first and calls this
// only when it has no row.
void AddHash(SQLite::Database& db, const std::string& Hash, const std::string& MD5, int MapId) {
    SQLite::Statement ins(db, "insert into mapHashes (SHA256, MD5, mapNameId, fromServer) values (?, ?, ?, 0)");
    ins.bind(1, Hash);
    ins.bind(2, MD5);
    ins.bind(3, MapId);
    ins.exec();
}

} // namespace

TSHA256Loader::TSHA256Loader(const std::string& Server, const std::string& Port)
    : FClient("Battle.net Web Client", "", "", false) {
    // Scheme, server and port stay fixed for the loader's life; Load replaces only the address.
    FURL.Scheme = "http";
    FURL.Server = Server;
    FURL.Port = Port;
}

// Splits at the last colon: "depot:8080" gives server "depot" and port "8080".
std::unique_ptr<TSHA256Loader> MakeDepotLoader(const std::string& HostPort) {
    const size_t colon = HostPort.rfind(':');
    if (colon == std::string::npos) return std::make_unique<TSHA256Loader>(HostPort, DefaultDepotPort);
    return std::make_unique<TSHA256Loader>(HostPort.substr(0, colon), HostPort.substr(colon + 1));
}

bool TSHA256Loader::Load(const std::string& Address, TStream& Stream) {
    FURL.Address = (!Address.empty() && Address[0] == '/') ? Address : "/" + Address;
    THTTPStreamResponse response(&Stream, true);
    FClient.Send(FRequest, response, FURL);
    return response.HTTPStatus() == 200;
}

TMapNameResolver::TMapNameResolver(SQLite::Database& Cache, std::string CommonDataPath, TSHA256Loader* Loader,
                                   TLocalStorageOpener LocalStorage)
    : FCache(Cache), FCommonDataPath(std::move(CommonDataPath)), FLoader(Loader),
      FLocalStorage(std::move(LocalStorage)) {}

std::unique_ptr<TStream> TMapNameResolver::OpenMapFile(const TStormVersionInfo& AVersion, const std::string& Hash,
                                                       const std::string& Ext) {
    if (!IsHashName(Hash)) return nullptr;
    // A hash starting "3fa9" lies in folder "3f", subfolder "a9"; the local installation uses the
    // same two levels.
    const std::string h2 = Hash.substr(0, 2), h4 = Hash.substr(2, 2);
    // The game client's download cache.
    const fs::path cached = fs::path(FCommonDataPath) / "Blizzard Entertainment" / "Battle.net" / "Cache" / h2 / h4 /
                            (Hash + Ext);
    // With an error code, a missing or inaccessible folder counts as not found instead of raising
    // an exception.
    std::error_code ec;
    if (fs::is_regular_file(cached, ec)) {
        try {
            return std::make_unique<TFileStream>(cached.string());
        } catch (const EFOpenError&) {
            // unreadable: try the other places
        }
    }
    // The local installation, when it is the replay's build.
    if (FLocalStorage) {
        if (auto s = FLocalStorage(AVersion.DataBuildVersion,
                                   "mods\\core.stormmod\\base.stormdata\\depotcache\\" + h2 + "\\" + h4 + "\\" + Hash + Ext))
            return s;
    }
    // The depot server.
    if (FLoader && !FDepotUnreachable) {
        // Each request gets its own buffer, which is dropped unless the status is 200, so a
        // refused request hands no content to the caller.
        auto buffer = std::make_unique<TMemoryStream>();
        try {
            if (FLoader->Load(Hash + Ext, *buffer)) {
                // Load has written to the buffer, so it is rewound to meet the promise of position
                // 0.
                buffer->SetPosition(0);
                return buffer;
            }
        } catch (const EHTTPError&) {
            // Only a failed connection sets this; a status other than 200 leaves the depot in use
            // for the next file.
            FDepotUnreachable = true;
        }
    }
    return nullptr;
}

std::string BrawlTitle(const std::string& Title) { return "brawl:" + Title; }

int TMapNameResolver::DetailsMapKey(const std::string& Title) { return DetailsMapKey(Title, Title); }

// Finds or creates the row: the key "Cursed Hollow" is stored as "details:cursed hollow", so
// spellings differing only in case share one map key. A row that already exists keeps the title it
// was created with.
int TMapNameResolver::DetailsMapKey(const std::string& Key, const std::string& Title) {
    const std::string name = DetailsMapNamePrefix + LowerCase(Key);
    SQLite::Statement q(FCache, "select mapId from mapNames where name = ?");
    q.bind(1, name);
    if (q.executeStep()) return q.getColumn(0).getInt();
    // Ends the select before the insert writes to the table it was reading.
    q.reset();
    SQLite::Statement ins(FCache, "insert into mapNames (name, title) values (?, ?)");
    ins.bind(1, name);
    ins.bind(2, Title);
    ins.exec();
    // The row id serves as the map key, which holds only while mapId is the integer primary key of
    // mapNames.
    return static_cast<int>(FCache.getLastInsertRowid());
}

void TMapNameResolver::LearnMapTitle(const std::string& Title, int MapId) {
    const std::string title = LowerCase(Title);
    if (title.empty() || FTitlesLearnt.count(title)) return;
    // The first map met under a title keeps it.
    SQLite::Statement ins(FCache, "insert or ignore into mapTitles (title, mapId) values (?, ?)");
    ins.bind(1, title);
    ins.bind(2, MapId);
    ins.exec();
    // Noted only after the insert succeeded, so a title whose insert raised an exception is tried
    // again.
    FTitlesLearnt.insert(title);
}

// SQLite's substr counts from 1: the prefix "details:" has 8 characters, so the title is taken
// from position 9 on, and "details:cursed hollow" joins the learnt title "cursed hollow". A key
// for a brawl keeps "brawl:" in that part, so it does not match the plain map title.
int64_t ResolvedMapKey(SQLite::Database& Cache, int64_t MapId) {
    SQLite::Statement q(Cache, "select t.mapId from mapNames n join mapTitles t on t.title = substr(n.name, ?)"
                               " where n.mapId = ? and substr(n.name, 1, ?) = ?");
    const std::string prefix = DetailsMapNamePrefix;
    q.bind(1, static_cast<int>(prefix.size()) + 1);
    q.bind(2, MapId);
    q.bind(3, static_cast<int>(prefix.size()));
    q.bind(4, prefix);
    if (q.executeStep() && !q.getColumn(0).isNull()) return q.getColumn(0).getInt64();
    return MapId;
}

// The header file decides the key; the archive's hash is merely tied to the same key. MapId is
// left untouched when the result is false.
bool TMapNameResolver::ExtractMapName(const TStormVersionInfo& AVersion, const std::string& s2maName,
                                      const std::string& s2mhName, int& MapId) {
    std::optional<int> key = MapOfHash(FCache, s2mhName);
    if (!key) {
        std::unique_ptr<TStream> header = OpenMapFile(AVersion, s2mhName, ".s2mh");
        if (!header) return false;
        const std::string md5 = MD5Hex(*header);
        // MD5Hex has read the header to its end; without the rewind there would be no name left to
        // read.
        header->SetPosition(0);
        const std::string name = LowerCase(ReadMapHeaderName(*header));
        // Files of one map with different hashes meet here: the same lower-case name gives the
        // same key, so only a new name adds a row.
        SQLite::Statement q(FCache, "select mapId from mapNames where name = ?");
        q.bind(1, name);
        if (q.executeStep()) {
            key = q.getColumn(0).getInt();
        } else {
            SQLite::Statement ins(FCache, "insert into mapNames (name) values (?)");
            ins.bind(1, name);
            ins.exec();
            key = static_cast<int>(FCache.getLastInsertRowid());
        }
        AddHash(FCache, s2mhName, md5, *key);
    }
    // Checked even when the header's hash was already known, so an archive not found earlier is
    // looked for again with each call until its hash is recorded.
    if (!MapOfHash(FCache, s2maName)) {
        // A missing archive file is no error.
        if (std::unique_ptr<TStream> archive = OpenMapFile(AVersion, s2maName, ".s2ma"))
            AddHash(FCache, s2maName, MD5Hex(*archive), *key);
    }
    MapId = *key;
    return true;
}

} // namespace selvaro
