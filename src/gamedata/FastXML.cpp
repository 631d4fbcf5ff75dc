/*
 * Reads XML as a stream of events and can build a document tree from them. TXMLReader decodes its
 * input into FText, a sliding window of UTF-8 text: FPos is the cursor, FTokenStart pins a token
 * being collected, and LoadChunk drops old text and appends new. OpenDocument settles the encoding
 * and the declaration, then Parse walks the markup and calls the handlers in the current element's
 * options. TXMLMonoReader makes those options from simple switches, and TXMLDocument::InitReader
 * connects its handlers to the tree. DecodeXMLDocument reuses OpenDocument to deliver the decoded
 * text without any events.
 */
#include "gamedata/FastXML.h"

#include "streams/Utf8.h"

#include <algorithm>
#include <stdexcept>
#include <cctype>
#include <cstring>

namespace selvaro {

// ---------------------------------------------------------------------------------------
// Encodings: each decodes the longest prefix of a byte block that it can decode without
// error, appending UTF-8 text, and returns the number of bytes used.

enum class TEncodingKind { UTF8, UTF16LE, UTF16BE, ASCII, Latin1 };

class TXMLTextEncoding {
public:
    TEncodingKind Kind;
    const char* Name;
    size_t Decode(const uint8_t* P, size_t N, std::string& Out) const;
};

namespace {

// Encodings are told apart by the address of these objects: ReadDeclaration and DecodeXMLDocument
// compare pointers. Each encoding therefore needs a single object, and an alias must map to it
// rather than to a copy.
const TXMLTextEncoding kUTF8{TEncodingKind::UTF8, "utf-8"};
const TXMLTextEncoding kUTF16LE{TEncodingKind::UTF16LE, "utf-16le"};
const TXMLTextEncoding kUTF16BE{TEncodingKind::UTF16BE, "utf-16be"};
const TXMLTextEncoding kASCII{TEncodingKind::ASCII, "us-ascii"};
const TXMLTextEncoding kLatin1{TEncodingKind::Latin1, "iso-8859-1"};


// Length of the valid UTF-8 sequence at P (0 when invalid or incomplete).
size_t UTF8SequenceLength(const uint8_t* P, size_t N, uint32_t* CodePoint = nullptr) {
    // The lead byte is read without a check, so N must be at least 1.
    uint8_t b = P[0];
    if (b < 0x80) {
        if (CodePoint) *CodePoint = b;
        return 1;
    }
    size_t len;
    uint32_t c, min;
    // min is the smallest code point that needs this length. It lets the last check refuse
    // overlong forms: C0 80 decodes to 0, but two-byte sequences start at 0x80.
    if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
    else return 0;
    if (N < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((P[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (P[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    if (CodePoint) *CodePoint = c;
    return len;
}

size_t DecodeUTF16(const uint8_t* P, size_t N, std::string& Out, bool BigEndian) {
    size_t i = 0;
    auto unit = [&](size_t at) -> uint32_t {
        return BigEndian ? (uint32_t(P[at]) << 8 | P[at + 1]) : (uint32_t(P[at + 1]) << 8 | P[at]);
    };
    while (i + 2 <= N) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // Half of a surrogate pair at the end of the block is left unused, so that the next
            // read can start with the whole pair. An unpaired surrogate also stops the decoding,
            // here or below.
            if (i + 4 > N) break;
            uint32_t l = unit(i + 2);
            if (l < 0xDC00 || l > 0xDFFF) break;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            AppendUtf8(Out, 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
            i += 4;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            break;
        } else {
            AppendUtf8(Out, u);
            i += 2;
        }
    }
    return i;
}

} // namespace

size_t TXMLTextEncoding::Decode(const uint8_t* P, size_t N, std::string& Out) const {
    switch (Kind) {
    case TEncodingKind::UTF8: {
        size_t i = 0;
        while (i < N) {
            // Plain ASCII runs are the common case: copy them in one go.
            size_t j = i;
            while (j < N && P[j] < 0x80) ++j;
            if (j > i) {
                Out.append(reinterpret_cast<const char*>(P + i), j - i);
                i = j;
                continue;
            }
            size_t len = UTF8SequenceLength(P + i, N - i);
            // The sequence is either invalid or cut by the end of the block, which cannot be told
            // apart here. LoadChunk reads again from this byte and raises an error only if it
            // still does not decode.
            if (len == 0) break;
            Out.append(reinterpret_cast<const char*>(P + i), len);
            i += len;
        }
        return i;
    }
    case TEncodingKind::UTF16LE: return DecodeUTF16(P, N, Out, false);
    case TEncodingKind::UTF16BE: return DecodeUTF16(P, N, Out, true);
    case TEncodingKind::ASCII: {
        // Bytes outside ASCII have no character: they read as "?".
        size_t i = 0;
        while (i < N) {
            size_t j = i;
            while (j < N && P[j] < 0x80) ++j;
            Out.append(reinterpret_cast<const char*>(P + i), j - i);
            if (j < N) Out += '?';
            // Steps over the replaced byte. When the run reached the end of the block, i becomes N
            // + 1, which is why the function returns N and not i.
            i = j + 1;
        }
        return N;
    }
    case TEncodingKind::Latin1:
        // A Latin-1 byte has the same value as its code point, so 0xE9 becomes U+00E9 and no input
        // can fail.
        for (size_t i = 0; i < N; ++i) AppendUtf8(Out, P[i]);
        return N;
    }
    return 0;
}

// Looks a name up without regard to case. Names without a byte order, "utf-16" and "unicode", mean
// little-endian. An unknown name gives null, which ReadDeclaration treats as a malformed
// declaration.
const TXMLTextEncoding* XMLEncodingByName(const std::string& Name) {
    std::string n = Name;
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* Name;
        const TXMLTextEncoding* Encoding;
    } names[] = {
        {"utf-8", &kUTF8},          {"utf8", &kUTF8},           {"us-ascii", &kASCII},
        {"ascii", &kASCII},         {"utf-16", &kUTF16LE},      {"utf-16le", &kUTF16LE},
        {"unicode", &kUTF16LE},     {"utf-16be", &kUTF16BE},    {"unicodefffe", &kUTF16BE},
        {"iso-8859-1", &kLatin1},   {"latin1", &kLatin1},       {"latin-1", &kLatin1},
    };
    for (const auto& e : names)
        if (n == e.Name) return e.Encoding;
    return nullptr;
}

const char* XMLEncodingName(const TXMLTextEncoding* Encoding) { return Encoding ? Encoding->Name : ""; }

// ---------------------------------------------------------------------------------------
// Character classes

TXMLNameTables::TXMLNameTables() {
    // Whatever may start a name may also continue it, so letters, ":" and "_" go into both tables,
    // while digits, "-" and "." go into Name alone.
    for (int c = 'A'; c <= 'Z'; ++c) Start[c] = Name[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) Start[c] = Name[c] = true;
    Start[int(':')] = Name[int(':')] = true;
    Start[int('_')] = Name[int('_')] = true;
    for (int c = '0'; c <= '9'; ++c) Name[c] = true;
    Name[int('-')] = Name[int('.')] = true;
}

const TXMLNameTables kXMLNameChars;

namespace {

constexpr size_t npos = std::string::npos;
constexpr size_t kChunkSize = 4096;

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


bool IsNameStartCodePoint(uint32_t c) {
    if (c < 128) return kXMLNameChars.Start[c];
    // These are the ranges XML 1.0 allows at the start of a name. The gaps at 0xD7 and 0xF7 leave
    // out the multiplication and division signs.
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameCodePoint(uint32_t c) {
    if (c < 128) return kXMLNameChars.Name[c];
    return IsNameStartCodePoint(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

} // namespace

// ---------------------------------------------------------------------------------------
// TXMLReader

TXMLReader::~TXMLReader() = default;

// Appends the next decoded block to FText, or returns false at the end of the data. Text before
// the cursor or the pinned token is erased first, which shifts FPos and FTokenStart. A plain index
// held across a call goes stale, so callers keep a distance from one of those two fields instead.
bool TXMLReader::LoadChunk() {
    if (FEndOfData || !FStream) return false;
    // Drop what lies before the cursor, or before the token being collected.
    size_t keep = std::min(FPos, FTokenStart);
    if (keep > 0) {
        FText.erase(0, keep);
        FPos -= keep;
        if (FTokenStart != npos) FTokenStart -= keep;
    }
    uint8_t buf[kChunkSize];
    for (;;) {
        // Bytes the decoder left unused last time have to be read again. If 4096 bytes ended in
        // the first byte of a two-byte character, 4095 were used, and the stream goes back by one.
        if (FStreamPos != FBufferOffset) FStreamPos = FStream->Seek(FBufferOffset, TSeekOrigin::soBeginning);
        int32_t got = FStream->Read(buf, static_cast<int32_t>(kChunkSize));
        if (got <= 0) {
            FEndOfData = true;
            return false;
        }
        FStreamPos += got;
        size_t used = FEncoding->Decode(buf, static_cast<size_t>(got), FText);
        // Nothing decodes at this position even with fresh bytes behind it. A character cut off by
        // the end of the file ends here too: the previous block stopped before it, and this read
        // begins with it.
        if (used == 0) throw EXMLReaderError("Wrong string encoding");
        FBufferOffset += static_cast<int64_t>(used);
        return true;
    }
}

// Makes sure Count characters lie in the window from the cursor on. FPos may move during the call,
// and FPos must not exceed the window's size, because the subtraction is unsigned.
bool TXMLReader::Need(size_t Count) {
    while (FText.size() - FPos < Count)
        if (!LoadChunk()) return false;
    return true;
}

// Stops at the first other character or at the end of the document without saying which, so
// callers follow it with Need before they read FText[FPos].
void TXMLReader::SkipSpace() {
    for (;;) {
        while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
        if (FPos < FText.size() || !LoadChunk()) return;
    }
}

// Reads a name at the cursor into Out; false when no name starts there.
bool TXMLReader::ReadName(std::string& Out) {
    if (!Need(1)) return false;
    // Pins the start of the name, so that LoadChunk keeps the part already read when the name runs
    // over a block boundary.
    FTokenStart = FPos;
    bool first = true;
    for (;;) {
        while (FPos < FText.size()) {
            unsigned char c = static_cast<unsigned char>(FText[FPos]);
            if (c < 0x80) {
                if (!(first ? kXMLNameChars.Start[c] : kXMLNameChars.Name[c])) goto done;
                ++FPos;
            } else {
                uint32_t cp = 0;
                size_t len = UTF8SequenceLength(reinterpret_cast<const uint8_t*>(FText.data()) + FPos,
                                                FText.size() - FPos, &cp);
                if (len == 0 || !(first ? IsNameStartCodePoint(cp) : IsNameCodePoint(cp))) goto done;
                FPos += len;
            }
            first = false;
        }
        if (!LoadChunk()) break;
    }
done:
    Out.assign(FText, FTokenStart, FPos - FTokenStart);
    // Releases the pin; left in place, it would make later loads keep everything from this name
    // on. If not even one character was accepted, first is still true, Out is empty and the cursor
    // still stands at the same character.
    FTokenStart = npos;
    return !first;
}

// Finds Term from the cursor on, loading chunks as needed. With Keep the text from the
// cursor is kept in the window (a token being collected); otherwise it may be dropped.
// Returns Term's position in the window, or npos when the document ends first.
size_t TXMLReader::FindTerm(const char* Term, size_t TermLen, bool Keep) {
    if (Keep) FTokenStart = FPos;
    size_t from = FPos;
    for (;;) {
        size_t p = FText.find(Term, from, TermLen);
        if (p != npos) {
            FTokenStart = npos;
            return p;
        }
        // The last TermLen - 1 characters are searched again after the load, since Term may be
        // split: with "-->", the window can end in "--" and the next block begin with ">". The
        // position never goes back before from.
        size_t next = FText.size() >= TermLen - 1 ? FText.size() - (TermLen - 1) : 0;
        next = std::max(next, from);
        size_t base = Keep ? FTokenStart : next;
        if (!Keep) FPos = next;
        size_t rel = next - base;
        if (!LoadChunk()) {
            FTokenStart = npos;
            return npos;
        }
        // LoadChunk may have shifted the window, so the search position is rebuilt from its
        // distance to the pinned start, or to the cursor when the text is not kept.
        from = (Keep ? FTokenStart : FPos) + rel;
    }
}

size_t TXMLReader::FindChar2(char A, char B, bool Keep) {
    if (Keep) FTokenStart = FPos;
    size_t from = FPos;
    for (;;) {
        const char* d = FText.data();
        for (size_t i = from, n = FText.size(); i < n; ++i)
            if (d[i] == A || d[i] == B) {
                FTokenStart = npos;
                return i;
            }
        // A single character cannot be split between blocks, so the search goes on exactly where
        // the old window ended. rel is the length of the kept text, or 0 when all of it may be
        // dropped.
        size_t rel = FText.size() - (Keep ? FTokenStart : FText.size());
        if (!Keep) FPos = FText.size();
        if (!LoadChunk()) {
            FTokenStart = npos;
            return npos;
        }
        from = (Keep ? FTokenStart : FPos) + rel;
    }
}

// The declaration; false when it is malformed.
bool TXMLReader::ReadDeclaration() {
    // Moves the cursor only when the whole word matches, so a failed try leaves it in place.
    auto expect = [&](const char* word) {
        size_t n = std::strlen(word);
        if (!Need(n) || FText.compare(FPos, n, word) != 0) return false;
        FPos += n;
        return true;
    };
    auto quoted = [&](std::string& out, bool (*valid)(const std::string&)) {
        SkipSpace();
        if (!expect("=")) return false;
        SkipSpace();
        if (!Need(1)) return false;
        char q = FText[FPos];
        if (q != '"' && q != '\'') return false;
        ++FPos;
        // Stops at either kind of quote and then demands the opening one, so a value that contains
        // the other kind is refused.
        size_t end = FindChar2('"', '\'', true);
        if (end == npos || FText[end] != q) return false;
        out.assign(FText, FPos, end - FPos);
        if (!valid(out)) return false;
        FPos = end + 1;
        return true;
    };

    FPos = 5;
    SkipSpace();
    // version: two characters of which the first is "1" or the second is ".", then digits.
    if (!expect("version")) return false;
    std::string version;
    if (!quoted(version, [](const std::string& v) {
            if (v.size() < 2 || !(v[0] == '1' || v[1] == '.')) return false;
            return std::all_of(v.begin() + 2, v.end(), [](char c) { return c >= '0' && c <= '9'; });
        }))
        return false;
    FXMLVersion = version;
    SkipSpace();
    if (Need(8) && FText.compare(FPos, 8, "encoding") == 0) {
        FPos += 8;
        std::string name;
        if (!quoted(name, [](const std::string& v) {
                if (v.empty() || !std::isalpha(static_cast<unsigned char>(v[0]))) return false;
                return std::all_of(v.begin(), v.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
                });
            }))
            return false;
        const TXMLTextEncoding* enc = XMLEncodingByName(name);
        if (!enc) return false;
        if (enc != FEncoding) {
            FEncoding = enc;
            FEncodingOwner = true;
        }
        SkipSpace();
    }
    // Both encoding and standalone may be absent, but their order is fixed: an encoding placed
    // after standalone fails at the closing "?>".
    if (Need(10) && FText.compare(FPos, 10, "standalone") == 0) {
        FPos += 10;
        std::string value;
        if (!quoted(value, [](const std::string& v) { return v == "yes" || v == "no"; })) return false;
        FIsStandalone = value == "yes";
        SkipSpace();
    }
    return expect("?>");
}

void TXMLReader::LoadFromStream(TStream* AStream, const TXMLElementParserOptions& DefaultParserOptions,
                                bool AOwned) {
    FStream = AStream;
    FOwned = AOwned;
    if (AOwned) FOwnedStreams.emplace_back(AStream);
    size_t bom = 0;
    if (!OpenDocument(bom)) return;   // a malformed declaration: no events, no error
    Parse(DefaultParserOptions);
}

// Resets the reading state, chooses an encoding from the first bytes, decodes the first block and
// reads the declaration if there is one. It returns false only for a malformed declaration; text
// that cannot be decoded raises EXMLReaderError. Bom receives the length of the byte order mark.
bool TXMLReader::OpenDocument(size_t& Bom) {
    FEncoding = nullptr;
    FEncodingOwner = false;
    FXMLVersion = "1.0";
    FIsStandalone = false;
    FText.clear();
    FPos = 0;
    FTokenStart = npos;
    FEndOfData = false;

    FStreamPos = FStream->Seek(0, TSeekOrigin::soBeginning);
    uint8_t head[kChunkSize];
    int32_t got = std::max<int32_t>(0, FStream->Read(head, static_cast<int32_t>(kChunkSize)));
    FStreamPos += got;
    size_t bom = 0;
    if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        FEncoding = &kUTF8;
        bom = 3;
    } else if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        FEncoding = &kUTF16LE;
        bom = 2;
    } else if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        FEncoding = &kUTF16BE;
        bom = 2;
    } else if (got >= 2 && head[1] == 0) {
        // Without a mark, the zero byte beside the first ASCII character shows the byte order: "<"
        // is 3C 00 in little-endian and 00 3C in big-endian UTF-16. Input with no such zero is
        // taken as UTF-8.
        FEncoding = &kUTF16LE;
    } else if (got < 2 || head[0] != 0) {
        FEncoding = &kUTF8;
    } else {
        FEncoding = &kUTF16BE;
    }
    Bom = bom;
    size_t used = FEncoding->Decode(head + bom, static_cast<size_t>(got) - bom, FText);
    // An empty stream, or one with nothing but a mark, is no error: the window stays empty and
    // Parse ends at its first Need.
    if (used == 0 && static_cast<size_t>(got) > bom) throw EXMLReaderError("Wrong string encoding");
    FBufferOffset = static_cast<int64_t>(bom + used);

    FSkipedPart = 1;
    auto startsWithDecl = [&]() {
        static const char decl[] = "<?xml";
        for (size_t i = 0; i < 5; ++i)
            if (std::tolower(static_cast<unsigned char>(FText[i])) != decl[i]) return false;
        return true;
    };
    if (Need(5) && startsWithDecl()) {
        const TXMLTextEncoding* before = FEncoding;
        // Set before the attempt and cleared after success, so it stays true when the declaration
        // is malformed. LoadFromStream returns without an exception in that case, and this flag is
        // what records it.
        FWrongXML = true;
        if (!ReadDeclaration()) return false;
        FWrongXML = false;
        FSkipedPart = static_cast<int>(FPos) + 1;
        if (FEncoding != before) {
            // The declaration names another encoding: decode the document again with it.
            // The declaration itself is plain ASCII, so its length in characters stays.
            size_t skip = FPos;
            // Text decoded with the guessed encoding is thrown away, because bytes after the
            // declaration may mean something else: a lone 0xE9 stops UTF-8 but is a letter in
            // iso-8859-1.
            FText.clear();
            FPos = 0;
            FEndOfData = false;
            // Back to the first byte after the mark. FStreamPos now differs from it, so LoadChunk
            // seeks before it reads.
            FBufferOffset = static_cast<int64_t>(bom);
            Need(skip);
            FPos = std::min(skip, FText.size());
        }
    }
    return true;
}

namespace {

bool AllASCII(const uint8_t* P, size_t N) {
    size_t i = 0;
    for (; i + 8 <= N; i += 8) {
        uint64_t w;
        std::memcpy(&w, P + i, 8);
        // The mask picks the top bit of each of the eight bytes, so one test covers them all in
        // any byte order. The copy through memcpy also works for addresses that are not aligned.
        if (w & 0x8080808080808080ull) return false;
    }
    for (; i < N; ++i)
        if (P[i] >= 0x80) return false;
    return true;
}

// Length of the longest prefix of valid UTF-8.
size_t ValidUTF8Prefix(const uint8_t* P, size_t N) {
    size_t i = 0;
    while (i < N) {
        // Plain ASCII, eight bytes at a time.
        while (i + 8 <= N) {
            uint64_t w;
            std::memcpy(&w, P + i, 8);
            // At least one of these eight bytes is not ASCII. The code below advances by one
            // character, and the outer loop then tries whole blocks again.
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= N) break;
        if (P[i] < 0x80) {
            ++i;
            continue;
        }
        size_t len = UTF8SequenceLength(P + i, N - i);
        // Stops at an invalid sequence and also at one cut off by the end of the data; the caller
        // reports either as Truncated.
        if (len == 0) break;
        i += len;
    }
    return i;
}

} // namespace

// Gives the text after the declaration without raising parse events. For UTF-8 and pure ASCII
// content Out.Text points into Data, so Data must outlive it. A malformed declaration returns
// false and leaves Out untouched, while exceptions from OpenDocument pass through.
bool DecodeXMLDocument(const uint8_t* Data, size_t Size, TXMLDocumentText& Out) {
    TMemoryStream stream(Data, Size);
    TXMLReader reader;
    reader.FStream = &stream;
    size_t bom = 0;
    if (!reader.OpenDocument(bom)) return false;
    Out.XMLVersion = reader.FXMLVersion;
    Out.IsStandalone = reader.FIsStandalone;
    Out.Owned.clear();
    const size_t start = std::min(Size, bom + reader.FPos);
    if ((reader.FEncoding == &kASCII || reader.FEncoding == &kLatin1) && AllASCII(Data + start, Size - start)) {
        // Plain ASCII reads the same in both: the bytes are the text.
        Out.Text = std::string_view(reinterpret_cast<const char*>(Data) + start, Size - start);
        Out.Truncated = false;
    } else if (reader.FEncoding == &kUTF8) {
        // UTF-8 text is the bytes themselves: only checked, not copied.
        const size_t valid = ValidUTF8Prefix(Data + start, Size - start);
        Out.Text = std::string_view(reinterpret_cast<const char*>(Data) + start, valid);
        Out.Truncated = start + valid < Size;
    } else {
        // UTF-16, and single-byte text with bytes above 0x7F, has to be converted. Text then
        // points into Owned and is valid only as long as Owned stays unchanged.
        const size_t used = reader.FEncoding->Decode(Data + bom, Size - bom, Out.Owned);
        Out.Text = std::string_view(Out.Owned);
        Out.Text.remove_prefix(std::min(reader.FPos, Out.Text.size()));
        Out.Truncated = bom + used < Size;
    }
    return true;
}

bool IsXMLNameStartChar(uint32_t CodePoint) { return IsNameStartCodePoint(CodePoint); }
bool IsXMLNameChar(uint32_t CodePoint) { return IsNameCodePoint(CodePoint); }
size_t UTF8SequenceAt(const uint8_t* P, size_t N, uint32_t* CodePoint) { return UTF8SequenceLength(P, N, CodePoint); }

void TXMLReader::LoadFromFile(const std::string& FileName, const TXMLElementParserOptions& DefaultParserOptions) {
    // The reader takes over the new stream through the last argument, so nothing has to be
    // released here.
    LoadFromStream(new TFileStream(FileName), DefaultParserOptions, true);
}

// Parses text that is already UTF-8 by placing it straight into the window. OpenDocument is not
// involved, so a declaration in Value sets no fields; Parse meets it as an ordinary processing
// instruction.
void TXMLReader::ParseString(const std::string& Value, const TXMLElementParserOptions& DefaultParserOptions) {
    FStream = new TMemoryStream();
    FOwned = true;
    FOwnedStreams.emplace_back(FStream);
    FEncoding = &kUTF8;
    FEncodingOwner = false;
    FXMLVersion = "1.0";
    FIsStandalone = false;
    FWrongXML = false;
    FSkipedPart = 1;
    FText = Value;
    FPos = 0;
    FTokenStart = npos;
    // Tells LoadChunk that the window holds the whole document, so the empty stream is not read.
    FEndOfData = true;
    FBufferOffset = FStreamPos = 0;
    Parse(DefaultParserOptions);
}

// Walks the document and calls the handlers of the element it is in. Without OnNewInnerElement at
// the top nothing is read at all. Most malformed or cut-off markup ends the walk quietly, and
// elements still open then get no close events; a wrong end tag or a DOCTYPE raises
// EXMLReaderError.
void TXMLReader::Parse(const TXMLElementParserOptions& Top) {
    if (!Top.OnNewInnerElement) return;

    std::vector<std::string> names;
    std::vector<TXMLElementParserOptions> saved;
    // Handles of the open elements that a handler created, above a null for the document level.
    // names and saved grow with every open element, this stack only with those whose parent has
    // OnNewInnerElement.
    std::vector<void*> handles{nullptr};
    void* current = nullptr;
    TXMLElementParserOptions opts = Top;

    auto closeElement = [&]() {
        // The order matters: the element's own handler runs while its options are still current,
        // then the parent's options return, and the parent's OnCloseChildElement gets the handle
        // just closed.
        if (opts.OnCloseElement) opts.OnCloseElement(current);
        void* closed = current;
        opts = std::move(saved.back());
        saved.pop_back();
        if (opts.OnCloseChildElement) opts.OnCloseChildElement(closed);
        // The restored options belong to the parent. Only if it has OnNewInnerElement was a handle
        // pushed for this child, so only then is one removed; the null at the bottom stays.
        if (opts.OnNewInnerElement && handles.size() > 1) handles.pop_back();
        // The enclosing element's handle, also when its parent did not create handles.
        current = handles.back();
        names.pop_back();
    };

    if (opts.SkipSpaceText) SkipSpace();
    while (Need(1)) {
        if (FText[FPos] != '<') {
            if (opts.OnText) {
                if (opts.OnNewProcessingInstruction) throw ENotImplemented("ParseText");
                // Passing "<" twice makes the two-character search look for one. The text is kept
                // because it is handed to OnText; the branch below lets it be dropped block by
                // block.
                size_t end = FindChar2('<', '<', true);
                if (end == npos) end = FText.size();
                // Text is handed on as written, and so are attribute values below: a reference
                // such as &amp; reaches the handler undecoded.
                FValue.assign(FText, FPos, end - FPos);
                FPos = end;
                opts.OnText(FValue, current);
                if (opts.SkipSpaceText) SkipSpace();
            } else {
                size_t end = FindChar2('<', '<', false);
                if (end == npos) return;
                FPos = end;
            }
            continue;
        }
        if (!Need(2)) return;
        char c = FText[FPos + 1];
        if (c == '!') {
            if (Need(4) && FText.compare(FPos, 4, "<!--") == 0) {
                FPos += 4;
                // The comment is held in the window only when a handler wants it, so a long one
                // without a handler takes little memory.
                size_t end = FindTerm("-->", 3, opts.OnComment != nullptr);
                if (opts.OnComment) {
                    // A comment that is never closed is still reported, up to the end of the
                    // document, before the walk stops.
                    FValue.assign(FText, FPos, (end == npos ? FText.size() : end) - FPos);
                    opts.OnComment(FValue, current);
                }
                if (end == npos) return;
                FPos = end + 3;
            } else if (Need(9) && FText.compare(FPos, 9, "<![CDATA[") == 0) {
                if (opts.OnCData) throw ENotImplemented("CDATA");
                FPos += 9;
                size_t end = FindTerm("]]>", 3, false);
                if (end == npos) return;
                FPos = end + 3;
            } else if (Need(9) && FText.compare(FPos, 9, "<!DOCTYPE") == 0) {
                // A document type declaration is refused with an exception, while other unknown
                // "<!" markup just ends the walk.
                throw EXMLReaderError("Error Message");
            } else {
                return;
            }
        } else if (c == '?') {
            FPos += 2;
            if (opts.OnNewProcessingInstruction) {
                if (!ReadName(FName)) return;
                SkipSpace();
                size_t end = FindTerm("?>", 2, true);
                if (end == npos) return;
                FValue.assign(FText, FPos, end - FPos);
                FPos = end + 2;
                opts.OnNewProcessingInstruction(FName, FValue);
            } else {
                size_t end = FindTerm("?>", 2, false);
                if (end == npos) return;
                FPos = end + 2;
            }
        } else if (c == '/') {
            FPos += 2;
            if (!ReadName(FName)) return;
            // An end tag must name the innermost open element: "<a><b></a>" raises here, and so
            // does an end tag with no element open.
            if (names.empty() || names.back() != FName) throw EXMLReaderError("Error Message");
            closeElement();
            SkipSpace();
            if (!Need(1) || FText[FPos] != '>') return;
            ++FPos;
        } else {
            ++FPos;
            if (!ReadName(FName)) return;
            names.push_back(FName);
            saved.push_back(std::move(opts));
            // opts has just been moved from, so its content is unspecified; the new element starts
            // from fresh options that the parent's handler may fill.
            opts = TXMLElementParserOptions();
            const TXMLNewElement& inner = saved.back().OnNewInnerElement;
            if (inner) {
                opts.SkipSpaceText = Top.SkipSpaceText;
                // The handler gets the parent's handle in current and returns the one for the new
                // element, which later events of this element carry. It can also replace the
                // options, including the inherited SkipSpaceText.
                current = inner(names.back(), &opts, current);
                handles.push_back(current);
            } else {
                // The parent creates no children, so this element keeps empty options and its
                // whole subtree raises no events. Its tags are still matched by name.
                current = nullptr;
                opts.SkipSpaceText = true;
            }
            // Attributes up to "/>" or ">".
            for (;;) {
                SkipSpace();
                if (!Need(1)) return;
                char a = FText[FPos];
                if (a == '/' || a == '>') break;
                if (!ReadName(FAttrName)) return;
                SkipSpace();
                if (!Need(1) || FText[FPos] != '=') return;
                ++FPos;
                SkipSpace();
                if (!Need(1)) return;
                char q = FText[FPos];
                if (q != '"' && q != '\'') return;
                ++FPos;
                // A "<" is not allowed inside an attribute value. Stopping there keeps a missing
                // quote from swallowing the markup that follows.
                size_t end = FindChar2(q, '<', opts.OnNewAttribute != nullptr);
                if (end == npos || FText[end] == '<') return;
                if (opts.OnNewAttribute) {
                    FValue.assign(FText, FPos, end - FPos);
                    FPos = end + 1;
                    opts.OnNewAttribute(FAttrName, FValue, current);
                } else {
                    FPos = end + 1;
                }
            }
            // "<a/>" runs the same close steps as an end tag, so handlers see no difference
            // between it and "<a></a>".
            if (FText[FPos] == '/') {
                if (!Need(2) || FText[FPos + 1] != '>') return;
                FPos += 2;
                closeElement();
            } else {
                ++FPos;
            }
        }
        // opts now belongs to the element entered or returned to, so its own setting decides
        // whether the space after the tag is skipped.
        if (opts.SkipSpaceText) SkipSpace();
    }
}

// ---------------------------------------------------------------------------------------
// TXMLMonoReader

TXMLMonoReader::TXMLMonoReader() { DefaultParserOptions.SkipSpaceText = true; }

// Installs a handler only for the kinds switched on, because Parse takes a missing handler as
// permission to skip the content. The lambdas look up the reader's On... members when they are
// called, so those can be set after the conversion, and they capture this, so the reader must
// outlive the options.
TXMLElementParserOptions TXMLMonoReader::Convert(const TXMLElementMonoParserOptions& Options) {
    TXMLElementParserOptions r;
    if (Options.ParseAttrib)
        r.OnNewAttribute = [this](const std::string& n, const std::string& v, void* e) {
            if (OnNewAttribute) OnNewAttribute(n, v, e);
        };
    if (Options.ParseText)
        r.OnText = [this](const std::string& t, void* e) {
            if (OnNewText) OnNewText(t, e);
        };
    if (Options.ParseCData)
        r.OnCData = [this](const std::string& t, void* e) {
            if (OnCData) OnCData(t, e);
        };
    if (Options.ParseComments)
        r.OnComment = [this](const std::string& t, void* e) {
            if (OnNewComment) OnNewComment(t, e);
        };
    // One switch governs both handlers: with it off, child elements are passed over in silence and
    // this element raises no OnCloseElement either.
    if (Options.ParseInnerElements) {
        r.OnCloseElement = [this](void* e) {
            if (OnCloseElement) OnCloseElement(e);
        };
        r.OnNewInnerElement = [this](const std::string& n, TXMLElementParserOptions* o, void* root) {
            return ElementAdapter(n, o, root);
        };
    }
    if (Options.ParseProcessingInstructions)
        r.OnNewProcessingInstruction = [this](const std::string& n, const std::string& v) {
            if (OnNewProcessingInstructions) OnNewProcessingInstructions(n, v);
        };
    r.SkipSpaceText = Options.SkipSpaceText;
    return r;
}

void* TXMLMonoReader::ElementAdapter(const std::string& Name, TXMLElementParserOptions* Options, void* Root) {
    if (!OnNewElement) throw EXMLReaderError("Error Message");
    // Each element starts from the defaults. OnNewElement may change the copy, which affects this
    // element alone and not its siblings or children.
    TXMLElementMonoParserOptions copy = DefaultParserOptions;
    void* result = OnNewElement(Name, copy, Root);
    *Options = Convert(copy);
    return result;
}

void TXMLMonoReader::LoadFromStream(TStream* AStream, bool AOwned) {
    // The defaults also serve as the options of the document level, so ParseInnerElements must be
    // on in them, or Parse returns at once.
    TXMLReader::LoadFromStream(AStream, Convert(DefaultParserOptions), AOwned);
}

void TXMLMonoReader::LoadFromFile(const std::string& FileName) {
    TXMLReader::LoadFromFile(FileName, Convert(DefaultParserOptions));
}

void TXMLMonoReader::ParseString(const std::string& Value) {
    TXMLReader::ParseString(Value, Convert(DefaultParserOptions));
}

// ---------------------------------------------------------------------------------------
// Document model

TXMLElement::TXMLElement(std::string AName, TXMLNodeType ANodeType) : TXMLNode(std::move(AName), ANodeType) {
    // Only ntNode may have attributes and children; text, comments and CDATA are plain TXMLNode
    // objects.
    if (ANodeType != ntNode)
        throw EXMLReaderError("Wrong NodeType: " + std::to_string(static_cast<int>(ANodeType)));
}

TXMLDocument::~TXMLDocument() { Clear(); }

void TXMLDocument::Clear() {
    // ElementsById and Root refer to elements owned by the tree in FullDocument, so all three are
    // emptied together and no pointer to a deleted element stays behind.
    ElementsById.clear();
    FullDocument.clear();
    Root = nullptr;
}

void TXMLDocument::AppendNode(std::unique_ptr<TXMLNode> Node, void* Element) {
    // Element must be the pointer NewElement returned: a cast from void* checks nothing. Null
    // means the document level.
    if (Element)
        static_cast<TXMLElement*>(Element)->Nodes.push_back(std::move(Node));
    else
        FullDocument.push_back(std::move(Node));
}

void* TXMLDocument::NewElement(const std::string& Name, TXMLElementMonoParserOptions&, void* Root) {
    auto element = std::make_unique<TXMLElement>(Name, ntNode);
    // Taken before the unique_ptr is moved into the tree. It becomes the handle that the reader
    // passes back with later events, while the tree keeps ownership.
    TXMLElement* e = element.get();
    if (Root) {
        static_cast<TXMLElement*>(Root)->Nodes.push_back(std::move(element));
    } else {
        FullDocument.push_back(std::move(element));
        // With several elements at the document level the last one wins: after "<a/><b/>" Root
        // points to b.
        this->Root = e;
    }
    return e;
}

const std::string& TXMLAttributes::at(const std::string& Name) const {
    auto it = find(Name);
    if (it == end()) throw std::out_of_range("no attribute " + Name);
    return it->second;
}

std::string& TXMLAttributes::operator[](const std::string& Name) {
    auto it = find(Name);
    if (it != end()) return it->second;
    FItems.emplace_back(Name, std::string());
    return FItems.back().second;
}

std::pair<TXMLAttributes::iterator, bool> TXMLAttributes::emplace(const std::string& Name, const std::string& Value) {
    auto it = find(Name);
    // An existing value is kept and false returned, unlike operator[], whose result lets the
    // caller overwrite it. NewAttribute turns the false into an exception.
    if (it != end()) return {it, false};
    FItems.emplace_back(Name, Value);
    return {FItems.end() - 1, true};
}

void TXMLDocument::NewAttribute(const std::string& Name, const std::string& Value, void* Element) {
    if (!Element) return;
    if (!static_cast<TXMLElement*>(Element)->Attributes.emplace(Name, Value).second)
        throw EXMLReaderError("Duplicates not allowed");
}

void TXMLDocument::CloseElement(void* Element) {
    if (!Element) return;
    auto* e = static_cast<TXMLElement*>(Element);
    // Done at closing time, when the attributes have been read. Repeated ids are all kept, inner
    // elements first: for "<a id='x'><b id='x'/></a>" the list holds b, then a.
    if (const std::string* id = e->Attribute("id")) ElementsById[*id].push_back(e);
}

void TXMLDocument::NewComment(const std::string& Text, void* Element) {
    // The content goes where an element has its name, the first argument of TXMLNode; text and
    // CDATA nodes are stored the same way.
    AppendNode(std::make_unique<TXMLNode>(Text, ntComment), Element);
}

void TXMLDocument::NewText(const std::string& Text, void* Element) {
    AppendNode(std::make_unique<TXMLNode>(Text, ntText), Element);
}

void TXMLDocument::NewCData(const std::string& Text, void* Element) {
    AppendNode(std::make_unique<TXMLNode>(Text, ntCData), Element);
}

// Processing instructions leave no node in the tree.
void TXMLDocument::NewProcessingInstruction(const std::string&, const std::string&) {}

// Must run before the reader loads anything, since ElementAdapter raises an error without
// OnNewElement. The handlers capture this document, so it has to stay at its address and alive
// while the reader parses.
void TXMLDocument::InitReader(TXMLMonoReader& Reader) {
    Reader.OnNewElement = [this](const std::string& n, TXMLElementMonoParserOptions& o, void* r) {
        return NewElement(n, o, r);
    };
    Reader.OnNewAttribute = [this](const std::string& n, const std::string& v, void* e) { NewAttribute(n, v, e); };
    Reader.OnCloseElement = [this](void* e) { CloseElement(e); };
    Reader.OnNewComment = [this](const std::string& t, void* e) { NewComment(t, e); };
    Reader.OnNewText = [this](const std::string& t, void* e) { NewText(t, e); };
    Reader.OnCData = [this](const std::string& t, void* e) { NewCData(t, e); };
    Reader.OnNewProcessingInstructions = [this](const std::string& n, const std::string& v) {
        NewProcessingInstruction(n, v);
    };
}

} // namespace selvaro
