// The kept XML of the game's catalogs, in a compact form.
//
// A build's catalogs are some seventy megabytes of XML, about a million elements and one and
// a half million attributes, and all of it stays for as long as the game data is used (value
// expressions of tooltips read any field of any entry by id). The store therefore keeps no
// object per node: an element is a record of four numbers, an attribute one of two, element
// and attribute names and attribute values are each kept once per store (a third of the value
// texts repeat), records live in large blocks that never move, and the whole store is released
// at once. Elements and attributes are handed out as light handles (store and number), valid
// until the store is cleared or destroyed.
//
// The store reads catalog files itself (LoadCatalog), by the rules of the XML reader (see
// FastXML.h) with attributes and inner elements reported below a root element named Catalog
// and nothing reported for any other root element or for text, comments, CDATA and
// processing instructions.
#pragma once

#include "gamedata/FastXML.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace selvaro {

class TCatalogStore;

class TCatalogAttribute {
public:
    TCatalogAttribute(const TCatalogStore* Store, uint32_t Index) : FStore(Store), FIndex(Index) {}
    std::string_view Name() const;
    uint32_t NameId() const;
    // The value text, unchanged (no entity or white-space handling).
    std::string_view Value() const;

private:
    const TCatalogStore* FStore;
    uint32_t FIndex;
};

// One element; an empty handle (no element) converts to false.
class TCatalogElement {
public:
    TCatalogElement() = default;
    TCatalogElement(const TCatalogStore* Store, uint32_t Index) : FStore(Store), FIndex(Index) {}
    explicit operator bool() const { return FStore != nullptr; }
    bool operator==(const TCatalogElement& O) const { return FStore == O.FStore && FIndex == O.FIndex; }

    std::string_view Name() const;
    // The store's number of the element's name (the same for every element of that name).
    uint32_t NameId() const;
    // The value of an attribute, or nothing when the element has none of that name.
    std::optional<std::string_view> Attribute(std::string_view AName) const;

    template <class Item> class TRange;
    // The attributes in reading order.
    TRange<TCatalogAttribute> Attributes() const;
    // The child elements in document order.
    TRange<TCatalogElement> Children() const;

    uint32_t Index() const { return FIndex; }

private:
    friend class TCatalogStore;
    static uint32_t NextSibling(const TCatalogStore* Store, uint32_t Element);
    const TCatalogStore* FStore = nullptr;
    uint32_t FIndex = 0;
};

// The elements carrying one id, in the order in which they were closed.
class TCatalogIdRange {
public:
    class iterator {
    public:
        using value_type = TCatalogElement;
        using reference = TCatalogElement;
        using pointer = void;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        iterator() = default;
        iterator(const TCatalogStore* Store, uint32_t Link) : FStore(Store), FLink(Link) {}
        TCatalogElement operator*() const;
        iterator& operator++();
        bool operator==(const iterator& O) const { return FLink == O.FLink; }

    private:
        const TCatalogStore* FStore = nullptr;
        uint32_t FLink = 0;  // 0: the end
    };

    TCatalogIdRange() = default;
    TCatalogIdRange(const TCatalogStore* Store, uint32_t First) : FStore(Store), FFirst(First) {}
    iterator begin() const { return iterator(FStore, FFirst); }
    iterator end() const { return iterator(FStore, 0); }
    bool empty() const { return FFirst == 0; }
    size_t size() const;

private:
    static uint32_t LinkElement(const TCatalogStore* Store, uint32_t Link);
    static uint32_t LinkNext(const TCatalogStore* Store, uint32_t Link);
    const TCatalogStore* FStore = nullptr;
    uint32_t FFirst = 0;
};

class TCatalogStore {
public:
    TCatalogStore();
    ~TCatalogStore();
    TCatalogStore(const TCatalogStore&) = delete;
    TCatalogStore& operator=(const TCatalogStore&) = delete;

    // Called for every entry (child of a Catalog root element) when it closes, after the ids
    // of its subtree are indexed; what it raises ends the load of that file.
    class IEntrySink {
    public:
        virtual void EntryClosed(const TCatalogElement& Entry) = 0;

