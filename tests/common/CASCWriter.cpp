/*
 * Builds a small CASC storage for tests, first in memory and then as files on disk. The add
 * methods pass content through Store, which keeps it once under the MD5 of its bytes together with
 * its BLTE form. Build then works in a fixed order, because each step needs keys from the one
 * before: root, encoding table, archives, bucket indexes, configs and finally the build info. The
 * root relies on the free encoders, which turn sorted names into succinct tries made of bit arrays
 * with rank tables. Content, names and the public settings must therefore be in place before Build
 * is called.
 */
#include "CASCWriter.h"

#include "streams/MD5.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace selvaro::test {

namespace fs = std::filesystem;

namespace {

// Shifting the value, rather than copying its memory, makes the byte order independent of the
// host. The value 0x01020304 gives 04 03 02 01 here and 01 02 03 04 in PutBE32.
void PutLE32(std::vector<uint8_t>& Out, uint32_t V) {
    for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
void PutLE64(std::vector<uint8_t>& Out, uint64_t V) {
    for (int i = 0; i < 8; ++i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
void PutBE32(std::vector<uint8_t>& Out, uint32_t V) {
    for (int i = 3; i >= 0; --i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
void PutBE16(std::vector<uint8_t>& Out, uint16_t V) {
    Out.push_back(static_cast<uint8_t>(V >> 8));
    Out.push_back(static_cast<uint8_t>(V));
}
// P must not point into Out, because the insert may reallocate the buffer while it is still being
// read. A null P is fine when N is 0.
void Append(std::vector<uint8_t>& Out, const uint8_t* P, size_t N) { Out.insert(Out.end(), P, P + N); }
void Append(std::vector<uint8_t>& Out, const std::vector<uint8_t>& V) { Out.insert(Out.end(), V.begin(), V.end()); }

// Both content keys and encoded keys come from here: the first hashes the plain bytes, the second
// the BLTE bytes.
TCASCArray MD5Of(const std::vector<uint8_t>& Data) {
    TMD5Digest d = TMD5::Digest(Data.data(), Data.size());
    TCASCArray k;
    std::memcpy(k.data(), d.data(), 16);
    return k;
}

// Allocates the worst case given by compressBound, then shrinks to the size compress2 reports
// back. The result is a zlib stream with its own header and checksum, not raw deflate data.
std::vector<uint8_t> Deflate(const uint8_t* P, size_t N) {
    uLongf size = compressBound(static_cast<uLong>(N));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, P, static_cast<uLong>(N), 6) != Z_OK) throw std::runtime_error("compress");
    out.resize(size);
    return out;
}

// A stored array: 64-bit byte length, the bytes, padding to 8.
void PutArray(std::vector<uint8_t>& Out, const uint8_t* P, size_t N) {
    // The length counts the bytes without padding. Padding is measured on the whole of Out, so 3
    // bytes in an empty Out give 8 + 3 + 5 = 16. Pieces built separately keep their alignment when
    // joined, since each encoder below returns a multiple of 8 bytes.
    PutLE64(Out, N);
    Append(Out, P, N);
    while (Out.size() % 8) Out.push_back(0);
}
// The stored length is in bytes, so three words are written with a length of 12.
void PutWords(std::vector<uint8_t>& Out, const std::vector<uint32_t>& W) {
    std::vector<uint8_t> b;
    for (uint32_t w : W) PutLE32(b, w);
    PutArray(Out, b.data(), b.size());
}

// Folds ASCII letters only and leaves other bytes as they are, so the result does not depend on
// the locale. Backslashes become slashes, which lets AddFile split on one separator.
std::string Lower(std::string S) {
    for (auto& c : S)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == '\\') c = '/';
    return S;
}

// --- The radix trie of a name database -----------------------------------------------------

struct TTrieNode {
    std::string Label;          // edge label from the parent ("" for the root)
    bool Terminal = false;
    std::vector<int> Children;  // indexes into the node pool
    // The root keeps -1; other nodes hold a pool index, which is not the breadth-first number
    // written to the database.
    int Parent = -1;
};

// Builds a path-compressed trie of sorted unique names; labels of two or more characters
// become fragments.
void BuildRadix(std::vector<TTrieNode>& Pool, int Node, const std::vector<std::string>& Names, size_t Lo, size_t Hi,
                size_t Depth) {
    // Names in [Lo, Hi) share their first Depth characters. Sorting puts the name that ends
    // exactly here first, and uniqueness means there is at most one, so a single check is enough
    // and later names can be read at Depth.
    if (Lo < Hi && Names[Lo].size() == Depth) {
        Pool[static_cast<size_t>(Node)].Terminal = true;
        ++Lo;
    }
    size_t i = Lo;
    while (i < Hi) {
        char c = Names[i][Depth];
        size_t j = i;
        while (j < Hi && Names[j][Depth] == c) ++j;
        const std::string& a = Names[i];
        const std::string& b = Names[j - 1];
        // In a sorted group, whatever the first and last names have in common is shared by the
        // names between them too. For "abc" and "abd" at depth 0 this gives the label "ab", with
        // children "c" and "d". At least one character matches, so the recursion always goes
        // deeper.
        size_t l = Depth;
        while (l < a.size() && l < b.size() && a[l] == b[l]) ++l;
        TTrieNode child;
        child.Label = a.substr(Depth, l - Depth);
        child.Parent = Node;
        Pool.push_back(child);
        int id = static_cast<int>(Pool.size() - 1);
        // The parent is looked up by index again because the push_back above may have moved the
        // pool; a reference held across it would dangle.
        Pool[static_cast<size_t>(Node)].Children.push_back(id);
        BuildRadix(Pool, id, Names, i, j, l);
        i = j;
    }
}

// Numbers the nodes breadth first; returns the pool indexes in node order.
std::vector<int> BreadthFirst(const std::vector<TTrieNode>& Pool) {
    // The list serves as queue and result at once: children are appended while the loop walks it,
    // so siblings get consecutive numbers and a parent comes before its children.
    std::vector<int> order{0};
    for (size_t i = 0; i < order.size(); ++i)
        for (int c : Pool[static_cast<size_t>(order[i])].Children) order.push_back(c);
    return order;
}

struct TSparseBits {
    std::vector<bool> Bits;
};

// Packs values at the width of the largest one, lowest bit first, letting them cross word
// boundaries. With a maximum of 5 the width is 3 and the mask 7. The width is at least 1, so an
// empty list or all zeros still gives a valid header.
std::vector<uint8_t> EncodeBitEntries(const std::vector<uint32_t>& Values) {
    uint32_t maxValue = 0;
    for (uint32_t v : Values) maxValue = std::max(maxValue, v);
    uint32_t bits = 1;
    while (bits < 32 && (maxValue >> bits) != 0) ++bits;
    // One word more than the values need is kept, so the array is not empty even without values.
    std::vector<uint32_t> words((Values.size() * bits + 31) / 32 + 1, 0);
    for (size_t i = 0; i < Values.size(); ++i) {
        uint64_t b = uint64_t(i) * bits;
        for (uint32_t k = 0; k < bits; ++k)
            if ((Values[i] >> k) & 1) words[(b + k) >> 5] |= 1u << ((b + k) & 31);
    }
    std::vector<uint8_t> out;
    PutWords(out, words);
    PutLE32(out, bits);
    // A shift by 32 would be undefined for a 32-bit value, so the full mask is written out.
    PutLE32(out, bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
    PutLE64(out, Values.size());
    return out;
}

// Marks an unused field in the hash table and thereby an empty slot.
constexpr uint32_t kNoNode = 0xFFFFFFFFu;

// One edge of the trie: ItemIndex is the parent node, NextIndex the child. FragOffs holds the
// fragment's offset or end node, or 0xFFFFFF00 plus the character for a one-character edge.
struct THashEntry {
    uint32_t ItemIndex = kNoNode, NextIndex = kNoNode, FragOffs = 0;
};

void PutHashTable(std::vector<uint8_t>& Out, const std::vector<THashEntry>& Table) {
    std::vector<uint8_t> b;
    for (const auto& e : Table) {
        PutLE32(b, e.ItemIndex);
        PutLE32(b, e.NextIndex);
        PutLE32(b, e.FragOffs);
    }
    PutArray(Out, b.data(), b.size());
}

// Gives a power of two, so that callers can use size - 1 as a slot mask, with at least two slots
// per entry. 128 entries still fit 256 slots, while 200 need 512.
size_t HashSize(size_t Edges) {
    size_t n = 256;
    while (n < Edges * 2) n *= 2;
    return n;
}

// Half admits even node numbers only. Edges refused here leave no hash entry but are still
// described by the bit arrays.
bool WantHash(TMarHash Hash, uint32_t Node) {
    return Hash == TMarHash::All || (Hash == TMarHash::Half && Node % 2 == 0);
}

// The nested database holding fragments: a trie of the reversed fragments, read upward
// from a fragment's end node to the first level. Returns the end node of each fragment.
std::vector<uint8_t> EncodeFragmentDatabase(const std::vector<std::string>& Fragments, TMarHash Hash,
                                            std::map<std::string, uint32_t>& EndNode) {
    // Reversal lets a fragment be read forward by climbing. "abc" is inserted as c, b, a, so
    // starting at its end node and following parents yields a, b, c. Fragments with a common
    // ending share nodes.
    std::vector<std::string> reversed;
    for (const auto& f : Fragments) reversed.emplace_back(f.rbegin(), f.rend());
    std::sort(reversed.begin(), reversed.end());
    reversed.erase(std::unique(reversed.begin(), reversed.end()), reversed.end());
    // Single-character edges only: a plain character trie.
    std::vector<TTrieNode> pool(1);
    for (const auto& r : reversed) {
        int node = 0;
        for (char c : r) {
            int next = -1;
            for (int ch : pool[static_cast<size_t>(node)].Children)
                if (pool[static_cast<size_t>(ch)].Label[0] == c) next = ch;
            if (next < 0) {
                TTrieNode n;
                n.Label = std::string(1, c);
                n.Parent = node;
                pool.push_back(n);
                next = static_cast<int>(pool.size() - 1);
                pool[static_cast<size_t>(node)].Children.push_back(next);
            }
            node = next;
        }
        pool[static_cast<size_t>(node)].Terminal = true;
    }
    for (auto& n : pool)
        std::sort(n.Children.begin(), n.Children.end(),
                  [&](int a, int b) { return pool[static_cast<size_t>(a)].Label < pool[static_cast<size_t>(b)].Label; });
    // Node numbers exist only after the children are sorted and the trie is walked, so the end
    // nodes are looked up in a second pass below instead of being recorded during insertion.
    std::vector<int> order = BreadthFirst(pool);
    std::vector<uint32_t> number(pool.size());
    for (size_t i = 0; i < order.size(); ++i) number[static_cast<size_t>(order[i])] = static_cast<uint32_t>(i);
    for (const auto& r : reversed) {
        int node = 0;
        for (char c : r)
            for (int ch : pool[static_cast<size_t>(node)].Children)
                if (pool[static_cast<size_t>(ch)].Label[0] == c) { node = ch; break; }
        // The key is turned back to the original spelling, so the caller finds its own fragments
        // and its placeholder offsets are overwritten.
        EndNode[std::string(r.rbegin(), r.rend())] = number[static_cast<size_t>(node)];
    }

    // The leading set bit stands for the root. Each node then adds a clear bit followed by one set
    // bit per child, so a root with two leaves gives 1 0 1 1 0 0. Counting from 0, set bit n
    // belongs to node n and clear bit n starts the child list of node n.
    std::vector<bool> collision{true}, terminal, hiBits;
    std::vector<uint8_t> lo;
    for (int idx : order) {
        const auto& n = pool[static_cast<size_t>(idx)];
        collision.push_back(false);
        for (size_t k = 0; k < n.Children.size(); ++k) collision.push_back(true);
        terminal.push_back(n.Terminal);
        hiBits.push_back(false);
        lo.push_back(n.Label.empty() ? 0 : static_cast<uint8_t>(n.Label[0]));
    }
    std::vector<THashEntry> table(HashSize(order.size()));
    for (size_t i = 1; i < order.size(); ++i) {
        uint32_t node = static_cast<uint32_t>(i);
        if (!WantHash(Hash, node)) continue;
        // The slot comes from the child's number, because this trie is read from child to parent;
        // the outer database hashes the parent and character instead. The table has more slots
        // than nodes, so distinct nodes do not share one.
        THashEntry& e = table[node & (table.size() - 1)];
        if (e.NextIndex != kNoNode) continue;
        e.NextIndex = node;
        e.ItemIndex = number[static_cast<size_t>(pool[static_cast<size_t>(order[i])].Parent)];
        e.FragOffs = 0xFFFFFF00u | lo[i];
    }
    std::vector<uint8_t> out;
    Append(out, EncodeSparseArray(collision));
    Append(out, EncodeSparseArray(terminal));
    Append(out, EncodeSparseArray(hiBits));
    PutArray(out, lo.data(), lo.size());
    Append(out, EncodeBitEntries({}));
    PutArray(out, nullptr, 0);                  // no fragment texts
    Append(out, EncodeSparseArray({}));
    PutHashTable(out, table);
    // Breadth-first order numbers the root's children from 1 up to this count.
    PutLE32(out, static_cast<uint32_t>(pool[0].Children.size()));   // first-level nodes end fragments
    PutLE32(out, 0);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------

std::vector<uint8_t> EncodeSparseArray(const std::vector<bool>& Bits) {
    // Besides the bits, this stores what a reader needs to count set bits before a position and to
    // find the n-th set or clear bit without scanning from the start. An empty input is valid: it
    // gives no words and no triplets, and each hint list holds just the closing 0.
    const uint32_t total = static_cast<uint32_t>(Bits.size());
    std::vector<uint32_t> words((total + 31) / 32, 0);
    // rank[i] counts the set bits before position i, hence one element more than there are bits.
    std::vector<uint32_t> rank(total + 1, 0);
    std::vector<uint32_t> setPos, clearPos;
    for (uint32_t i = 0; i < total; ++i) {
        rank[i + 1] = rank[i] + (Bits[i] ? 1 : 0);
        if (Bits[i]) {
            words[i >> 5] |= 1u << (i & 31);
            setPos.push_back(i);
        } else {
            clearPos.push_back(i);
        }
    }
    // The last block of 512 bits is usually incomplete, so positions past the end are clamped and
    // yield the total count.
    auto rankAt = [&](uint64_t i) { return rank[std::min<uint64_t>(i, total)]; };
    std::vector<uint8_t> out;
    PutWords(out, words);
    PutLE32(out, total);
    PutLE32(out, rank[total]);
    std::vector<uint8_t> triplets;
    // Each block of 512 bits gets three words: the set bits before the block, then seven running
    // counts at 64-bit steps inside it, packed into two words.
    for (uint32_t b = 0; b * 512 < total; ++b) {
        uint32_t base = rankAt(uint64_t(b) * 512);
        uint32_t d[8];
        for (int g = 0; g < 8; ++g) d[g] = rankAt(uint64_t(b) * 512 + uint64_t(g) * 64) - base;
        PutLE32(triplets, base);
        // Each field is just wide enough for its largest count: 7 bits for 64, 8 for 128 and for
        // 192, 9 for 256. The next word holds three 9-bit counts of at most 320, 384 and 448, so
        // no field can spill into its neighbour.
        PutLE32(triplets, d[1] | d[2] << 7 | d[3] << 15 | d[4] << 23);
        PutLE32(triplets, d[5] | d[6] << 9 | d[7] << 18);
    }
    PutArray(out, triplets.data(), triplets.size());
    auto hints = [&](const std::vector<uint32_t>& pos) {
        std::vector<uint32_t> h;
        // Records the position of every 512th bit of the kind, starting with the first, to narrow
        // a search to a few blocks.
        for (size_t k = 0; k * 512 < pos.size(); ++k) h.push_back(pos[k * 512]);
        // The total closes the list, so the last hint also has an upper bound.
        h.push_back(total);
        return h;
    };
    PutWords(out, hints(clearPos));
    PutWords(out, hints(setPos));
    return out;
}

// Sorts and deduplicates a copy of the names, builds the trie, numbers it breadth first and writes
// the arrays in a fixed order. If Numbers is given, it receives for each name its rank among the
// terminal nodes, which BuildRoot uses to refer to packages and files.
std::vector<uint8_t> EncodeMarDatabase(const std::vector<std::string>& Names, TMarFragments Fragments, TMarHash Hash,
                                       std::map<std::string, uint32_t>* Numbers) {
    std::vector<std::string> names = Names;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<TTrieNode> pool(1);
    BuildRadix(pool, 0, names, 0, names.size(), 0);
    std::vector<int> order = BreadthFirst(pool);
    std::vector<uint32_t> number(pool.size());
    for (size_t i = 0; i < order.size(); ++i) number[static_cast<size_t>(order[i])] = static_cast<uint32_t>(i);

    // Fragment texts, shared between edges with the same label.
    std::vector<std::string> fragments;
    std::map<std::string, uint32_t> fragmentOffset;
    for (int idx : order) {
        const std::string& l = pool[static_cast<size_t>(idx)].Label;
        if (l.size() >= 2 && !fragmentOffset.count(l)) {
            // The zero only marks the label as seen. The real value, a text offset or a nested end
            // node, is filled in below before it is used.
            fragmentOffset[l] = 0;
            fragments.push_back(l);
        }
    }
    std::vector<uint8_t> fragmentBytes;
    std::vector<bool> marks;
    std::vector<uint8_t> nested;
    if (Fragments == TMarFragments::Nested) {
        if (!fragments.empty()) nested = EncodeFragmentDatabase(fragments, Hash, fragmentOffset);
    } else {
        for (const auto& f : fragments) {
            fragmentOffset[f] = static_cast<uint32_t>(fragmentBytes.size());
            for (char c : f) {
                fragmentBytes.push_back(static_cast<uint8_t>(c));
                marks.push_back(false);
            }
            // The end of a text is shown in one of two ways: a zero byte, or a set mark on its
            // last character. Marks run parallel to the bytes, so they are dropped when
            // terminators are used.
            if (Fragments == TMarFragments::ZeroTerminated) fragmentBytes.push_back(0);
            else marks.back() = true;
        }
        if (Fragments == TMarFragments::ZeroTerminated) marks.clear();
    }

    // Same layout as in the nested database: a set bit for the root, then per node a clear bit and
    // one set bit per child.
    std::vector<bool> collision{true}, terminal, hiBits;
    std::vector<uint8_t> lo;
    std::vector<uint32_t> hi;
    std::map<std::string, uint32_t> rankOf;
    uint32_t terminals = 0;
    for (int idx : order) {
        const auto& n = pool[static_cast<size_t>(idx)];
        collision.push_back(false);
        for (size_t k = 0; k < n.Children.size(); ++k) collision.push_back(true);
        terminal.push_back(n.Terminal);
        bool frag = n.Label.size() >= 2;
        hiBits.push_back(frag);
        if (frag) {
            // The fragment reference is split: the low byte goes into the per-node array, the rest
            // into a list with entries for fragment nodes only. A reference of 0x1234 gives 0x34
            // and 0x12, and the rank in hiBits tells which list entry belongs to the node.
            uint32_t ofs = fragmentOffset[n.Label];
            lo.push_back(static_cast<uint8_t>(ofs & 0xFF));
            hi.push_back(ofs >> 8);
        } else {
            lo.push_back(n.Label.empty() ? 0 : static_cast<uint8_t>(n.Label[0]));
        }
    }
    // A parent precedes its children in this order, so its full name is ready when a child extends
    // it. The counter equals the number of terminal bits set before the node, which ties the
    // number to the stored bit array.
    if (Numbers) {
        // Ranks of complete names, in node order.
        std::vector<std::string> full(pool.size());
        for (int idx : order) {
            const auto& n = pool[static_cast<size_t>(idx)];
            if (n.Parent >= 0) full[static_cast<size_t>(idx)] = full[static_cast<size_t>(n.Parent)] + n.Label;
            if (n.Terminal) (*Numbers)[full[static_cast<size_t>(idx)]] = terminals++;
        }
    }

    std::vector<THashEntry> table(HashSize(order.size()));
    for (size_t i = 1; i < order.size(); ++i) {
        uint32_t node = static_cast<uint32_t>(i);
        if (!WantHash(Hash, node)) continue;
        const auto& n = pool[static_cast<size_t>(order[i])];
        uint32_t parent = number[static_cast<size_t>(n.Parent)];
        // Mixes the parent number with the first character of the edge, which is unique among
        // siblings. Parent 3 and 'a' in 256 slots give 3 ^ 96 ^ 97 = 2.
        uint32_t slot = static_cast<uint32_t>((table.size() - 1) & (parent ^ (parent << 5) ^ static_cast<uint8_t>(n.Label[0])));
        THashEntry& e = table[slot];
        // On a collision the edge with the lower node number keeps the slot, and the later one is
        // left to the bit arrays.
        if (e.ItemIndex != kNoNode) continue;
        e.ItemIndex = parent;
        e.NextIndex = node;
        e.FragOffs = n.Label.size() >= 2 ? fragmentOffset[n.Label] : 0xFFFFFF00u | static_cast<uint8_t>(n.Label[0]);
    }

    std::vector<uint8_t> out;
    Append(out, EncodeSparseArray(collision));
    Append(out, EncodeSparseArray(terminal));
    Append(out, EncodeSparseArray(hiBits));
    PutArray(out, lo.data(), lo.size());
    Append(out, EncodeBitEntries(hi));
    PutArray(out, fragmentBytes.data(), fragmentBytes.size());
    Append(out, EncodeSparseArray(marks));
    // Empty unless nested fragments were asked for and at least one label has two or more
    // characters. It must sit between the marks and the hash table.
    Append(out, nested);
    PutHashTable(out, table);
    PutLE32(out, 0);
    PutLE32(out, 0);
    return out;
}

// ---------------------------------------------------------------------------------------

std::vector<uint8_t> EncodeBLTE(const std::vector<uint8_t>& Content, const TCASCFileOptions& Options) {
    // Without frame specs the content becomes a single frame with default settings.
    std::vector<TCASCFrameSpec> specs = Options.Frames;
    if (specs.empty()) specs.push_back(TCASCFrameSpec());
    // Cut the content into frames.
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t pos = 0;
    for (size_t i = 0; i < specs.size(); ++i) {
        // The last frame takes whatever is left, whatever its own size says, so no content is
        // lost. Sizes 64 and 0 on 100 bytes give 64 and 36. A size of 0 earlier in the list also
        // takes the rest and leaves empty frames behind it.
        size_t n = (specs[i].Size == 0 || i + 1 == specs.size()) ? Content.size() - pos
                                                                   : std::min<size_t>(specs[i].Size, Content.size() - pos);
        ranges.emplace_back(pos, n);
        pos += n;
    }
    // A frame body starts with its type byte. Only 'Z' compresses; other types store the bytes
    // unchanged.
    auto body = [&](char type, size_t from, size_t n) {
        std::vector<uint8_t> b{static_cast<uint8_t>(type)};
        if (type == 'Z') Append(b, Deflate(Content.data() + from, n));
        else Append(b, Content.data() + from, n);
        return b;
    };
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < specs.size(); ++i) {
        const auto& s = specs[i];
        if (s.Type != 'E') {
            frames.push_back(body(s.Type, ranges[i].first, ranges[i].second));
            continue;
        }
        // The inner body is built first and encrypted with its own type byte included. In front of
        // it go the key name length and name, the IV length and IV, and 'S' for Salsa20, in clear.
        std::vector<uint8_t> inner = body(s.Inner, ranges[i].first, ranges[i].second);
        std::vector<uint8_t> f{'E', 8};
        for (int k = 0; k < 8; ++k) f.push_back(static_cast<uint8_t>(Options.KeyName >> (8 * k)));
        f.push_back(4);
        PutLE32(f, Options.IV);
        f.push_back('S');
        uint8_t iv[8] = {};
        // The frame index is folded into the IV, so frames under the same key get different key
        // streams. IV 5 in frame 1 becomes 4. The header above keeps the unmodified IV.
        uint32_t first = Options.IV ^ static_cast<uint32_t>(i);
        for (int k = 0; k < 4; ++k) iv[k] = static_cast<uint8_t>(first >> (8 * k));
        Salsa20Xor(Options.Key.data(), 16, iv, inner.data(), inner.size());
        Append(f, inner);
        frames.push_back(f);
    }
    std::vector<uint8_t> out{'B', 'L', 'T', 'E'};
    // A header size of 0 means that one frame follows directly, so only the first frame is
    // written.
    if (Options.NoFrameTable) {
        PutBE32(out, 0);
        Append(out, frames[0]);
        return out;
    }
    // The size covers the magic, the size field, the flag byte and the 3-byte count, 12 bytes in
    // all, plus 24 per frame. Two frames give 60.
    PutBE32(out, static_cast<uint32_t>(12 + 24 * frames.size()));
    out.push_back(0x0F);
    uint32_t count = static_cast<uint32_t>(frames.size());
    out.push_back(static_cast<uint8_t>(count >> 16));
    out.push_back(static_cast<uint8_t>(count >> 8));
    out.push_back(static_cast<uint8_t>(count));
    for (size_t i = 0; i < frames.size(); ++i) {
        // The encoded size and the MD5 cover the frame as stored, including type byte and
        // encryption header. The second size counts plain content only.
        PutBE32(out, static_cast<uint32_t>(frames[i].size()));
        PutBE32(out, static_cast<uint32_t>(ranges[i].second));
        TMD5Digest d = TMD5::Digest(frames[i].data(), frames[i].size());
        Append(out, d.data(), 16);
    }
    for (const auto& f : frames) Append(out, f);
    return out;
}

// Content seen before returns the existing entry, so the options of a repeated call have no
// effect. For empty content the encoded bytes are empty too, and both keys are the MD5 of nothing.
const TCASCWriter::TData& TCASCWriter::Store(const std::vector<uint8_t>& Content, const TCASCFileOptions& Options) {
    TData d;
    d.CKey = MD5Of(Content);
    auto it = FByCKey.find(d.CKey);
    if (it != FByCKey.end()) return FData[it->second];
    d.ContentSize = static_cast<uint32_t>(Content.size());
    // Empty content is stored as an entry header alone.
    if (!Content.empty()) d.Encoded = EncodeBLTE(Content, Options);
    d.EKey = MD5Of(d.Encoded);
    FData.push_back(std::move(d));
    // The key is read back from the stored entry because d has been moved from.
    FByCKey[FData.back().CKey] = FData.size() - 1;
    return FData.back();
}

TCASCArray TCASCWriter::AddData(const std::vector<uint8_t>& Content, const TCASCFileOptions& Options) {
    return Store(Content, Options).CKey;
}

// Names are lowercased here, so spellings that differ only in case or slash direction meet in the
// same root entry. The name is recorded even if the content was already stored.
TCASCArray TCASCWriter::AddPackageFile(const std::string& Package, const std::string& Name,
                                       const std::vector<uint8_t>& Content, const TCASCFileOptions& Options) {
    TCASCArray ckey = Store(Content, Options).CKey;
    FNames.push_back({Lower(Package), Lower(Name), ckey});
    return ckey;
}

// Splits a path after the last folder with one of the known extensions, otherwise at the first
// slash. "Mods/X.StormMod/Base.StormData/UI/a.txt" gives the package
// "mods/x.stormmod/base.stormdata" and the name "ui/a.txt". A path without a slash gets an empty
// package.
TCASCArray TCASCWriter::AddFile(const std::string& Path, const std::vector<uint8_t>& Content,
                                const TCASCFileOptions& Options) {
    std::string p = Lower(Path);
    size_t cut = std::string::npos;
    size_t start = 0;
    for (;;) {
        size_t slash = p.find('/', start);
        if (slash == std::string::npos) break;
        std::string part = p.substr(start, slash - start);
        for (const char* ext : {".stormmod", ".stormdata", ".stormassets"}) {
            size_t l = std::strlen(ext);
            // A later match replaces an earlier one, so the deepest such folder wins. The final
            // path component is not tested, because the loop ends when no slash follows.
            if (part.size() >= l && part.compare(part.size() - l, l, ext) == 0) cut = slash;
        }
        start = slash + 1;
    }
    if (cut == std::string::npos) cut = p.find('/');
    if (cut == std::string::npos) return AddPackageFile("", p, Content, Options);
    return AddPackageFile(p.substr(0, cut), p.substr(cut + 1), Content, Options);
}

TCASCArray TCASCWriter::EKeyOf(const TCASCArray& CKey) const {
    auto it = FByCKey.find(CKey);
    if (it == FByCKey.end()) throw std::runtime_error("unknown content key");
    return FData[it->second].EKey;
}

// Writes the name databases and the entry list behind a header of offsets. Entries carry no file
// number: the groups follow in number order, and the top bit closes each, so a reader can count
// closed groups to reach a file.
std::vector<uint8_t> TCASCWriter::BuildRoot() {
    std::vector<std::string> packages, files;
    for (const auto& n : FNames) {
        packages.push_back(n.Package);
        files.push_back(n.Name);
    }
    std::map<std::string, uint32_t> packageNumber, fileNumber;
    std::vector<uint8_t> db0 = EncodeMarDatabase(packages, PackageFragments, Hash, &packageNumber);
    std::vector<uint8_t> db1 = EncodeMarDatabase(files, FileFragments, Hash, &fileNumber);
    std::vector<uint8_t> db2 = db1;

    // Root entries grouped by file number; several packages may share a file name.
    std::vector<std::vector<std::pair<uint32_t, TCASCArray>>> groups(fileNumber.size());
    std::map<std::pair<std::string, std::string>, bool> seen;
    for (const auto& n : FNames) {
        // When a package and name pair was added twice, the first content key stays.
        if (seen[{n.Package, n.Name}]) continue;
        seen[{n.Package, n.Name}] = true;
        groups[fileNumber[n.Name]].emplace_back(packageNumber[n.Package], n.CKey);
    }
    std::vector<uint8_t> entries;
    uint32_t total = 0;
    for (auto& g : groups) {
        // Reverse package order, so that the wanted entry is not always the first.
        std::sort(g.begin(), g.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = 0; i < g.size(); ++i) {
            // The low bits hold the package number. With the key and the size, an entry takes 4 +
            // 16 + 4 = 24 bytes.
            uint32_t flags = g[i].first | (i + 1 == g.size() ? 0x80000000u : 0);
            PutLE32(entries, flags);
            Append(entries, g[i].second.data(), 16);
            uint32_t size = 0;
            auto it = FByCKey.find(g[i].second);
            if (it != FByCKey.end()) size = FData[it->second].ContentSize;
            PutLE32(entries, size);
            ++total;
        }
    }

    std::vector<uint8_t> out{'M', 'N', 'D', 'X'};
    PutLE32(out, 2);   // header version
    PutLE32(out, 2);   // format version
    PutLE32(out, 0);
    PutLE32(out, 0);
    // The layout is fixed before the rest of the header is written, since the header contains
    // these offsets. The 20 bytes so far plus seven fields make 48, already a multiple of 8. A
    // field added below must be counted here.
    const size_t headerSize = out.size() + 7 * 4;
    const size_t infoOffset = (headerSize + 7) & ~size_t(7);
    size_t dbOffset[3];
    size_t pos = infoOffset + 3 * 20;
    const std::vector<uint8_t>* dbs[3] = {&db0, &db1, &db2};
    for (int i = 0; i < 3; ++i) {
        pos = (pos + 7) & ~size_t(7);
        dbOffset[i] = pos;
        pos += 4 + dbs[i]->size();
    }
    const size_t entriesOffset = (pos + 7) & ~size_t(7);
    PutLE32(out, static_cast<uint32_t>(infoOffset));
    PutLE32(out, 3);
    PutLE32(out, 20);
    PutLE32(out, static_cast<uint32_t>(entriesOffset));
    PutLE32(out, total);
    PutLE32(out, static_cast<uint32_t>(fileNumber.size()));
    PutLE32(out, 24);
    out.resize(infoOffset, 0);
    for (int i = 0; i < 3; ++i) {
        PutLE32(out, static_cast<uint32_t>(i));
        PutLE64(out, 4 + dbs[i]->size());
        PutLE64(out, dbOffset[i]);
    }
    for (int i = 0; i < 3; ++i) {
        out.resize(dbOffset[i], 0);
        // Copies the terminating zero as well, which makes up the 4 bytes counted in the sizes and
        // offsets above.
        Append(out, reinterpret_cast<const uint8_t*>("MAR"), 4);
        Append(out, *dbs[i]);
    }
    out.resize(entriesOffset, 0);
    Append(out, entries);
    return out;
}

// Maps content keys to encoded keys in pages of fixed size. Entries must ascend by key. The tweak
// runs after the sort, so what it changes or adds stays in the place it chose.
std::vector<uint8_t> TCASCWriter::BuildEncoding() {
    std::vector<TCASCEncodingEntryData> entries;
    for (const auto& d : FData) entries.push_back({d.CKey, d.ContentSize, {d.EKey}});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.CKey < b.CKey; });
    if (TweakEncoding) TweakEncoding(entries);

    const size_t pageSize = size_t(EncodingPageSizeKB) * 1024;
    std::vector<std::vector<uint8_t>> pages(1);
    for (const auto& e : entries) {
        // A record is a 2-byte key count, a 4-byte size, the 16-byte content key and 16 bytes per
        // encoded key, so 38 with one key.
        size_t length = 22 + 16 * e.EKeys.size();
        auto& page = pages.back();
        // A new page starts once 38 bytes or fewer remain, or when the record would not fit. With
        // 4 KB pages and single-key records, a page takes 107 of them, 4066 bytes, and leaves 30
        // as padding.
        if (page.size() >= pageSize - 38 || page.size() + length > pageSize) pages.emplace_back();
        auto& p = pages.back();
        p.push_back(static_cast<uint8_t>(e.EKeys.size()));
        p.push_back(static_cast<uint8_t>(e.EKeys.size() >> 8));
        PutBE32(p, e.Size);
        Append(p, e.CKey.data(), 16);
        for (const auto& k : e.EKeys) Append(p, k.data(), 16);
    }
    std::vector<uint8_t> out{'E', 'N', 1, 16, 16};
    PutBE16(out, static_cast<uint16_t>(EncodingPageSizeKB));
    PutBE16(out, static_cast<uint16_t>(EncodingPageSizeKB));
    PutBE32(out, static_cast<uint32_t>(pages.size()));
    PutBE32(out, 0);
    out.push_back(0);
    const std::string espec = "z:{*=z}";
    PutBE32(out, static_cast<uint32_t>(espec.size() + 1));
    Append(out, reinterpret_cast<const uint8_t*>(espec.c_str()), espec.size() + 1);
    for (auto& p : pages) {
        // Padding has to come before hashing, because the MD5 in the page table covers the full
        // page.
        p.resize(pageSize, 0);
        Append(out, p.data(), 16 < p.size() ? 16 : p.size());   // first key of the page (approximately)
        TMD5Digest d = TMD5::Digest(p.data(), p.size());
        Append(out, d.data(), 16);
    }
    for (const auto& p : pages) Append(out, p);
    return out;
}

// Writes everything below Folder. Keys flow from step to step: the root key and both encoding keys
// go into the build config, and the config names go into the build info.
void TCASCWriter::Build(const std::string& Folder) {
    if (WriteRoot) {
        std::vector<uint8_t> root = BuildRoot();
        // The root is stored before the encoding table is built, so it gets an encoding entry and
        // an archive record like other content. The encoding file cannot list itself; its keys
        // stand in the build config.
        RootCKey = Store(root, {}).CKey;
    }
    std::vector<uint8_t> encoding = BuildEncoding();
    // Runs before the keys are computed, so an altered encoding file still matches its own keys.
    if (TweakEncodingFile) TweakEncodingFile(encoding);
    TCASCFileOptions encOptions;
    // The first 64 bytes are stored plain and the rest compressed, so readers meet a file with
    // mixed frames.
    encOptions.Frames = {{'N', 'N', 64}, {'Z', 'N', 0}};
    TCASCArray encodingCKey = MD5Of(encoding);
    std::vector<uint8_t> encodingBlte = EncodeBLTE(encoding, encOptions);
    EncodingCKey = encodingCKey;
    EncodingEKey = MD5Of(encodingBlte);

    const std::string data = Folder + "/" + DataFolder + "/";
    fs::create_directories(data + "data");

    // Archives: each entry is a 30-byte header and the BLTE data.
    std::vector<std::pair<TCASCArray, const std::vector<uint8_t>*>> items;
    // The items point into FData and at the local encoding data, so nothing may be stored while
    // this list is in use.
    for (const auto& d : FData) items.emplace_back(d.EKey, &d.Encoded);
    items.emplace_back(EncodingEKey, &encodingBlte);
    std::vector<std::vector<TCASCIndexEntryData>> buckets(16);
    std::vector<uint8_t> archive;
    uint32_t archiveIndex = 0;
    auto flush = [&]() {
        char name[32];
        std::snprintf(name, sizeof(name), "data.%.3u", archiveIndex);
        WriteFileBytes(data + "data/" + name, archive);
        archive.clear();
        ++archiveIndex;
    };
    std::map<TCASCArray, bool> written;
    for (const auto& [ekey, blte] : items) {
        // An encoded key is written to the archives and indexes only once.
        if (written[ekey]) continue;
        written[ekey] = true;
        // The check for an empty archive lets an item larger than the limit have an archive to
        // itself, without writing an empty file first.
        if (!archive.empty() && archive.size() + 30 + blte->size() > MaxArchiveSize) flush();
        TCASCIndexEntryData e;
        // The index keeps only the first 9 bytes of the key; the full 16 go into the header in the
        // archive.
        std::memcpy(e.EKey.data(), ekey.data(), 9);
        e.ArchiveIndex = archiveIndex;
        e.Offset = archive.size();
        // The size includes the 30-byte header, matching the offset, which points at that header
        // and not at the data.
        e.Size = static_cast<uint32_t>(30 + blte->size());
        buckets[static_cast<size_t>(CASCBucketIndex(ekey.data()))].push_back(e);
        std::vector<uint8_t> header;
        Append(header, ekey.data(), 16);
        PutLE32(header, e.Size);
        header.resize(30, 0);
        Append(archive, header);
        Append(archive, *blte);
    }
    flush();

    for (int b = 0; b < 16; ++b) {
        auto& entries = buckets[static_cast<size_t>(b)];
        std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.EKey < y.EKey; });
        // Comes after sorting and before hashing, so tweaked entries may be out of order but carry
        // valid checksums.
        if (TweakIndex) TweakIndex(b, entries);
        std::vector<uint8_t> idx;
        PutLE32(idx, 16);
        PutLE32(idx, 0);   // header hash, below
        idx.push_back(7);
        idx.push_back(0);
        idx.push_back(static_cast<uint8_t>(b));
        idx.push_back(0);
        idx.push_back(4);
        idx.push_back(5);
        idx.push_back(9);
        idx.push_back(30);
        PutLE64(idx, 0x4000000000ull);
        uint32_t pc = 0, pb = 0;
        // Hashes the 16 header bytes after the hash field, so they must be complete by now. Zeros
        // then pad the header to 32 bytes.
        hashlittle2(idx.data() + 8, 16, &pc, &pb);
        std::memcpy(idx.data() + 4, &pc, 4);
        idx.resize(32, 0);
        std::vector<uint8_t> block;
        pc = pb = 0;
        for (const auto& e : entries) {
            size_t at = block.size();
            Append(block, e.EKey.data(), 9);
            // Archive number and offset share 40 bits, written high byte first. Archive 1 at
            // offset 0x100 becomes 00 40 00 01 00. Offsets must stay below 2^30, which bounds a
            // usable MaxArchiveSize, and archive numbers below 1024.
            uint64_t packed = (uint64_t(e.ArchiveIndex) << 30) | e.Offset;
            for (int k = 4; k >= 0; --k) block.push_back(static_cast<uint8_t>(packed >> (8 * k)));
            PutBE32(block, e.Size);
            // The two hash values carry over from one 18-byte entry to the next, so the final
            // result depends on every entry and on their order.
            hashlittle2(block.data() + at, 18, &pc, &pb);
        }
        PutLE32(idx, static_cast<uint32_t>(block.size()));
        PutLE32(idx, pc);
        Append(idx, block);
        char name[32];
        std::snprintf(name, sizeof(name), "%.2x%.8x.idx", b, IndexVersion);
        WriteFileBytes(data + "data/" + name, idx);
        // Adds a filler file under the next lower version, so a reader has to choose the highest
        // version for the bucket. The test for 0 keeps the subtraction from going below zero.
        if (OldIndexFiles && IndexVersion > 0) {
            std::snprintf(name, sizeof(name), "%.2x%.8x.idx", b, IndexVersion - 1);
            WriteFileBytes(data + "data/" + name, std::vector<uint8_t>(64, 0xEE));
        }
    }

