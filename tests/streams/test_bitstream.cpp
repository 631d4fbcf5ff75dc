/*
 * Checks two bit readers, one taking the most significant bit first and one in replay order, on
 * hand-worked bytes and then against a slow model that keeps only a bit position. The random test
 * applies the same operation to reader and model, then compares values, bit positions and pending
 * counts, so model.bit has to be moved by hand wherever the model did not take the bits itself.
 * Tiny buffers force refills in the middle of values. The generators have fixed seeds, so a
 * failing step comes back on the next run.
 */
#include "streams/BitStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

using namespace selvaro;

namespace {

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// The two bit orders written out bit by bit. Both readers' state depends only on the bit
// position, so the model is just a bit position over the data.
struct Model {
    // Held by reference, so the vector has to outlive the model and stay unchanged while it is in
    // use.
    const std::vector<uint8_t>& d;
    bool msb;
    int64_t bit = 0;

    // Bits left in a partly read byte: at bit 11 it is 8 - 3 = 5. The outer % 8 turns the 8 of a
    // byte boundary into 0.
    int Pending() const { return static_cast<int>((8 - bit % 8) % 8); }
    // The value's bits, most significant first; false when the data ends first.
    bool Take(int64_t n, std::vector<int>& bits) {
        bits.clear();
        if (msb) {
            for (int64_t i = 0; i < n; ++i, ++bit) {
                if (bit / 8 >= static_cast<int64_t>(d.size())) return false;
                bits.push_back((d[bit / 8] >> (7 - bit % 8)) & 1);
            }
            return true;
        }
        // Replay order: runs of min(n, pending) bits from the low end of the current byte,
        // each run placed below the previous one.
        while (n > 0) {
            // With 0xB4, 0x01 at bit 0 and n = 12, the first run is all of 0xB4 and the second is
            // the low 4 bits of 0x01, so the bits spell 0xB41. From bit 3 with n = 7, the runs are
            // 5 bits (22) and 2 bits (1), giving 22 * 4 + 1 = 89.
            const int64_t byte = bit / 8;
            if (byte >= static_cast<int64_t>(d.size())) return false;
            const int used = static_cast<int>(bit % 8);
            const int c = static_cast<int>(std::min<int64_t>(n, 8 - used));
            const unsigned run = (d[byte] >> used) & ((1u << c) - 1u);
            for (int i = c - 1; i >= 0; --i) bits.push_back((run >> i) & 1);
            bit += c;
            n -= c;
        }
        return true;
    }
    uint64_t Value(int n) {
        std::vector<int> bits;
        if (!Take(n, bits)) throw std::runtime_error("model ran out of data");
        uint64_t v = 0;
        for (int b : bits) v = (v << 1) | static_cast<unsigned>(b);
        return v;
    }
    // The bits as right-aligned bytes, most significant first.
    std::vector<uint8_t> Block(int64_t n) {
        std::vector<int> bits;
        if (!Take(n, bits)) throw std::runtime_error("model ran out of data");
        std::vector<uint8_t> out(static_cast<size_t>((n + 7) / 8), 0);
        // The unused bits go at the front of the first byte. For n = 12 there are 2 bytes and pad
        // is 4, so 0xB41 comes out as 0x0B, 0x41. With n = 0 the result is empty.
        const int64_t pad = static_cast<int64_t>(out.size()) * 8 - n;
        for (int64_t i = 0; i < n; ++i)
            if (bits[static_cast<size_t>(i)]) out[static_cast<size_t>((i + pad) / 8)] |= 0x80 >> ((i + pad) % 8);
        return out;
    }
};

std::unique_ptr<TBitStream> MakeReader(bool msb, TStream* s, int32_t bufferSize = TBitStream::DefaultBufferSize) {
    if (msb) return TMSBBitStream::CreateFlatBlock(s, false, bufferSize);
    return TStormBitStream::CreateFlatBlock(s, false, bufferSize);
}

uint64_t FastValue(TBitStream& r, bool msb, int n) {
    // The casts are unchecked, so msb has to be the value MakeReader was given for r.
    return msb ? static_cast<TMSBBitStream&>(r).ReadBitsValue(n) : static_cast<TStormBitStream&>(r).ReadBitsValue(n);
}

// What ReadBits(n) hands over: the number itself for the MSB reader; for the replay reader the
// number's ceil(n / 8) bytes most significant first in memory.
uint64_t ClassicForm(uint64_t number, int n, bool msb) {
    // The bytes are laid out by address and reloaded as a host integer. For n = 12 the number
    // 0xB41 becomes 0x0B, 0x41 in memory, which a little-endian machine reads back as 0x410B.
    if (msb || n == 0) return number;
    const int k = (n + 7) / 8;
    uint8_t bytes[8] = {};
    for (int i = 0; i < k; ++i) bytes[i] = static_cast<uint8_t>(number >> (8 * (k - 1 - i)));
    uint64_t v;
    std::memcpy(&v, bytes, 8);
    return v;
}

} // namespace

