// The hero data of a real game build (2.55.15.96477, in the shared game-data folder), read as a
// new user would read an extracted game folder, and measured against another tool's extraction
// of the same build: heroes, names, talent tiers, talent names and tooltips as the game shows
// them. Reports the figures per language and fails when they fall below what the game shows.
#include "gamedata/GameFolder.h"
#include "gamedata/HotSResources.h"
#include "gamedata/TooltipValues.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef SELVARO_HAVE_LZMA
#include <lzma.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>

using namespace selvaro;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string cGameData = std::string(SELVARO_SHARED_DIR) + "/gamedata";

#ifdef SELVARO_HAVE_LZMA
// Reads an xz-compressed JSON file.
json ReadXzJson(const std::string& Path) {
    // The whole file is read into memory first. A file that cannot be opened leaves this empty,
    // which ends in the "damaged xz file" error below, as empty input holds no complete stream.
    std::ifstream in(Path, std::ios::binary);
    const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) throw std::runtime_error("xz decoder");
    std::string text;
    std::vector<uint8_t> buffer(1 << 20);
    strm.next_in = reinterpret_cast<const uint8_t*>(packed.data());
    strm.avail_in = packed.size();
    lzma_ret r = LZMA_OK;
    while (r == LZMA_OK) {
        strm.next_out = buffer.data();
        strm.avail_out = buffer.size();
        // LZMA_FINISH says that no input follows what was given, so a truncated file ends in an
        // error code rather than a wait for more. While output remains, the call returns LZMA_OK
        // and the buffer is used again.
        r = lzma_code(&strm, LZMA_FINISH);
        // Appended before the result is tested, because the call that returns LZMA_STREAM_END can
        // also deliver the last bytes.
        text.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - strm.avail_out);
    }
    lzma_end(&strm);
    if (r != LZMA_STREAM_END) throw std::runtime_error("damaged xz file " + Path);
    return json::parse(text);
}
#endif

