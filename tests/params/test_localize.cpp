#include "params/uLocalize.h"

#include "params/TextUtils.h"
#include "params/uParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace selvaro;

namespace {

int CountUtf8Chars(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The placeholders a text is formatted or expanded with, in a fixed order.
std::vector<std::string> Placeholders(const std::string& Text) {
    static const std::regex kPlaceholder(R"(%[-+ #0]*[0-9]*(?:\.[0-9]+)?[sdfu%]|%[0-9]|\{[A-Z]+\}|\x02|\t)");
    std::vector<std::string> out;
    for (std::sregex_iterator it(Text.begin(), Text.end(), kPlaceholder), end; it != end; ++it)
        out.push_back(it->str());
    std::sort(out.begin(), out.end());
    return out;
}

// Sets a language for one test and restores the one before.
struct TLanguageScope {
    TUiLanguage Before = UiLanguage();
    explicit TLanguageScope(TUiLanguage L) { SetUiLanguage(L); }
    ~TLanguageScope() { SetUiLanguage(Before); }
};

// Undoes the escapes of the text files (\x02, \t, \\), as the generator does.
std::string Unescape(const std::string& Line) {
    std::string out;
    for (size_t i = 0; i < Line.size(); ++i) {
        if (Line[i] == '\\' && i + 1 < Line.size()) {
            const char n = Line[i + 1];
            if (n == 't') { out += '\t'; ++i; continue; }
            if (n == '\\') { out += '\\'; ++i; continue; }
            if (n == 'x' && i + 3 < Line.size()) {
                out += static_cast<char>(std::stoi(Line.substr(i + 2, 2), nullptr, 16));
                i += 3;
                continue;
            }
        }
        out += Line[i];
    }
    return out;
}

} // namespace

TEST(UiTexts, TableShapeAndKnownTexts) {
    TLanguageScope russian(TUiLanguage::Russian);
    EXPECT_EQ(GetText(0), "Обновлений нет.");
    EXPECT_EQ(GetText(2), "Доступно новое обновление (%s -> %s). Вы хотите его применить?");
    EXPECT_EQ(GetText(44), "Исцеление  Щиты");  // two spaces, as stored
    EXPECT_EQ(GetText(91), "Событие");
    EXPECT_EQ(GetText(114), "ruRU");
    EXPECT_EQ(GetText(129), "Одно из событий (или)");
    EXPECT_EQ(GetText(147), "Сырая статистика");
    EXPECT_EQ(GetText(148), "");
    EXPECT_EQ(GetText(149), "");
    // No text carries a line break of its own, and every text but 148 and 149 is non-empty
    // (texts added later follow the two empty ones).
    for (int i = 0; i < UiTextCount(); ++i) {
        const std::string t = GetText(static_cast<uint16_t>(i));
        EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos) << i;
        if (i != 148 && i != 149) { EXPECT_FALSE(t.empty()) << i; }
    }
    EXPECT_GE(UiTextCount(), 169);
    EXPECT_EQ(GetText(150), "История матчей");
    EXPECT_EQ(GetText(160), "Эта возможность пока недоступна: её добавит одно из следующих обновлений.");
    EXPECT_THROW(GetText(static_cast<uint16_t>(UiTextCount())), std::out_of_range);
    EXPECT_THROW(GetText(255), std::out_of_range);
    // The index is wider than a byte: 256 is an index of its own, not text 0 again.
    EXPECT_THROW(GetText(256), std::out_of_range);
}

// The English table is the Russian one's twin: the same indexes, the two empty texts at the
// same place, every text present, and the same placeholders in each, so a caller formats
// either language alike.
TEST(UiTexts, EnglishTableMatchesTheRussianOne) {
    for (int i = 0; i < UiTextCount(); ++i) {
        const auto index = static_cast<uint16_t>(i);
        const std::string ru = GetText(index, TUiLanguage::Russian);
        const std::string en = GetText(index, TUiLanguage::English);
        EXPECT_EQ(ru.empty(), en.empty()) << i;
        EXPECT_EQ(Placeholders(ru), Placeholders(en)) << i << ": " << ru << " / " << en;
        EXPECT_EQ(en.find_first_of("\r\n"), std::string::npos) << i;
    }
    EXPECT_THROW(GetText(static_cast<uint16_t>(UiTextCount()), TUiLanguage::English), std::out_of_range);
    EXPECT_EQ(GetText(0, TUiLanguage::English), "No updates available.");
    EXPECT_EQ(GetText(114, TUiLanguage::English), "enUS");  // the default game-text language
    EXPECT_EQ(GetText(150, TUiLanguage::English), "Match history");

    // GetText follows the current language.
    {
        TLanguageScope english(TUiLanguage::English);
        EXPECT_EQ(GetText(21), "Quick Match");
    }
    TLanguageScope russian(TUiLanguage::Russian);
    EXPECT_EQ(GetText(21), "Быстрая игра");
}

