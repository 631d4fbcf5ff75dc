#include "params/uLocalize.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#ifndef SELVARO_CONTACT_ADDRESS
#define SELVARO_CONTACT_ADDRESS "support@selvaro.example.org"
#endif

namespace selvaro {
namespace {

#include "params/generated/UiTexts.inc"

// Marks the place of the contact address in the resource.
constexpr const char* kContactMarker = "{CONTACT}";

struct TextTable {
    std::mutex Lock;
    bool Loaded = false;
    std::vector<std::string> Lines;
    std::string Contact = SELVARO_CONTACT_ADDRESS;
};

TextTable& Table() {
    static TextTable table;
    return table;
}

void LoadLocked(TextTable& t) {
    SplitTextLines(std::string(kUiTextResource, sizeof(kUiTextResource) - 1), t.Lines);
    const std::string marker = kContactMarker;
    for (auto& line : t.Lines) {
        for (size_t pos = line.find(marker); pos != std::string::npos;
             pos = line.find(marker, pos + t.Contact.size()))
            line.replace(pos, marker.size(), t.Contact);
    }
    t.Loaded = true;
}

} // namespace

void SplitTextLines(const std::string& Text, std::vector<std::string>& Lines) {
    Lines.clear();
    size_t start = 0;
    size_t i = 0;
    while (i < Text.size()) {
        const char c = Text[i];
        if (c == '\r' || c == '\n') {
            Lines.emplace_back(Text, start, i - start);
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < Text.size()) Lines.emplace_back(Text, start, std::string::npos);
}

std::string GetText(uint8_t Index) {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    if (!t.Loaded) LoadLocked(t);
    if (Index >= t.Lines.size()) throw std::out_of_range("UI text index out of range");
    return t.Lines[Index];
}

int UiTextCount() {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    if (!t.Loaded) LoadLocked(t);
    return static_cast<int>(t.Lines.size());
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
    t.Loaded = false;  // rebuilt with the new address at the next GetText
}

} // namespace selvaro
