/*
 * Serves the interface texts by index from two embedded resources, each cut into lines the first
 * time its language is asked for. One table holds the lines, the contact address and the current
 * language under one lock, and the functions that take the lock return copies, so no caller keeps
 * a reference into it. Language names from the settings or the system locale go through
 * ParseUiLanguage; one it does not know leads to the system's language or to English.
 */
#include "params/uLocalize.h"

#include "params/PlatformPaths.h"

#include <array>
#include <mutex>
#include <stdexcept>
#include <vector>

#ifndef SELVARO_CONTACT_ADDRESS
#define SELVARO_CONTACT_ADDRESS ""
#endif

namespace selvaro {
namespace {

#include "params/generated/UiTexts.inc"

// Marks the place of the contact address in a text, and the part of the text ("{?" up to
// the "}" after the address) that is left out when there is no address.
constexpr const char* kContactMarker = "{CONTACT}";
constexpr const char* kOptionalStart = "{?";

constexpr size_t kLanguageCount = 2;

struct TextTable {
    std::mutex Lock;
    std::array<bool, kLanguageCount> Loaded{};
    std::array<std::vector<std::string>, kLanguageCount> Lines;
    std::string Contact = SELVARO_CONTACT_ADDRESS;
    TUiLanguage Language = TUiLanguage::Russian;
};

TextTable& Table() {
    static TextTable table;
    return table;
}

std::string ResourceOf(TUiLanguage Language) {
    if (Language == TUiLanguage::English) return std::string(kUiTextResourceEn, sizeof(kUiTextResourceEn) - 1);
    return std::string(kUiTextResourceRu, sizeof(kUiTextResourceRu) - 1);
}

// An optional part such as "{?Write to {CONTACT}.}" loses only its brackets when there is an
// address and goes entirely when there is none. The closing brace is searched for behind the
// marker, since the marker has a brace of its own.
void InsertContact(std::string& Line, const std::string& Contact) {
    const std::string marker = kContactMarker;
    for (size_t open; (open = Line.find(kOptionalStart)) != std::string::npos;) {
        const size_t at = Line.find(marker, open);
        const size_t close = at == std::string::npos ? std::string::npos : Line.find('}', at + marker.size());
        if (close == std::string::npos) break;
        if (Contact.empty()) {
            Line.erase(open, close + 1 - open);
        } else {
            // The later character goes first, so that open still points at the right place.
            Line.erase(close, 1);
            Line.erase(open, 2);
        }
    }
    // The search resumes behind the inserted address, so an address that contains the marker
    // cannot loop forever.
    for (size_t pos = Line.find(marker); pos != std::string::npos; pos = Line.find(marker, pos + Contact.size()))
        Line.replace(pos, marker.size(), Contact);
}

// The caller must hold the lock and use the result only while holding it: after SetContactAddress
// the next call rebuilds these lines in place.
const std::vector<std::string>& LinesLocked(TextTable& t, TUiLanguage Language) {
    const size_t i = static_cast<size_t>(Language);
    if (!t.Loaded[i]) {
        SplitTextLines(ResourceOf(Language), t.Lines[i]);
        // Splitting comes first, so a line break in the address cannot shift later indexes.
        for (auto& line : t.Lines[i]) InsertContact(line, t.Contact);
        t.Loaded[i] = true;
    }
    return t.Lines[i];
}

// Prefix must be in lower case: only the ASCII capitals of Text are folded.
bool StartsWithIgnoreCase(const std::string& Text, const char* Prefix) {
    size_t i = 0;
    for (; Prefix[i]; ++i) {
        if (i >= Text.size()) return false;
        char c = Text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != Prefix[i]) return false;
    }
    return true;
}

} // namespace

void SplitTextLines(const std::string& Text, std::vector<std::string>& Lines) {
    Lines.clear();
    size_t start = 0;
    size_t i = 0;
    while (i < Text.size()) {
        const char c = Text[i];
        if (c == '\r' || c == '\n') {
            // An empty line is kept as an empty text, because dropping it would move the indexes
            // after it.
            Lines.emplace_back(Text, start, i - start);
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < Text.size()) Lines.emplace_back(Text, start, std::string::npos);
}

std::string GetText(uint16_t Index, TUiLanguage Language) {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    const auto& lines = LinesLocked(t, Language);
    if (Index >= lines.size()) throw std::out_of_range("UI text index out of range");
    return lines[Index];
}

// UiLanguage releases the lock before the other overload takes it; the mutex is not recursive.
std::string GetText(uint16_t Index) { return GetText(Index, UiLanguage()); }

int UiTextCount() {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    return static_cast<int>(LinesLocked(t, TUiLanguage::Russian).size());
}

TUiLanguage UiLanguage() {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    return t.Language;
}

void SetUiLanguage(TUiLanguage Language) {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    t.Language = Language;
}

std::string UiLanguageCode(TUiLanguage Language) { return Language == TUiLanguage::English ? "en" : "ru"; }

std::optional<TUiLanguage> ParseUiLanguage(const std::string& Text) {
    if (Text.empty()) return std::nullopt;
    // A language code, alone or as the start of a locale name ("en_US.UTF-8", "ru-RU").
    auto code = [&](const char* c) {
        // The code must end here, so "en_US" counts and "enUS" does not.
        return StartsWithIgnoreCase(Text, c) && (Text.size() == 2 || Text[2] == '_' || Text[2] == '-' || Text[2] == '.');
    };
    if (code("ru") || StartsWithIgnoreCase(Text, "russian")) return TUiLanguage::Russian;
    if (code("en") || StartsWithIgnoreCase(Text, "english")) return TUiLanguage::English;
    return std::nullopt;
}

TUiLanguage UiLanguageForLocale(const std::string& LocaleName) {
    return ParseUiLanguage(LocaleName) == TUiLanguage::Russian ? TUiLanguage::Russian : TUiLanguage::English;
}

TUiLanguage SystemUiLanguage() { return UiLanguageForLocale(PlatformUiLocaleName()); }

TUiLanguage ResolveUiLanguage(const std::string& Setting) {
    if (auto chosen = ParseUiLanguage(Setting)) return *chosen;
    return SystemUiLanguage();
}

std::string ContactAddress() {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    return t.Contact;
}

void SetContactAddress(const std::string& Address) {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    t.Contact = Address;
    // The kept lines no longer contain the markers, so only a fresh split of the resource can take
    // the new address.
    t.Loaded.fill(false);  // rebuilt with the new address at the next GetText
}

} // namespace selvaro
