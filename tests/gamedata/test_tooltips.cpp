#include "gamedata/HotSResources.h"
#include "gamedata/TooltipValues.h"

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <random>

using namespace selvaro;

namespace {

// A catalog stand-in: "Catalog/Id/Path" -> value in millionths; records every lookup.
struct FakeCatalog {
    std::map<std::string, int64_t> Values;
    std::vector<std::string> Lookups;

    TCatalogValueResolver Resolver() {
        return [this](const std::string& c, const std::string& id, const std::string& path) -> int64_t {
            std::string key = c + "/" + id + "/" + path;
            Lookups.push_back(key);
            if (key == "Effect/Broken/Amount") throw Exception("not a number");
            auto it = Values.find(key);
            return it == Values.end() ? 0 : it->second;
        };
    }
};

} // namespace

TEST(FixedPoint, ParsesAndFormatsExactly) {
    struct Case {
        const char* Text;
        std::optional<int64_t> Value;
    };
    const Case cases[] = {
        {"12.5", 12500000},   {"3", 3000000},         {".25", 250000},     {"-0.5", -500000},
        {"1.23456789", 1234567}, {"2e3", 2000000000}, {"15e-1", 1500000},  {"0.0000001", 0},
        {"9223372036854.775807", INT64_MAX}, {"9223372036855", std::nullopt}, {"abc", std::nullopt},
        {"1.5x", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseFixed(c.Text), c.Value);
    }

    struct Fmt {
        int64_t Value;
        int Precision;
        const char* Text;
    };
    const Fmt formats[] = {
        {12500000, 2, "12.5"}, {-500000, 1, "-0.5"}, {50000, 2, "0.05"}, {7000000, 6, "7"}, {1, 9, "0.000001"},
        // rounded to the nearest, a tie to the even neighbour, as the game shows its numbers
        {12500000, 0, "12"}, {13500000, 0, "14"}, {12500001, 0, "13"}, {-12500000, 0, "-12"},
        {-13500000, 0, "-14"}, {-400000, 0, "0"}, {1999999, 3, "2"}, {99999900, 0, "100"},
        {1250000, 1, "1.2"},  {1350000, 1, "1.4"}, {1260000, 1, "1.3"},
        {INT64_MIN, 0, "-9223372036855"}, {INT64_MAX, 0, "9223372036855"},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.Text);
        EXPECT_EQ(FormatFixed(f.Value, f.Precision), f.Text);
    }
}

