#include "params/uLocalize.h"

#include <gtest/gtest.h>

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

} // namespace

TEST(UiTexts, TableShapeAndKnownTexts) {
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
        const std::string t = GetText(static_cast<uint8_t>(i));
        EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos) << i;
        if (i != 148 && i != 149) { EXPECT_FALSE(t.empty()) << i; }
    }
    EXPECT_GE(UiTextCount(), 169);
    EXPECT_EQ(GetText(150), "История матчей");
    EXPECT_EQ(GetText(160), "Эта возможность пока недоступна: её добавит одно из следующих обновлений.");
    EXPECT_THROW(GetText(static_cast<uint8_t>(UiTextCount())), std::out_of_range);
    EXPECT_THROW(GetText(255), std::out_of_range);
}

TEST(UiTexts, CounterHintSplitsIntoFourLines) {
    const std::string hint = GetText(26);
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

TEST(UiTexts, ContactAddressIsConfigurable) {
    const std::string before = ContactAddress();
    ASSERT_FALSE(before.empty());
    EXPECT_NE(GetText(105).find(before + ". Если"), std::string::npos);
    EXPECT_NE(GetText(143).find(before + ".\tЕсли"), std::string::npos);

    SetContactAddress("bugs@example.net");
    EXPECT_NE(GetText(105).find("повтор на bugs@example.net. Если"), std::string::npos);
    EXPECT_EQ(GetText(105).find(before), std::string::npos);
    EXPECT_NE(GetText(143).find("на bugs@example.net.\t"), std::string::npos);
    SetContactAddress(before);
    EXPECT_EQ(GetText(105).find("{CONTACT}"), std::string::npos);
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
    EXPECT_EQ(CountUtf8Chars(GetText(44)), 15);
}
