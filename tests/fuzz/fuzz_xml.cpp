// The XML reader on arbitrary bytes: document model with every callback switched on that
// does not raise by design, and the raw callback reader.
#include "gamedata/FastXML.h"

#include <cstddef>
#include <cstdint>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    try {
        TXMLMonoReader reader;
        TXMLDocument doc;
        doc.InitReader(reader);
        reader.DefaultParserOptions.ParseAttrib = true;
        reader.DefaultParserOptions.ParseInnerElements = true;
        reader.DefaultParserOptions.ParseText = Size > 0 && (Data[0] & 1);
        reader.DefaultParserOptions.ParseComments = true;
        reader.DefaultParserOptions.SkipSpaceText = Size > 0 && (Data[0] & 2);
        TMemoryStream s(Data, Size);
        reader.LoadFromStream(&s, false);
    } catch (const Exception&) {
    }
    return 0;
}
