// Numbers as text the way the user's locale writes them, and read back from either form.
// Counter files and counter variables show floats with the locale's decimal separator;
// reading accepts both "." and "," so a file written under one locale loads under another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace selvaro {

// The decimal separator in use: the user's locale's at first use, replaceable by
// SetDecimalSeparator (the tests choose it explicitly).
char DecimalSeparator();
void SetDecimalSeparator(char Separator);

// Shortest general form with up to 15 significant digits: 3 -> "3", 2.5 -> "2,5".
std::string FloatToStr(double Value);
// Fixed form with the given number of decimals: FloatToFixed(66.666, 1) -> "66.7".
std::string FloatToFixed(double Value, int Decimals);
// Accepts an optional sign, digits with "." or "," as the decimal point and an
// exponent; surrounding blanks are ignored. Anything else gives nothing.
std::optional<double> StrToFloat(const std::string& Text);
// Decimal, or hexadecimal with "$" or "0x"; the result must fit 32 bits signed.
std::optional<int32_t> StrToInt(const std::string& Text);
// Hexadecimal digits without prefix; at most 8 digits, taken as 32 bits.
std::optional<uint32_t> HexToUInt(const std::string& Text);

} // namespace selvaro
