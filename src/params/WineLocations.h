// Where the game keeps its files when it runs under Wine: the prefixes that plain Wine,
// Lutris, Bottles and Proton create, and inside each the accounts folder with the replays,
// the temporary folder the lobby file of a loading match is written to, the installation
// and the desktop client's download cache. Only files are read; no Wine program is run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace selvaro {

// What the rules look at: the home folder and the environment values they use.
struct TDiscoveryEnvironment {
    std::string Home;
    std::optional<std::string> WinePrefix;     // $WINEPREFIX
    std::optional<std::string> XdgConfigHome;  // else Home/.config
    std::optional<std::string> XdgDataHome;    // else Home/.local/share
    std::string Documents;                     // the user's Documents folder
};

// The environment of this process (HOME, WINEPREFIX, XDG_*; Documents as the platform finds it).
TDiscoveryEnvironment CurrentDiscoveryEnvironment();

struct TWinePrefix {
    std::string Path;    // the folder holding drive_c
    std::string Source;  // the rule that named it, e.g. "Lutris game config battlenet.yml"
};

// One rule: its name and how it finds prefixes. Rules only read files.
struct TPrefixRule {
    const char* Name;
    std::function<void(const TDiscoveryEnvironment&, std::vector<TWinePrefix>&)> Find;
};
// The rules in the order they are tried: $WINEPREFIX, ~/.wine, Lutris game configurations,
// Bottles (native and Flatpak), Proton prefixes in Steam's compatdata folders.
const std::vector<TPrefixRule>& PrefixRules();

// Readers of the configuration files the rules look into, each given one file's text (any
// text: these files are written by other programs and by hand). Paths come back absolute
// ("~", "$HOME" and "${HOME}" expanded with Home), in file order; others are left out.
//
// The prefixes a Lutris game configuration names in its "prefix:" lines.
std::vector<std::string> LutrisConfigPrefixes(const std::string& Text, const std::string& Home);
// The library folders a Steam libraryfolders.vdf names in its "path" entries.
std::vector<std::string> SteamLibraryFolders(const std::string& Text, const std::string& Home);

enum TGameLocationKind : uint8_t {
    glAccounts,      // .../Heroes of the Storm/Accounts, the folder the replays are written below
    glLobbyFile,     // the lobby file a loading match writes into the user's temporary folder
    glInstallation,  // a folder with .build.info and the game's storage
    glClientCache,   // the desktop client's download cache (map files by hash)
};
const char* GameLocationKindName(TGameLocationKind Kind);

struct TGameLocation {
    TGameLocationKind Kind = glAccounts;
    std::string Path;
    std::string Prefix;  // the prefix it lies in; empty for the Documents folder itself
    std::string Source;  // the rule that found it
    // Accounts folders: the lobby file of the same Windows user (else empty).
    std::string LobbyFile;
};

struct TWineLocations {
    std::vector<TWinePrefix> Prefixes;  // every prefix found, without repeats, in rule order
    std::vector<TGameLocation> Places;  // what was found in them, prefix by prefix
    std::vector<TGameLocation> Of(TGameLocationKind Kind) const;
};

// Runs every rule, then looks into each prefix (and at Documents/Heroes of the Storm/Accounts,
// for prefixes whose Documents is linked to the user's own). Folders reached twice through
// links are reported once, with the first rule that reached them.
TWineLocations DiscoverWineLocations(const TDiscoveryEnvironment& Env);

// The lobby file for an accounts folder that lies in a Wine user's folder
// (".../drive_c/users/<user>/..."): that user's temporary folder; nothing otherwise.
std::optional<std::string> LobbyFileOfWineUser(const std::string& AccountsFolder);

// The lobby file below a temporary folder.
std::string LobbyFileInTemp(const std::string& TempFolder);

// One watched accounts folder with the lobby file that goes with it.
struct TWatchedFolder {
    std::string AccountsPath;
    std::string BattleLobbyPath;
    std::string Reason;
};

// What the program uses, with the reason for each choice.
struct TLocationChoice {
    std::vector<TWatchedFolder> Watched;  // never empty; the first is the main one
    std::string CommonDataPath;
    std::string CommonDataReason;
    std::vector<std::string> Installations;  // found, the preferred first
    std::string InstallationReason;
    TWineLocations Found;
};

// Explicit folders win over what was found; without them every accounts folder found is
// watched, and the installation and client cache of the first one's prefix come first.
// DefaultAccounts, DefaultLobby and DefaultCommonData are the platform's own answers, used
// when nothing was found.
struct TLocationDefaults {
    std::optional<std::string> ExplicitAccounts;
    std::string ExplicitAccountsReason;
    std::string DefaultAccounts;
    std::string DefaultLobby;
    std::string DefaultCommonData;
};
TLocationChoice ChooseGameLocations(const TWineLocations& Found, const TLocationDefaults& Defaults);

} // namespace selvaro