// Markup and white space as a reader sees them: tags removed (a line break is white space),
// the reference's per-level scaling notes ("~~0.04~~") dropped, runs of blanks made one.
std::string Normalise(const std::string& Text) {
    // The order of the replacements matters: line breaks must become blanks before the general tag
    // pattern removes them, or the words on both sides would join. "Deals 5~~0.04~~
    // damage<n/>Heals" becomes "Deals 5 damage Heals".
    static const std::regex scaling("~~[^~]*~~"), lineBreak("</?n\\s*/?>", std::regex::icase), tag("<[^>]*>");
    std::string t = std::regex_replace(Text, scaling, "");
    t = std::regex_replace(std::regex_replace(t, lineBreak, " "), tag, "");
    std::string out;
    for (char c : t) {
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (blank) {
            // A blank is added only after a non-blank character, which drops leading blanks and
            // shortens runs to one.
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Text wholly in square brackets counts as missing, like empty text. The empty test comes first
// because front() and back() need a character.
bool Unresolved(const std::string& Text) { return Text.empty() || (Text.front() == '[' && Text.back() == ']'); }

// Talent ids to the reference's tiers: talents by level, seven levels.
const char* const cLevels[] = {"level1", "level4", "level7", "level10", "level13", "level16", "level20"};

// Counters come in pairs: Tiers is measured against TierCount, TalentNames and Tooltips against
// Talents. The totals grow even where the match fails.
struct TFigures {
    int Heroes = 0, Names = 0, Tiers = 0, TierCount = 0, Talents = 0, TalentNames = 0, Tooltips = 0;
    int Unknown = 0;           // tooltips with "????"
    int UnknownWhereNumber = 0; // ... where the reference shows a number
    std::vector<std::string> Differences;

    std::string Text(const char* Language) const {
        char buf[400];
        std::snprintf(buf, sizeof buf,
                      "%s: heroes %d, names %d, tiers %d/%d, talent names %d/%d, tooltips %d/%d (%.1f %%), "
                      "\"????\" %d (where the reference has a number: %d)",
                      Language, Heroes, Names, Tiers, TierCount, TalentNames, Talents, Tooltips, Talents,
                      Talents ? 100.0 * Tooltips / Talents : 0.0, Unknown, UnknownWhereNumber);
        return buf;
    }
};

// Strings: the reference's texts of the language, or null (then names and tooltips count when
// they are present at all).
TFigures Measure(THotSResources& R, const json& HeroData, const json* Strings) {
    std::map<std::string, std::string> names, tooltips; // "talent|button" -> text
    if (Strings) {
        // Cuts a key before its second bar: "a|b|c|d" gives "a|b". With fewer than two bars find
        // returns npos and the key stays whole. If two keys shorten to the same text, emplace
        // keeps the first.
        auto firstTwo = [](const std::string& Key) { return Key.substr(0, Key.find('|', Key.find('|') + 1)); };
        for (auto& [k, v] : (*Strings)["abiltalent"]["name"].items()) names.emplace(firstTwo(k), v.get<std::string>());
        for (auto& [k, v] : (*Strings)["abiltalent"]["full"].items()) tooltips.emplace(firstTwo(k), v.get<std::string>());
    }
    TFigures f;
    for (auto& [heroId, ref] : HeroData.items()) {
        THotSHero* hero = R.GetHeroById(heroId);
        // A hero that did not load adds nothing to the tier and talent totals either, so those
        // ratios cannot show the loss; the caller compares Heroes with the size of the reference.
        if (!hero->Loaded()) continue;
        ++f.Heroes;
        const std::string name = StripTooltipMarkup(R.GetLocalizedText(hero->HeroName()));
        // The default stands in for a hero without a reference name, so that an empty name of ours
        // does not pass as a match.
        if (Strings) f.Names += (*Strings)["unit"]["name"].value(heroId, std::string("\x01")) == name;
        else f.Names += !Unresolved(name);
        for (int t = 0; t < 7; ++t) {
            // A level absent from the reference is an empty tier, which matches only if our tier
            // has no named slots.
            const json& refTier = ref["talents"].contains(cLevels[t]) ? ref["talents"][cLevels[t]] : json::array();
            // Both maps hold columns counted from one, so a tier matches when the same talents
            // stand in the same places. Empty slots are left out but still take up a column: a
            // talent in the third slot gets 3 even if the second is empty.
            std::map<std::string, int> ours, theirs; // talent id -> column
            const TTalentTier& slots = hero->Tier(t + 1);
            for (size_t j = 0; j < slots.size(); ++j)
                if (!slots[j].Name().empty()) ours[slots[j].Name()] = static_cast<int>(j + 1);
            for (const auto& rt : refTier) theirs[rt["nameId"].get<std::string>()] = rt["sort"].get<int>();
            ++f.TierCount;
            f.Tiers += ours == theirs;
            for (const auto& rt : refTier) {
                ++f.Talents;
                const std::string id = rt["nameId"], button = rt["buttonId"];
                auto slot = std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s.Name() == id; });
                // The talent is already counted in Talents, so a missing slot, talent object or
                // button lowers both the name and the tooltip ratio.
                if (slot == slots.end() || !slot->Obj() || !slot->Obj()->Face().Obj()) continue;
                const TSC2Button* face = slot->Obj()->Face().Obj();
                const std::string talentName = StripTooltipMarkup(R.GetLocalizedText(face->Name()));
                const std::string tooltip =
                    StripTooltipMarkup(R.ReplaceValuesInString(R.GetLocalizedText(face->Tooltip()), 0));
                const bool unknown = tooltip.find(cUnknownValue) != std::string::npos;
                f.Unknown += unknown;
                // Without reference texts a tooltip passes if it is present and has no unknown
                // value; Differences and UnknownWhereNumber stay untouched.
                if (!Strings) {
                    f.TalentNames += !Unresolved(talentName);
                    f.Tooltips += !Unresolved(tooltip) && !unknown;
                    continue;
                }
                const std::string key = id + "|" + button;
                // Indexing the map adds an empty text for a key the reference lacks, so such a
                // talent fails unless our text is empty too.
                f.TalentNames += Normalise(talentName) == Normalise(names[key]);
                const std::string want = Normalise(tooltips[key]), got = Normalise(tooltip);
                if (want == got) ++f.Tooltips;
                else f.Differences.push_back(heroId + " " + id + "\n    game: " + want + "\n    ours: " + got);
                f.UnknownWhereNumber += unknown && want.find(cUnknownValue) == std::string::npos;
            }
        }
    }
    return f;
}

} // namespace

