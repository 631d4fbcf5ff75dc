// The data module: the game data of every build a replay may come from. Per data build it
// keeps one hero-data set and one dictionary of decoded images. A set is read from the local
// installation when the build is the installed one, and otherwise from a remote cache server
// that publishes per build the lists of content hashes of the game's catalog files, string
// files and images, and those files. Everything downloaded is checked, kept compressed in the
// cache folder (named by its hash) and listed in the cache database, so that each file is
// fetched once and later runs need no request at all.
//
// Server paths under the base address (the cache.server setting):
//   get/knownVersions.txt                      build<TAB>kind per line
//   get/objectsLists/<build>.txt               catalog file hashes, in loading order
//   get/<build>/objects/<hash>.xml
//   get/localizationsLists/<lang>_<build>.txt  string file hashes (lang lower case, e.g. ruru)
//   get/<build>/localization/<lang>_<hash>.txt
//   get/imagesLists/<build>.txt                lower-cased game path<TAB>hash per line
//   get/<build>/images/<hash>.png
// Hashes are the MD5 of the file's content as the game stores it (its content key), so a file
// the local installation holds is taken from there instead.
//
// One thread at a time uses the module (the viewer's worker, then the user-interface thread).
#pragma once

#include "gamedata/DDSImage.h"
#include "gamedata/HotSResources.h"
#include "replay/StormReplay.h"
#include "services/HTTPClient.h"
#include "streams/Exception.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace selvaro {

class TCASCStorage;
class TSHA256Loader;

// File names in the cache folder.
std::string CachedDataFileName(const std::string& Hash);   // hash + ".zlib"
std::string CachedImageFileName(const std::string& Hash);  // hash + ".png"

// Reads a cached ".zlib" file back; nothing when it is missing or damaged.
std::optional<std::vector<uint8_t>> ReadCachedDataFile(const std::string& FileName);
// The content of a kept file's bytes: one whole zlib stream with its checksum and nothing
// after it; nothing otherwise.
std::optional<std::vector<uint8_t>> UnpackCachedData(const std::vector<uint8_t>& Raw);
// Compresses the bytes as one zlib stream into a temporary file beside FileName and renames it
// to FileName only when everything was written. Raises Exception on a file error.
void WriteCachedDataFile(const std::string& FileName, const std::vector<uint8_t>& Data);
// Writes bytes the same way (temporary file, then rename).
void WriteFileComplete(const std::string& FileName, const std::vector<uint8_t>& Data);

// What the module reports and asks while it works (all optional).
struct TDMHooks {
    // Polled before and during every download; true stops the download, which then fails.
    std::function<bool()> IsCancelled;
    // The data of a build is being made current (the progress shown says so).
    std::function<void()> OnLoadingGameData;
    // One line for the program's log.
    std::function<void(const std::string&)> OnLog;
};

// What the module takes from a cache server and keeps of its pictures. A larger answer, a
// download slower than the minimum rate (on average over the window) or longer than the
// deadline fails like any other failed download.
struct TDMLimits {
    int64_t MaxListBytes = int64_t{16} << 20;   // each list
    int64_t MaxFileBytes = int64_t{64} << 20;   // each catalog or string file
    int64_t MaxImageBytes = int64_t{4} << 20;   // each image file
    int MaxImageSide = 1024;                    // pixels, either side of an image
    int64_t MaxImageBytesPerBuild = int64_t{256} << 20;  // decoded pictures kept per build
    int TotalSeconds = 300;                     // each download
    int MinBytesPerSecond = 1024;
    int RateWindowSeconds = 30;
};

class TDM {
public:
    // DatabaseFile: Cache.sdb (created and upgraded by its script); CacheFolder: where the
    // downloaded files are kept (created when missing).
    TDM(const std::string& DatabaseFile, const std::string& CacheFolder);
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    // --- configuration (set before the first InitCacheByVersion) ---
    std::string ReleaseDir;      // the local installation; empty: none
    std::string CacheServer;     // base address of the cache server; empty: none
    std::string Language = "ruRU";  // the in-game localization; empty fails InitCacheByVersion
    bool Offline = false;        // no requests: only the local installation and the cache
    // Decryption keys of the local installation (read before it is opened; a missing file
    // adds none). Set by the constructor to CASCKeys.txt beside the database file.
    std::string KeysFile;
    TDMLimits Limits;
    TDMHooks Hooks;

    // Makes the data of the replay's data build current. False when no data could be had
    // (the build stays as it was: CurrentVersion does not change). Raises Exception "Select
    // game localization" for an empty Language, and database errors while importing a list.
    bool InitCacheByVersion(const TStormVersionInfo& V);

    // The build whose data serves the look-ups below (0 before any success).
    int CurrentVersion() const { return FCurrentVersion; }

    // The hero with that id in the set of build Version (-1: the current build); null when
    // there is no such set or the set does not define the hero.
    THotSHero* GetHeroInfo(const std::string& Id, int Version = -1);
    // The current language's text for a key; "[" + Name + "]" when there is none.
    std::string GetLocalizedText(const std::string& Name) const;
    // The same, nothing when there is none.
    std::optional<std::string> FindLocalizedText(const std::string& Name) const;
    // The language (lower case, "frfr") the current build's texts are shown in: Language, or
    // English when the installation or the server has no texts in Language; empty when it
    // has none in either.
    const std::string& TextLanguage() const { return FTextLanguage; }
    static constexpr const char* kFallbackLanguage = "enus";
    // A game text with its value references filled in and its markup removed (a self-closing
    // n tag becomes CR LF). Requires a current set (Exception "No game data" otherwise).
    std::string ReplaceValuesInString(const std::string& AText, int DefaultPrecision) const;
    // The image of a game file of the current build. True when the current build has data
    // (Bmp then stays empty for an image that cannot be had; the miss is remembered for the
    // run); false when there is no current set.
    bool GetAssetFile(const std::string& FileName, TRGBImage& Bmp);

