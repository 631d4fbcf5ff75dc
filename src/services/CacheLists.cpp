/*
 * Turns the list texts of a cache server into checked entries. Each parser takes the same path:
 * TextLines cuts the text, TrimBlanks strips the line, blank lines are passed over, and the first
 * line that fails its field checks ends the call with nullopt. An empty text therefore gives an
 * empty list, which a caller can tell from nullopt. Hashes and image names are brought to one
 * spelling here, so that plain string comparison is enough afterwards.
 */
#include "services/CacheLists.h"

#include "params/TextUtils.h"

#include <charconv>

namespace selvaro {

namespace {

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The whole text must be one decimal number in range: from_chars stops at the first foreign
// character, so "12x" fails on the end pointer, and 2147483648 fails on the error code.
std::optional<int32_t> Int32Of(std::string_view s) {
    int32_t v = 0;
    if (s.empty() || s.front() == '+') return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

} // namespace

bool IsMD5Text(std::string_view Text) {
    if (Text.size() != 32) return false;
    for (char c : Text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::vector<std::string> TextLines(std::string_view Text) {
    if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < Text.size()) {
        size_t end = Text.find('\n', start);
        if (end == std::string_view::npos) end = Text.size();
        size_t len = end - start;
        if (len > 0 && Text[start + len - 1] == '\r') --len;
        lines.emplace_back(Text.substr(start, len));
        // Steps over the LF, so a closing line end adds no empty entry, while an empty line
        // between two others is kept as one.
        start = end + 1;
    }
    return lines;
}

std::optional<std::vector<TKnownBuild>> ParseKnownBuilds(std::string_view Text) {
    std::vector<TKnownBuild> out;
    for (const std::string& raw : TextLines(Text)) {
        const std::string_view line = TrimBlanks(raw);
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        auto build = Int32Of(TrimBlanks(line.substr(0, tab)));
        auto kind = Int32Of(TrimBlanks(line.substr(tab + 1)));
        if (!build || !kind || *build <= 0) return std::nullopt;
        out.push_back({*build, *kind});
    }
    return out;
}

std::optional<std::vector<std::string>> ParseHashList(std::string_view Text) {
    std::vector<std::string> out;
    for (const std::string& raw : TextLines(Text)) {
        const std::string_view line = TrimBlanks(raw);
        if (line.empty()) continue;
        if (!IsMD5Text(line)) return std::nullopt;
        out.push_back(LowerCase(std::string(line)));
    }
    return out;
}

std::optional<std::vector<TImageListEntry>> ParseImagesList(std::string_view Text) {
    std::vector<TImageListEntry> out;
    for (const std::string& raw : TextLines(Text)) {
        const std::string_view line = TrimBlanks(raw);
        if (line.empty()) continue;
        // Splits at the last tab, so a tab inside the name stays there and is refused by the
        // control-character check below.
        const size_t tab = line.rfind('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        const std::string_view name = TrimBlanks(line.substr(0, tab));
        const std::string_view hash = TrimBlanks(line.substr(tab + 1));
        if (name.empty() || !IsMD5Text(hash)) return std::nullopt;
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would count as control characters.
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        out.push_back({ImageKey(name), LowerCase(std::string(hash))});
    }
    return out;
}

std::string ImageKey(std::string_view FileName) {
    std::string k = LowerCase(std::string(FileName));
    for (char& c : k)
        if (c == '/') c = '\\';
    return k;
}

} // namespace selvaro
