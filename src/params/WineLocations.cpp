/*
 * Searches a home folder for Wine prefixes and, inside them, for the game's accounts folders,
 * lobby files, installations and client caches. DiscoverWineLocations runs the PrefixRules in
 * order, drops prefixes already reached by another path, and then collects the places of each
 * remaining prefix. ChooseGameLocations takes that result with the defaults and decides which
 * folders to watch and which installation and shared data folder come first, giving a reason for
 * each choice. File system queries here report through error codes, so a missing or unreadable
 * folder counts as not found. Nothing is written to disk.
 */
#include "params/WineLocations.h"

#include "params/PlatformPaths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace selvaro {

namespace {

// Configuration files larger than this are not read (a game configuration is a few KB).
constexpr std::uintmax_t kMaxConfigSize = 1 << 20;
// At most this many entries are looked at in one folder listing.
constexpr int kMaxListing = 4096;

const char* const kGameFolder = "Heroes of the Storm";
const char* const kClientCache = "ProgramData/Blizzard Entertainment/Battle.net/Cache";

// Follows links, so a link to a folder counts as one; an error gives false instead of an
// exception.
bool IsDir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool IsFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The entries of a folder that Keep accepts, in name order (the order of a listing is the
// file system's); at most kMaxListing entries are looked at.
std::vector<fs::path> Listing(const fs::path& Folder, const std::function<bool(const fs::directory_entry&)>& Keep) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A folder that is missing or cannot be opened sets ec, which skips the loop and gives an
    // empty list.
    fs::directory_iterator it(Folder, fs::directory_options::skip_permission_denied, ec);
    int seen = 0;
    for (; !ec && it != fs::directory_iterator() && seen < kMaxListing; it.increment(ec), ++seen)
        if (Keep(*it)) out.push_back(it->path());
    // Sorting makes the result repeatable, which matters because the first place found is later
    // preferred.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<fs::path> SubFolders(const fs::path& Folder) {
    return Listing(Folder, [](const fs::directory_entry& e) {
        std::error_code ec;
        return e.is_directory(ec);
    });
}

// Ext includes the dot and is compared with exact case.
std::vector<fs::path> FilesWithExtension(const fs::path& Folder, const std::string& Ext) {
    return Listing(Folder, [&](const fs::directory_entry& e) {
        std::error_code ec;
        return e.is_regular_file(ec) && e.path().extension() == Ext;
    });
}

// A configuration file's text; empty when it is missing or too large to be one.
std::string ConfigText(const fs::path& File) {
    std::error_code ec;
    const auto size = fs::file_size(File, ec);
    // The size is checked before opening, so an oversized file is never loaded into memory.
    if (ec || size > kMaxConfigSize) return {};
    std::ifstream in(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);) {
        // Files with CRLF line ends would otherwise leave the carriage return at the end of a
        // value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// "~/x", "$HOME/x" and "${HOME}/x" become absolute; anything else not absolute is refused,
// and so is a path with a NUL byte (the system would see only the part before it).
std::optional<std::string> ExpandHome(std::string Path, const std::string& Home) {
    // The variable's name ends at the end or at a slash ("$HOMEDIR/x" is not "$HOME" + "DIR/x").
    auto startsWith = [&](const std::string& Head) {
        return Path.rfind(Head, 0) == 0 && (Path.size() == Head.size() || Path[Head.size()] == '/');
    };
    // "~" alone becomes Home. "~other/x" does not match, because a slash must follow the head, and
    // is then refused as not absolute.
    if (startsWith("~")) Path = Home + Path.substr(1);
    else if (startsWith("$HOME")) Path = Home + Path.substr(5);
    else if (startsWith("${HOME}")) Path = Home + Path.substr(7);
    if (Path.empty() || Path[0] != '/' || Path.find('\0') != std::string::npos) return std::nullopt;
    return Path;
}

// The value of a "key: value" line of a YAML file, quotes removed; comments after the value
// are cut only when the value is not quoted.
std::optional<std::string> YamlValue(const std::string& Line, const std::string& Key) {
    const std::string t = Trim(Line);
    // Indentation was trimmed off, so the key matches at any nesting depth. Comparing with the
    // colon included keeps "prefix_old:" from matching "prefix".
    if (t.compare(0, Key.size() + 1, Key + ":") != 0) return std::nullopt;
    std::string v = Trim(t.substr(Key.size() + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) {
        const size_t close = v.find(v.front(), 1);
        // A quote that is not closed on the same line makes the value unusable.
        if (close == std::string::npos) return std::nullopt;
        return v.substr(1, close - 1);
    }
    // A "#" starts a comment only after a space, so "/games/a#b # main" gives "/games/a#b".
    const size_t hash = v.find(" #");
    if (hash != std::string::npos) v = Trim(v.substr(0, hash));
    return v;
}

// Every rule adds its finds through here. A candidate without a drive_c folder is dropped, so the
// rules may pass on guesses and stale configuration entries.
void Add(std::vector<TWinePrefix>& Out, const fs::path& Prefix, const std::string& Source) {
    if (IsDir(Prefix / "drive_c")) Out.push_back({PathText(Prefix), Source});
}

std::string ConfigHome(const TDiscoveryEnvironment& Env) {
    return Env.XdgConfigHome.value_or(Env.Home + "/.config");
}
std::string DataHome(const TDiscoveryEnvironment& Env) {
    return Env.XdgDataHome.value_or(Env.Home + "/.local/share");
}

// One configuration file can give several prefixes, and several files can name the same one;
// DiscoverWineLocations removes the repeats.
void FindLutris(const TDiscoveryEnvironment& Env, std::vector<TWinePrefix>& Out) {
    // Older versions keep the game configurations with the settings, newer ones with the data.
    for (const auto& folder : {PathOf(ConfigHome(Env)) / "lutris" / "games", PathOf(DataHome(Env)) / "lutris" / "games"})
        for (const auto& file : FilesWithExtension(folder, ".yml"))
            for (const auto& prefix : LutrisConfigPrefixes(ConfigText(file), Env.Home))
                Add(Out, PathOf(prefix), "Lutris game config " + PathText(file.filename()));
}

void FindBottles(const TDiscoveryEnvironment& Env, std::vector<TWinePrefix>& Out) {
    const std::pair<fs::path, const char*> roots[] = {
        {PathOf(DataHome(Env)) / "bottles" / "bottles", "Bottles bottle "},
        {PathOf(Env.Home) / ".var" / "app" / "com.usebottles.bottles" / "data" / "bottles" / "bottles",
         "Bottles (Flatpak) bottle "},
    };
    // Each sub-folder is offered as a prefix under its own name; Add discards those that are not
    // bottles with a drive_c.
    for (const auto& [root, source] : roots)
        for (const auto& bottle : SubFolders(root)) Add(Out, bottle, source + PathText(bottle.filename()));
}

// The library folders of a Steam installation: its own and those libraryfolders.vdf names.
std::vector<fs::path> SteamLibraries(const fs::path& Root, const std::string& Home) {
    // The root is listed even when the library file is missing. If the file names the root again,
    // its prefixes turn up twice and are merged later by FolderKey.
    std::vector<fs::path> libs{Root};
    for (const auto& lib : SteamLibraryFolders(ConfigText(Root / "steamapps" / "libraryfolders.vdf"), Home))
        libs.push_back(PathOf(lib));
    return libs;
}

void FindProton(const TDiscoveryEnvironment& Env, std::vector<TWinePrefix>& Out) {
    const fs::path home = PathOf(Env.Home);
    // Some of these can be links to the same installation. They are all searched, and the repeated
    // prefixes are dropped by FolderKey in DiscoverWineLocations.
    const fs::path roots[] = {home / ".steam" / "steam", home / ".steam" / "root", PathOf(DataHome(Env)) / "Steam",
                              home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"};
    for (const auto& root : roots) {
        if (!IsDir(root)) continue;
        for (const auto& lib : SteamLibraries(root, Env.Home))
            for (const auto& app : SubFolders(lib / "steamapps" / "compatdata"))
                Add(Out, app / "pfx", "Proton prefix of Steam app " + PathText(app.filename()));
    }
}

// A key that is the same for two paths reaching one folder through links.
std::string FolderKey(const fs::path& p) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and accepts a missing
    // tail, so a lobby file not yet written still gets a key. If resolving fails, the path is
    // merely normalized as text.
    fs::path c = fs::weakly_canonical(p, ec);
    return PathText(ec ? p.lexically_normal() : c);
}

// Takes the first Temp folder that exists, trying the newer Windows layout before the older ones.
// When none exists, the newer layout is returned as the place where one is expected.
fs::path UserTemp(const fs::path& UserFolder) {
    for (const char* t : {"AppData/Local/Temp", "Local Settings/Temp", "Temp"})
        if (IsDir(UserFolder / t)) return UserFolder / t;
    return UserFolder / "AppData" / "Local" / "Temp";
}

// Both signs are required, so a leftover folder holding just one of them is not taken for an
// installation.
bool IsInstallation(const fs::path& Folder) {
    return IsFile(Folder / ".build.info") && IsDir(Folder / "HeroesData");
}

} // namespace

// Scans line by line rather than parsing YAML, so each "prefix" line with a usable path adds an
// entry, in file order and with repeats kept.
std::vector<std::string> LutrisConfigPrefixes(const std::string& Text, const std::string& Home) {
    std::vector<std::string> out;
    for (const auto& line : Lines(Text))
        if (auto v = YamlValue(line, "prefix"))
            if (auto p = ExpandHome(*v, Home)) out.push_back(std::move(*p));
    return out;
}

std::vector<std::string> SteamLibraryFolders(const std::string& Text, const std::string& Home) {
    std::vector<std::string> out;
    for (const auto& line : Lines(Text)) {
        // "path"		"/mnt/games/SteamLibrary"
        std::vector<std::string> tokens;
        for (size_t i = 0; i < line.size();) {
            const size_t open = line.find('"', i);
            if (open == std::string::npos) break;
            std::string token;
            size_t j = open + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the token and a doubled backslash gives one.
                if (line[j] == '\\' && j + 1 < line.size()) ++j;
                token += line[j];
            }
            // An unclosed quote drops the token and ends the line.
            if (j >= line.size()) break;
            tokens.push_back(token);
            // Continues behind the closing quote; otherwise that quote would be taken for the
            // opening of the next token.
            i = j + 1;
        }
        // Exactly a key and its value are accepted, so a line with "path" alone or with extra
        // tokens is passed over.
        if (tokens.size() == 2 && tokens[0] == "path")
            if (auto p = ExpandHome(tokens[1], Home)) out.push_back(std::move(*p));
    }
    return out;
}

// Gathers what the search needs from the process environment, so the search functions take
// everything through the struct. Unset variables stay empty optionals, and ConfigHome and DataHome
// then fall back to folders under Home.
TDiscoveryEnvironment CurrentDiscoveryEnvironment() {
    TDiscoveryEnvironment env;
    env.Home = EnvironmentValue("HOME").value_or("/");
    env.WinePrefix = EnvironmentValue("WINEPREFIX");
    env.XdgConfigHome = EnvironmentValue("XDG_CONFIG_HOME");
    env.XdgDataHome = EnvironmentValue("XDG_DATA_HOME");
    env.Documents = PlatformDocumentsFolder();
    return env;
}

// The order is a ranking: a prefix found by two rules keeps the source of the earlier one, and its
// places come earlier in the results. An explicit $WINEPREFIX therefore goes before the usual
// folders.
const std::vector<TPrefixRule>& PrefixRules() {
    static const std::vector<TPrefixRule> rules = {
        {"$WINEPREFIX",
         [](const TDiscoveryEnvironment& Env, std::vector<TWinePrefix>& Out) {
             if (Env.WinePrefix)
                 if (auto p = ExpandHome(*Env.WinePrefix, Env.Home)) Add(Out, PathOf(*p), "$WINEPREFIX");
         }},
        {"~/.wine",
         [](const TDiscoveryEnvironment& Env, std::vector<TWinePrefix>& Out) {
             Add(Out, PathOf(Env.Home) / ".wine", "~/.wine");
         }},
        {"Lutris", FindLutris},
        {"Bottles", FindBottles},
        {"Proton", FindProton},
    };
    return rules;
}

const char* GameLocationKindName(TGameLocationKind Kind) {
    switch (Kind) {
    case glAccounts: return "accounts";
    case glLobbyFile: return "lobby";
    case glInstallation: return "installation";
    case glClientCache: return "client cache";
    }
    // Reached just for a value outside the enumerators above.
    return "";
}

// Returns copies in the order of discovery, which ChooseGameLocations uses as the order of
// preference.
std::vector<TGameLocation> TWineLocations::Of(TGameLocationKind Kind) const {
    std::vector<TGameLocation> out;
    for (const auto& p : Places)
        if (p.Kind == Kind) out.push_back(p);
    return out;
}

// Only composes the path; the file need not exist.
std::string LobbyFileInTemp(const std::string& TempFolder) {
    return PathText(PathOf(TempFolder) / kGameFolder / "TempWriteReplayP1" / "replay.server.battlelobby");
}

// Derives the lobby file from any path inside a Wine user's folder. For
// "/p/drive_c/users/me/Documents/x", the user folder is "/p/drive_c/users/me" and the result lies
// in that user's Temp folder. Paths without the marker, or with no user name after it, give
// nullopt.
std::optional<std::string> LobbyFileOfWineUser(const std::string& AccountsFolder) {
    std::string p = AccountsFolder;
    // Lets a path typed with backslashes match the marker as well.
    std::replace(p.begin(), p.end(), '\\', '/');
    const std::string marker = "/drive_c/users/";
    const size_t at = p.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const size_t nameStart = at + marker.size();
    const size_t userEnd = p.find('/', nameStart);
    if (p.substr(nameStart, userEnd == std::string::npos ? std::string::npos : userEnd - nameStart).empty())
        return std::nullopt;
    // When nothing follows the user name, userEnd is npos and the whole path is the user folder.
    const std::string user = p.substr(0, userEnd);
    return LobbyFileInTemp(PathText(UserTemp(PathOf(user))));
}

TWineLocations DiscoverWineLocations(const TDiscoveryEnvironment& Env) {
    TWineLocations result;
    std::set<std::string> prefixKeys, placeKeys;
    for (const auto& rule : PrefixRules()) {
        std::vector<TWinePrefix> found;
        rule.Find(Env, found);
        for (auto& p : found)
            if (prefixKeys.insert(FolderKey(PathOf(p.Path))).second) result.Prefixes.push_back(std::move(p));
    }
    auto place = [&](TGameLocationKind Kind, const fs::path& Path, const TWinePrefix* Prefix,
                     const std::string& Source, std::string Lobby = {}) {
        // The kind is part of the key, so one folder may appear under different kinds but just
        // once under each. This also merges "Documents" and "My Documents" when one links to the
        // other.
        if (!placeKeys.insert(std::to_string(Kind) + FolderKey(Path)).second) return;
        result.Places.push_back({Kind, PathText(Path), Prefix ? Prefix->Path : "", Source, std::move(Lobby)});
    };
    for (const auto& prefix : result.Prefixes) {
        const fs::path driveC = PathOf(prefix.Path) / "drive_c";
        for (const auto& user : SubFolders(driveC / "users")) {
            for (const char* docs : {"Documents", "My Documents"}) {
                const fs::path accounts = user / docs / kGameFolder / "Accounts";
                if (!IsDir(accounts)) continue;
                const std::string lobby = LobbyFileInTemp(PathText(UserTemp(user)));
                place(glAccounts, accounts, &prefix, prefix.Source, lobby);
                // Added without checking for the file, since an accounts folder is enough to tell
                // where the lobby file will appear.
                place(glLobbyFile, PathOf(lobby), &prefix, prefix.Source);
            }
        }
        // Looks at the direct sub-folders of each base alone; the bare drive_c at the end catches
        // a game installed at the top of the drive.
        for (const auto& base : {driveC / "Program Files (x86)", driveC / "Program Files", driveC / "Games", driveC})
            for (const auto& folder : SubFolders(base))
                if (IsInstallation(folder)) place(glInstallation, folder, &prefix, prefix.Source);
        if (IsDir(driveC / kClientCache)) place(glClientCache, driveC / kClientCache, &prefix, prefix.Source);
    }
    // Prefixes whose Documents links to the user's own have been seen above already.
    if (!Env.Documents.empty()) {
        const fs::path accounts = PathOf(Env.Documents) / kGameFolder / "Accounts";
        // This place has no prefix and no lobby path; ChooseGameLocations fills the lobby in from
        // the accounts path or the default.
        if (IsDir(accounts)) place(glAccounts, accounts, nullptr, "Documents folder");
    }
    return result;
}

TLocationChoice ChooseGameLocations(const TWineLocations& Found, const TLocationDefaults& Defaults) {
    TLocationChoice c;
    c.Found = Found;
    // Tries the lobby path found together with the place, then one derived from the accounts path,
    // and last the default.
    auto lobbyFor = [&](const TGameLocation* Place, const std::string& Accounts) {
        if (Place && !Place->LobbyFile.empty()) return Place->LobbyFile;
        return LobbyFileOfWineUser(Accounts).value_or(Defaults.DefaultLobby);
    };
    const auto accounts = Found.Of(glAccounts);
    // An explicit folder replaces everything that was found. Otherwise all found folders are
    // watched, or the default when there are none, so Watched has at least one entry after this
    // chain.
    if (Defaults.ExplicitAccounts) {
        c.Watched.push_back({*Defaults.ExplicitAccounts, lobbyFor(nullptr, *Defaults.ExplicitAccounts),
                             Defaults.ExplicitAccountsReason});
    } else if (accounts.empty()) {
        c.Watched.push_back({Defaults.DefaultAccounts, Defaults.DefaultLobby,
                             "nothing found: the Documents folder's place, watched once the game creates it"});
    } else {
        for (size_t i = 0; i < accounts.size(); ++i)
            c.Watched.push_back({accounts[i].Path, lobbyFor(&accounts[i], accounts[i].Path),
                                 "found through " + accounts[i].Source +
                                     (accounts.size() > 1 ? (i == 0 ? " (first of " + std::to_string(accounts.size()) +
                                                                          " found, all watched)"
                                                                    : " (also watched)")
                                                          : "")});
    }

    // The prefix the main accounts folder lies in decides between several installations and caches.
    std::string mainPrefix;
    // front() relies on each branch above having added an entry.
    const std::string mainKey = FolderKey(PathOf(c.Watched.front().AccountsPath));
    for (const auto& prefix : Found.Prefixes) {
        // The slash keeps "/home/u/.wine2/x" from counting as inside "/home/u/.wine". Both sides
        // go through FolderKey, so links do not hide a match.
        const std::string key = FolderKey(PathOf(prefix.Path)) + "/";
        if (mainKey.compare(0, key.size(), key) == 0) mainPrefix = prefix.Path;
    }
    auto ordered = [&](TGameLocationKind Kind) {
        auto list = Found.Of(Kind);
        // Moves the places of the main prefix to the front and keeps the order of discovery within
        // both groups. With no main prefix the predicate is false throughout and the list stays as
        // it was.
        std::stable_partition(list.begin(), list.end(),
                              [&](const TGameLocation& l) { return !mainPrefix.empty() && l.Prefix == mainPrefix; });
        return list;
    };

    const auto installs = ordered(glInstallation);
    for (const auto& i : installs) c.Installations.push_back(i.Path);
    // The reason describes the first installation, the preferred one; the list itself holds them
    // all.
    c.InstallationReason = installs.empty() ? "none found"
                                            : "found through " + installs.front().Source +
                                                  (installs.front().Prefix == mainPrefix && !mainPrefix.empty()
                                                       ? " (the prefix of the watched replays)"
                                                       : "");

    const auto caches = ordered(glClientCache);
    if (caches.empty()) {
        c.CommonDataPath = Defaults.DefaultCommonData;
        c.CommonDataReason = "no client cache found: the platform's shared data folder";
    } else {
        // The cache lies at <shared data>/Blizzard Entertainment/Battle.net/Cache.
        c.CommonDataPath = PathText(PathOf(caches.front().Path).parent_path().parent_path().parent_path());
        c.CommonDataReason = "client cache found through " + caches.front().Source;
    }
    return c;
}

} // namespace selvaro
