/*
 * Turns the bytes of catalog files into the store's compact records and answers lookups by name
 * and id. A load decodes the text and runs a parser that keeps a stack of open elements: a start
 * tag appends its element and attribute records, and the closing indexes the id and then calls the
 * sink. Names and values are interned, so equal texts share a number across all files loaded.
 * Records and texts are only appended until Clear, which drops them together and so invalidates
 * the handles and text views given out.
 */
#include "gamedata/CatalogStore.h"

#include "gamedata/FastXML.h"

#include <algorithm>
#include <cstring>

namespace selvaro {

namespace {

constexpr size_t cTextBlockSize = 1 << 20;

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


// A quick hash of short texts (names and ids), eight bytes at a time.
uint32_t HashText(std::string_view S) {
    // The length goes into the seed, so a short text and the same text followed by zero bytes
    // start differently although the tail below is padded with zeros.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ S.size();
    const char* p = S.data();
    size_t n = S.size();
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    if (n) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    }
    // The tables take the slot from the lowest bits of the result, so the high bits are folded
    // down before the upper half is cut off.
    h ^= h >> 29;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
}

// Term must not be empty, since its first character drives the search. The scan stops at the last
// place where Term still fits, which keeps the comparison inside the text: for "-->" in "a-->",
// only offsets 0 and 1 are tried.
const char* Find(const char* P, const char* E, std::string_view Term) {
    if (static_cast<size_t>(E - P) < Term.size()) return nullptr;
    const char* last = E - Term.size();
    while (P <= last) {
        P = static_cast<const char*>(std::memchr(P, Term[0], static_cast<size_t>(last - P) + 1));
        if (!P) return nullptr;
        if (std::memcmp(P, Term.data(), Term.size()) == 0) return P;
        ++P;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading one file

class TCatalogStore::TParser {
public:
    // Names and values stay views into Text while parsing, so Text must outlive the parser; only
    // what is interned gets copied.
    TParser(TCatalogStore& Store, std::string_view Text, bool Truncated, IEntrySink* Sink)
        : S(Store), P(Text.data()), E(Text.data() + Text.size()), FTruncated(Truncated), FSink(Sink) {}

    void Run();

private:
    enum TKind : uint8_t {
        kRootCatalog,  // a root element named Catalog: its children are entries
        kRootOther,    // any other root element: nothing of it is kept
        kKept,         // an entry or an element inside one
        kSkipped,      // inside a root element that is not kept
    };
    struct TFrame {
        std::string_view Name;
        TKind Kind;
        uint32_t Element;    // kKept only
        uint32_t LastChild;  // kKept only; NoElement while there is none
    };
    struct TPendingAttribute {
        std::string_view Name;
        std::string_view Value;
    };

    TCatalogStore& S;
    const char* P;
    const char* E;
    bool FTruncated;
    IEntrySink* FSink;
    std::vector<TFrame> FStack;
    std::vector<TPendingAttribute> FAttributes;

    // The end of the text was reached where more was needed; past bytes that do not decode
    // that is an error.
    bool Ended() {
        if (FTruncated) throw EXMLReaderError("Wrong string encoding");
        return true;
    }
    // True when N bytes are left. Otherwise it yields false, or throws through Ended when the text
    // was cut at bytes that do not decode.
    bool Need(size_t N) { return static_cast<size_t>(E - P) >= N || !Ended(); }
    void SkipSpace() {
        while (P < E && IsSpace(*P)) ++P;
        if (P == E) Ended();
    }
    bool ReadName(std::string_view& Out);
    // Moves past the next Term; false when the text ends first.
    bool SkipPast(std::string_view Term) {
        const char* at = Find(P, E, Term);
        if (!at) {
            P = E;
            Ended();
            return false;
        }
        P = at + Term.size();
        return true;
    }
    uint32_t Materialize(std::string_view Name, TFrame& Parent);
    void Close();
};

// Takes the longest run of name characters at P and fails when there is none. A name that touches
// the end of a text that is not truncated still counts, and a byte sequence that does not decode
// ends the name like a delimiter.
bool TCatalogStore::TParser::ReadName(std::string_view& Out) {
    if (!Need(1)) return false;
    const char* start = P;
    bool first = true;
    while (P < E) {
        const unsigned char c = static_cast<unsigned char>(*P);
        if (c < 0x80) {
            if (!(first ? kXMLNameChars.Start[c] : kXMLNameChars.Name[c])) break;
            ++P;
        } else {
            uint32_t cp = 0;
            const size_t len = UTF8SequenceAt(reinterpret_cast<const uint8_t*>(P), static_cast<size_t>(E - P), &cp);
            if (len == 0 || !(first ? IsXMLNameStartChar(cp) : IsXMLNameChar(cp))) break;
            P += len;
        }
        first = false;
    }
    if (P == E) Ended();
    Out = std::string_view(start, static_cast<size_t>(P - start));
    return !first;
}

// The element must be added before its attributes and no other element in between, because its
// record notes the attribute count at that moment as its first attribute. Parent refers into
// FStack, so the caller pushes the new frame only afterwards.
uint32_t TCatalogStore::TParser::Materialize(std::string_view Name, TFrame& Parent) {
    const uint32_t e = S.AddElement(S.FNames.Intern(Name, S));
    for (const auto& a : FAttributes) S.AddAttribute(S.FNames.Intern(a.Name, S), S.FValues.Intern(a.Value, S));
    if (Parent.Kind == kRootCatalog) {
        S.FEntries.push_back(e);
    } else {
        // LastChild lets a child be appended without walking its siblings: the first child is
        // stored in the parent's record, the second in the first one's Next.
        if (Parent.LastChild != NoElement) S.Element(Parent.LastChild).Next = e;
        else S.Element(Parent.Element).FirstChild = e;
        Parent.LastChild = e;
    }
    return e;
}

// The frame is popped first, so that FStack.back() below is the parent. A kept frame has one,
// since a root element is never kKept.
void TCatalogStore::TParser::Close() {
    const TFrame f = FStack.back();
    FStack.pop_back();
    if (f.Kind != kKept) return;
    // The id is indexed as the element closes, before an entry is handed on.
    for (uint32_t i = S.Element(f.Element).FirstAttribute, end = S.AttributeEnd(f.Element); i < end; ++i)
        if (S.Attr(i).Name == S.FIdName) {
            S.IndexId(f.Element, S.Attr(i).Value);
            break;
        }
    if (FSink && FStack.back().Kind == kRootCatalog) FSink->EntryClosed(TCatalogElement(&S, f.Element));
}

// Malformed markup mostly ends the run quietly, while a DOCTYPE, a wrong end tag or a repeated
// attribute throws. In both cases the elements already added stay, but those still open are
// neither indexed by id nor passed to the sink.
void TCatalogStore::TParser::Run() {
    FStack.reserve(32);
    SkipSpace();
    while (Need(1)) {
        if (*P != '<') {
            // Text is not kept.
            const char* lt = static_cast<const char*>(std::memchr(P, '<', static_cast<size_t>(E - P)));
            if (!lt) {
                P = E;
                Ended();
                return;
            }
            P = lt;
            continue;
        }
        if (!Need(2)) return;
        const char c = P[1];
        if (c == '!') {
            if (Need(4) && std::memcmp(P, "<!--", 4) == 0) {
                // The search starts behind the opening, so the dashes of "<!-->" do not serve as
                // its end as well.
                P += 4;
                if (!SkipPast("-->")) return;
            } else if (Need(9) && std::memcmp(P, "<![CDATA[", 9) == 0) {
                P += 9;
                if (!SkipPast("]]>")) return;
            } else if (Need(9) && std::memcmp(P, "<!DOCTYPE", 9) == 0) {
                throw EXMLReaderError("Error Message");
            } else {
                return;
            }
        } else if (c == '?') {
            P += 2;
            if (!SkipPast("?>")) return;
        } else if (c == '/') {
            P += 2;
            std::string_view name;
            if (!ReadName(name)) return;
            // End tags are matched in skipped parts too. The element is closed as soon as the name
            // matches, even if the ">" is then missing.
            if (FStack.empty() || FStack.back().Name != name) throw EXMLReaderError("Error Message");
            Close();
            SkipSpace();
            if (!Need(1) || *P != '>') return;
            ++P;
        } else {
            ++P;
            std::string_view name;
            if (!ReadName(name)) return;
            TKind kind;
            // The kind follows from the parent: in a Catalog root, an entry and everything nested
            // in it are kKept, while below any other root all levels are kSkipped. An empty stack
            // means a root, so a further root after the first is judged anew.
            if (FStack.empty()) kind = name == "Catalog" ? kRootCatalog : kRootOther;
            else kind = (FStack.back().Kind == kRootCatalog || FStack.back().Kind == kKept) ? kKept : kSkipped;
            const bool keep = kind == kKept;
            // Attributes up to "/>" or ">"; an element is kept with the attributes read even
            // when its tag breaks off.
            FAttributes.clear();
            bool whole = false, duplicate = false;
            for (;;) {
                SkipSpace();
                if (!Need(1)) break;
                const char a = *P;
                if (a == '/' || a == '>') {
                    whole = true;
                    break;
                }
                std::string_view attr;
                if (!ReadName(attr)) break;
                SkipSpace();
                if (!Need(1) || *P != '=') break;
                ++P;
                SkipSpace();
                if (!Need(1)) break;
                const char q = *P;
                if (q != '"' && q != '\'') break;
                ++P;
                const char* close = static_cast<const char*>(std::memchr(P, q, static_cast<size_t>(E - P)));
                const char* stop = close ? close : E;
                // A "<" before the closing quote breaks the tag off, and this value is not kept. A
                // ">" is allowed, as only the matching quote ends a value.
                if (std::memchr(P, '<', static_cast<size_t>(stop - P))) break;
                if (!close) {
                    P = E;
                    Ended();
                    break;
                }
                if (keep) {
                    // Only kept elements are checked, so a repeated attribute on a root or skipped
                    // element passes. The first occurrence stays in the list and the second is not
                    // added.
                    for (const auto& seen : FAttributes)
                        if (seen.Name == attr) duplicate = true;
                    if (duplicate) break;
                    FAttributes.push_back({attr, std::string_view(P, static_cast<size_t>(close - P))});
                }
                P = close + 1;
            }
            TFrame frame{name, kind, NoElement, NoElement};
            if (keep) frame.Element = Materialize(name, FStack.back());
            FStack.push_back(frame);
            // Thrown only after the element is stored, so it remains with the attributes that came
            // before the repeated one.
            if (duplicate) throw EXMLReaderError("Duplicates not allowed");
            if (!whole) return;
            if (*P == '/') {
                if (!Need(2) || P[1] != '>') return;
                P += 2;
                Close();
            } else {
                ++P;
            }
        }
        SkipSpace();
    }
}

// ---------------------------------------------------------------------------------------------
// Kept texts

uint32_t TCatalogStore::TTextTable::Intern(std::string_view Text, TCatalogStore& Store) {
    // Returns the number of Text, copying it into the store when it is new. The slot count is a
    // power of two, so the mask picks the start: hash 0xC05 begins at slot 5 of 1024 and moves on
    // while slots hold other texts. At least half the slots stay empty, so a probe ends.
    const uint32_t hash = HashText(Text);
    if (FSlots.empty()) FSlots.assign(1024, 0);
    size_t mask = FSlots.size() - 1;
    size_t i = hash & mask;
    for (; FSlots[i]; i = (i + 1) & mask)
        if (SlotHash(FSlots[i]) == hash && FTexts[SlotText(FSlots[i])] == Text) return SlotText(FSlots[i]);
    // The limit keeps numbers below NoName and lets number + 1 fit the low half of a slot.
    if (FTexts.size() >= 0xFFFFFFF0u) throw EXMLReaderError("Too many catalog texts");
    char* copy = nullptr;
    if (!Text.empty()) {
        copy = Store.AllocateText(Text.size());
        std::memcpy(copy, Text.data(), Text.size());
    }
    const uint32_t id = static_cast<uint32_t>(FTexts.size());
    // The view points at the copied bytes, which do not move when FTexts grows, so views handed
    // out earlier stay valid.
    FTexts.emplace_back(copy, Text.size());
    FSlots[i] = Slot(id, hash);
    // The 513th text doubles the first 1024 slots. Slots are placed again by their stored hash
    // without reading texts, and need no comparison because they are all different.
    if (FTexts.size() * 2 > FSlots.size()) {
        std::vector<uint64_t> bigger(FSlots.size() * 2, 0);
        mask = bigger.size() - 1;
        for (const uint64_t slot : FSlots) {
            if (!slot) continue;
            size_t j = SlotHash(slot) & mask;
            while (bigger[j]) j = (j + 1) & mask;
            bigger[j] = slot;
        }
        FSlots.swap(bigger);
    }
    return id;
}

uint32_t TCatalogStore::TTextTable::Find(std::string_view Text) const {
    if (FSlots.empty()) return NoName;
    const uint32_t hash = HashText(Text);
    const size_t mask = FSlots.size() - 1;
    for (size_t i = hash & mask; FSlots[i]; i = (i + 1) & mask)
        if (SlotHash(FSlots[i]) == hash && FTexts[SlotText(FSlots[i])] == Text) return SlotText(FSlots[i]);
    return NoName;
}

// Swapping with empty vectors gives the memory back, which clear() would not do.
void TCatalogStore::TTextTable::Clear() {
    std::vector<std::string_view>().swap(FTexts);
    std::vector<uint64_t>().swap(FSlots);
}

size_t TCatalogStore::TTextTable::MemoryUsed() const {
    return FTexts.capacity() * sizeof(std::string_view) + FSlots.capacity() * sizeof(uint64_t);
}

// ---------------------------------------------------------------------------------------------
// The store

TCatalogStore::TCatalogStore() = default;
TCatalogStore::~TCatalogStore() = default;

// Bytes are cut from the current block in a row. When a text does not fit, the rest of that block
// is given up: with 100 bytes left, a text of 300 starts a new block. A text larger than
// cTextBlockSize gets a block of exactly its size.
char* TCatalogStore::AllocateText(size_t Size) {
    if (Size > FTextLeft) {
        const size_t block = std::max(cTextBlockSize, Size);
        FTextBlocks.emplace_back(new char[block]);
        FTextBytes += block;
        FTextCursor = FTextBlocks.back().get();
        FTextLeft = block;
    }
    char* p = FTextCursor;
    FTextCursor += Size;
    FTextLeft -= Size;
    return p;
}

uint32_t TCatalogStore::AddElement(uint32_t Name) {
    if (FElementCount == NoElement) throw EXMLReaderError("Too many catalog elements");
    // The upper bits of a number select the block and the lower 16 the place in it: element 65536
    // finds one block present, adds a second and takes its place 0. Growing the vector moves only
    // the pointers, not the records.
    if ((FElementCount >> cRecordBits) == FElementBlocks.size())
        FElementBlocks.emplace_back(new TElementRecord[size_t(1) << cRecordBits]);
    const uint32_t e = FElementCount++;
    Element(e) = {Name, FAttributeCount, NoElement, NoElement};
    return e;
}

// The attribute belongs to the element added last, whose range ends where the next element's
// begins.
void TCatalogStore::AddAttribute(uint32_t Name, uint32_t Value) {
    if (FAttributeCount == 0xFFFFFFFFu) throw EXMLReaderError("Too many catalog attributes");
    if ((FAttributeCount >> cRecordBits) == FAttributeBlocks.size())
        FAttributeBlocks.emplace_back(new TAttributeRecord[size_t(1) << cRecordBits]);
    const uint32_t a = FAttributeCount++;
    FAttributeBlocks[a >> cRecordBits][a & ((1u << cRecordBits) - 1)] = {Name, Value};
    if (FIdName == NoName && FNames.Text(Name) == "id") FIdName = Name;
}

uint32_t TCatalogStore::FindName(std::string_view Text) const { return FNames.Find(Text); }

void TCatalogStore::IndexId(uint32_t Element, uint32_t Value) {
    // The tables grow to cover all values known so far, not just this one, so that they are not
    // resized for each new id.
    if (Value >= FIdFirst.size()) {
        const size_t n = std::max<size_t>(FValues.Count(), size_t(Value) + 1);
        FIdFirst.resize(n, 0);
        FIdLast.resize(n, 0);
    }
    if (FIdLinks.empty()) FIdLinks.push_back({0, 0});
    if (FIdLinks.size() >= 0xFFFFFFFFu) throw EXMLReaderError("Too many catalog ids");
    const uint32_t link = static_cast<uint32_t>(FIdLinks.size());
    FIdLinks.push_back({Element, 0});
    // Appending at the tail keeps closing order. If elements 7 and 9 are the first two indexed and
    // share value 3, they get links 1 and 2: FIdFirst[3] is 1, link 1 points to 2 and FIdLast[3]
    // becomes 2.
    if (FIdLast[Value]) FIdLinks[FIdLast[Value]].Next = link;
    else FIdFirst[Value] = link;
    FIdLast[Value] = link;
}

TCatalogIdRange TCatalogStore::ElementsWithId(std::string_view Id) const {
    const uint32_t v = FValues.Find(Id);
    // A value numbered beyond the table was never indexed as an id. One inside it that is no id
    // has first link 0, which gives an empty range.
    if (v == NoName || v >= FIdFirst.size()) return {};
    return TCatalogIdRange(this, FIdFirst[v]);
}

void TCatalogStore::LoadCatalog(const uint8_t* Data, size_t Size, IEntrySink* Sink) {
    TXMLDocumentText doc;
    if (!DecodeXMLDocument(Data, Size, doc)) return;  // a malformed declaration: nothing is read
    TParser parser(*this, doc.Text, doc.Truncated, Sink);
    parser.Run();
}

void TCatalogStore::Clear() {
    std::vector<uint32_t>().swap(FEntries);
    std::vector<TIdLink>().swap(FIdLinks);
    std::vector<uint32_t>().swap(FIdFirst);
    std::vector<uint32_t>().swap(FIdLast);
    FNames.Clear();
    FValues.Clear();
    // Names are numbered afresh after this, so the old number of "id" must not survive.
    FIdName = NoName;
    FElementBlocks.clear();
    FElementCount = 0;
    FAttributeBlocks.clear();
    FAttributeCount = 0;
    FTextBlocks.clear();
    FTextCursor = nullptr;
    FTextLeft = 0;
    FTextBytes = 0;
}

size_t TCatalogStore::MemoryUsed() const {
    // Blocks count in full even when partly filled: an element block is 16 bytes times 65536, or 1
    // MiB. The small vectors of block pointers are left out.
    return FElementBlocks.size() * (sizeof(TElementRecord) << cRecordBits) +
           FAttributeBlocks.size() * (sizeof(TAttributeRecord) << cRecordBits) + FTextBytes + FNames.MemoryUsed() +
           FValues.MemoryUsed() + (FIdFirst.capacity() + FIdLast.capacity() + FEntries.capacity()) * sizeof(uint32_t) +
           FIdLinks.capacity() * sizeof(TIdLink);
}

} // namespace selvaro
