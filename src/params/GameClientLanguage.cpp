/*
 * Finds the client's text language by parsing two kinds of text, key=value lines and a table with
 * '|' between its cells. FindGameClientLanguage reads the files and tries the sources in order,
 * while the two ClientLanguageOf functions work on text alone. A missing file becomes an empty
 * text and an empty text an empty code, so the search simply moves on to the next source.
 */
#include "params/GameClientLanguage.h"

#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "params/uParams.h"

#include <sstream>

namespace selvaro {
namespace {

// The table's spelling of a game language code, ignoring case and a trailing "?".
std::string KnownCode(std::string Code) {
    while (!Code.empty() && (Code.back() == '?' || Code.back() == ' ' || Code.back() == '\r')) Code.pop_back();
    // Trailing spaces and carriage returns are gone by now too, so "frfr? " comes back as "frFR".
    // An unknown code gives an empty string.
    const std::string lower = LowerCase(Code);
    for (const char* code : Localizations)
        if (LowerCase(code) == lower) return code;
    return {};
}

// Empty parts in the middle are kept, so columns stay aligned, but a trailing separator adds none:
// "a||b|" gives "a", "", "b". A row may therefore be shorter than its header.
std::vector<std::string> Split(const std::string& Text, char Separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(Text);
    while (std::getline(in, part, Separator)) parts.push_back(part);
    return parts;
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    for (auto& line : Split(Text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A small file of the client's; nothing when missing or unreasonably large.
std::string ReadSmallFile(const std::string& File) {
    // The limit is 1 MiB, tested after the read; a file of exactly that size is still accepted.
    auto bytes = ReadWholeFile(File);
    if (!bytes || bytes->size() > (1u << 20)) return {};
    return *bytes;
}

} // namespace

// The first localeidtext line decides: if its value is not a known code the result is empty, and
// later lines are not tried.
std::string ClientLanguageOfVariables(const std::string& Text) {
    for (const auto& line : Lines(Text)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (LowerCase(key) != "localeidtext") continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return KnownCode(value);
    }
    return {};
}

std::string ClientLanguageOfBuildInfo(const std::string& Text) {
    const auto lines = Lines(Text);
    if (lines.empty()) return {};
    int active = -1, tags = -1;
    // Columns are found by name, since their position is not assumed. The name ends at '!', so
    // "Tags!x" counts as "Tags"; a cell without '!' is compared whole.
    const auto header = Split(lines[0], '|');
    for (size_t c = 0; c < header.size(); ++c) {
        const std::string name = header[c].substr(0, header[c].find('!'));
        if (name == "Active") active = static_cast<int>(c);
        if (name == "Tags") tags = static_cast<int>(c);
    }
    if (tags < 0) return {};
    // The active record; without one the first.
    std::string chosen;
    bool found = false;
    for (size_t i = 1; i < lines.size() && !found; ++i) {
        if (lines[i].empty()) continue;
        const auto values = Split(lines[i], '|');
        if (static_cast<size_t>(tags) >= values.size()) continue;
        // The first record with tags is kept as the fallback, until an active one replaces it and
        // ends the loop.
        if (chosen.empty()) chosen = values[static_cast<size_t>(tags)];
        if (active >= 0 && static_cast<size_t>(active) < values.size() && values[static_cast<size_t>(active)] == "1") {
            chosen = values[static_cast<size_t>(tags)];
            found = true;
        }
    }
    // In "enUS speech?:frFR text?" the first group has a code but no text word, so the second one
    // answers with "frFR". The word order within a group does not matter.
    for (const auto& group : Split(chosen, ':')) {
        std::string code;
        bool text = false;
        for (const auto& word : Split(group, ' ')) {
            if (word == "text?" || word == "text") text = true;
            else if (auto known = KnownCode(word); !known.empty()) code = known;
        }
        if (text && !code.empty()) return code;
    }
    return {};
}

std::string FindGameClientLanguage(const std::vector<std::string>& AccountsFolders, const std::string& Installation) {
    for (const auto& accounts : AccountsFolders) {
        if (accounts.empty()) continue;
        auto folder = PathOf(accounts).lexically_normal();
        // "Docs/Game/Accounts/" has an empty file name, and its parent is "Docs/Game/Accounts".
        // Without this step the next line would yield the accounts folder, not "Docs/Game".
        if (!folder.has_filename()) folder = folder.parent_path();  // a trailing separator
        const auto game = folder.parent_path();
        if (auto code = ClientLanguageOfVariables(ReadSmallFile(PathText(game / "Variables.txt"))); !code.empty())
            return code;
    }
    if (!Installation.empty())
        return ClientLanguageOfBuildInfo(ReadSmallFile(PathText(PathOf(Installation) / ".build.info")));
    return {};
}

} // namespace selvaro