TEST(StormBitStream, ReadsInReplayOrder) {
    const uint8_t data[] = {0xB4, 0x01};
    TMemoryStream m(data, sizeof data);
    auto r = TStormBitStream::CreateFlatBlock(&m, false);
    EXPECT_EQ(r->ReadBitsValue(3), 4u);
    EXPECT_EQ(r->ReadBitsValue(7), 89u);
    EXPECT_EQ(r->FillBitsCount(), 6);

    m.Seek(0, TSeekOrigin::soBeginning);
    auto whole = TStormBitStream::CreateFlatBlock(&m, false);
    uint8_t bytes[8] = {};
    EXPECT_EQ(whole->ReadBits(bytes, 12), 12);
    EXPECT_EQ(bytes[0], 0x0B); // handed over most significant byte first, not reversed
    EXPECT_EQ(bytes[1], 0x41);
    whole->SeekBits(0, TSeekOrigin::soBeginning);
    EXPECT_EQ(whole->ReadBitsValue(12), 0xB41u);
}

TEST(MSBBitStream, ReadsMostSignificantBitFirst) {
    const uint8_t data[] = {0xB4, 0x01};
    TMemoryStream m(data, sizeof data);
    auto r = TMSBBitStream::CreateFlatBlock(&m, false);
    EXPECT_TRUE(r->NeedSwap());
    EXPECT_EQ(r->ReadBits(3), 5u);
    // After the leading 101, the other 13 bits are 0xB401 & 0x1FFF = 0x1401. For this reader
    // ReadBits and ReadBitsValue must give the same number.
    EXPECT_EQ(r->ReadBits(13), 0x1401u);
    r->SeekBits(3, TSeekOrigin::soBeginning);
    EXPECT_EQ(r->ReadBitsValue(13), 0x1401u);
}

