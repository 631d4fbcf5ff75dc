// UTF-8 encoding of one code point, shared by every reader that turns other encodings
// (UTF-16, code pages, XML character references) into the program's UTF-8 text, and the one
// check of whether outside bytes are well-formed UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace selvaro {

// Appends the UTF-8 sequence of a code point.
inline void AppendUtf8(std::string& Out, uint32_t C) {
    if (C < 0x80) {
        Out += static_cast<char>(C);
    } else if (C < 0x800) {
        Out += static_cast<char>(0xC0 | (C >> 6));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += static_cast<char>(0xE0 | (C >> 12));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (C >> 18));
        Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence at B[I] (1 to 4), or 0 when none starts there:
// overlong forms, surrogates and code points above U+10FFFF are not well-formed.
inline size_t Utf8SequenceAt(std::span<const uint8_t> B, size_t I) {
    const uint8_t c = B[I];
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    else return 0;
    if (I + len > B.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((B[I + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (B[I + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Whether the bytes are well-formed UTF-8 throughout.
inline bool IsValidUtf8(std::span<const uint8_t> Bytes) {
    for (size_t i = 0, n; i < Bytes.size(); i += n)
        if ((n = Utf8SequenceAt(Bytes, i)) == 0) return false;
    return true;
}
inline bool IsValidUtf8(std::string_view Text) {
    return IsValidUtf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
}

} // namespace selvaro