// The embedded tables are the text files of the source, regenerated after every change
// (tools/gen_ui_texts.py): a text edited or appended in one file only is caught here.
TEST(UiTexts, EmbeddedTablesAreTheSourceFiles) {
    const struct {
        const char* File;
        TUiLanguage Language;
    } tables[] = {{"ru.txt", TUiLanguage::Russian}, {"en.txt", TUiLanguage::English}};
    const std::string contact = ContactAddress();
    SetContactAddress("");
    for (const auto& t : tables) {
        std::ifstream in(std::string(SELVARO_SOURCE_DIR) + "/src/params/texts/" + t.File);
        ASSERT_TRUE(in) << t.File;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(Unescape(line));
        ASSERT_EQ(static_cast<int>(lines.size()), UiTextCount()) << t.File << ": run tools/gen_ui_texts.py";
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find("{CONTACT}") != std::string::npos) continue;  // rewritten on loading
            EXPECT_EQ(GetText(static_cast<uint16_t>(i), t.Language), lines[i])
                << t.File << " line " << i + 1 << ": run tools/gen_ui_texts.py";
        }
    }
    SetContactAddress(contact);
}

TEST(UiTexts, LanguageOfSettingAndLocale) {
    struct Case {
        const char* Text;
        std::optional<TUiLanguage> Parsed;
        TUiLanguage ForLocale;
    } cases[] = {
        {"ru", TUiLanguage::Russian, TUiLanguage::Russian},
        {"RU", TUiLanguage::Russian, TUiLanguage::Russian},
        {"ru_RU.UTF-8", TUiLanguage::Russian, TUiLanguage::Russian},
        {"ru-RU", TUiLanguage::Russian, TUiLanguage::Russian},
        {"Russian_Russia.1251", TUiLanguage::Russian, TUiLanguage::Russian},
        {"en", TUiLanguage::English, TUiLanguage::English},
        {"en_GB.UTF-8", TUiLanguage::English, TUiLanguage::English},
        {"C.UTF-8", std::nullopt, TUiLanguage::English},
        {"C", std::nullopt, TUiLanguage::English},
        {"POSIX", std::nullopt, TUiLanguage::English},
        {"", std::nullopt, TUiLanguage::English},
        {"de_DE.UTF-8", std::nullopt, TUiLanguage::English},
        {"rus", std::nullopt, TUiLanguage::English},  // not a code followed by a region
        {"ruRU", std::nullopt, TUiLanguage::English},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseUiLanguage(c.Text), c.Parsed) << c.Text;
        EXPECT_EQ(UiLanguageForLocale(c.Text), c.ForLocale) << c.Text;
        // A setting that names a language wins over the system's.
        if (c.Parsed) EXPECT_EQ(ResolveUiLanguage(c.Text), *c.Parsed) << c.Text;
        else EXPECT_EQ(ResolveUiLanguage(c.Text), SystemUiLanguage()) << c.Text;
    }
    for (TUiLanguage l : {TUiLanguage::Russian, TUiLanguage::English})
        EXPECT_EQ(ParseUiLanguage(UiLanguageCode(l)), l);
}

TEST(UiTexts, CounterHintSplitsIntoFourLines) {
    const std::string hint = GetText(26, TUiLanguage::Russian);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t p; (p = hint.find('\x02', start)) != std::string::npos; start = p + 1)
        parts.push_back(hint.substr(start, p - start));
    parts.push_back(hint.substr(start));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "Побед: %d");
    EXPECT_EQ(parts[1], "Поражений: %d");
    EXPECT_EQ(parts[2], "Смертей: %f");
    EXPECT_EQ(parts[3], "Процент побед: %.1f%%");
}

