// Small text helpers shared by the settings, templates and events.
#pragma once

#include <string>
#include <vector>

namespace selvaro {

// ASCII lower case; other bytes (UTF-8 sequences included) stay as they are.
std::string LowerCase(const std::string& S);
// Replaces every occurrence of From by To, scanning left to right without rescanning
// replaced text; ASCII letters compare without regard to case.
std::string ReplaceAllIgnoreCase(const std::string& S, const std::string& From,
                                 const std::string& To);
std::string Trim(const std::string& S);

// The current local time in an strftime Format ("%Y-%m-%d %H:%M:%S").
std::string LocalNowText(const char* Format);
std::vector<std::string> SplitString(const std::string& S, char Separator);

// UTF-16 bytes from Start on (pairs of bytes, little- or big-endian) as UTF-8; a lone
// surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& Bytes, size_t Start, bool BigEndian);
// Decodes a text file's bytes to UTF-8: a UTF-8 or UTF-16 (LE/BE) byte-order mark selects
// that encoding; without one, valid UTF-8 is taken as it is and anything else is read as
// Windows-1251, the code page of the program's older text files.
std::string DecodeTextFile(const std::string& Bytes);

// The columns a UTF-8 text takes in a terminal: East Asian wide and fullwidth characters take
// two, combining marks and other zero-width characters none, every other character one. A
// byte that does not start a well-formed sequence counts as one column.
size_t DisplayWidth(const std::string& S);
// The text followed by spaces up to Width columns (AlignRight: preceded by them); a text as
// wide or wider stays as it is.
std::string PadToWidth(const std::string& S, size_t Width, bool AlignRight = false);

} // namespace selvaro