    // A newly opened local installation; the module owns it and serves its build from it
    // (loaded on the next InitCacheByVersion of that build). Sets built on the previous one
    // keep it alive until the module ends; that build is then served like any other.
    void SetStorage(std::unique_ptr<TCASCStorage> AStorage);
    // The local installation when it could be opened (opening it on first use); else null.
    TCASCStorage* ReleaseStorage();
    // The set of a build (null when absent or failed).
    THotSResources* HeroData(int Build) const;
    // Drops the set of a build and the pictures kept of it, giving their memory back; the next
    // InitCacheByVersion of the build loads it again. Pointers handed out from it become
    // invalid; CurrentVersion becomes 0 when it was that build.
    void ReleaseBuild(int Build);
    // The picture of a game file of a build, read afresh and not kept, needing no set of the
    // build (its images list is fetched when missing); empty when it cannot be had.
    TRGBImage BuildImage(int Build, const std::string& FileName);
    // ReleaseBuild of every build.
    void ReleaseAll();
    // The data build of the local installation (0 when none is open).
    int LoadedDataBuild() const { return FLoadedDataBuild; }

    // The depot-server loader for map files (Settings' depot server), made on first use.
    TSHA256Loader& SHA256Loader();
    std::string DepotServer;

    SQLite::Database& CacheDatabase() { return *FDatabase; }
    const std::string& CacheFolder() const { return FCacheFolder; }

    // The last problem met (a failed download, a damaged file), for messages; cleared by
    // InitCacheByVersion.
    const std::string& LastError() const { return FLastError; }

    // Downloads one path under CacheServer into Out (only a 200 answer's body, at most
    // MaxBytes). False on any failure, when cancelled, offline, or without a server.
    bool DownloadToBytes(const std::string& Path, std::vector<uint8_t>& Out, int64_t MaxBytes);

private:
    bool Cancelled() const { return Hooks.IsCancelled && Hooks.IsCancelled(); }
    void Log(const std::string& Text) const;
    void Problem(const std::string& Text);

    bool IsKnownBuild(int Build);
    bool FetchKnownBuilds();
    bool OpenReleaseStorage();
    bool EnsureObjectsList(int Build);
    bool EnsureHashList(const std::string& Table, int Build, const std::string& Lang, const std::string& Path);
    bool EnsureImagesList(int Build);
    std::unique_ptr<THotSResources> BuildRemoteSet(int Build);
    std::unique_ptr<THotSResources> BuildRemoteSetFromList(int Build);
    void LoadRemoteStrings(THotSResources& Set, int Build, const std::string& Lang);
    // The content of a listed file: from the local installation by content key, the cache
    // folder (Kept: its content already read from there), or the server (checked against the
    // hash, then kept). Nothing on failure.
    std::optional<std::vector<uint8_t>> ListedFile(const std::string& Hash, const std::string& Path,
                                                   std::optional<std::vector<uint8_t>> Kept = std::nullopt);
    TRGBImage LoadAssetImage(int Build, const std::string& Key);
    // A list that led to a failed file is fetched again on a later run (its server may have
    // been mended since): its rows are dropped (the images list's at the end of the run, as
    // its rows still serve the other images until then).
    void ForgetList(const std::string& Table, int Build, const std::string* Lang = nullptr);

    std::unique_ptr<SQLite::Database> FDatabase;
    std::string FCacheFolder;
    std::unique_ptr<TCASCStorage> FReleaseStorage;
    std::vector<std::unique_ptr<TCASCStorage>> FRetiredStorages;
    bool FIsOpenedStorage = false;
    bool FTriedStorage = false;
    bool FIsLoadedStorage = false;
    bool FAlreadyDownloadedVersionList = false;
    int FLoadedDataBuild = 0;
    int FCurrentVersion = 0;
    // Null value: the build failed to load during this run.
    std::map<int, std::unique_ptr<THotSResources>> FHeroData;
    std::vector<std::unique_ptr<THotSResources>> FRetiredSets;
    // Per build, per set: the languages whose string files were all read.
    std::map<int, std::set<std::string>> FCompleteLanguages;
    // Per build: the languages whose list of string files the server did not give, asked for
    // once a run (a server without a language would otherwise be asked at every match).
    std::map<int, std::set<std::string>> FMissingLanguages;
    // Per build: the languages whose texts were said to be missing (said once a run).
    std::map<int, std::set<std::string>> FToldMissingTexts;
    std::map<int, std::map<std::string, TRGBImage>> FAssets;
    std::map<int, int64_t> FAssetBytes;  // decoded bytes kept per build
    std::set<int> FStaleImageLists;      // builds whose images list is dropped at the end
    std::set<int> FCheckedImageLists;    // builds whose images list BuildImage made sure of
    std::map<int, std::set<std::string>> FMissingImages;  // per build: what BuildImage could not have
    std::unique_ptr<THTTPClient> FHttp;
    std::unique_ptr<TSHA256Loader> FSHA256Loader;
    std::string FLastError;
    std::string FTextLanguage;
};

} // namespace selvaro