TEST(RealGameData, HeroesTalentsAndTooltipsOfBuild96477) {
    const std::string archive = cGameData + "/game-files-96477.tar.xz";
    if (!fs::exists(archive)) GTEST_SKIP() << "no real game data at " << archive;
#ifndef SELVARO_HAVE_LZMA
    GTEST_SKIP() << "built without liblzma: the reference extraction cannot be read";
#else
    // The clock value in the name keeps runs apart that share the temporary directory.
    const fs::path folder =
        fs::temp_directory_path() /
        ("selvaro_gamedata96477_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The destructor also runs when a failed ASSERT returns early or an exception passes through.
    // It takes the error_code overload so that a failed removal does not throw. Being declared
    // before the file source and the resources, it is destroyed after them.
    struct TRemove {
        fs::path P;
        ~TRemove() { std::error_code ec; fs::remove_all(P, ec); }
    } remove{folder};
    const std::string unpack = "tar -xJf \"" + archive + "\" -C \"" + folder.string() + "\"";
    ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;

    const json heroData = ReadXzJson(cGameData + "/reference-herodata-96477.json.xz");
    const json strings = ReadXzJson(cGameData + "/reference-gamestrings-96477-enus.json.xz")["gamestrings"];

    int reports = 0;
    SetGameTextObserver([&](const std::string&) { ++reports; });
    TFolderFileSource source(folder.string());
    THotSResources R;
    R.SetStorage(&source);
    // The reference files describe this one build, so comparing them with other data would mean
    // little.
    EXPECT_EQ(R.DataBuild(), 96477);
    R.SetLocalizationIndex("enUS");
    ASSERT_NO_THROW(R.LoadHeroData());

    const TFigures en = Measure(R, heroData, &strings);
    std::cout << en.Text("English") << "\n";
    for (const auto& d : en.Differences) std::cout << "  " << d << "\n";
    RecordProperty("English", en.Text("English"));
    const int heroes = static_cast<int>(heroData.size());
    EXPECT_EQ(en.Heroes, heroes);
    EXPECT_EQ(en.Names, heroes);
    EXPECT_EQ(en.Tiers, en.TierCount);
    EXPECT_EQ(en.TalentNames, en.Talents);
    // Whole-number form of the percentage, without rounding: of 200 talents, 194 give 19400
    // against 19400 and pass, 193 give 19300 and fail.
    EXPECT_GE(en.Tooltips * 100, en.Talents * 97) << "fewer than 97 % of the tooltips read as the game shows them";
    EXPECT_EQ(en.UnknownWhereNumber, 0);

    // Russian: the same catalogs, the texts of the other language.
    R.SetLocalizationIndex("ruRU");
    // Null because only English reference texts are read; the tiers are still compared with the
    // same hero data. The heroes are not loaded again, so this also checks that texts follow a
    // language change made after loading.
    const TFigures ru = Measure(R, heroData, nullptr);
    std::cout << ru.Text("Russian") << "\n";
    RecordProperty("Russian", ru.Text("Russian"));
    EXPECT_EQ(ru.Heroes, heroes);
    EXPECT_EQ(ru.Names, heroes);
    EXPECT_EQ(ru.Tiers, ru.TierCount);
    EXPECT_EQ(ru.TalentNames, ru.Talents);
    EXPECT_EQ(ru.Tooltips, ru.Talents);
    EXPECT_EQ(ru.Unknown, 0);
    std::cout << reports << " texts with malformed markup reported\n";
    SetGameTextObserver(nullptr);
#endif
}
