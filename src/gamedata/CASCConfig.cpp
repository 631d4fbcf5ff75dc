/*
 * Finds a storage on disk and reads the text files that describe it. Locate must succeed first,
 * because Load takes the build file and the data folder from the fields it sets. Load then works
 * as a chain: the build description yields two keys, each key names a configuration file below the
 * data folder, and those files fill in the archive lists and the system file entries. A
 * configuration file is used only after its MD5 matches its key. Failures surface as exceptions,
 * and fields filled before one keep their values.
 */
#include "gamedata/CASCConfig.h"

#include "streams/MD5.h"
#include "streams/Stream.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace selvaro {

namespace fs = std::filesystem;

namespace {

std::string WithSeparator(std::string Path) {
    if (Path.empty() || (Path.back() != '/' && Path.back() != '\\')) Path += '/';
    return Path;
}

// The error_code overload makes a path that cannot be examined count as no folder instead of
// throwing, so Locate can probe freely.
bool IsDir(const std::string& Path) {
    std::error_code ec;
    return fs::is_directory(fs::u8path(Path), ec);
}

bool IsFile(const std::string& Path) {
    std::error_code ec;
    return fs::is_regular_file(fs::u8path(Path), ec);
}

// Ends lines at \n and drops every \r, so both line ending styles read the same. Empty lines
// inside the text are kept, and a last line without a line end still counts.
std::vector<std::string> SplitLines(const std::vector<uint8_t>& Data) {
    std::vector<std::string> lines;
    std::string cur;
    for (uint8_t b : Data) {
        if (b == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else if (b != '\r') {
            cur += static_cast<char>(b);
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

// Keeps empty parts, so that a value's position still matches its column: "a||b" gives three
// parts, and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& S, char Sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = S.find(Sep, start);
        parts.push_back(S.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return parts;
}

std::vector<std::string> SplitBlanks(const std::string& S) {
    std::vector<std::string> parts;
    std::istringstream in(S);
    std::string w;
    while (in >> w) parts.push_back(w);
    return parts;
}

} // namespace

// The order of both tables is the order of preference: in one folder .build.info wins over
// .build.db. A build file with none of the data folders beside it does not end the search. The
// fields are written only on success.
bool TCASCConfig::Locate(const std::string& Path) {
    std::string path = WithSeparator(Path);
    static const struct {
        const char* Name;
        TCASCBuildInfo Kind;
    } buildFiles[] = {{".build.info", CascBuildInfo}, {".build.db", CascBuildDB}};
    static const char* dataFolders[] = {"SC2Data", "Data/Casc", "Data", "HeroesData", "BNTData"};
    for (;;) {
        for (const auto& bf : buildFiles) {
            if (!IsFile(path + bf.Name)) continue;
            for (const char* folder : dataFolders) {
                if (!IsDir(path + folder)) continue;
                DataPath = path + folder + "/";
                BuildFile = path + bf.Name;
                BuildFileType = bf.Kind;
                return true;
            }
        }
        // One folder up: cut after the last separator before the final character.
        if (path.size() < 2) return false;
        // The search starts before the closing separator, which would otherwise be found each
        // time: "/a/b/" has its cut at 2 and becomes "/a/". The path gets shorter each round, so
        // the loop ends.
        size_t cut = path.find_last_of("/\\", path.size() - 2);
        if (cut == std::string::npos) return false;
        path.resize(cut + 1);
    }
}

// The order matters: the build description supplies CdnConfigKey and CdnBuildKey, which the two
// configuration readers need. For the index folder, "data" is preferred to "darch".
void TCASCConfig::Load() {
    NotifyCASCProgress("Load build info");
    if (BuildFileType == CascBuildInfo) LoadBuildInfo();
    else LoadBuildDB();
    NotifyCASCProgress("Load CDN file");
    LoadCdnConfig();
    NotifyCASCProgress("Load build file");
    LoadBuildConfig();
    if (IsDir(DataPath + "data")) IndexPath = DataPath + "data/";
    else if (IsDir(DataPath + "darch")) IndexPath = DataPath + "darch/";
    else throw ECASCLoadError("Cant find data directory");
}

void TCASCConfig::LoadBuildInfo() {
    std::vector<std::string> lines = SplitLines(ReadFileBytes(BuildFile));
    if (lines.empty()) throw ECASCLoadError("Can't find active record");
    std::vector<TBuildInfoHeader> columns;
    for (const std::string& col : Split(lines[0], '|')) {
        TBuildInfoHeader h;
        // A header cell has the form name!type:size. "Active!DEC:1" has the bang at 6 and the
        // colon at 10, which gives the name "Active", the three-character type "DEC" and the size
        // 1.
        size_t bang = col.find('!'), colon = col.find(':', bang == std::string::npos ? 0 : bang);
        h.Name = col.substr(0, bang);
        if (bang != std::string::npos)
            h.InfoType = col.substr(bang + 1, colon == std::string::npos ? std::string::npos : colon - bang - 1);
        std::string size = colon == std::string::npos ? "" : col.substr(colon + 1);
        // At most nine digits are let through, so the largest size is 999999999 and std::stoi
        // cannot overflow a 32-bit int.
        if (size.empty() || size.size() > 9 || !std::all_of(size.begin(), size.end(), ::isdigit))
            throw ECASCLoadError("'" + size + "' is not a valid integer value");
        h.Size = std::stoi(size);
        columns.push_back(h);
    }
    for (size_t l = 1; l < lines.size(); ++l) {
        if (lines[l].empty()) continue;
        std::vector<std::string> values = Split(lines[l], '|');
        std::string active;
        // Values are matched to columns by position, up to the shorter of the two lists. Each row
        // writes straight into the fields, and reading stops at the first active row, so later
        // rows cannot replace its values.
        for (size_t c = 0; c < columns.size() && c < values.size(); ++c) {
            const auto& h = columns[c];
            if (h.Name == "Active" && h.InfoType == "DEC") active = values[c];
            else if (h.Name == "Build Key" && h.InfoType == "HEX") CdnBuildKey = values[c];
            else if (h.Name == "CDN Key" && h.InfoType == "HEX") CdnConfigKey = values[c];
            else if (h.Name == "CDN Hosts" && h.InfoType == "STRING") CdnHosts = values[c];
            else if (h.Name == "CDN Path" && h.InfoType == "STRING") CdnPath = values[c];
            else if (h.Name == "Tags" && h.InfoType == "STRING") Tags = values[c];
        }
        if (active == "1") return;
    }
    throw ECASCLoadError("Can't find active record");
}

// This format has no header, so the fields are known by position alone. An empty file is not
// refused here; it gives an empty build key, which cannot pass the length check in ReadConfigFile.
void TCASCConfig::LoadBuildDB() {
    std::vector<std::string> lines = SplitLines(ReadFileBytes(BuildFile));
    std::vector<std::string> fields = Split(lines.empty() ? std::string() : lines[0], '|');
    if (fields.size() > 0) CdnBuildKey = fields[0];
    if (fields.size() > 1) CdnConfigKey = fields[1];
    if (fields.size() > 3) CdnPath = fields[3];
}

std::vector<std::string> TCASCConfig::ReadConfigFile(const std::string& Key) {
    uint8_t bytes[16];
    // The decoded bytes are not used: the call only proves that all 32 characters are hex digits
    // before the key becomes part of a path.
    if (Key.size() != 32 || !HexToBytes(Key, bytes, 16, 32)) throw ECASCLoadError("CdnConfigKey wrong hash");
    std::vector<uint8_t> data =
        ReadFileBytes(DataPath + "config/" + Key.substr(0, 2) + "/" + Key.substr(2, 2) + "/" + Key);
    // The digest is compared with a lower-case copy, while the path above uses the key as written.
    std::string lower = Key;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (TMD5::HexDigest(data.data(), data.size()) != lower) throw ECASCLoadError("CdnConfigKey wrong hash");
    return SplitLines(data);
}

namespace {
// "name = value": the value with leading blanks skipped, or false without "=".
bool ConfigValue(const std::string& Line, std::string& Value) {
    size_t eq = Line.find('=');
    if (eq == std::string::npos) return false;
    size_t start = Line.find_first_not_of(" \t", eq + 1);
    Value = start == std::string::npos ? std::string() : Line.substr(start);
    return true;
}
} // namespace

void TCASCConfig::LoadCdnConfig() {
    for (const std::string& line : ReadConfigFile(CdnConfigKey)) {
        std::string value;
        if (!ConfigValue(line, value)) continue;
        std::string word = line.substr(0, line.find_first_of(" \t="));
        // An empty word, from a line that starts with a blank or "=", would compare equal to the
        // first name below and overwrite Archives.
        if (word.empty()) continue;
        // The word has to match from the start of the name and may not be longer than it, so
        // "archives-index-size" is not taken for "archives".
        auto is = [&](const char* name) { return std::string(name).compare(0, word.size(), word) == 0; };
        if (is("archives")) Archives = SplitBlanks(value);
        else if (is("archive-group")) ArchiveGroup = value;
        else if (is("patch-archives")) PatchArchives = SplitBlanks(value);
        else if (is("patch-archive-group")) PatchArchiveGroup = value;
    }
}

void TCASCConfig::LoadBuildConfig() {
    for (const std::string& line : ReadConfigFile(CdnBuildKey)) {
        std::string value;
        if (!ConfigValue(line, value)) continue;
        // The prefixes end in a blank so that longer names stay apart: "encoding-size = 1" does
        // not start with "encoding " and is passed over.
        auto starts = [&](const char* prefix) { return line.compare(0, std::strlen(prefix), prefix) == 0; };
        if (starts("root ")) RootFile = value;
        else if (starts("download ")) DownloadFile = value;
        else if (starts("install ")) InstallFile = value;
        else if (starts("encoding ")) EncodingFile = SplitBlanks(value);
        else if (starts("build-name ")) BuildNumber = value;
        else if (starts("patch ")) PatchFile = value;
    }
}

} // namespace selvaro
