// Decoded values live in blocks freed with their owner: values taken out of a decoded tree or
// event list must stay valid after the owner is gone (run under the sanitizers to see it).
#include "replay/StormReplay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace selvaro;

namespace {

using Bytes = std::vector<uint8_t>;

// A versioned struct: tag 0 a 10-byte blob "0123456789", tag 1 an optional holding the int 1,
// tag 2 an array of two structs, each with a 9-byte blob under tag 0.
Bytes Tree() {
    Bytes b = {0x05, 0x06};
    b.insert(b.end(), {0x00, 0x02, 0x14});
    for (char c : std::string("0123456789")) b.push_back(static_cast<uint8_t>(c));
    b.insert(b.end(), {0x02, 0x04, 0x01, 0x09, 0x02});
    b.insert(b.end(), {0x04, 0x00, 0x04});
    for (const char* text : {"abcdefghi", "jklmnopqr"}) {
        b.insert(b.end(), {0x05, 0x02, 0x00, 0x02, 0x12});
        for (const char* c = text; *c; ++c) b.push_back(static_cast<uint8_t>(*c));
    }
    return b;
}

std::unique_ptr<TTrackerEventData> Decode(const Bytes& b) {
    TMemoryStream s(b);
    auto v = std::make_unique<TTrackerEventData>();
    v->Load(&s, -1);
    return v;
}

} // namespace

TEST(ValueStorage, ChildrenMovedOutOutliveTheirTree) {
    TTrackerEventData blob, optional, list;
    {
        auto root = Decode(Tree());
        ASSERT_EQ(root->Count(), 3);
        blob = std::move(*root->GetItem(0));
        optional = std::move(*root->GetItem(1));
        TTrackerEventData moved(std::move(*root->GetItem(2)));
        list = std::move(moved);
        EXPECT_EQ(root->GetItem(0)->Count(), 0);  // moved-from values are empty
    }
    EXPECT_EQ(blob.AsString(), "0123456789");
    ASSERT_NE(optional.Optional(), nullptr);
    EXPECT_EQ(optional.Optional()->vInt, 1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(1)->GetItem(0)->AsString(), "jklmnopqr");
    EXPECT_EQ(list.GetItem(1)->GetItem(0)->Name(), "");  // no description: no names
}

TEST(ValueStorage, WholeTreesMoveAndEditedTreesFreeTheirParts) {
    auto root = Decode(Tree());
    TTrackerEventData holder;
    holder = std::move(*root);  // the whole tree, blocks and all
    root.reset();
    EXPECT_EQ(holder.GetItem(0)->AsString(), "0123456789");

    // Editing a decoded tree: a heap value stored into it, the list grown past its end, the
    // optional replaced and a blob rewritten; then the tree is decoded again and freed.
    TTrackerEventData extra;
    extra.DataType = static_cast<uint8_t>(TElementType::Blob);
    extra.SetBlob(std::vector<uint8_t>(40, 0x41));
    holder.Structure().Update(1, 7, "seven", std::move(extra));
    holder.Structure().Update(5, 9, "nine", TTrackerEventData());
    EXPECT_EQ(holder.Count(), 6);
    EXPECT_EQ(holder.GetItem(0)->AsString(), "0123456789");  // copied across the growth
    EXPECT_EQ(holder.GetItem(7)->AsString(), std::string(40, 'A'));
    EXPECT_EQ(holder.GetItem(2)->GetItem(0)->GetItem(0)->AsString(), "abcdefghi");
    holder.GetItem(2)->GetItem(0)->SetOptional(TTrackerEventData());
    holder.GetItem(2)->GetItem(1)->GetItem(0)->SetBlob(std::vector<uint8_t>(20, 0x42));
    EXPECT_EQ(holder.GetItem(2)->GetItem(1)->GetItem(0)->AsString(), std::string(20, 'B'));

    TMemoryStream s(Tree());
    holder.Load(&s, -1);
    EXPECT_EQ(holder.Count(), 3);
    EXPECT_EQ(holder.GetItem(2)->GetItem(1)->GetItem(0)->AsString(), "jklmnopqr");
}

TEST(ValueStorage, EventsMovedOutOutliveTheirList) {
    // Two tracker events (SUnitDoneEvent, id 7) of a versioned stream.
    const Bytes one = {0x03, 0x00, 0x09, 0x06, 0x09, 0x0E, 0x05, 0x04, 0x00, 0x09, 0x14, 0x02, 0x09, 0x02};
    Bytes b = one;
    b.insert(b.end(), one.begin(), one.end());
    TTrackerEvent kept;
    {
        TMemoryStream s(b);
        TTrackerEvents list;
        list.Load(&s, 90000, etTracker);
        ASSERT_EQ(list.Count(), 2);
        kept = std::move(list[1]);
        TMemoryStream more(one);
        list.Load(&more, 90000, etTracker);  // appends to the same list
        EXPECT_EQ(list.Count(), 3);
        EXPECT_EQ(list[2].GetItem(0)->vInt, 10);
    }
    EXPECT_EQ(kept.TimeSpan, 6);
    EXPECT_EQ(kept.Name(), "NNet.Replay.Tracker.SUnitDoneEvent");
    EXPECT_EQ(kept.GetItem(1)->Name(), "m_unitTagRecycle");
    EXPECT_EQ(kept.GetItem(1)->vInt, 1);
}

TEST(ValueStorage, FailedDecodingReleasesWhatWasBuilt) {
    // A value whose constructor fails frees its partial tree itself (the leak checker of the
    // sanitizer build sees it otherwise): an optional holding a struct cut off mid-way.
    EXPECT_THROW(
        {
            TMemoryStream s(Bytes{0x04, 0x01, 0x05, 0x04, 0x00, 0x02, 0x14, 'a', 'b'});
            TTrackerEventData v(&s, "Cut", -1);
        },
        EReadError);
    // A bit array claiming the largest bit count ends in a read error, not an overflow.
    Bytes huge = {0x01, 0xFE};  // marker, then the varint of 2^63 - 1
    for (int i = 0; i < 8; ++i) huge.push_back(0xFF);
    huge.push_back(0x01);
    TMemoryStream s(huge);
    TTrackerEventData v;
    try {
        v.Load(&s, -1);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
}
