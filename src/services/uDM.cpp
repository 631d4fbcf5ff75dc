/*
 * Serves the game data, texts and pictures of a game build from a local installation, a cache
 * folder indexed by an SQLite database, and a cache server. InitCacheByVersion must come first: it
 * opens the installation, fetches the build's lists of hashes into the database, fills a set of
 * resources from the listed files and picks a text language. The lookups for heroes, texts and
 * GetAssetFile then work on that current build, while BuildImage takes a build of its own. Data
 * files go through ListedFile and pictures through LoadAssetImage, which both keep what they
 * download. What failed is remembered for the run, and ForgetList drops the list behind it so that
 * it is fetched anew later.
 */
#include "services/uDM.h"

#include "gamedata/CASCStorage.h"
#include "gamedata/TooltipValues.h"
#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "services/CacheLists.h"
#include "services/DatabaseScripts.h"
#include "services/GameImages.h"
#include "services/MapNames.h"
#include "streams/MD5.h"
#include "streams/MemoryTrim.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_set>

namespace selvaro {

namespace {

namespace fs = std::filesystem;

std::string BytesText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A name for a temporary file beside Target that no other writer picks.
std::string TemporaryNameFor(const std::string& Target) {
    // The counter keeps names apart within the process, the random seed between processes. With
    // seed 7 the third name made for a.zlib is a.zlib.tmp7_2.
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    return Target + ".tmp" + std::to_string(seed) + "_" + std::to_string(counter++);
}

// compressBound gives the worst-case size, so compress2 cannot run out of room; it then sets size
// to the bytes really used and the buffer is cut to that.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& Data) {
    uLongf size = compressBound(static_cast<uLong>(Data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, Data.data(), static_cast<uLong>(Data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw Exception("Cannot compress data");
    out.resize(size);
    return out;
}

// The unpacked size is not stored anywhere, so the output starts at four times the input, at least
// 4096 bytes, and doubles whenever it is full: 3000 bytes of input start with 12000, then 24000.
// Gives nothing for empty, damaged or truncated input.
std::optional<std::vector<uint8_t>> Inflate(const std::vector<uint8_t>& Data) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    std::vector<uint8_t> out;
    out.resize(std::max<size_t>(Data.size() * 4, 4096));
    z.next_in = const_cast<Bytef*>(Data.data());
    z.avail_in = static_cast<uInt>(Data.size());
    int rc = Z_OK;
    size_t produced = 0;
    while (rc == Z_OK) {
        if (produced == out.size()) out.resize(out.size() * 2);
        z.next_out = out.data() + produced;
        // zlib counts the free room in 32 bits, so a larger buffer is offered in portions; the
        // next round offers the rest.
        z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT32_MAX));
        const uInt before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        produced += before - z.avail_out;
        // Z_BUF_ERROR means that no progress was possible. There is room in the output at this
        // point, so with no input left the stream ends too early; without this exit the loop would
        // never finish.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
        if (rc == Z_BUF_ERROR) rc = Z_OK;                 // needs more room
    }
    inflateEnd(&z);
    // Only a complete stream with its checksum, and nothing after it, is the file as kept.
    if (rc != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
    out.resize(produced);
    return out;
}

// Opening at the end makes tellg the file's size. An empty file gives an empty vector, not a
// failure.
std::optional<std::vector<uint8_t>> ReadBytes(const std::string& FileName) {
    std::ifstream in(PathOf(FileName), std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.seekg(0);
    // One read of the whole file; a file that changed size meanwhile is read as unreadable.
    if (!in.read(reinterpret_cast<char*>(data.data()), size) || in.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    return data;
}

// Only a regular file counts; an error while asking, such as a folder that cannot be entered,
// reads as no file.
bool FileExists(const std::string& FileName) {
    std::error_code ec;
    return fs::is_regular_file(PathOf(FileName), ec);
}

// A failure is ignored on purpose: the callers are already dealing with a damaged file or a failed
// write.
void RemoveFile(const std::string& FileName) {
    std::error_code ec;
    fs::remove(PathOf(FileName), ec);
}

// Sql has the build as its first placeholder and, exactly when Lang is given, the language as its
// second. A NULL hash comes back as an empty string, which callers treat as the mark of an empty
// list.
std::vector<std::string> HashesOf(SQLite::Database& Db, const std::string& Sql, int Build, const std::string* Lang) {
    SQLite::Statement q(Db, Sql);
    q.bind(1, Build);
    if (Lang) q.bind(2, *Lang);
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).isNull() ? std::string() : q.getColumn(0).getString());
    return out;
}

int64_t CountRows(SQLite::Database& Db, const std::string& Sql, int Build, const std::string* Lang) {
    SQLite::Statement q(Db, Sql);
    q.bind(1, Build);
    if (Lang) q.bind(2, *Lang);
    return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// Keeps the first of equal hashes, in order.
std::vector<std::string> Unique(const std::vector<std::string>& Hashes) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    for (const auto& h : Hashes)
        if (seen.insert(h).second) out.push_back(h);
    return out;
}

// Where a set reads the game's pictures from in the local installation.
const char* const cAssetsFolder = "mods/heroes.stormmod/base.stormassets/";

// Reads and decompresses kept files on a worker, in order and a few files ahead of the
// caller, so that reading the next files overlaps with using the current one. A file that is
// missing or damaged gives nothing (the caller then deals with it as without the worker).
class TCachedFilesAhead {
public:
    // With Ahead 0 the worker would start on a file only when it is asked for, so at least one
    // file is read in advance.
    TCachedFilesAhead(std::vector<std::string> Files, size_t Ahead)
        : FFiles(std::move(Files)), FAhead(std::max<size_t>(Ahead, 1)), FSlots(FFiles.size()) {
        // Started in the body, when the members that Run uses at once have all been constructed.
        FWorker = std::thread([this] { Run(); });
    }
    // Also runs when the caller gives up half way. FStop is set under the mutex so that a worker
    // about to sleep cannot miss it, and the join keeps the members alive until the worker has
    // finished its current file.
    ~TCachedFilesAhead() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStop = true;
        }
        FWanted.notify_all();
        FWorker.join();
    }
    TCachedFilesAhead(const TCachedFilesAhead&) = delete;
    TCachedFilesAhead& operator=(const TCachedFilesAhead&) = delete;

