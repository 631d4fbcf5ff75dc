/*
 * Converts numbers to text with the user's decimal separator and back, whatever C numeric locale
 * the process runs under. Printed floats first have their point normalised to '.', then swapped
 * for the separator held in one atomic that the whole program shares; parsing goes the other way
 * and turns either point into the one strtod expects. The separator is looked up on first use and
 * kept until it is set again. The parsers trim blanks and give nothing on bad input instead of
 * throwing.
 */
#include "params/NumberText.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>

namespace selvaro {
namespace {

// Zero means not looked up yet, so storing zero makes the next DecimalSeparator call ask the
// locale again.
std::atomic<char> gSeparator{0};

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Replaces the '.' that printf writes under the "C" numeric locale.
std::string WithSeparator(std::string s) {
    const char sep = DecimalSeparator();
    for (auto& c : s)
        if (c == '.') c = sep;
    return s;
}

// printf under whatever LC_NUMERIC is set may already write ','; normalise to '.'.
std::string Normalise(std::string s) {
    const char* lc = std::localeconv()->decimal_point;
    if (lc && lc[0] && lc[0] != '.')
        for (auto& c : s)
            if (c == lc[0]) c = '.';
    return s;
}

} // namespace

char DecimalSeparator() {
    char c = gSeparator.load();
    if (c == 0) {
        // The user's locale as the environment names it (LC_ALL / LC_NUMERIC / LANG),
        // whatever the program's own C locale is.
        try {
            c = std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point();
        } catch (const std::exception&) {
            // std::locale("") throws when the environment names a locale the system does not have.
            c = '.';
        }
        if (c == 0) c = '.';
        gSeparator.store(c);
    }
    return c;
}

void SetDecimalSeparator(char Separator) { gSeparator.store(Separator); }

std::string FloatToStr(double Value) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
    char buf[64];
    // Fifteen digits hide binary rounding: 0.1 + 0.2 prints as 0.3. Large values take the exponent
    // form, 1e15 giving "1e+15", which StrToFloat reads back.
    std::snprintf(buf, sizeof buf, "%.15g", Value);
    std::string s = Normalise(buf);
    if (s == "-0") s = "0";
    return WithSeparator(s);
}

std::string FloatToFixed(double Value, int Decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", Decimals, Value);
    return WithSeparator(Normalise(buf));
}

std::optional<double> StrToFloat(const std::string& Text) {
    std::string s = Trim(Text);
    if (s.empty()) return std::nullopt;
    // Only the characters of a plain decimal number; one decimal point of either kind.
    int points = 0;
    // This check keeps out forms strtod would accept by itself, such as "INF", "NAN" and "0x10".
    for (auto& c : s) {
        if (c == ',' || c == '.') {
            c = '.';
            ++points;
        } else if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E')) {
            return std::nullopt;
        }
    }
    // "1.234,5" ends here, since a thousands separator cannot be told from a decimal point.
    if (points > 1) return std::nullopt;
    // strtod honours LC_NUMERIC; parse in the "C" form by hand-normalising the point.
    const char* lc = std::localeconv()->decimal_point;
    if (lc && lc[0] && lc[0] != '.')
        for (auto& c : s)
            if (c == '.') c = lc[0];
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // Text left over after the number also fails: "1e" and "1-2" both stop strtod after the "1".
    if (end == s.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    return v;
}

std::optional<int32_t> StrToInt(const std::string& Text) {
    std::string s = Trim(Text);
    if (s.empty()) return std::nullopt;
    bool neg = false;
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') {
        neg = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * base + d;
        // Testing after each digit keeps v far below the 64-bit limit, however long the text is.
        if (v > (int64_t{1} << 32)) return std::nullopt;
    }
    // Unsigned hexadecimal is taken as a 32-bit pattern: "$FFFFFFFF" gives -1. With a minus sign
    // the value goes through the signed range check below instead.
    if (base == 16 && !neg && v <= 0xFFFFFFFFLL) return static_cast<int32_t>(static_cast<uint32_t>(v));
    if (neg) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(v);
}

std::optional<uint32_t> HexToUInt(const std::string& Text) {
    const std::string s = Trim(Text);
    // Eight digits fill the 32 bits exactly, so the shift below cannot push one out.
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

} // namespace selvaro
