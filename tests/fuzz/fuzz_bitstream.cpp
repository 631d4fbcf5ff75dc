// Both bit readers driven by a script taken from the input: the first half of the bytes are
// operations, the second half is the data read. Every operation must end normally or in one
// of the program's exceptions; positions must stay consistent.
#include "streams/BitStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace selvaro;

namespace {

template <typename Reader>
void Run(const uint8_t* ops, size_t opCount, const uint8_t* data, size_t size, int32_t bufferSize) {
    TMemoryStream m(data, size);
    auto r = Reader::CreateFlatBlock(&m, false, bufferSize);
    uint8_t block[80];
    for (size_t i = 0; i + 1 < opCount; i += 2) {
        const uint8_t op = ops[i];
        const uint8_t arg = ops[i + 1];
        try {
            switch (op % 10) {
            case 0: r->ReadBitsValue(arg % 66); break;
            case 1: r->ReadBits(arg % 66); break;
            case 2: r->PeekBits(arg % 66); break;
            case 3: r->Peek(arg % 10); break;
            case 4: r->ReadBitBlock(block, arg % 72, arg % 8); break;
            case 5: r->SeekBits(static_cast<int8_t>(arg), TSeekOrigin::soCurrent); break;
            case 6: r->SeekBits(arg, (arg & 1) ? TSeekOrigin::soBeginning : TSeekOrigin::soEnd); break;
            case 7: r->Seek(static_cast<int8_t>(arg) / 16, TSeekOrigin::soCurrent); break;
            case 8: r->AlignToByte(); break;
            case 9: r->Read(block, arg % 80); break;
            }
        } catch (const Exception&) {
            // A short read leaves the reader undefined; start again from a known place.
            r->SeekBits(0, TSeekOrigin::soBeginning);
        }
        const int64_t bit = r->BitPosition();
        if (bit < 0 || r->FillBitsCount() < 0 || r->FillBitsCount() > 7) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t half = size / 2;
    const int32_t bufferSize = 1 + data[0] % 16;
    Run<TStormBitStream>(data + 1, half - 1, data + half, size - half, bufferSize);
    Run<TMSBBitStream>(data + 1, half - 1, data + half, size - half, bufferSize);
    return 0;
}