    protected:
        ~IEntrySink() = default;
    };

    // Reads one catalog file from its bytes. Entries opened before the end of the file or an
    // error stay in the store (unclosed ones without the sink's call).
    void LoadCatalog(const uint8_t* Data, size_t Size, IEntrySink* Sink);

    // Every entry read, in reading order (a file read twice gives its entries twice).
    size_t EntryCount() const { return FEntries.size(); }
    TCatalogElement Entry(size_t I) const { return TCatalogElement(this, FEntries[I]); }
    // The elements with that id attribute, entries and nested elements alike.
    TCatalogIdRange ElementsWithId(std::string_view Id) const;
    // The number of a name, or NoName when no element or attribute of the store has it.
    static constexpr uint32_t NoName = 0xFFFFFFFFu;
    uint32_t FindName(std::string_view Text) const;

    void Clear();
    // Bytes held by the store's blocks and tables.
    size_t MemoryUsed() const;

private:
    friend class TCatalogElement;
    friend class TCatalogAttribute;
    friend class TCatalogIdRange;
    class TParser;

    struct TElementRecord {
        uint32_t Name;
        uint32_t FirstAttribute;  // attributes of an element are numbered in a row
        uint32_t FirstChild;      // NoElement when none
        uint32_t Next;            // the next sibling; NoElement when none
    };
    struct TAttributeRecord {
        uint32_t Name;
        uint32_t Value;  // a text number
    };
    static constexpr uint32_t NoElement = 0xFFFFFFFFu;
    static constexpr size_t cRecordBits = 16;  // records per block: 1 << cRecordBits

    // Texts kept once: names and values share the scheme, in two tables.
    class TTextTable {
    public:
        uint32_t Intern(std::string_view Text, TCatalogStore& Store);
        uint32_t Find(std::string_view Text) const;
        std::string_view Text(uint32_t Id) const { return FTexts[Id]; }
        size_t Count() const { return FTexts.size(); }
        void Clear();
        size_t MemoryUsed() const;

    private:
        // Open addressing: a slot holds the text's hash (high half) and its number + 1 (low
        // half; 0: an empty slot), so that a probe past other texts reads the table alone.
        static uint64_t Slot(uint32_t Text, uint32_t Hash) { return uint64_t(Hash) << 32 | (uint64_t(Text) + 1); }
        static uint32_t SlotHash(uint64_t Slot) { return static_cast<uint32_t>(Slot >> 32); }
        static uint32_t SlotText(uint64_t Slot) { return static_cast<uint32_t>(Slot) - 1; }
        std::vector<std::string_view> FTexts;
        std::vector<uint64_t> FSlots;
    };

    const TElementRecord& Element(uint32_t I) const { return FElementBlocks[I >> cRecordBits][I & ((1u << cRecordBits) - 1)]; }
    TElementRecord& Element(uint32_t I) { return FElementBlocks[I >> cRecordBits][I & ((1u << cRecordBits) - 1)]; }
    const TAttributeRecord& Attr(uint32_t I) const { return FAttributeBlocks[I >> cRecordBits][I & ((1u << cRecordBits) - 1)]; }
    uint32_t AttributeEnd(uint32_t Element) const {
        return Element + 1 < FElementCount ? this->Element(Element + 1).FirstAttribute : FAttributeCount;
    }
    uint32_t AddElement(uint32_t Name);
    void AddAttribute(uint32_t Name, uint32_t Value);
    // Room for text bytes that stay until the store is cleared.
    char* AllocateText(size_t Size);
    void IndexId(uint32_t Element, uint32_t Value);

    std::vector<std::unique_ptr<TElementRecord[]>> FElementBlocks;
    uint32_t FElementCount = 0;
    std::vector<std::unique_ptr<TAttributeRecord[]>> FAttributeBlocks;
    uint32_t FAttributeCount = 0;

    std::vector<std::unique_ptr<char[]>> FTextBlocks;
    char* FTextCursor = nullptr;
    size_t FTextLeft = 0;
    size_t FTextBytes = 0;

    TTextTable FNames;
    TTextTable FValues;
    uint32_t FIdName = NoName;  // the number of the name "id", once it is met