    // Names a config by the MD5 of its text and files it under the first two byte pairs. A key
    // starting with 0a1b lands in config/0a/1b/. The returned key links the file to the build
    // info.
    auto writeConfig = [&](const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        std::string key = TMD5::HexDigest(bytes.data(), bytes.size());
        fs::create_directories(data + "config/" + key.substr(0, 2) + "/" + key.substr(2, 2));
        WriteFileBytes(data + "config/" + key.substr(0, 2) + "/" + key.substr(2, 2) + "/" + key, bytes);
        return key;
    };
    CdnKey = writeConfig("# CDN Configuration\n\narchives = 0a1b2c 3d4e5f\narchive-group = 6a7b8c\n"
                         "patch-archives = 9d0e1f\npatch-archive-group = 2a3b4c\n");
    BuildKey = writeConfig("# Build Configuration\n\nroot = " + HexOf(RootCKey) +
                           "\ninstall = 00112233445566778899aabbccddeeff\n"
                           "download = ffeeddccbbaa99887766554433221100\nencoding = " +
                           HexOf(EncodingCKey) + " " + HexOf(EncodingEKey) + "\nencoding-size = 1 2\n" +
                           "build-name = " + BuildName + "\nbuild-product = Hero\n");

    if (UseBuildDB) {
        std::string text = BuildKey + "|" + CdnKey + "|x|tpr/Hero\n";
        WriteFileBytes(Folder + "/.build.db", std::vector<uint8_t>(text.begin(), text.end()));
    } else {
        std::string text = "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Install Key!HEX:16|"
                           "CDN Path!STRING:0|CDN Hosts!STRING:0|Tags!STRING:0\r\n";
        // Inactive records come before the active one, so a reader must look at the Active column
        // and cannot simply take the first line.
        for (int i = 0; i < InactiveRecordsBefore; ++i)
            text += "eu|0|0123456789abcdef0123456789abcdef|fedcba9876543210fedcba9876543210||tpr/Hero|old.host|old\r\n";
        text += "us|1|" + BuildKey + "|" + CdnKey + "||tpr/Hero|us.host|Windows x86_64 US?\r\n";
        WriteFileBytes(Folder + "/.build.info", std::vector<uint8_t>(text.begin(), text.end()));
    }
}

