#include "gamedata/CatalogStore.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace selvaro;

namespace {

// Notes the entries as they close ("Name:id"); throws at the entry whose id is ThrowAt.
struct TNotedEntries : TCatalogStore::IEntrySink {
    std::vector<std::string> Closed;
    std::string ThrowAt;
    void EntryClosed(const TCatalogElement& Entry) override {
        const std::string id(Entry.Attribute("id").value_or(""));
        Closed.push_back(std::string(Entry.Name()) + ":" + id);
        if (!ThrowAt.empty() && id == ThrowAt) throw std::runtime_error("sink refused " + id);
    }
};

void Load(TCatalogStore& Store, const std::string& Text, TCatalogStore::IEntrySink* Sink = nullptr) {
    Store.LoadCatalog(reinterpret_cast<const uint8_t*>(Text.data()), Text.size(), Sink);
}

std::vector<std::string> Names(const TCatalogIdRange& Range) {
    std::vector<std::string> out;
    for (const TCatalogElement e : Range) out.emplace_back(e.Name());
    return out;
}

std::vector<std::string> ChildNames(const TCatalogElement& E) {
    std::vector<std::string> out;
    for (const TCatalogElement c : E.Children()) out.emplace_back(c.Name());
    return out;
}

} // namespace

// The tree, the attributes in reading order and the id index across files: an id names entries
// and nested elements alike, in the order they closed (a nested element before its entry).
TEST(CatalogStore, KeepsEntriesAndIndexesIdsAcrossFiles) {
    TCatalogStore store;
    TNotedEntries sink;
    Load(store, R"(<?xml version="1.0" encoding="utf-8"?>
<!-- catalog of effects -->
<Catalog>
  <CEffectDamage id="Fire" parent="Base" extra="&amp;x"><Amount value="10"/><Kind><Flag index="A" value="1"/></Kind>text<![CDATA[<Fake id="Fire"/>]]></CEffectDamage>
  <CButton id="Btn"><Cost id="Fire"/></CButton>
</Catalog>)", &sink);
    Load(store, R"(<Catalog><CEffectDamage id="Fire"><Amount value="12"/></CEffectDamage></Catalog>)", &sink);

    EXPECT_EQ(sink.Closed, (std::vector<std::string>{"CEffectDamage:Fire", "CButton:Btn", "CEffectDamage:Fire"}));
    ASSERT_EQ(store.EntryCount(), 3u);
    const TCatalogElement fire = store.Entry(0);
    std::vector<std::string> attributes;
    for (const TCatalogAttribute a : fire.Attributes()) attributes.push_back(std::string(a.Name()) + "=" + std::string(a.Value()));
    EXPECT_EQ(attributes, (std::vector<std::string>{"id=Fire", "parent=Base", "extra=&amp;x"}));
    EXPECT_EQ(ChildNames(fire), (std::vector<std::string>{"Amount", "Kind"}));
    const TCatalogElement kind = *std::next(fire.Children().begin());
    ASSERT_EQ(ChildNames(kind), (std::vector<std::string>{"Flag"}));
    EXPECT_EQ(kind.Children().begin().operator*().Attribute("index"), "A");
    EXPECT_FALSE(kind.Attribute("index").has_value());
    EXPECT_TRUE(ChildNames(store.Entry(2).Children().begin().operator*()).empty());

    EXPECT_EQ(Names(store.ElementsWithId("Fire")), (std::vector<std::string>{"CEffectDamage", "Cost", "CEffectDamage"}));
    EXPECT_EQ(store.ElementsWithId("Fire").size(), 3u);
    EXPECT_TRUE(store.ElementsWithId("Nothing").empty());
    EXPECT_TRUE(store.ElementsWithId("Base").empty()); // a value, but never an id
    EXPECT_EQ(*store.ElementsWithId("Btn").begin(), store.Entry(1));

    // Names and values are kept once: every element of a name shares its number and text.
    EXPECT_EQ(fire.NameId(), store.Entry(2).NameId());
    EXPECT_EQ(fire.NameId(), store.FindName("CEffectDamage"));
    EXPECT_EQ(store.FindName("Fake"), TCatalogStore::NoName);
    EXPECT_EQ(fire.Attribute("id")->data(), store.Entry(2).Attribute("id")->data());
}