TEST(TooltipExpressions, Arithmetic) {
    FakeCatalog cat;
    TTooltipEvaluator ev(cat.Resolver());
    struct Case {
        const char* Expr;
        const char* Result;
    };
    const Case cases[] = {
        {"-2*3", "-6000000"},          // negation binds tighter than multiplication
        {"(1+2)*3", "9000000"},        // a parenthesised sum times three
        // The game reads strictly from left to right: no operator binds tighter.
        {"1+2*3", "9000000"},
        {"10-4*2", "12000000"},
        {"2*(1+2*3)", "18000000"},
        {"10-4-3", "3000000"},
        {"8/2/2", "2000000"},
        {"5/0", "0"},                  // division by zero gives 0
        {"1/3", "333333"},             // truncates, six decimals
        {"-1/3", "-333333"},           // toward zero
        {" 2 *\t( 0.5 + .25 )\r\n", "1500000"},
        // A "-" right after another operator takes its place; at the start it negates, once.
        {"61*-1", "60000000"},
        {"6/-2", "4000000"},
        {"2+-3", "-1000000"},
        {"--2", "-2000000"},
        {"*-2", "-2000000"},
        {"(-2)*3", "-6000000"},
        {"$anything$+1", "1000000"},   // a $...$ block counts as 0
        {"word+1", "1000000"},         // a plain name counts as 0
        {"3)", "3000000"},             // a stray parenthesis is harmless
        {"", "????"},                  // nothing to compute
        {"-", "????"},
        {"2]", "????"},
        {"(2]", "????"},
        {"9223372036854*2", "????"},  // overflow is not computable
        // Products are exact before the division by the scale or the divisor.
        {"9000000*1000", "9000000000000000"},
        {"90000000/0.5", "180000000000000"},
        {"6/(-2)", "-3000000"},
        {"-6/(-2)", "3000000"},
        {"-9223372036854*1", "-9223372036854000000"},
        {"9223372036854/0.000001", "????"},
        {"0-9223372036854-1", "????"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        EXPECT_EQ(ev.CalculateValue(c.Expr), c.Result);
    }
}

TEST(TooltipExpressions, CatalogReferencesAndPaths) {
    FakeCatalog cat;
    cat.Values["Effect/Bolt/Amount"] = 12500000;
    cat.Values["Talent/T1/AbilityModificationArray[0].Modifications[1000000].Value"] = 250000;
    cat.Values["Behavior/Buff/Modification.VitalMaxArray[Life].Value"] = 40000000;
    TTooltipEvaluator ev(cat.Resolver());

    EXPECT_EQ(ev.CalculateValue("Effect,Bolt,Amount"), "12500000");
    EXPECT_EQ(ev.CalculateValue("Effect,Bolt,Amount*(1+Talent,T1,AbilityModificationArray[0].Modifications[1].Value)"),
              "15625000");
    EXPECT_EQ(ev.CalculateValue("Behavior,Buff,Modification.VitalMaxArray[Life].Value/100"), "400000");
    EXPECT_EQ(ev.CalculateValue("-Effect,Bolt,Amount"), "-12500000");
    EXPECT_EQ(ev.CalculateValue("Effect,Missing,Amount+1"), "1000000");
    // A stray comma after the field ends it.
    EXPECT_EQ(ev.CalculateValue("Effect,Bolt,Amount,+1"), "13500000");
    // A lookup that fails makes the whole value not computable.
    EXPECT_EQ(ev.CalculateValue("Effect,Broken,Amount+1"), "????");
    // A name with only one comma pushes nothing.
    EXPECT_EQ(ev.CalculateValue("Effect,Bolt"), "????");
    ASSERT_GE(cat.Lookups.size(), 3u);
    EXPECT_EQ(cat.Lookups[1], "Effect/Bolt/Amount");
    EXPECT_EQ(cat.Lookups[2], "Talent/T1/AbilityModificationArray[0].Modifications[1000000].Value");
}

TEST(TooltipExpressions, EmbeddedValueTags) {
    FakeCatalog cat;
    cat.Values["Effect/Bolt/Amount"] = 12500000;
    TTooltipEvaluator ev(cat.Resolver());
    EXPECT_EQ(ev.CalculateValue("[d ref=''Effect,Bolt,Amount*2''/]+1"), "26000000");
    // An embedded tag is shown as a tag of the text: whole numbers unless it names a precision.
    EXPECT_EQ(ev.CalculateValue("[d ref=''3.875''/]*5"), "20000000");
    EXPECT_EQ(ev.CalculateValue("2*[d ref=''1/3'' precision=''2''/]"), "660000");
    EXPECT_EQ(ev.CalculateValue("[d ref='3.875' player='0'/]*5"), "20000000"); // single quotes
    EXPECT_EQ(ev.CalculateValue("[d ref=''1''"), "????"); // no closing "/]"
    // A precision that is not a number falls back to whole numbers.
    EXPECT_EQ(ev.CalculateValue("[d ref=''Effect,Bolt,Amount'' precision=''x''/]"), "12000000");
}

TEST(TooltipTexts, ReplacesValueTagsKeepingOtherMarkup) {
    FakeCatalog cat;
    cat.Values["Effect/Bolt/Amount"] = 12500000;
    cat.Values["Effect/Neg/Amount"] = -500000;
    TTooltipEvaluator ev(cat.Resolver());
    struct Case {
        const char* Text;
        int Precision;
        const char* Result;
    };
    const Case cases[] = {
        {"Deals <d ref=\"Effect,Bolt,Amount\" precision=\"1\"/> damage", 0, "Deals 12.5 damage"},
        {"Deals <d ref=\"Effect,Bolt,Amount\"/> damage", 0, "Deals 12 damage"},
        {"<d ref=\"Effect,Bolt,Amount+1\"/>", 0, "14"},
        {"<D ref='Effect,Bolt,Amount' precision='2' />", 0, "12.5"},
        {"<d ref=\"Effect,Neg,Amount\" precision=\"1\"/>", 0, "-0.5"},
        {"<d ref=\"Effect,Neg,Amount\"/>", 0, "0"},
        {"<d precision=\"2\"/>", 0, "0"},                        // no ref
        {"<d ref=\"2+\"/>", 0, "2"},
        {"<d ref=\"(\"/>", 0, "????"},
        {"<c val=\"#TooltipNumbers\">A</c><n/>B", 0, "<c val=\"#TooltipNumbers\">A</c><n/>B"},
        {"a<d ref=\"1\">hidden <b>x</b></d>b", 0, "ab"},          // open value tag and its content dropped
        {"x</d>y", 0, "xy"},
        {"plain", 3, "plain"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ev.ReplaceValuesInString(c.Text, c.Precision), c.Result);
    }
}

// Game texts are hand-written: a broken tag costs only itself. Each case is read as well as
// it can be, and every such text is reported once through the observer.
TEST(TooltipTexts, MalformedMarkupIsReadAsWellAsItCan) {
    std::vector<std::string> reports;
    SetGameTextObserver([&](const std::string& m) { reports.push_back(m); });
    TTooltipEvaluator ev(nullptr);
    struct Case {
        const char* Text;
        const char* Replaced; // after value replacement
        const char* Plain;    // after markup removal of the replaced text
    };
    const Case cases[] = {
        // a closing tag with junk before its ">"
        {"a</c x>b", "a</c x>b", "ab"},
        // a "/" inside a tag not followed by ">"
        {"<c /x>y</c>", "<c /x>y</c>", "y"},
        {"<d ref=\"1\" / >z", "z", "z"},
        // a quote not closed within the tag: value and tag end at the first ">"
        {"5 <lang rule=\"plural\" val=\">points</lang> more", "5 <lang rule=\"plural\" val=\">points</lang> more",
         "5 points more"},
        // a tag cut short by the next tag
        {"<c val=\"1\"<n/>x", "<c val=\"1\"<n/>x", "\r\nx"},
        // never closed: plain text
        {"a <d ref=\"1\"", "a <d ref=\"1\"", "a <d ref=\"1\""},
        {"a</b", "a</b", "a</b"},
        // a precision that is not a number: the default precision
        {"<d ref=\"2.75\" precision=\"high\"/>", "3", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const size_t before = reports.size();
        const std::string replaced = ev.ReplaceValuesInString(c.Text, 0);
        EXPECT_EQ(replaced, c.Replaced);
        EXPECT_EQ(StripTooltipMarkup(replaced), c.Plain);
        EXPECT_GE(reports.size(), before + 1) << "not reported";
    }
    // Well-formed texts and a lone "<" in prose are not problems; a text is reported once.
    const size_t before = reports.size();
    EXPECT_EQ(StripTooltipMarkup("1 < 2 <c val=\"x\">ok</c>"), "1 < 2 ok");
    EXPECT_EQ(reports.size(), before);
    StripTooltipMarkup("a</b");
    StripTooltipMarkup("a</b");
    EXPECT_EQ(reports.size(), before);
    SetGameTextObserver(nullptr);
}

TEST(TooltipTexts, ResultDoesNotDependOnLocale) {
    // A locale with a decimal comma must not change parsing or printing.
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    bool haveComma = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "ru_RU.UTF-8");
    TTooltipEvaluator ev(nullptr);
    EXPECT_EQ(ev.ReplaceValuesInString("<d ref=\"2.5*1.5\" precision=\"3\"/>", 0), "3.75");
    std::setlocale(LC_ALL, saved.c_str());
    if (!haveComma) GTEST_SKIP() << "no locale with a decimal comma installed; checked under the C locale only";
}

TEST(TooltipMarkup, StripsTagsAndBreaksLines) {
    struct Case {
        const char* Text;
        const char* Result;
    };
    const Case cases[] = {
        {"one<n/>two", "one\r\ntwo"},
        {"<c val=\"#TooltipQuest\">Quest:</c> do it", "Quest: do it"},
        {"<img path=\"@UI/x\" alignment=\"uppercase\"/>x", "x"},
        {"<N/>", "\r\n"},
        // a word in the form its count asks for: the tag's val, else the number before it
        {"5 <lang rule=\"plural\" val=\"\">\xD1\x80\xD0\xB0\xD0\xB7,\xD1\x80\xD0\xB0\xD0\xB7\xD0\xB0,"
         "\xD1\x80\xD0\xB0\xD0\xB7</lang>",
         "5 \xD1\x80\xD0\xB0\xD0\xB7"},
        {"<c>22</c> x <lang rule=\"plural\">one,few,many</lang>", "22 x few"},
        {"11 <lang rule=\"plural\">one,few,many</lang>, 21 <lang rule=\"plural\">one,few,many</lang>",
         "11 many, 21 one"},
        {"1,5 <lang rule=\"plural\">one,few,many</lang>", "1,5 few"},
        {"<lang rule=\"plural\" val=\"1\">wants,want</lang> 3 <lang rule=\"plural\">wants,want</lang>",
         "wants 3 want"},
        {"<lang rule=\"plural\">one,few,many</lang>", "one"}, // no count: the first form
        {"<lang rule=\"plural\" val=\"2\"><lang rule=\"gender\" word=\"~A~\">he,she,it</lang></lang>", "he"},
        {"<lang rule=\"declension\" case=\"a\">Word</lang>", "Word"},
        // the game breaks lines at <n> and </n> as well
        {"a.</n></n>b<n>c", "a.\r\n\r\nb\r\nc"},
        {"no tags", "no tags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(StripTooltipMarkup(c.Text), c.Result);
    }
}

// Random token soup: evaluation never raises and gives "????" or a number in millionths;
// tag replacement and markup removal never raise.
TEST(TooltipExpressions, ArbitraryInputIsSafe) {
    TStormXMLData data;
    const std::string catalog = R"(<Catalog>
  <CEffectDamage id="A"><Amount value="12.5"/><Scale Factor="0.5"/></CEffectDamage>
  <CEffectDamage id="B" parent="A"/>
  <CEffectDamage id="C" parent="C"/>
  <CEffectDamage id="T"><Amount value="text"/></CEffectDamage>
  <CBehaviorBuff id="D"><Modification><Vital index="Life" value="3"/></Modification></CBehaviorBuff>
</Catalog>)";
    TMemoryStream s(catalog.data(), catalog.size());
    data.LoadCatalog(s);
    const char* tokens[] = {"Effect,A,Amount", "Effect,B,Amount", "Effect,C,Amount", "Effect,T,Amount",
                            "Behavior,D,Modification.Vital", "Effect,A,Scale.Factor", "(", ")", "[", "]", "*", "/",
                            "+", "-", "$x$", "$", "1.5", "0", "7", ".", ".Name", "[d ref=''2''/]", "[d ", "/]",
                            " ", ",", "9223372036854", "Talent,X,", "Life", "''", "<", ">", "<d ref=\"", "\"/>",
                            "</d>", "<n/>", "e5", "1e400"};
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) text += tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))];
        const std::string v = data.CalculateValue(text);
        ASSERT_TRUE(v == "????" || ParseInt64(v)) << text << " -> " << v;
        try {
            StripTooltipMarkup(data.ReplaceValuesInString(text, static_cast<int>(rng() % 8)));
            StripTooltipMarkup(text);
        } catch (const std::exception& e) {
            FAIL() << text << ": " << e.what();
        }
    }
}
