// What every part of the storage reader shares: its error, its key types, hexadecimal key
// text, the process-wide progress observer and the byte-order readers of its formats.
#pragma once

#include "streams/Exception.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace selvaro {

SELVARO_DECLARE_EXCEPTION(ECASCLoadError, Exception);

using TCASCArray = std::array<uint8_t, 16>;   // a content key or a full encoded key
using TCASCFileKey = std::array<uint8_t, 9>;  // the leading part of an encoded key, as indexed

// Parses hexadecimal text into bytes (each pair of digits, either case, gives one byte);
// false when a character is not a hex digit or the text is shorter than MinDigits.
bool HexToBytes(const std::string& Hex, uint8_t* Out, size_t MaxBytes, size_t MinDigits, size_t* Written = nullptr);

// The one process-wide observer of storage loading steps; none by default.
using TCASCProgressObserver = std::function<void(const std::string& Message)>;
void SetCASCProgressObserver(TCASCProgressObserver Observer);
// Whether an observer is set: messages that cost something to build are built only then.
bool HasCASCProgressObserver();
void NotifyCASCProgress(const std::string& Message);

namespace casc {

inline uint32_t LE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t BE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Lists of references grow from 64 by doubling up to 4096, then by 4096: the index and
// encoding tables hold millions of them.
inline void AppendRef(std::vector<uint32_t>& List, uint32_t Value) {
    if (List.size() == List.capacity()) {
        size_t cap = List.capacity();
        size_t next = cap == 0 ? 64 : (cap <= 4096 ? cap * 2 : cap + 4096);
        List.reserve(next);
    }
    List.push_back(Value);
}

} // namespace casc
} // namespace selvaro