    // The content of file I; files are taken in order, each once.
    std::optional<std::vector<uint8_t>> Take(size_t I) {
        std::unique_lock<std::mutex> lock(FMutex);
        FTaken = I + 1;
        FWanted.notify_all();
        FReady.wait(lock, [&] { return FDone > I; });
        return std::move(FSlots[I]);
    }

private:
    void Run() {
        for (size_t i = 0; i < FFiles.size(); ++i) {
            {
                std::unique_lock<std::mutex> lock(FMutex);
                // With FAhead 32 the worker may read files 0 to 31 before the first Take, and
                // Take(0) lets it go on to file 32. This bounds how many unpacked files wait in
                // memory.
                FWanted.wait(lock, [&] { return FStop || i < FTaken + FAhead; });
                if (FStop) return;
            }
            // Read and unpacked without holding the mutex, so that Take can meanwhile hand out
            // files that are ready.
            std::optional<std::vector<uint8_t>> data;
            try {
                data = ReadCachedDataFile(FFiles[i]);
            } catch (const std::exception&) {
                data.reset();  // read again by the caller, who reports it
            }
            {
                std::lock_guard<std::mutex> lock(FMutex);
                FSlots[i] = std::move(data);
                FDone = i + 1;
            }
            FReady.notify_all();
        }
    }

    // Constant while the worker runs, and therefore read without the mutex.
    const std::vector<std::string> FFiles;
    const size_t FAhead;
    std::vector<std::optional<std::vector<uint8_t>>> FSlots;
    std::mutex FMutex;
    std::condition_variable FWanted, FReady;
    // Both are counts, guarded by FMutex: files asked for so far, and files the worker has
    // finished.
    size_t FTaken = 0, FDone = 0;
    bool FStop = false;
    std::thread FWorker;
};

} // namespace

// ---- cache files -----------------------------------------------------------------------------

std::string CachedDataFileName(const std::string& Hash) { return Hash + ".zlib"; }
std::string CachedImageFileName(const std::string& Hash) { return Hash + ".png"; }

std::optional<std::vector<uint8_t>> UnpackCachedData(const std::vector<uint8_t>& Raw) { return Inflate(Raw); }

// Missing and damaged files both give nothing; a caller that must tell them apart asks FileExists
// first, as ListedFile does.
std::optional<std::vector<uint8_t>> ReadCachedDataFile(const std::string& FileName) {
    auto raw = ReadBytes(FileName);
    if (!raw) return std::nullopt;
    return Inflate(*raw);
}

// The data goes to a temporary file in the same folder, which is then renamed over FileName. A
// reader therefore sees the former file or the whole new one, never one half written. Raises
// Exception on failure, after removing the temporary file.
void WriteFileComplete(const std::string& FileName, const std::vector<uint8_t>& Data) {
    const std::string temp = TemporaryNameFor(FileName);
    {
        std::ofstream out(PathOf(temp), std::ios::binary | std::ios::trunc);
        if (!out) throw Exception("Cannot create " + temp);
        out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
        // Closed before the check because buffered data may reach the disk only now; a full disk
        // would otherwise go unnoticed.
        out.close();
        if (!out) {
            RemoveFile(temp);
            throw Exception("Cannot write " + temp);
        }
    }
    std::error_code ec;
    fs::rename(PathOf(temp), PathOf(FileName), ec);
    if (ec) {
        RemoveFile(temp);
        throw Exception("Cannot rename " + temp + ": " + ec.message());
    }
}

void WriteCachedDataFile(const std::string& FileName, const std::vector<uint8_t>& Data) {
    WriteFileComplete(FileName, Deflate(Data));
}

// ---- TDM ---------------------------------------------------------------------------------------

TDM::TDM(const std::string& DatabaseFile, const std::string& CacheFolder) : FCacheFolder(CacheFolder) {
    KeysFile = PathText(PathOf(DatabaseFile).parent_path() / "CASCKeys.txt");
    std::error_code ec;
    // An error is not reported here; if the folder is really absent, the first write into it
    // raises one.
    fs::create_directories(PathOf(CacheFolder), ec);
    FDatabase = OpenDatabase(DatabaseFile, CacheDatabaseScript());
    FHttp = std::make_unique<THTTPClient>(DefaultUserAgent, "", "", true);
    // The timeouts are in milliseconds. DownloadToBytes replaces the receive timeout with the one
    // from Limits before each exchange.
    FHttp->ConnectTimeout = 15000;
    FHttp->ResolveTimeout = 15000;
    FHttp->ReceiveTimeout = 30000;
}