// Handles and texts handed out stay as they were while the store grows by many blocks, and
// clearing leaves an empty store that reads again.
TEST(CatalogStore, HandlesOutliveGrowthAndClearEmptiesIt) {
    TCatalogStore store;
    Load(store, R"(<Catalog><CUnit id="First" name="Kept"><Life value="100"/></CUnit></Catalog>)");
    const TCatalogElement first = store.Entry(0);
    const std::string_view kept = *first.Attribute("name");
    const char* keptAt = kept.data();

    // 3 x 50,000 elements and 100,000 distinct values: several record and text blocks.
    std::string big = "<Catalog>";
    for (int i = 0; i < 50000; ++i) {
        const std::string n = std::to_string(i);
        big += "<CUnit id=\"U" + n + "\" name=\"Name of unit number " + n + "\"><Life value=\"" + n + "\"/><Speed/></CUnit>";
    }
    big += "</Catalog>";
    Load(store, big);
    ASSERT_EQ(store.EntryCount(), 50001u);
    EXPECT_GT(store.MemoryUsed(), big.size() / 4);

    EXPECT_EQ(first.Name(), "CUnit");
    EXPECT_EQ(first.Attribute("name")->data(), keptAt);
    EXPECT_EQ(kept, "Kept");
    EXPECT_EQ(first.Children().begin().operator*().Attribute("value"), "100");
    const TCatalogElement last = store.Entry(50000);
    EXPECT_EQ(last.Attribute("name"), "Name of unit number 49999");
    EXPECT_EQ(ChildNames(last), (std::vector<std::string>{"Life", "Speed"}));
    EXPECT_EQ(*store.ElementsWithId("U31337").begin(), store.Entry(31338));

    store.Clear();
    EXPECT_EQ(store.EntryCount(), 0u);
    EXPECT_TRUE(store.ElementsWithId("First").empty());
    EXPECT_EQ(store.FindName("CUnit"), TCatalogStore::NoName);
    Load(store, R"(<Catalog><CHero id="First"/></Catalog>)");
    ASSERT_EQ(store.EntryCount(), 1u);
    EXPECT_EQ(Names(store.ElementsWithId("First")), (std::vector<std::string>{"CHero"}));
}

// What other documents and damaged files leave in the store: entries that closed before the
// fault stay (an unclosed one stays too, without the sink hearing of it), and the store keeps
// working for the next file.
TEST(CatalogStore, OtherRootsAndDamagedFiles) {
    struct TCase {
        const char* What;
        std::string Text;
        bool Throws;
        std::vector<std::string> Closed;
        size_t Entries;
    };
    const std::string utf16 = [] {
        const std::string ascii = R"(<?xml version="1.0" encoding="utf-16"?><Catalog><CUnit id="Wide"/></Catalog>)";
        std::string s = "\xFF\xFE";
        for (char c : ascii) s += std::string{c, '\0'};
        return s;
    }();
    const std::vector<TCase> cases = {
        {"another root element", R"(<Other><CUnit id="A"/></Other>)", false, {}, 0},
        {"UTF-16 with its mark", utf16, false, {"CUnit:Wide"}, 1},
        {"wrong closing name", R"(<Catalog><CUnit id="A"/><CUnit id="B"></CHero></Catalog>)", true, {"CUnit:A"}, 2},
        {"file cut inside an entry", R"(<Catalog><CUnit id="A"/><CUnit id="B"><Life value="1"/>)", false, {"CUnit:A"}, 2},
        {"duplicate attribute", R"(<Catalog><CUnit id="A"/><CUnit id="B" id="C"/></Catalog>)", true, {"CUnit:A"}, 2},
        {"bytes that are not UTF-8", "<Catalog><CUnit id=\"A\"/><CUnit id=\"\xC3\x28\"/></Catalog>", true, {"CUnit:A"}, 1},
        {"the sink refuses an entry", R"(<Catalog><CUnit id="A"/><CUnit id="Stop"/><CUnit id="C"/></Catalog>)", true,
         {"CUnit:A", "CUnit:Stop"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCatalogStore store;
        TNotedEntries sink;
        sink.ThrowAt = "Stop";
        bool threw = false;
        try {
            Load(store, c.Text, &sink);
        } catch (const std::exception&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.Throws);
        EXPECT_EQ(sink.Closed, c.Closed);
        EXPECT_EQ(store.EntryCount(), c.Entries);
        for (size_t i = 0; i < store.EntryCount(); ++i) EXPECT_EQ(store.Entry(i).Name(), "CUnit");

        Load(store, R"(<Catalog><CUnit id="Next"><Life value="2"/></CUnit></Catalog>)", &sink);
        ASSERT_EQ(store.EntryCount(), c.Entries + 1);
        EXPECT_EQ(sink.Closed.back(), "CUnit:Next");
        EXPECT_EQ(ChildNames(store.Entry(c.Entries)), (std::vector<std::string>{"Life"}));
    }
}
