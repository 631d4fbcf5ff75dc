#include "streams/StreamExtensions.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

using namespace selvaro;

namespace {

std::vector<uint8_t> Iota(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// A memory stream that counts the reads reaching it and reports its destruction.
class CountingStream : public TMemoryStream {
public:
    explicit CountingStream(std::vector<uint8_t> data, bool* destroyed = nullptr)
        : TMemoryStream(std::move(data)), FDestroyed(destroyed) {}
    ~CountingStream() override {
        if (FDestroyed) *FDestroyed = true;
    }
    int32_t Read(void* Buffer, int32_t Count) override {
        ++Reads;
        return TMemoryStream::Read(Buffer, Count);
    }
    int Reads = 0;

private:
    bool* FDestroyed;
};

uint8_t ReadByte(TStream& s) {
    uint8_t b = 0xEE;
    EXPECT_EQ(s.Read(&b, 1), 1);
    return b;
}

} // namespace

TEST(StreamCover, HasItsOwnOriginAndRestoresTheWrappedPosition) {
    TMemoryStream base(Iota(200));
    base.Seek(100, TSeekOrigin::soBeginning);
    TStreamCover cover(&base, false);
    EXPECT_EQ(cover.Position(), 0);
    EXPECT_EQ(cover.Size(), 100);

    base.Seek(3, TSeekOrigin::soBeginning); // someone else moves the wrapped stream
    uint8_t buf[10];
    ASSERT_EQ(cover.Read(buf, 10), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], 100 + i);
    EXPECT_EQ(cover.Position(), 10);

    // Two covers on one stream read alternately, each from its own place.
    base.Seek(50, TSeekOrigin::soBeginning);
    TStreamCover other(&base, false);
    EXPECT_EQ(ReadByte(other), 50);
    EXPECT_EQ(ReadByte(cover), 110);
    EXPECT_EQ(ReadByte(other), 51);
}