TEST(BitStream, SizeAndEndOfBufferErrors) {
    const uint8_t data[] = {0xB4, 0x01, 0x77, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    for (bool msb : {false, true}) {
        SCOPED_TRACE(msb ? "msb" : "replay");
        TMemoryStream m(data, sizeof data);
        auto r = MakeReader(msb, &m);
        EXPECT_EQ(r->ReadBits(0), 0u);
        EXPECT_EQ(r->BitPosition(), 0);
        // 65 bits do not fit the 64-bit result. The refused calls must leave the position at 0,
        // otherwise the 64-bit read below would not end at bit 64.
        EXPECT_EQ(MessageOf([&] { r->ReadBits(65); }), "Size not supported.");
        EXPECT_EQ(MessageOf([&] { r->PeekBits(65); }), "Size not supported.");
        EXPECT_EQ(MessageOf([&] { r->Peek(9); }), "Size not supported.");
        EXPECT_EQ(MessageOf([&] { FastValue(*r, msb, 65); }), "Size not supported.");
        EXPECT_NO_THROW(r->ReadBits(64));
        // One byte left.
        EXPECT_EQ(MessageOf([&] { r->Peek(2); }), "End of buffer");
        EXPECT_EQ(r->BitPosition(), 64); // Peek moved back
        EXPECT_EQ(MessageOf([&] { r->ReadBits(12); }), "Unexpected end of buffer");
        // The position after a failed read is not checked, so the next case first goes back to bit
        // 64.
        r->SeekBits(64, TSeekOrigin::soBeginning);
        EXPECT_EQ(MessageOf([&] { FastValue(*r, msb, 12); }), "Unexpected end of buffer");
        r->SeekBits(64, TSeekOrigin::soBeginning);
        uint8_t two[2];
        EXPECT_THROW(r->ReadBuffer(two, 2), EReadError);
    }
}

TEST(BitStream, SeeksKeepTheBitPhase) {
    const uint8_t data[] = {0xB4, 0x01, 0x77, 0xC3};
    for (bool msb : {false, true}) {
        SCOPED_TRACE(msb ? "msb" : "replay");
        TMemoryStream m(data, sizeof data);
        auto r = MakeReader(msb, &m);
        r->ReadBits(3);
        // The byte position counts a partly read byte as taken, so bit 3 reports 1, not 0.
        EXPECT_EQ(r->Seek(0, TSeekOrigin::soCurrent), 1);
        EXPECT_EQ(r->FillBitsCount(), 5);
        r->Seek(1, TSeekOrigin::soCurrent); // skips one whole byte, phase kept
        EXPECT_EQ(r->FillBitsCount(), 5);
        EXPECT_EQ(r->BitPosition(), 11);
        r->SeekBits(2, TSeekOrigin::soCurrent);
        EXPECT_EQ(r->FillBitsCount(), 3);
        EXPECT_EQ(r->BitPosition(), 13);
        // Bits 13 to 17 cross from the second byte into the third, so the peek has to take in a
        // new byte and still restore the old pending bits.
        const uint64_t first = r->PeekBits(5);
        EXPECT_EQ(r->PeekBits(5), first);
        EXPECT_EQ(r->BitPosition(), 13);

        r->SeekBits(3, TSeekOrigin::soBeginning);
        // Bit 3 rounds up to bit 8. A whole aligned byte reads the same in both orders, hence one
        // expected value for both readers.
        r->AlignToByte();
        EXPECT_EQ(r->ReadBits(8), 0x01u);
    }
}

TEST(BitStream, BlockReadsAtAnyPhase) {
    std::vector<uint8_t> data(10000);
    std::mt19937 rng(3);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (bool msb : {false, true}) {
        SCOPED_TRACE(msb ? "msb" : "replay");
        TMemoryStream m(data);
        auto r = MakeReader(msb, &m, 4096);
        Model model{data, msb};
        EXPECT_EQ(r->Size(), 10000);
        // At a byte boundary a plain copy, larger than the buffer.
        std::vector<uint8_t> out(6000);
        r->ReadBuffer(out.data(), 6000);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
        // The copy was not taken from the model, so its position is set directly.
        model.bit = 6000 * 8;
        // At another phase the bytes form one number of 8 x Count bits.
        r->ReadBits(3);
        model.Value(3);
        std::vector<uint8_t> block(20);
        EXPECT_EQ(r->Read(block.data(), 20), 20);
        EXPECT_EQ(block, model.Block(160));
        EXPECT_EQ(r->FillBitsCount(), 5);
        if (!msb) {
            // Unaligned byte strings of the protocol: one 8-bit read per byte.
            uint8_t four[4];
            // The split matters in replay order: at phase 3 each byte is joined from runs of 5 and
            // 3 bits, while one 32-bit number would use runs of 5, 8, 8, 8 and 3.
            static_cast<TStormBitStream&>(*r).ReadUnalignedBytes(four, 4);
            for (uint8_t b : four) EXPECT_EQ(b, model.Value(8));
        }
        EXPECT_EQ(r->BitPosition(), model.bit);
    }
}

// Random sequences of every read and seek give the same values, bit positions and pending
// counts as the bit-by-bit model, across buffer refills (tiny buffers included).
TEST(BitStream, MatchesTheBitModelUnderRandomOperations) {
    std::vector<uint8_t> data(700);
    std::mt19937 gen(11);
    for (auto& b : data) b = static_cast<uint8_t>(gen());
    const int64_t totalBits = static_cast<int64_t>(data.size()) * 8;
    for (bool msb : {false, true}) {
        // With 1 or 3 bytes, wide reads have to refill part-way; 4096 can hold all 700 bytes at
        // once.
        for (int32_t bufferSize : {1, 3, 4096}) {
            SCOPED_TRACE(testing::Message() << (msb ? "msb" : "replay") << " buffer " << bufferSize);
            TMemoryStream m(data);
            auto r = MakeReader(msb, &m, bufferSize);
            Model model{data, msb};
            std::mt19937 rng(bufferSize + (msb ? 100 : 0));
            for (int step = 0; step < 4000; ++step) {
                const int op = static_cast<int>(rng() % 9);
                const int64_t left = totalBits - model.bit;
                if (op <= 2) {
                    const int n = static_cast<int>(rng() % 65);
                    // Reads that would pass the end are skipped, so the model does not throw here
                    // and end-of-data errors are left to the test above.
                    if (n > left) continue;
                    if (op == 0) {
                        ASSERT_EQ(FastValue(*r, msb, n), model.Value(n)) << "width " << n;
                    } else if (op == 1) {
                        ASSERT_EQ(r->ReadBits(n), ClassicForm(model.Value(n), n, msb)) << "width " << n;
                    } else {
                        const int64_t before = model.bit;
                        const uint64_t peeked = r->PeekBits(n);
                        ASSERT_EQ(r->BitPosition(), before);
                        ASSERT_EQ(peeked, ClassicForm(model.Value(n), n, msb));
                        // Value moved the model, while a peek must leave the reader where it was.
                        model.bit = before;
                    }
                } else if (op == 3) {
                    const int bytes = static_cast<int>(rng() % 12);
                    const int extra = static_cast<int>(rng() % 8);
                    const int64_t n = 8 * bytes + extra;
                    if (n > left) continue;
                    std::vector<uint8_t> out(static_cast<size_t>((n + 7) / 8));
                    // ReadBitBlock must return the bytes newly entered, not the bytes written.
                    // From bit 3, n = 12 ends at bit 15: the rounded-up position goes from 1 to 2,
                    // so taken is 1 although out has 2 bytes. This has to be computed before Block
                    // moves the model.
                    const int64_t bytePos = (model.bit + 7) / 8;
                    const int32_t taken = r->ReadBitBlock(out.data(), bytes, extra);
                    ASSERT_EQ(out, model.Block(n));
                    ASSERT_EQ(taken, (model.bit + 7) / 8 - bytePos);
                } else if (op == 4) {
                    const int64_t off = static_cast<int64_t>(rng() % 201) - 100;
                    if (model.bit + off < 0 || model.bit + off > totalBits) continue;
                    ASSERT_EQ(r->SeekBits(off, TSeekOrigin::soCurrent), model.bit + off);
                    model.bit += off;
                } else if (op == 5) {
                    // The + 1 makes the very end, bit 5600, a possible target. Measured from
                    // soEnd, the offset is zero or negative.
                    const int64_t to = static_cast<int64_t>(rng() % static_cast<uint32_t>(totalBits + 1));
                    if (rng() % 2) {
                        r->SeekBits(to, TSeekOrigin::soBeginning);
                    } else {
                        r->SeekBits(to - totalBits, TSeekOrigin::soEnd);
                    }
                    model.bit = to;
                } else if (op == 6) {
                    const int64_t off = static_cast<int64_t>(rng() % 11) - 5;
                    const int64_t target = model.bit + 8 * off;
                    // Keep the re-fetched pending byte inside the data.
                    if (target < 0 || (target + 7) / 8 > static_cast<int64_t>(data.size())) continue;
                    r->Seek(off, TSeekOrigin::soCurrent);
                    model.bit = target;
                } else if (op == 7) {
                    const int n = static_cast<int>(rng() % 9);
                    if (8 * n > left) continue;
                    const uint64_t v = r->Peek(n);
                    const int64_t before = model.bit;
                    const std::vector<uint8_t> want = model.Block(8 * n);
                    model.bit = before;
                    uint64_t expect = 0;
                    // Peek counts bytes, up to 8, and must return them in memory order with the
                    // unused ones zero. For n = 0 there is nothing to copy and 0 is expected.
                    if (!want.empty()) std::memcpy(&expect, want.data(), want.size());
                    ASSERT_EQ(v, expect);
                } else {
                    r->AlignToByte();
                    // Rounds up to a byte boundary: 11 becomes 16, and 16 stays 16.
                    model.bit = (model.bit + 7) / 8 * 8;
                }
                ASSERT_EQ(r->BitPosition(), model.bit) << "step " << step << " op " << op;
                ASSERT_EQ(r->FillBitsCount(), model.Pending());
            }
        }
    }
}

TEST(BitStream, OwnsItsStreamWhenAsked) {
    auto* m = new TMemoryStream(std::vector<uint8_t>{1, 2, 3});
    {
        // Passing true hands m to the reader, so the test must not delete it. The inner scope ends
        // this reader before the next one is built.
        auto r = TStormBitStream::CreateFlatBlock(m, true, 16);
        EXPECT_EQ(r->ReadBitsValue(8), 1u);
        EXPECT_EQ(r->BufferSize(), 16);
    }
    // The reader freed the stream (checked by the sanitizer build); a non-flat reader too.
    TStormBitStream plain(new TMemoryStream(std::vector<uint8_t>{9}), true, 4096);
    EXPECT_EQ(plain.ReadBitsValue(8), 9u);
}
