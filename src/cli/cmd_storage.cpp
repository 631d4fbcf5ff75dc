// storage info DIR             - build, build name, index and encoding entries, root type
// storage cat DIR NAME [-o F]  - one stored file, decoded (NAME is a storage path, or a hex
//                                key with --ckey / --ekey)
// Decryption keys: the keys file CASCKeys.txt in the settings folder and --key NAME:KEY.
#include "CliCommands.h"

#include "gamedata/CASCStorage.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

namespace selvaro::cli {
namespace {

// Opens the local game storage and either prints figures about it or writes out one stored file.
// Both subcommands have their own options object but go through OpenStorage, which registers the
// decryption keys before it loads the storage. Errors found along the way and exceptions both end
// in Fail.
struct TStorageOptions {
    std::string Dir;
    std::string Settings;
    std::vector<std::string> Keys;
};

// Binds the parser to the fields of o, so o has to outlive the parsing. The caller ensures this by
// holding it in a shared pointer.
void AddOptions(CLI::App& app, TStorageOptions& o) {
    app.add_option("DIR", o.Dir, "Game folder (or any folder inside it)")->required();
    app.add_option("--settings", o.Settings, "Settings folder holding CASCKeys.txt");
    app.add_option("--key", o.Keys, "Decryption key NAME:KEY (16 and 32 hex digits); repeatable");
}

// Loads keys and the storage; returns an error text or "".
std::string OpenStorage(const TStorageOptions& o, TCASCStorage& storage) {
    LoadStorageKeys(o.Settings);
    // The first key that isn't accepted ends the call before the storage is opened.
    for (const auto& k : o.Keys)
        if (!AddCASCKeyText(k)) return "Wrong key: " + k;
    if (!storage.Load(o.Dir)) return "No game storage found at " + o.Dir;
    return "";
}

// Takes the digits at the end of the name by stepping back from its end. For "Rel4.123", start
// moves from 8 to 5 and the result is "123". A name that is empty or doesn't end in a digit gives
// an empty string.
std::string BuildDigits(const std::string& BuildName) {
    size_t end = BuildName.size(), start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(BuildName[start - 1]))) --start;
    return BuildName.substr(start, end - start);
}

RegisterCommand reg("storage", "Inspect the game's local storage", [](CLI::App& sub) {
    // Exactly one subcommand has to be given, so the handler can take everything that isn't "info"
    // to be "cat".
    sub.require_subcommand(1);
    auto info = std::make_shared<TStorageOptions>();
    auto cat = std::make_shared<TStorageOptions>();
    auto name = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    auto byCKey = std::make_shared<bool>(false);
    auto byEKey = std::make_shared<bool>(false);

    CLI::App* infoCmd = sub.add_subcommand("info", "Build and table sizes of a storage");
    AddOptions(*infoCmd, *info);
    CLI::App* catCmd = sub.add_subcommand("cat", "Write one stored file, decoded");
    AddOptions(*catCmd, *cat);
    catCmd->add_option("NAME", *name, "Storage path, or a hex key with --ckey/--ekey")->required();
    catCmd->add_option("-o,--output", *out, "Output file (default: standard output)");
    // Kept so that --ekey can exclude it: giving both flags is refused while parsing, and the
    // handler never has to choose between them.
    auto* c = catCmd->add_flag("--ckey", *byCKey, "NAME is a content key (32 hex digits)");
    catCmd->add_flag("--ekey", *byEKey, "NAME is an encoded key (at least 18 hex digits)")->excludes(c);

    // The shared pointers are copied, which keeps the option values alive. The subcommand is held
    // by reference, so the parser must still exist when the handler runs.
    return [=, &sub]() -> int {
        try {
            if (sub.got_subcommand("info")) {
                TCASCStorage storage;
                if (std::string e = OpenStorage(*info, storage); !e.empty()) return Fail(e);
                // May be null, and the root type is then printed as "none".
                TRootHandler* root = storage.RootHandler();
                std::cout << "Build: " << BuildDigits(storage.BuildNumber) << "\n"
                          << "Build name: " << storage.BuildNumber << "\n"
                          << "Build key: " << storage.CdnBuildKey << "\n"
                          << "Data path: " << storage.DataPath << "\n"
                          << "Index entries: " << storage.EKeyEntryMap.EntryCount() << "\n"
                          << "Encoding entries: " << storage.CKeyEntryMap.EntryCount() << "\n"
                          << "Root type: " << (root ? root->TypeName() : "none") << "\n";
                return 0;
            }
            TCASCStorage storage;
            if (std::string e = OpenStorage(*cat, storage); !e.empty()) return Fail(e);
            // Without a key flag NAME is taken as a storage path. A null result from any of the
            // three lookups is reported as not found.
            std::unique_ptr<TStream> file = *byCKey ? storage.GetFileByCKey(*name)
                                            : *byEKey ? storage.GetFileByEKey(*name)
                                                      : storage.GetFile(*name);
            if (!file) return Fail("File not found: " + *name);
            // The whole file is decoded into memory before the output is opened, so a decoding
            // error leaves an existing output file untouched.
            std::vector<uint8_t> data = file->ReadAll();
            if (out->empty()) {
                std::cout.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
                std::cout.flush();
            } else {
                std::ofstream f(*out, std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
                // Opening isn't tested on its own: a failed open leaves the stream in a failed
                // state, the write does nothing, and the failure shows here.
                if (!f) return Fail("Cannot write " + *out);
            }
            return 0;
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    };
});

} // namespace
} // namespace selvaro::cli