TEST(StreamCover, SeekClampsAtZeroAndFollowsTheWrappedStream) {
    TMemoryStream base(Iota(200));
    base.Seek(100, TSeekOrigin::soBeginning);
    TStreamCover cover(&base, false);
    EXPECT_EQ(cover.Seek(-5, TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(cover.Seek(20, TSeekOrigin::soBeginning), 20);
    EXPECT_EQ(cover.Seek(-30, TSeekOrigin::soCurrent), 0);
    EXPECT_EQ(cover.Seek(7, TSeekOrigin::soCurrent), 7);
    EXPECT_EQ(ReadByte(cover), 107);
    EXPECT_EQ(cover.Seek(-4, TSeekOrigin::soEnd), 96);
    EXPECT_EQ(ReadByte(cover), 196);
    // A seek from the end to before the cover's origin stays at the origin.
    EXPECT_EQ(cover.Seek(-150, TSeekOrigin::soEnd), 0);
    EXPECT_EQ(ReadByte(cover), 100);
}

TEST(StreamCover, AssignCopiesStateAndOwnershipFreesTheStream) {
    bool destroyed = false;
    auto* base = new CountingStream(Iota(50), &destroyed);
    base->Seek(10, TSeekOrigin::soBeginning);
    {
        TStreamCover owner(base, true);
        owner.Seek(5, TSeekOrigin::soBeginning);
        TStreamCover copy(nullptr, false);
        copy.Assign(owner);
        copy.SetOwned(false);
        EXPECT_EQ(copy.Position(), 5);
        EXPECT_EQ(ReadByte(copy), 15);
        EXPECT_EQ(ReadByte(owner), 15); // the owner's position is its own
    }
    EXPECT_TRUE(destroyed);
}

TEST(PartialStream, ReadsAndSeeksOnlyInsideTheWindow) {
    TMemoryStream base(Iota(100));
    base.Seek(20, TSeekOrigin::soBeginning);
    TPartialStream part(&base, 10, false);
    EXPECT_EQ(part.Size(), 10);
    EXPECT_EQ(part.Seek(8, TSeekOrigin::soBeginning), 8);
    uint8_t buf[10];
    ASSERT_EQ(part.Read(buf, 10), 2);
    EXPECT_EQ(buf[0], 28);
    EXPECT_EQ(buf[1], 29);
    EXPECT_EQ(part.Read(buf, 10), 0);

    part.Seek(8, TSeekOrigin::soBeginning);
    EXPECT_EQ(part.Seek(11, TSeekOrigin::soBeginning), 8); // refused
    EXPECT_EQ(part.Seek(-9, TSeekOrigin::soCurrent), 8);   // refused
    EXPECT_EQ(part.Seek(1, TSeekOrigin::soEnd), 8);        // refused
    EXPECT_EQ(part.Seek(10, TSeekOrigin::soBeginning), 10);
    EXPECT_EQ(part.Seek(-10, TSeekOrigin::soEnd), 0);
    EXPECT_EQ(ReadByte(part), 20);
}

TEST(BufferedReader, ShortReadsAndBackwardSeekInsideTheBuffer) {
    CountingStream base(Iota(10));
    TBufferedReader reader(&base, false, 4);
    uint8_t buf[3];
    EXPECT_EQ(reader.Read(buf, 3), 3);
    EXPECT_EQ(reader.Read(buf, 3), 3);
    EXPECT_EQ(reader.Read(buf, 3), 3);
    EXPECT_EQ(reader.Read(buf, 3), 1);
    EXPECT_EQ(buf[0], 9);

    // After 3 + 2 bytes the buffer holds bytes 4..7: going back by 2 leaves the window and
    // reaches the wrapped stream, going back inside the window does not.
    reader.Seek(0, TSeekOrigin::soBeginning);
    ASSERT_EQ(reader.Read(buf, 3), 3);
    ASSERT_EQ(reader.Read(buf, 2), 2);
    EXPECT_EQ(reader.Seek(-2, TSeekOrigin::soCurrent), 3);
    EXPECT_EQ(ReadByte(reader), 3);
    ASSERT_EQ(reader.Read(buf, 3), 3); // bytes 4..6, buffer holds 4..7
    const int readsBefore = base.Reads;
    EXPECT_EQ(reader.Seek(-2, TSeekOrigin::soCurrent), 5);
    EXPECT_EQ(ReadByte(reader), 5);
    EXPECT_EQ(base.Reads, readsBefore);

    // Seek by 0 reports the logical position and keeps the buffer.
    const int fill = reader.CurrentBufferSize();
    EXPECT_EQ(reader.Seek(0, TSeekOrigin::soCurrent), 6);
    EXPECT_EQ(reader.CurrentBufferSize(), fill);
    // A seek from the beginning or the end into the window is served from the buffer too.
    EXPECT_EQ(reader.Seek(4, TSeekOrigin::soBeginning), 4);
    EXPECT_EQ(reader.Seek(-6, TSeekOrigin::soEnd), 4);
    EXPECT_EQ(base.Reads, readsBefore);
    EXPECT_EQ(ReadByte(reader), 4);
}

TEST(BufferedReader, LargeReadBypassesTheBufferAndLaterSeeksStayCorrect) {
    CountingStream base(Iota(100));
    TBufferedReader reader(&base, false, 8);
    std::vector<uint8_t> big(20);
    ASSERT_EQ(reader.Read(big.data(), 20), 20);
    EXPECT_EQ(big[19], 19);
    EXPECT_EQ(reader.CurrentBufferSize(), 0);
    EXPECT_EQ(reader.Seek(-3, TSeekOrigin::soCurrent), 17);
    EXPECT_EQ(ReadByte(reader), 17);

    // After a seek outside the window, an old window must not be served again.
    reader.Seek(50, TSeekOrigin::soBeginning);
    EXPECT_EQ(reader.Seek(-1, TSeekOrigin::soCurrent), 49);
    EXPECT_EQ(ReadByte(reader), 49);
}

// Random reads and seeks of every origin give the same bytes and positions as a plain memory
// stream, for several buffer sizes and for both ways of creating the reader.
TEST(BufferedReader, MatchesAPlainStreamUnderRandomReadsAndSeeks) {
    const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(3000);
        std::mt19937 rng(7);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        return d;
    }();
    for (int32_t bufferSize : {1, 4, 7, 64, 4096}) {
        for (bool flat : {false, true}) {
            SCOPED_TRACE(testing::Message() << "buffer " << bufferSize << (flat ? " flat" : ""));
            TMemoryStream base(data);
            TMemoryStream model(data);
            std::unique_ptr<TBufferedReader> reader =
                flat ? TBufferedReader::CreateFlatBlock(&base, false, bufferSize)
                     : std::make_unique<TBufferedReader>(&base, false, bufferSize);
            std::mt19937 rng(bufferSize * 2 + flat);
            std::vector<uint8_t> a(200), b(200);
            for (int step = 0; step < 2000; ++step) {
                const int op = rng() % 4;
                if (op == 0) {
                    const int64_t off = static_cast<int64_t>(rng() % 3100);
                    ASSERT_EQ(reader->Seek(off, TSeekOrigin::soBeginning), model.Seek(off, TSeekOrigin::soBeginning));
                } else if (op == 1) {
                    const int64_t off = static_cast<int64_t>(rng() % 40) - 20;
                    const int64_t target = model.Position() + off;
                    if (target < 0 || target > 3000) continue;
                    ASSERT_EQ(reader->Seek(off, TSeekOrigin::soCurrent), model.Seek(off, TSeekOrigin::soCurrent));
                } else if (op == 2) {
                    const int64_t off = -static_cast<int64_t>(rng() % 300);
                    ASSERT_EQ(reader->Seek(off, TSeekOrigin::soEnd), model.Seek(off, TSeekOrigin::soEnd));
                } else {
                    const int32_t n = static_cast<int32_t>(rng() % (op == 3 && rng() % 8 == 0 ? 200 : 12));
                    const int32_t got = reader->Read(a.data(), n);
                    ASSERT_EQ(got, model.Read(b.data(), n));
                    ASSERT_TRUE(std::equal(a.begin(), a.begin() + got, b.begin()));
                }
                ASSERT_EQ(reader->Position(), model.Position());
            }
        }
    }
}