// Texts 105 and 143 name the contact address when there is one; without one (the build's
// default) the request to send the replay is left out instead of naming a made-up address.
TEST(UiTexts, ContactAddressIsConfigurable) {
    const std::string before = ContactAddress();
    SetContactAddress("");
    for (TUiLanguage l : {TUiLanguage::Russian, TUiLanguage::English})
        for (uint16_t i : {105, 143}) {
            const std::string t = GetText(i, l);
            EXPECT_EQ(t.find_first_of("{}@"), std::string::npos) << t;
            EXPECT_EQ(t.find("..") , std::string::npos) << t;
        }
    EXPECT_EQ(GetText(105, TUiLanguage::Russian),
              "Анализ данной версии повтора не поддерживается. Если эта запись текущей версии и у Вас есть клиент "
              "игры, укажите его в настройках.");

    SetContactAddress("bugs@example.net");
    EXPECT_NE(GetText(105, TUiLanguage::Russian).find("поддерживается, отправьте данный повтор на bugs@example.net. Если"),
              std::string::npos);
    EXPECT_NE(GetText(143, TUiLanguage::Russian).find("на bugs@example.net.\t"), std::string::npos);
    EXPECT_NE(GetText(105, TUiLanguage::English).find("send the replay to bugs@example.net. If"), std::string::npos);
    EXPECT_EQ(GetText(105, TUiLanguage::English).find('{'), std::string::npos);
    SetContactAddress(before);
}

TEST(UiTexts, LineSplittingRules) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\n\n", {"a", "", ""}},
        {"", {}},
        {"\r", {""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        SplitTextLines(c.text, got);
        EXPECT_EQ(got, c.lines) << testing::PrintToString(c.text);
    }
    EXPECT_EQ(CountUtf8Chars(GetText(44, TUiLanguage::Russian)), 15);
}

// Columns on screen: accented and Cyrillic letters and typographic quotes take one column
// whatever their bytes, combining marks none, CJK and Hangul two; a stray byte one.
TEST(DisplayWidth, CountsColumnsNotBytes) {
    struct Case {
        const char* Text;
        size_t Width;
    } cases[] = {
        {"", 0},
        {"Li Li", 5},
        {"Kel\u2019Thuzad", 10},         // ’ is three bytes
        {"Cassia \u00e9", 8},            // é precomposed
        {"Cassia e\u0301", 8},           // e + combining acute
        {"\u0425\u0430\u043d\u0430\u043c\u0443\u0440\u0430", 8},  // Cyrillic, two bytes a letter
        {"\u674e\u674e", 4},            // CJK: two columns each
        {"\ud55c\uad6d\uc5b4", 6},      // Hangul syllables
        {"\uff21", 2},                   // fullwidth A
        {"a\u200bb", 2},                 // zero-width space
        {"\xff", 1},                     // not UTF-8
        {"\xe2\x80", 2},                // a cut sequence: each byte alone
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.Text), c.Width) << c.Text;
    EXPECT_EQ(PadToWidth("\u00e9t\u00e9", 5), "\u00e9t\u00e9  ");
    EXPECT_EQ(PadToWidth("42", 5, true), "   42");
    EXPECT_EQ(PadToWidth("\u674e\u674e", 3), "\u674e\u674e");  // as wide or wider: unchanged
}

// Every mode has a name for users in both languages, never the enumeration's; a number out of
// range is an unknown mode with that number.
TEST(UiTexts, EveryGameModeHasANameForUsers) {
    for (TUiLanguage language : {TUiLanguage::Russian, TUiLanguage::English}) {
        TLanguageScope scope(language);
        std::vector<std::string> names;
        for (int m = 0; m < GameModeCount; ++m) {
            const std::string name = GameModeDisplayName(m);
            EXPECT_FALSE(name.empty()) << m;
            EXPECT_NE(name, GameModeName(static_cast<TGameMode>(m)));
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << testing::PrintToString(names);
        EXPECT_EQ(GameModeDisplayName(gmARAM), "ARAM");
        EXPECT_EQ(GameModeDisplayName(99), GameModeDisplayName(gmUnknown) + " 99");
    }
    TLanguageScope english(TUiLanguage::English);
    EXPECT_EQ(GameModeDisplayName(gmCooperativeAI), "Versus AI");
    EXPECT_EQ(GameModeDisplayName(gmNexusLeague), "Nexus League");
}