TDM::~TDM() {
    // The lists of pictures that ForgetList put aside are dropped here. Each build has its own try
    // block, so one failure does not keep the others, and nothing may escape a destructor.
    // Hooks.OnLog can still be called at this point.
    for (int build : FStaleImageLists) {
        try {
            SQLite::Statement del(*FDatabase, "delete from ImagesData where version = ?");
            del.bind(1, build);
            del.exec();
        } catch (const std::exception& e) {
            Log(std::string("Cannot drop the images list: ") + e.what());
        }
    }
    // Sets first: they may refer to the storages.
    FAssets.clear();
    FHeroData.clear();
}

// Deletes the rows of one list, so that the next Ensure call finds none and asks the server again.
// Without Lang the rows of the build go regardless of language.
void TDM::ForgetList(const std::string& Table, int Build, const std::string* Lang) {
    // Not for a failure of our own making: cancelled, or no requests allowed.
    if (Offline || Cancelled()) return;
    if (Table == "ImagesData") {
        // Only noted, and deleted in the destructor: LoadAssetImage still needs the rows to find
        // the build's other pictures during this run.
        FStaleImageLists.insert(Build);
        return;
    }
    Log("The list of " + Table + " of build " + std::to_string(Build) + " is fetched again next time");
    // A table name cannot be bound as a parameter, so Table becomes part of the statement's text;
    // it has to be one of the fixed names used in this code, never outside input.
    SQLite::Statement del(*FDatabase, "delete from " + Table + " where version = ?" + (Lang ? " and lang = ?" : ""));
    del.bind(1, Build);
    if (Lang) del.bind(2, *Lang);
    del.exec();
}

void TDM::Log(const std::string& Text) const {
    if (Hooks.OnLog) Hooks.OnLog(Text);
}

// Each problem replaces the one before, so FLastError holds the latest. InitCacheByVersion clears
// it first and later reads an empty value as nothing reported yet.
void TDM::Problem(const std::string& Text) {
    FLastError = Text;
    Log(Text);
}

// Made on first use and then kept, so a change of DepotServer after that has no effect.
TSHA256Loader& TDM::SHA256Loader() {
    if (!FSHA256Loader) FSHA256Loader = MakeDepotLoader(DepotServer.empty() ? DefaultDepotServer : DepotServer);
    return *FSHA256Loader;
}

namespace {

// A body kept in memory up to a cap: a larger one (announced or received) ends the exchange.
class TCappedResponse : public THTTPStreamResponse {
public:
    // A negative MaxBytes means no cap.
    TCappedResponse(TMemoryStream* Out, int64_t MaxBytes, TSilentTerminator IsTerminated)
        : THTTPStreamResponse(Out, true, std::move(IsTerminated)), FMax(MaxBytes) {}
    bool IsNeedRead(const THTTPResponseHead& Head) override {
        if (!THTTPStreamResponse::IsNeedRead(Head)) return false;
        const std::string length = Head.Header("Content-Length");
        // Fewer than 19 digits always fit into 64 bits, so stoll cannot overflow. A length that is
        // longer or not a plain number is passed over here, and WriteData still counts what really
        // arrives.
        if (FMax >= 0 && !length.empty() && length.size() < 19 &&
            std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            std::stoll(length) > FMax)
            throw TooLarge();
        return true;
    }
    void WriteData(const uint8_t* Buffer, int32_t Length) override {
        // Counted before storing, so the body never grows past the cap. With a cap of 1000 and two
        // blocks of 600 bytes, the first is stored and the second, making 1200, ends the exchange.
        FReceived += Length;
        if (FMax >= 0 && FReceived > FMax) throw TooLarge();
        THTTPStreamResponse::WriteData(Buffer, Length);
    }

private:
    EHTTPError TooLarge() const {
        return EHTTPError("larger than " + std::to_string(FMax) + " bytes, more than such a file can be");
    }
    int64_t FMax;
    int64_t FReceived = 0;
};

} // namespace

