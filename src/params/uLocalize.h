// The tables of UI texts: every text the program's windows and messages show, addressed by
// an index, in Russian and in English (the same index in both). Each table is one embedded
// text resource, split into lines on first use. GetText answers in the current UI language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace selvaro {

// The languages the interface speaks. Russian is the table's own language and the one in
// force until a program chooses (SetUiLanguage).
enum class TUiLanguage : uint8_t { Russian, English };

// Number of texts in the table (indexes 0 .. UiTextCount - 1); both languages have the same.
// Texts 148 and 149 are empty; texts added later follow them.
int UiTextCount();

// The text of one index in the current UI language, or in the given one. Texts 105 and 143
// carry the maker's contact address (ContactAddress()). An index of UiTextCount() or more
// raises std::out_of_range.
std::string GetText(uint16_t Index);
std::string GetText(uint16_t Index, TUiLanguage Language);

// The current UI language; a program sets it once at start, before its windows and
// messages fetch their texts.
TUiLanguage UiLanguage();
void SetUiLanguage(TUiLanguage Language);

// The setting's spelling of a language ("ru", "en") and back; the setting also takes a
// locale name ("en_US.UTF-8", "ru-RU"). Nothing for an empty or unknown text.
std::string UiLanguageCode(TUiLanguage Language);
std::optional<TUiLanguage> ParseUiLanguage(const std::string& Text);
// The language for a locale name of the system: Russian for "ru" ("ru_RU.UTF-8", "ru-RU",
// "Russian_Russia.1251"), English for anything else (including "C" and an empty name).
TUiLanguage UiLanguageForLocale(const std::string& LocaleName);
// The language of the user's locale (PlatformUiLocaleName()).
TUiLanguage SystemUiLanguage();
// The language a program uses: the setting's when it names one, else the system's.
TUiLanguage ResolveUiLanguage(const std::string& Setting);

// The contact address inserted into texts 105 and 143. The default comes from the build
// (SELVARO_CONTACT_ADDRESS, empty when the build names none); the program may set another
// one before or after first use. Without an address the sentence asking to send the replay
// is left out of those texts.
std::string ContactAddress();
void SetContactAddress(const std::string& Address);

// Splits a text at carriage returns, line feeds and CR LF pairs; a break at the very end
// does not start another line.
void SplitTextLines(const std::string& Text, std::vector<std::string>& Lines);

} // namespace selvaro
