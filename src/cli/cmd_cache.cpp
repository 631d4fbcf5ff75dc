// cache export --storage DIR --out DIR [--lang CODE]...   (or --data DIR --build N)
// cache info [--settings DIR]
//
// export writes, from a local installation, the tree a game-data cache server publishes for
// the installation's build, ready for any static web server. info lists the builds the cache
// database knows, what of them was downloaded and what is kept in the cache folder.
#include "CliCommands.h"

#include "gamedata/CASCStorage.h"
#include "params/PlatformPaths.h"
#include "params/uParams.h"
#include "services/CacheContents.h"
#include "services/CacheExport.h"
#include "services/DatabaseScripts.h"
#include "services/uDM.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

namespace selvaro::cli {
namespace {

namespace fs = std::filesystem;

// Exports or lists cached game data, printing to standard output and returning the process exit
// code. The registration at the end binds the command-line options to shared objects, and the
// action it returns reads them once parsing is over. The export puts one of two file sources
// behind a common interface, so everything after that choice is the same for an installation and a
// plain folder. The listing joins two views, the hashes the database holds for a build and the
// files present in the cache folder, matched by hash plus extension.
struct TExportOptions {
    std::string Storage;
    std::string Data;
    int Build = 0;
    std::string Out;
    std::vector<std::string> Languages;
    int Kind = 1;
    std::string Settings;
};

std::string Size(int64_t Bytes) {
    char buf[32];
    if (Bytes < 1024) std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(Bytes));
    else if (Bytes < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", Bytes / 1024.0);
    else std::snprintf(buf, sizeof buf, "%.1f MiB", Bytes / (1024.0 * 1024.0));
    return buf;
}

int RunExport(const TExportOptions& o) {
    // The two tests are equal when both options are missing and when both are given, so this one
    // comparison refuses either case.
    if (o.Storage.empty() == o.Data.empty()) return Fail("Give either --storage DIR or --data DIR");
    // Declared before source and outside the branch below: locals are destroyed in reverse order,
    // so the storage is still there for as long as the file source made from it.
    TCASCStorage storage;
    std::unique_ptr<IGameFileSource> source;
    if (!o.Storage.empty()) {
        LoadStorageKeys(o.Settings);
        try {
            // A false result means nothing was found at that path; an exception means something
            // was found or tried and could not be read. The user gets a different message for
            // each.
            if (!storage.Load(o.Storage)) return Fail("No game storage found at " + o.Storage);
        } catch (const std::exception& e) {
            return Fail("Cannot read the game storage at " + o.Storage + ": " + e.what());
        }
        source = std::make_unique<TCASCFileSource>(storage);
    } else {
        if (!fs::is_directory(o.Data)) return Fail("No such folder: " + o.Data);
        source = std::make_unique<TFolderFileSource>(o.Data);
    }
    // Without --lang: every language the game files hold texts of.
    std::vector<std::string> languages = o.Languages;
    // Remembered before the list is filled, because afterwards it is never empty. The summary
    // needs it to tell languages the user named from those merely tried.
    const bool all = languages.empty();
    if (all)
        for (const char* code : Localizations) languages.emplace_back(code);
    TCacheExportResult r;
    try {
        r = ExportGameDataTree(*source, o.Out, languages, o.Build, o.Kind);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::cout << "Build " << r.Build << ": " << r.Objects << " catalog files, ";
    // The text so far already ends with a comma, so the first item after it takes no separator. If
    // no language is printed, the image count becomes that first item.
    bool first = true;
    for (const auto& [lang, n] : r.Strings) {
        // A language without string files is left out only when all were tried; one asked for with
        // --lang is shown with its 0.
        if (all && n == 0) continue;
        std::cout << (first ? "" : ", ") << lang << " " << n << " string files";
        first = false;
    }
    std::cout << (first ? "" : ", ") << r.Images << " images (" << r.ImagesMissing << " named but missing), "
              << Size(r.Bytes) << " written to " << o.Out << "\n";
    return 0;
}

int RunInfo(const std::string& SettingsDir) {
    TPathOverrides paths;
    if (!SettingsDir.empty()) paths.SettingsDir = SettingsDir;
    // SettingsPath and CachePath are used below, so the overrides have to be applied first.
    if (!InitPaths(paths)) return Fail("cannot create the settings folder " + SettingsPath);
    const std::string dbFile = JoinPath(SettingsPath, "Cache.sdb");
    auto db = OpenDatabase(dbFile, CacheDatabaseScript());
    std::map<std::string, int64_t> files;  // cache folder: file name -> size
    int64_t total = 0;
    std::error_code ec;
    // With the error code given, a cache folder that cannot be opened yields an empty range
    // instead of an exception, and the report goes on with 0 files.
    for (const auto& e : fs::directory_iterator(PathOf(CachePath), ec))
        if (e.is_regular_file()) {
            files[e.path().filename().string()] = static_cast<int64_t>(e.file_size());
            total += static_cast<int64_t>(e.file_size());
        }
    std::cout << "Cache database " << dbFile << "\nCache folder " << CachePath << ": " << files.size() << " files, "
              << Size(total) << "\n";

    const TCacheContents contents = ReadCacheContents(*db);
    const std::map<int, int>& known = contents.KnownBuilds;
    std::cout << "Known builds: " << known.size();
    // The map is ordered by build number, so its first and last keys are the lowest and highest
    // builds. Both may be read only when it is not empty.
    if (!known.empty()) std::cout << " (" << known.begin()->first << " to " << known.rbegin()->first << ")";
    std::cout << "\n";
    // Per build: how many listed files are kept, and their size.
    auto kept = [&](const std::vector<std::string>& Hashes, const char* Ext, int& Count, int& Have, int64_t& Bytes) {
        // Adds to the caller's numbers without resetting them, so they must start at zero. With
        // three hashes and two of their files present at 1024 bytes each, Count grows by 3, Have
        // by 2 and Bytes by 2048, printed as "2/3 kept (2.0 KiB)".
        for (const std::string& hash : Hashes) {
            ++Count;
            auto it = files.find(hash + Ext);
            if (it != files.end()) {
                ++Have;
                Bytes += it->second;
            }
        }
    };
    // Walks the builds that have file lists, not the known ones: a known build without lists
    // appears only in the count above, and a build with lists may be missing from the known ones.
    // A file listed by several builds is counted for each, so the sizes per build can add up to
    // more than the folder's total.
    for (const TCachedBuildLists& lists : contents.Builds) {
        const int b = lists.Build;
        const auto kind = known.find(b);
        std::cout << "Build " << b << (kind != known.end() ? " (known, kind " + std::to_string(kind->second) + ")" : " (not listed)");
        int n = 0, have = 0;
        int64_t bytes = 0;
        kept(lists.ObjectHashes, ".zlib", n, have, bytes);
        std::cout << ": catalog files " << have << "/" << n << " kept (" << Size(bytes) << ")";
        for (const auto& [lang, hashes] : lists.StringHashes) {
            // Fresh numbers for each language; otherwise the second language would include the
            // files of the first.
            int ln = 0, lhave = 0;
            int64_t lbytes = 0;
            kept(hashes, ".zlib", ln, lhave, lbytes);
            std::cout << "; strings " << lang << " " << lhave << "/" << ln << " (" << Size(lbytes) << ")";
        }
        int in = 0, ihave = 0;
        int64_t ibytes = 0;
        kept(lists.ImageHashes, ".png", in, ihave, ibytes);
        std::cout << "; images " << ihave << "/" << in << " (" << Size(ibytes) << ")\n";
    }
    return 0;
}

RegisterCommand reg("cache", "The game-data cache: export a build's cache tree from an installation, or list what is cached",
                    [](CLI::App& sub) -> std::function<int()> {
                        // Exactly one of the two must be given, so "cache" alone is already
                        // refused while parsing.
                        sub.require_subcommand(1);
                        // The options write into this object during parsing, after this function
                        // has returned. The action's copy of the pointer keeps it alive until
                        // then.
                        auto e = std::make_shared<TExportOptions>();
                        CLI::App* ex = sub.add_subcommand("export", "Write the cache server tree of an installation's build");
                        ex->add_option("--storage", e->Storage, "Game folder with the local storage");
                        ex->add_option("--data", e->Data, "Folder of game files laid out by storage path (needs --build unless it names its build)");
                        ex->add_option("--build", e->Build, "Data build to publish the files as (default: the build they name)");
                        ex->add_option("--out", e->Out, "Folder to write the tree into (get/... below it)")->required();
                        ex->add_option("--lang", e->Languages, "Language code of the texts to export; repeatable (default: every language present)");
                        ex->add_option("--kind", e->Kind, "Kind number listed beside the build (default 1)");
                        ex->add_option("--settings", e->Settings, "Settings folder holding CASCKeys.txt");
                        auto settings = std::make_shared<std::string>();
                        CLI::App* info = sub.add_subcommand("info", "List the builds known, downloaded and kept in the cache");
                        info->add_option("--settings", *settings, "Settings folder holding Cache.sdb and Cache/");
                        // ex and info are plain pointers to sub-commands owned by sub, so the
                        // action may run only while the command-line application exists.
                        return [e, settings, ex, info]() {
                            if (ex->parsed()) return RunExport(*e);
                            if (info->parsed()) return RunInfo(*settings);
                            return Fail("Give export or info");
                        };
                    });

} // namespace
} // namespace selvaro::cli