// ---------------------------------------------------------------------------------------

void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Data) {
    // Missing parent folders are created, so callers can pass any path below the storage folder.
    // An existing file is replaced, and a failed open or write ends in an exception.
    fs::create_directories(fs::path(Path).parent_path());
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    if (!out) throw std::runtime_error("cannot write " + Path);
}

std::string HexOf(const uint8_t* Data, size_t Size) { return BytesToHex(Data, Size); }

std::string TempFolder(const std::string& Name) {
    // Tests run as parallel processes: each running test gets folders of its own.
    std::string owner = "no-test";
    // No test is current outside a running test, for example in global setup; the fallback name is
    // used then.
    if (const auto* t = ::testing::UnitTest::GetInstance()->current_test_info())
        owner = std::string(t->test_suite_name()) + "." + t->name();
    // Slashes in parameterized names would otherwise create extra folder levels.
    // "All/Suite.Reads/3" becomes "All_Suite.Reads_3".
    for (char& c : owner)
        if (c == '/') c = '_';  // parameterized names
    fs::path p = fs::temp_directory_path() / "selvaro-tests" / owner / Name;
    std::error_code ec;
    // Clears what an earlier run left, so a second call with the same name in one test also
    // empties the folder. Removal errors are ignored, while a failure to create the folder throws.
    fs::remove_all(p, ec);
    fs::create_directories(p);
    return p.string();
}

} // namespace selvaro::test