    // Per value number: the first and last link of the elements with that id (0: none).
    std::vector<uint32_t> FIdFirst, FIdLast;
    struct TIdLink {
        uint32_t Element;
        uint32_t Next;  // 0: the end
    };
    std::vector<TIdLink> FIdLinks;  // slot 0 unused

    std::vector<uint32_t> FEntries;
};

// ---------------------------------------------------------------------------------------------

template <class Item> class TCatalogElement::TRange {
public:
    class iterator {
    public:
        using value_type = Item;
        using reference = Item;
        using pointer = void;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        iterator() = default;
        iterator(const TCatalogStore* Store, uint32_t At) : FStore(Store), FAt(At) {}
        Item operator*() const { return Item(FStore, FAt); }
        iterator& operator++() {
            if constexpr (std::is_same_v<Item, TCatalogElement>) FAt = TCatalogElement::NextSibling(FStore, FAt);
            else ++FAt;
            return *this;
        }
        iterator operator++(int) {
            iterator t = *this;
            ++*this;
            return t;
        }
        bool operator==(const iterator& O) const { return FAt == O.FAt; }

    private:
        const TCatalogStore* FStore = nullptr;
        uint32_t FAt = 0;
    };
    TRange(const TCatalogStore* Store, uint32_t First, uint32_t End) : FStore(Store), FFirst(First), FEnd(End) {}
    iterator begin() const { return iterator(FStore, FFirst); }
    iterator end() const { return iterator(FStore, FEnd); }
    bool empty() const { return FFirst == FEnd; }
    size_t size() const {
        size_t n = 0;
        for (auto it = begin(); it != end(); ++it) ++n;
        return n;
    }

private:
    const TCatalogStore* FStore;
    uint32_t FFirst, FEnd;
};

inline std::string_view TCatalogAttribute::Name() const { return FStore->FNames.Text(FStore->Attr(FIndex).Name); }
inline uint32_t TCatalogAttribute::NameId() const { return FStore->Attr(FIndex).Name; }
inline std::string_view TCatalogAttribute::Value() const { return FStore->FValues.Text(FStore->Attr(FIndex).Value); }

inline std::string_view TCatalogElement::Name() const { return FStore->FNames.Text(FStore->Element(FIndex).Name); }
inline uint32_t TCatalogElement::NameId() const { return FStore->Element(FIndex).Name; }
inline std::optional<std::string_view> TCatalogElement::Attribute(std::string_view AName) const {
    for (uint32_t i = FStore->Element(FIndex).FirstAttribute, end = FStore->AttributeEnd(FIndex); i < end; ++i) {
        const TCatalogStore::TAttributeRecord& a = FStore->Attr(i);
        if (FStore->FNames.Text(a.Name) == AName) return FStore->FValues.Text(a.Value);
    }
    return std::nullopt;
}
inline TCatalogElement::TRange<TCatalogAttribute> TCatalogElement::Attributes() const {
    return {FStore, FStore->Element(FIndex).FirstAttribute, FStore->AttributeEnd(FIndex)};
}
inline TCatalogElement::TRange<TCatalogElement> TCatalogElement::Children() const {
    return {FStore, FStore->Element(FIndex).FirstChild, TCatalogStore::NoElement};
}

inline uint32_t TCatalogElement::NextSibling(const TCatalogStore* Store, uint32_t Element) { return Store->Element(Element).Next; }

inline TCatalogElement TCatalogIdRange::iterator::operator*() const { return TCatalogElement(FStore, TCatalogIdRange::LinkElement(FStore, FLink)); }
inline TCatalogIdRange::iterator& TCatalogIdRange::iterator::operator++() {
    FLink = TCatalogIdRange::LinkNext(FStore, FLink);
    return *this;
}
inline uint32_t TCatalogIdRange::LinkElement(const TCatalogStore* Store, uint32_t Link) { return Store->FIdLinks[Link].Element; }
inline uint32_t TCatalogIdRange::LinkNext(const TCatalogStore* Store, uint32_t Link) { return Store->FIdLinks[Link].Next; }
inline size_t TCatalogIdRange::size() const {
    size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
}

} // namespace selvaro