// Fetches Path below the cache server into memory; Out is changed only on success. When offline,
// without a server or already cancelled it returns false without calling Problem, so a caller that
// wants a message for these cases must give its own, as ListedFile does for offline.
bool TDM::DownloadToBytes(const std::string& Path, std::vector<uint8_t>& Out, int64_t MaxBytes) {
    if (Offline || CacheServer.empty() || Cancelled()) return false;
    std::string base = CacheServer;
    while (!base.empty() && base.back() == '/') base.pop_back();
    TURL url;
    if (!url.From(base + "/" + Path)) {
        Problem("Wrong cache server address: " + CacheServer);
        return false;
    }
    // Set for each exchange, since FHttp is shared by all downloads and Limits may have changed
    // since the last one.
    FHttp->ReceiveTimeout = Limits.RateWindowSeconds * 1000;
    FHttp->SendTimeout = Limits.RateWindowSeconds * 1000;
    FHttp->MinimumRate = Limits.MinBytesPerSecond;
    FHttp->TotalTimeout = Limits.TotalSeconds * 1000;
    THTTPGetRequest request;
    request.UseSSL = url.Scheme == "https";
    TMemoryStream body;
    TCappedResponse response(&body, MaxBytes, [this] { return Cancelled(); });
    std::unique_ptr<THTTPAsyncContext> ctx = FHttp->Send(request, response, url);
    bool cancelled = false;
    // The exchange runs in the background; this thread polls it so that a cancel is noticed within
    // about a millisecond, even while no data arrives.
    while (ctx && !ctx->IsClosed()) {
        if (Cancelled()) {
            cancelled = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Must be read before the context is released. Without a context the text stays empty and the
    // status check below decides.
    std::string error = ctx && ctx->IsClosed() ? ctx->Error() : std::string();
    ctx.reset();  // an exchange still running stops at its next progress check
    // Asked again because the exchange may have ended through the response's own cancel check;
    // that is reported as cancelled, not as a failed download.
    if (cancelled || Cancelled()) {
        Problem("Download cancelled: " + Path);
        return false;
    }
    // A transport error is reported in preference to the status. Only 200 counts as success, so
    // the body of an error page is never taken for a file.
    if (!error.empty() || response.HTTPStatus() != 200) {
        Problem("Download failed: " + Path + " (" + (error.empty() ? "status " + std::to_string(response.HTTPStatus()) : error) + ")");
        return false;
    }
    Out = body.Bytes();
    return true;
}

// The installation is tried once: FTriedStorage is set before the attempt, so a failed one is not
// repeated by later calls. An empty ReleaseDir does not count as a try, so it can still be set
// afterwards.
bool TDM::OpenReleaseStorage() {
    if (FIsOpenedStorage) return true;
    if (FTriedStorage || ReleaseDir.empty()) return false;
    FTriedStorage = true;
    auto storage = std::make_unique<TCASCStorage>();
    try {
        Log("Open game storage " + ReleaseDir);
        // Encrypted files of the installation need the user's keys.
        if (!KeysFile.empty()) LoadCASCKeysFile(KeysFile);
        if (!storage->Load(ReleaseDir)) {
            Problem("No game storage found at " + ReleaseDir);
            return false;
        }
    } catch (const std::exception& e) {
        Problem("Cannot read the game storage at " + ReleaseDir + ": " + e.what());
        return false;
    }
    SetStorage(std::move(storage));
    return FIsOpenedStorage;
}

// Takes over an installation and makes an empty set for its build, whose hero data is read later
// by InitCacheByVersion. A null storage changes nothing.
void TDM::SetStorage(std::unique_ptr<TCASCStorage> AStorage) {
    if (!AStorage) return;
    // What was built on the previous installation is retired, not destroyed: pointers handed
    // out earlier stay valid until the module ends. Its build is served like any other now.
    if (FReleaseStorage) FRetiredStorages.push_back(std::move(FReleaseStorage));
    // Still the state of the previous installation here: its set leaves the map under the old
    // FLoadedDataBuild, before that number is overwritten below.
    if (FIsOpenedStorage) {
        auto old = FHeroData.find(FLoadedDataBuild);
        if (old != FHeroData.end()) {
            if (old->second) FRetiredSets.push_back(std::move(old->second));
            FHeroData.erase(old);
        }
        FCompleteLanguages.erase(FLoadedDataBuild);
    }
    FReleaseStorage = std::move(AStorage);
    FTriedStorage = true;
    FIsOpenedStorage = true;
    // Makes InitCacheByVersion read the hero data of the new set at its first use.
    FIsLoadedStorage = false;
    auto set = std::make_unique<THotSResources>();
    set->SetStorage(FReleaseStorage.get());
    FLoadedDataBuild = set->DataBuild();
    Log("Local game data build " + std::to_string(FLoadedDataBuild));
    // Without a build number there is no set to register, but the storage stays open and still
    // serves files by their content key.
    if (FLoadedDataBuild <= 0) return;
    // The installation's own data wins over a set of the same build from the cache.
    auto& slot = FHeroData[FLoadedDataBuild];
    if (slot) FRetiredSets.push_back(std::move(slot));
    slot = std::move(set);
    FCompleteLanguages.erase(FLoadedDataBuild);
}

TCASCStorage* TDM::ReleaseStorage() { return OpenReleaseStorage() ? FReleaseStorage.get() : nullptr; }

// Null both for a build never loaded and for one whose loading failed. Only FHeroData.count tells
// them apart: a failed build has an entry holding null.
THotSResources* TDM::HeroData(int Build) const {
    auto it = FHeroData.find(Build);
    return it == FHeroData.end() ? nullptr : it->second.get();
}

bool TDM::IsKnownBuild(int Build) {
    SQLite::Statement q(*FDatabase, "select 1 from knownVersions where version = ?");
    q.bind(1, Build);
    return q.executeStep();
}

// Stores the server's list of builds. The flag is set only after the commit, so a failed or
// damaged download is tried again at the next unknown build, while a good list is fetched once per
// run.
bool TDM::FetchKnownBuilds() {
    std::vector<uint8_t> bytes;
    if (!DownloadToBytes("get/knownVersions.txt", bytes, Limits.MaxListBytes)) return false;
    auto builds = ParseKnownBuilds(BytesText(bytes));
    if (!builds) {
        Problem("The cache server's list of builds is damaged");
        return false;
    }
    // If an insert throws, the transaction is rolled back when tx is destroyed, so the table never
    // holds half a list.
    SQLite::Transaction tx(*FDatabase);
    SQLite::Statement ins(*FDatabase, "insert or replace into knownVersions (version, vtype) values (?, ?)");
    for (const auto& b : *builds) {
        ins.bind(1, b.Build);
        ins.bind(2, b.Kind);
        ins.exec();
        // SQLite refuses new values for a statement that has been run but not reset.
        ins.reset();
    }
    tx.commit();
    FAlreadyDownloadedVersionList = true;
    return true;
}

// Makes sure the database holds the list of hashes, asking the server only when there is no row
// for it. Lang matters only for LocalizedStrings. True means the list is known, not that it names
// a file: an empty objects list stores nothing, and BuildRemoteSetFromList then gives no set.
bool TDM::EnsureHashList(const std::string& Table, int Build, const std::string& Lang, const std::string& Path) {
    const bool strings = Table == "LocalizedStrings";
    const std::string* lang = strings ? &Lang : nullptr;
    const std::string where = strings ? " where version = ? and lang = ?" : " where version = ?";
    if (CountRows(*FDatabase, "select count(*) from " + Table + where, Build, lang) > 0) return true;
    std::vector<uint8_t> bytes;
    if (!DownloadToBytes(Path, bytes, Limits.MaxListBytes)) return false;
    auto hashes = ParseHashList(BytesText(bytes));
    if (!hashes) {
        Problem("The cache server's list " + Path + " is damaged");
        return false;
    }
    // An empty list of string files is kept as one row without a hash, so that it is not
    // asked for again (an empty objects list leaves the build without data).
    if (hashes->empty() && strings) hashes->push_back("");
    SQLite::Transaction tx(*FDatabase);
    SQLite::Statement ins(*FDatabase, strings ? "insert or ignore into LocalizedStrings(version, lang, md5hash) values (?, ?, ?)"
                                              : "insert or ignore into ObjectsData (version, md5hash) values (?, ?)");
    // Inserted in the server's order, because the lists are later read by rowid and the files used
    // in that order. A list a, b, a is stored as a, b.
    for (const auto& h : Unique(*hashes)) {
        ins.bind(1, Build);
        if (strings) {
            ins.bind(2, Lang);
            ins.bind(3, h);
        } else {
            ins.bind(2, h);
        }
        ins.exec();
        ins.reset();
    }
    tx.commit();
    return true;
}

bool TDM::EnsureObjectsList(int Build) {
    return EnsureHashList("ObjectsData", Build, "", "get/objectsLists/" + std::to_string(Build) + ".txt");
}

// Like EnsureHashList, but with a picture name beside each hash. The row that marks an empty list
// has an empty name, which LoadAssetImage never looks up.
bool TDM::EnsureImagesList(int Build) {
    if (CountRows(*FDatabase, "select count(*) from ImagesData where version = ?", Build, nullptr) > 0) return true;
    std::vector<uint8_t> bytes;
    const std::string path = "get/imagesLists/" + std::to_string(Build) + ".txt";
    if (!DownloadToBytes(path, bytes, Limits.MaxListBytes)) return false;
    auto entries = ParseImagesList(BytesText(bytes));
    if (!entries) {
        Problem("The cache server's list " + path + " is damaged");
        return false;
    }
    // An empty list is kept as one row without name and hash: not asked for again.
    if (entries->empty()) entries->push_back({"", ""});
    SQLite::Transaction tx(*FDatabase);
    SQLite::Statement ins(*FDatabase, "insert or replace into ImagesData(version, fileName, md5hash) values (?, ?, ?)");
    for (const auto& e : *entries) {
        ins.bind(1, Build);
        ins.bind(2, e.FileName);
        ins.bind(3, e.Hash);
        ins.exec();
        ins.reset();
    }
    tx.commit();
    return true;
}

// Tries the installation, the content already read by the worker, the cache file and the server,
// in that order. Hash becomes part of a file name and an address, so callers check it with
// IsMD5Text first.
std::optional<std::vector<uint8_t>> TDM::ListedFile(const std::string& Hash, const std::string& Path,
                                                    std::optional<std::vector<uint8_t>> Kept) {
    if (FIsOpenedStorage && FReleaseStorage) {
        try {
            if (auto s = FReleaseStorage->GetFileByCKey(Hash)) return s->ReadAll();
        } catch (const std::exception& e) {
            Log("Local file " + Hash + " unreadable: " + e.what());
        }
    }
    // Empty when the worker found the file missing or damaged; the cache file is then looked at
    // again below, where a damaged one is logged and removed.
    if (Kept) return Kept;
    const std::string file = JoinPath(FCacheFolder, CachedDataFileName(Hash));
    if (FileExists(file)) {
        if (auto data = ReadCachedDataFile(file)) return data;
        Log("Damaged cache file removed: " + file);
        RemoveFile(file);
    }
    // Reported here because DownloadToBytes says nothing when offline.
    if (Offline) {
        Problem("Not in the cache: " + Path);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    if (!DownloadToBytes(Path, bytes, Limits.MaxFileBytes)) return std::nullopt;
    // The hash covers the plain content as received, so it is checked before the data is
    // compressed for the cache. Nothing that fails the check is written.
    if (TMD5::HexDigest(bytes.data(), bytes.size()) != LowerCase(Hash)) {
        Problem("Downloaded file does not match its hash: " + Path);
        return std::nullopt;
    }
    try {
        WriteCachedDataFile(file, bytes);
    } catch (const std::exception& e) {
        Log(e.what());  // used all the same, fetched again next time
    }
    return bytes;
}

std::unique_ptr<THotSResources> TDM::BuildRemoteSet(int Build) {
    std::unique_ptr<THotSResources> set = BuildRemoteSetFromList(Build);
    // A build that failed is not asked for again in this run; its list is, on a later run.
    if (!set) ForgetList("ObjectsData", Build);
    return set;
}

// Builds the set from the stored list. A single file that is missing or unreadable gives up the
// whole set, whereas LoadRemoteStrings skips such a file and goes on.
std::unique_ptr<THotSResources> TDM::BuildRemoteSetFromList(int Build) {
    const auto hashes =
        HashesOf(*FDatabase, "select md5hash from ObjectsData where version = ? order by rowid", Build, nullptr);
    if (hashes.empty()) return nullptr;
    Log("Load game data of build " + std::to_string(Build) + " (" + std::to_string(hashes.size()) + " files)");
    std::vector<std::string> kept;
    for (const auto& hash : hashes) {
        // All hashes are checked before the worker starts, since it opens the files named after
        // them.
        if (!IsMD5Text(hash)) {
            Problem("Wrong hash in the cache database: " + hash);
            return nullptr;
        }
        kept.push_back(JoinPath(FCacheFolder, CachedDataFileName(hash)));
    }
    // The kept files are read and decompressed on a worker while the catalog reads the ones
    // before them.
    TCachedFilesAhead ahead(std::move(kept), 32);
    auto set = std::make_unique<THotSResources>();
    const std::string prefix = "get/" + std::to_string(Build) + "/objects/";
    for (size_t i = 0; i < hashes.size(); ++i) {
        const std::string& hash = hashes[i];
        // Take is called for each index in turn, even when the installation will serve the file,
        // because the worker's window moves only with it.
        auto data = ListedFile(hash, prefix + hash + ".xml", ahead.Take(i));
        if (!data) return nullptr;
        try {
            TMemoryStream s(data->data(), data->size());
            set->FeedCatalog(s);
        } catch (const std::exception& e) {
            Problem("Catalog file " + hash + " of build " + std::to_string(Build) + " unreadable: " + e.what());
            return nullptr;
        }
    }
    try {
        // Only after the last catalog file has been fed in, as it works on the whole catalog.
        set->LoadHeroData();
    } catch (const std::exception& e) {
        Problem("Hero data of build " + std::to_string(Build) + " unreadable: " + e.what());
        return nullptr;
    }
    return set;
}

// Fills the set's dictionary for one language from the listed text files. Languages already
// complete, or found missing on the server in this run, return at once.
void TDM::LoadRemoteStrings(THotSResources& Set, int Build, const std::string& Lang) {
    if (FCompleteLanguages[Build].count(Lang) || FMissingLanguages[Build].count(Lang)) return;
    if (!EnsureHashList("LocalizedStrings", Build, Lang,
                        "get/localizationsLists/" + Lang + "_" + std::to_string(Build) + ".txt") &&
        !Offline && !CacheServer.empty() && !Cancelled())
        FMissingLanguages[Build].insert(Lang);
    // Empty when no list could be had; the dictionary then ends up empty and InitCacheByVersion
    // turns to the fallback language.
    const auto hashes = HashesOf(
        *FDatabase, "select md5hash from LocalizedStrings where version = ? and lang = ? order by rowid", Build, &Lang);
    TLocalizationDictionary& dict = Set.Localization(Lang);
    // An earlier call may have filled it in part; it is built again from the first file.
    dict.clear();
    // A list that holds only the empty mark counts as complete with no texts, so it is not read
    // again while the set lives.
    bool complete = !hashes.empty();
    bool failed = false;
    const std::string prefix = "get/" + std::to_string(Build) + "/localization/" + Lang + "_";
    for (const auto& hash : hashes) {
        if (hash.empty()) continue;  // the mark of an empty list
        std::optional<std::vector<uint8_t>> data;
        // A malformed hash is not asked for and counts as a file that could not be had.
        if (IsMD5Text(hash)) data = ListedFile(hash, prefix + hash + ".txt");
        if (!data) {
            complete = false;  // skipped now, asked for again (with its list) on the next call
            failed = true;
            continue;
        }
        TSC2Resources::UpdateLocalization(dict, SplitTextLines(*data));
    }
    if (complete) FCompleteLanguages[Build].insert(Lang);
    if (failed) ForgetList("LocalizedStrings", Build, &Lang);
}

// Makes the build of V current and returns true when its game data is ready. On false the
// previously current build stays current, and FLastError may say why. Raises Exception when no
// language is set.
bool TDM::InitCacheByVersion(const TStormVersionInfo& V) {
    FLastError.clear();
    if (Language.empty()) throw Exception("Select game localization");
    const int B = V.DataBuildVersion;
    if (Hooks.OnLoadingGameData) Hooks.OnLoadingGameData();
    // The local installation first: its build needs no request at all.
    OpenReleaseStorage();
    // A build that failed earlier in this run has a null entry, so it skips this block and ends at
    // the check of S below without another request.
    if (!FHeroData.count(B)) {
        if (V.Region == "XX") {
            Problem("No game data for build " + std::to_string(B) + " of a replay of region XX");
        } else {
            bool known = IsKnownBuild(B);
            // The list of builds is fetched only for a build the database does not know, and no
            // more once it has been fetched in this run.
            if (!known && !FAlreadyDownloadedVersionList && FetchKnownBuilds()) known = IsKnownBuild(B);
            if (!known) {
                // Say what is missing: a server to ask, the requests, or the build on the server.
                const uint16_t why = CacheServer.empty() ? 198 : Offline ? 200 : 199;
                // A failed download has already given a more exact reason, which must not be
                // overwritten. Otherwise %1 in the text is replaced by the build number.
                if (FLastError.empty()) {
                    std::string text = GetText(why);
                    if (const size_t at = text.find("%1"); at != std::string::npos)
                        text.replace(at, 2, std::to_string(B));
                    Problem(text);
                }
            } else {
                if (!EnsureObjectsList(B)) return false;  // the build is not marked: tried again later
                FHeroData[B] = BuildRemoteSet(B);      // null: failed for this run
            }
        }
    }
    const bool local = FIsOpenedStorage && FLoadedDataBuild == B;
    if (local && !FIsLoadedStorage) {
        // Set before loading, so a failure is not repeated; the null entry stored below then marks
        // the build as failed.
        FIsLoadedStorage = true;
        THotSResources* set = HeroData(B);
        try {
            Log("Load local game data of build " + std::to_string(B));
            set->SetLocalizationIndex(Language);
            set->LoadHeroData();
        } catch (const std::exception& e) {
            Problem("Cannot read the local game data: " + std::string(e.what()));
            FHeroData[B] = nullptr;
        }
    }
    THotSResources* S = HeroData(B);
    if (!S) return false;
    FCurrentVersion = B;
    // The texts of the language asked for; a language the installation or the server does
    // not have falls back to English (the names the replay carries are the caller's last
    // resort).
    auto selectTexts = [&](const std::string& Lang) {
        if (!local) LoadRemoteStrings(*S, B, Lang);
        S->SetLocalizationIndex(Lang);
        return S->SelectedLocalization() && !S->SelectedLocalization()->empty();
    };
    const std::string lang = LowerCase(Language);
    FTextLanguage.clear();
    if (selectTexts(lang)) FTextLanguage = lang;
    else if (lang != kFallbackLanguage && selectTexts(kFallbackLanguage)) FTextLanguage = kFallbackLanguage;
    // Neither language has texts: the one asked for is selected again instead of leaving the
    // fallback selected, and FTextLanguage stays empty.
    if (FTextLanguage.empty()) S->SetLocalizationIndex(lang);
    // Logged once for each build and language, however often the build is opened.
    if (FTextLanguage != lang && FToldMissingTexts[B].insert(lang).second)
        Log("No game texts in " + Language + " for build " + std::to_string(B) +
            (FTextLanguage.empty() ? std::string() : ": shown in " + FTextLanguage));
    // The result is ignored: without the list of pictures the build is still usable, only its
    // pictures are missing.
    if (!local) EnsureImagesList(B);
    return true;
}

// Gives nothing for an unknown name, where GetLocalizedText returns a text in any case. The keys
// are in lower case, so the case of Name does not matter.
std::optional<std::string> TDM::FindLocalizedText(const std::string& Name) const {
    const THotSResources* set = HeroData(FCurrentVersion);
    const TLocalizationDictionary* dict = set ? set->SelectedLocalization() : nullptr;
    if (!dict) return std::nullopt;
    auto it = dict->find(LowerCase(Name));
    if (it == dict->end()) return std::nullopt;
    return it->second;
}

// Version -1 stands for the current build. The pointer comes out of that build's set, so it must
// not be kept across ReleaseBuild, which destroys the set.
THotSHero* TDM::GetHeroInfo(const std::string& Id, int Version) {
    THotSResources* set = HeroData(Version == -1 ? FCurrentVersion : Version);
    if (!set || Id.empty()) return nullptr;
    // Only a hero some catalog entry defines; asking never adds one.
    auto* dict = set->XMLData().Generator().GetObjectDictionary("CHero");
    if (!dict) return nullptr;
    auto it = dict->find(Id);
    if (it == dict->end()) return nullptr;
    auto* hero = dynamic_cast<THotSHero*>(it->second);
    return hero && hero->Loaded() ? hero : nullptr;
}

std::string TDM::GetLocalizedText(const std::string& Name) const {
    if (const THotSResources* set = HeroData(FCurrentVersion)) return set->GetLocalizedText(Name);
    return "[" + Name + "]";
}

// Raises Exception without game data, unlike the other text lookups. The markup is stripped last,
// after the values have been put in.
std::string TDM::ReplaceValuesInString(const std::string& AText, int DefaultPrecision) const {
    const THotSResources* set = HeroData(FCurrentVersion);
    if (!set) throw Exception("No game data");
    return StripTooltipMarkup(set->ReplaceValuesInString(AText, DefaultPrecision));
}

// Returns an empty picture when there is none and may raise for an unreadable one, so both callers
// catch. The installation's own build is read from its files alone, without database, cache or
// server. For other builds the kept PNG comes before the installation, the reverse of ListedFile.
TRGBImage TDM::LoadAssetImage(int Build, const std::string& Key) {
    const bool local = FIsOpenedStorage && FReleaseStorage && Build == FLoadedDataBuild;
    if (local) {
        std::string path = Key;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (auto s = FReleaseStorage->GetFile(cAssetsFolder + path)) return DecodeGameTexture(s->ReadAll(), Key);
        return {};
    }
    std::string hash;
    if (Key.empty()) return {};
    {
        // If a name has several rows, the one inserted last is used.
        SQLite::Statement q(*FDatabase,
                            "select md5hash from ImagesData where version = ? and fileName = ? order by rowid desc");
        q.bind(1, Build);
        q.bind(2, Key);
        if (!q.executeStep() || q.getColumn(0).isNull()) return {};
        hash = q.getColumn(0).getString();
    }
    if (!IsMD5Text(hash)) return {};
    // The listed hash names the game's texture (its content key, so that an installation
    // holding it serves it); the server sends that texture as a PNG picture, which cannot be
    // checked against it. What is checked is what a picture may be: its file's size on the
    // way, and its size in pixels before anything is decoded.
    const std::string file = JoinPath(FCacheFolder, CachedImageFileName(hash));
    if (FileExists(file)) {
        // A file that cannot be read or decoded is removed, and the search goes on with the other
        // sources.
        if (auto bytes = ReadBytes(file))
            if (auto img = DecodePNG(*bytes, Limits.MaxImageSide)) return *img;
        Log("Damaged cache file removed: " + file);
        RemoveFile(file);
    }
    // An installation of another build may hold the same texture under its content key. The
    // decoded picture is kept as PNG, so the next run takes it from the cache.
    if (FIsOpenedStorage && FReleaseStorage) {
        if (auto s = FReleaseStorage->GetFileByCKey(hash)) {
            TRGBImage img = DecodeGameTexture(s->ReadAll(), Key);
            try {
                WriteFileComplete(file, EncodePNG(img));
            } catch (const std::exception& e) {
                Log(e.what());
            }
            return img;
        }
    }
    std::vector<uint8_t> bytes;
    const std::string path = "get/" + std::to_string(Build) + "/images/" + hash + ".png";
    if (!DownloadToBytes(path, bytes, Limits.MaxImageBytes)) {
        ForgetList("ImagesData", Build);
        return {};
    }
    // Decoded before it is written, so a body that is no picture never enters the cache. The file
    // then keeps the bytes as received, without encoding them again.
    auto img = DecodePNG(bytes, Limits.MaxImageSide);
    if (!img) {
        Problem("Downloaded image is not a PNG picture of at most " + std::to_string(Limits.MaxImageSide) + " x " +
                std::to_string(Limits.MaxImageSide) + " pixels: " + Key);
        ForgetList("ImagesData", Build);
        return {};
    }
    try {
        WriteFileComplete(file, bytes);
    } catch (const std::exception& e) {
        Log(e.what());
    }
    return *img;
}

// True only says that the current build has data: a picture that is missing, unreadable or over
// the memory ceiling also returns true, with Bmp empty. Callers have to check the picture itself.
bool TDM::GetAssetFile(const std::string& FileName, TRGBImage& Bmp) {
    const std::string key = ImageKey(FileName);
    auto built = FAssets.find(FCurrentVersion);
    if (built != FAssets.end()) {
        auto it = built->second.find(key);
        if (it != built->second.end()) {
            Bmp = it->second;
            return true;
        }
    }
    THotSResources* set = HeroData(FCurrentVersion);
    if (!set) return false;
    TRGBImage img;
    try {
        img = LoadAssetImage(FCurrentVersion, key);
    } catch (const std::exception& e) {
        Problem("Image " + key + " unreadable: " + e.what());
        img = {};
    }
    // The pictures kept of one build have a ceiling; past it a picture is not kept (nor shown).
    int64_t& kept = FAssetBytes[FCurrentVersion];
    const auto size = static_cast<int64_t>(img.Pixels.size());
    // With a ceiling of 100 bytes and 90 already kept, a picture of 20 exceeds the remaining 10
    // and is dropped. It is then stored empty, so it stays hidden until ReleaseBuild, even if room
    // is left for smaller ones.
    if (size > Limits.MaxImageBytesPerBuild - kept) {
        Problem("Too many pictures of build " + std::to_string(FCurrentVersion) + " in memory; " + key + " is not shown");
        img = {};
    }
    kept += static_cast<int64_t>(img.Pixels.size());
    // Kept also when empty, so that a missing image is not searched for again.
    FAssets[FCurrentVersion][key] = img;
    Bmp = std::move(img);
    return true;
}

// Gets one picture of any build without making it current or loading its hero data. The picture is
// not kept in memory; only names that gave none are remembered.
TRGBImage TDM::BuildImage(int Build, const std::string& FileName) {
    const std::string key = ImageKey(FileName);
    if (key.empty()) return {};
    std::set<std::string>& missing = FMissingImages[Build];
    if (missing.count(key)) return {};  // not looked for twice in a run
    const bool local = FIsOpenedStorage && Build == FLoadedDataBuild;
    // The list is asked for once per build in a run, even if that fails, so a long series of
    // pictures does not repeat the request.
    if (!local && FCheckedImageLists.insert(Build).second) EnsureImagesList(Build);
    TRGBImage img;
    try {
        img = LoadAssetImage(Build, key);
    } catch (const std::exception& e) {
        // The picture is still empty after an exception, so the name is noted as missing below.
        Problem("Image " + key + " unreadable: " + e.what());
    }
    if (img.Empty()) missing.insert(key);
    return img;
}

// The numbers are collected first because ReleaseBuild erases from the maps being walked. A build
// present in both is released twice, and the second time changes nothing further.
void TDM::ReleaseAll() {
    std::vector<int> builds;
    for (const auto& [build, set] : FHeroData) builds.push_back(build);
    for (const auto& [build, assets] : FAssets) builds.push_back(build);
    for (int b : builds) ReleaseBuild(b);
}

// Frees what is held in memory for a build; the cache files and the database stay. The entry of a
// failed build goes as well, so it can be tried again in the same run.
void TDM::ReleaseBuild(int Build) {
    auto it = FHeroData.find(Build);
    if (it != FHeroData.end()) {
        const bool local = FIsOpenedStorage && Build == FLoadedDataBuild;
        // The installation's set stays bound to its storage, unloaded: reading it again
        // needs no new look at the installation.
        if (local && FReleaseStorage) {
            it->second = std::make_unique<THotSResources>();
            it->second->SetStorage(FReleaseStorage.get());
            // Lets InitCacheByVersion read the hero data again into the fresh set.
            FIsLoadedStorage = false;
        } else {
            FHeroData.erase(it);
        }
    }
    // Has to go together with the set: otherwise LoadRemoteStrings would take a language for
    // complete while the new set's dictionary is empty.
    FCompleteLanguages.erase(Build);
    FAssets.erase(Build);
    FAssetBytes.erase(Build);
    // The set is gone, so the build must be opened with InitCacheByVersion again before the
    // lookups on the current build find anything.
    if (FCurrentVersion == Build) FCurrentVersion = 0;
    ReturnFreeMemory();
}

} // namespace selvaro
