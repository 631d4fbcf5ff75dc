#include "gamedata/TooltipValues.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

namespace selvaro {

namespace {

constexpr int64_t cScale = 1000000;
// Nested value tags inside expressions are evaluated recursively; a text nested deeper than
// this is not something the game writes and is treated as not computable.
constexpr int cMaxDepth = 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// Thrown inside the evaluator for anything that makes a value not computable.
struct ENotComputable {};

// Exact integer arithmetic of the evaluator: every result must fit in 64 bits, products are
// formed in full before they are divided.

uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// The signed value of a magnitude, or not computable when it does not fit.
int64_t Signed(uint64_t Magnitude, bool Negative) {
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (Negative ? 1 : 0);
    if (Magnitude > limit) throw ENotComputable{};
    return Negative ? static_cast<int64_t>(0 - Magnitude) : static_cast<int64_t>(Magnitude);
}

// trunc(X * Y / D) without intermediate overflow (D not 0).
int64_t MulDiv(int64_t X, int64_t Y, int64_t D) {
    const uint64_t x = Magnitude(X), y = Magnitude(Y), d = Magnitude(D);
    // 64 x 64 -> 128 bits from 32-bit halves.
    const uint64_t xl = x & 0xFFFFFFFFu, xh = x >> 32, yl = y & 0xFFFFFFFFu, yh = y >> 32;
    const uint64_t ll = xl * yl, lh = xl * yh, hl = xh * yl, hh = xh * yh;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    const uint64_t lo = (mid << 32) | (ll & 0xFFFFFFFFu);
    const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    // Long division of hi:lo by d; d <= 2^63, so the remainder doubled still fits.
    uint64_t rem = 0, q = 0;
    for (int i = 127; i >= 0; --i) {
        const uint64_t bit = i >= 64 ? (hi >> (i - 64)) & 1u : (lo >> i) & 1u;
        rem = (rem << 1) | bit;
        const bool take = rem >= d;
        if (take) rem -= d;
        if (i >= 64) {
            if (take) throw ENotComputable{};  // the quotient needs more than 64 bits
        } else if (take) {
            q |= uint64_t{1} << i;
        }
    }
    return Signed(q, ((X < 0) != (Y < 0)) != (D < 0));
}

int64_t Add(int64_t A, int64_t B) {
    if ((B > 0 && A > std::numeric_limits<int64_t>::max() - B) || (B < 0 && A < std::numeric_limits<int64_t>::min() - B))
        throw ENotComputable{};
    return A + B;
}

int64_t Sub(int64_t A, int64_t B) {
    if ((B < 0 && A > std::numeric_limits<int64_t>::max() + B) || (B > 0 && A < std::numeric_limits<int64_t>::min() + B))
        throw ENotComputable{};
    return A - B;
}

int64_t Negate(int64_t A) {
    if (A == std::numeric_limits<int64_t>::min()) throw ENotComputable{};
    return -A;
}

int64_t NumericValue(const std::string& s) { return ParseInt64(s).value_or(0); }

} // namespace

std::optional<int64_t> ParseInt64(std::string_view Text) {
    if (Text.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (Text[0] == '+' || Text[0] == '-') {
        negative = Text[0] == '-';
        i = 1;
    }
    if (i >= Text.size()) return std::nullopt;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    uint64_t acc = 0;
    for (; i < Text.size(); ++i) {
        if (!IsDigit(Text[i])) return std::nullopt;
        const auto digit = static_cast<uint64_t>(Text[i] - '0');
        if (acc > (limit - digit) / 10) return std::nullopt;
        acc = acc * 10 + digit;
    }
    return negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
}

std::optional<int64_t> ParseFixedPrefix(std::string_view Text, size_t& Consumed) {
    Consumed = 0;
    size_t i = 0;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
        negative = Text[i] == '-';
        ++i;
    }
    std::string digits; // all mantissa digits, integer part first
    size_t intDigits = 0, fracDigits = 0;
    while (i < Text.size() && IsDigit(Text[i])) {
        digits += Text[i++];
        ++intDigits;
    }
    if (i < Text.size() && Text[i] == '.') {
        size_t j = i + 1;
        while (j < Text.size() && IsDigit(Text[j])) {
            digits += Text[j++];
            ++fracDigits;
        }
        if (intDigits > 0 || fracDigits > 0) i = j;
    }
    if (intDigits == 0 && fracDigits == 0) return std::nullopt;
    int64_t exponent = 0;
    if (i < Text.size() && (Text[i] == 'e' || Text[i] == 'E')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < Text.size() && (Text[j] == '+' || Text[j] == '-')) {
            expNegative = Text[j] == '-';
            ++j;
        }
        if (j < Text.size() && IsDigit(Text[j])) {
            while (j < Text.size() && IsDigit(Text[j])) {
                if (exponent < 100000) exponent = exponent * 10 + (Text[j] - '0');
                ++j;
            }
            if (expNegative) exponent = -exponent;
            i = j;
        }
    }
    Consumed = i;

    // value = digits * 10^(exponent - fracDigits), in millionths: shift by 6 more.
    int64_t shift = exponent - static_cast<int64_t>(fracDigits) + 6;
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    std::string_view significant(digits);
    significant.remove_prefix(first);
    if (shift < 0) {
        if (static_cast<int64_t>(significant.size()) <= -shift) return 0;
        significant.remove_suffix(static_cast<size_t>(-shift));
        shift = 0;
    }
    if (static_cast<int64_t>(significant.size()) + shift > 19) return std::nullopt;
    // At most 19 digits: below 10^19, within 64 unsigned bits.
    uint64_t acc = 0;
    for (char c : significant) acc = acc * 10 + static_cast<uint64_t>(c - '0');
    for (int64_t k = 0; k < shift; ++k) acc *= 10;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (acc > limit) return std::nullopt;
    return negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
}

std::optional<int64_t> ParseFixed(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
    size_t consumed = 0;
    auto v = ParseFixedPrefix(Text, consumed);
    if (!v || consumed != Text.size()) return std::nullopt;
    return v;
}

std::string FormatFixed(int64_t Value, int Precision) {
    Precision = std::clamp(Precision, 0, 6);
    const bool negative = Value < 0;
    const uint64_t magnitude = negative ? (~static_cast<uint64_t>(Value) + 1) : static_cast<uint64_t>(Value);
    std::string text = std::to_string(magnitude / cScale);
    std::string frac = std::to_string(magnitude % cScale);
    frac.insert(0, 6 - frac.size(), '0');
    frac.resize(static_cast<size_t>(Precision));
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) text += "." + frac;
    if (negative && text != "0") text = "-" + text;
    return text;
}

std::string FormatValueText(const std::string& Value, int Precision) {
    if (Value == cUnknownValue) return Value;
    return FormatFixed(NumericValue(Value), Precision);
}

// ---------------------------------------------------------------------------------------------
// Expression evaluation

std::string TTooltipEvaluator::CalculateValue(const std::string& Expr) const { return Calculate(Expr, 0); }

std::string TTooltipEvaluator::Calculate(const std::string& Expr, int Depth) const {
    if (Depth > cMaxDepth) return cUnknownValue;
    try {
        std::vector<std::string> values;
        std::vector<char> ops;
        bool expectOperand = true;
        const size_t n = Expr.size();

        // Applies one operator to the value stack; false when it cannot be applied.
        auto apply = [&](char op) -> bool {
            switch (op) {
            case '(':
            case '[':
                return true;
            case 'm':
                if (values.empty()) return false;
                values.back() = std::to_string(Negate(NumericValue(values.back())));
                return true;
            case '$': {
                if (values.size() < 3) return false;
                std::string path = std::move(values.back());
                values.pop_back();
                std::string id = std::move(values.back());
                values.pop_back();
                values.back() = std::to_string(FResolver ? FResolver(values.back(), id, path) : 0);
                return true;
            }
            default:
                break;
            }
            if (values.size() < 2) return true;
            const int64_t a = NumericValue(values.back());
            values.pop_back();
            const int64_t b = NumericValue(values.back());
            int64_t r = 0;
            switch (op) {
            case '*': r = MulDiv(b, a, cScale); break;
            case '/': r = a == 0 ? 0 : MulDiv(b, cScale, a); break;
            case '+': r = Add(b, a); break;
            case '-': r = Sub(b, a); break;
            default: return false;
            }
            values.back() = std::to_string(r);
            return true;
        };
        auto applyWhile = [&](std::string_view set) {
            while (!ops.empty() && set.find(ops.back()) != std::string_view::npos) {
                char op = ops.back();
                ops.pop_back();
                if (!apply(op)) throw ENotComputable{};
            }
        };
        // Applies operators down to the nearest Open bracket and removes it; Other met first
        // is an error. Returns false when the operator stack ran empty.
        auto applyDownTo = [&](char open, char other) -> bool {
            while (!ops.empty()) {
                char op = ops.back();
                ops.pop_back();
                if (op == open) return true;
                if (op == other) throw ENotComputable{};
                if (!apply(op)) throw ENotComputable{};
            }
            return false;
        };
        auto isOneOf = [](char c, std::string_view set) { return set.find(c) != std::string_view::npos; };

        size_t i = 0;
        while (i < n) {
            const char c = Expr[i];
            if (IsBlank(c)) {
                ++i;
                continue;
            }
            if (c == '$') {
                size_t close = Expr.find('$', i + 1);
                i = close == std::string::npos ? n : close + 1;
                values.emplace_back("0");
                expectOperand = false;
                continue;
            }
            if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(Expr[i + 1]))) {
                size_t consumed = 0;
                auto v = ParseFixedPrefix(std::string_view(Expr).substr(i), consumed);
                if (!v) throw ENotComputable{};
                values.push_back(std::to_string(*v));
                i += consumed;
                expectOperand = false;
                continue;
            }
            if (c == '(') {
                ops.push_back('(');
                ++i;
                expectOperand = true;
                continue;
            }
            if (c == ')') {
                applyDownTo('(', '[');
                ++i;
                expectOperand = false;
                continue;
            }
            if (c == '*' || c == '/') {
                applyWhile("$*/m");
                ops.push_back(c);
                ++i;
                expectOperand = true;
                continue;
            }
            if (c == '-' && expectOperand) {
                ops.push_back('m');
                ++i;
                continue;
            }
            if (c == '+' || c == '-') {
                applyWhile("$*+-/m");
                ops.push_back(c);
                ++i;
                expectOperand = true;
                continue;
            }
            if (c == '[') {
                if (expectOperand && i + 2 < n && Expr[i + 1] == 'd' && Expr[i + 2] == ' ') {
                    size_t close = Expr.find("/]", i);
                    if (close == std::string::npos) throw ENotComputable{};
                    std::string inner = Expr.substr(i + 1, close + 1 - (i + 1));
                    std::string tag = "<";
                    for (size_t k = 0; k < inner.size(); ++k) {
                        if (inner[k] == '\'' && k + 1 < inner.size() && inner[k + 1] == '\'') {
                            tag += '"';
                            ++k;
                        } else {
                            tag += inner[k];
                        }
                    }
                    tag += '>';
                    auto v = ParseFixed(Replace(tag, 6, Depth + 1));
                    if (!v) throw ENotComputable{};
                    values.push_back(std::to_string(*v));
                    i = close + 2;
                    expectOperand = false;
                    continue;
                }
                ops.push_back('[');
                ++i;
                expectOperand = true;
                continue;
            }
            if (c == ']') {
                if (!applyDownTo('[', '\0')) throw ENotComputable{};
                if (values.size() < 2) throw ENotComputable{};
                std::string index = std::move(values.back());
                values.pop_back();
                values.back() += "[" + index + "]";
                ++i;
                expectOperand = false;
                continue;
            }
            if (c == '.') {
                size_t j = i + 1;
                while (j < n && !isOneOf(Expr[j], " $()*+-/[]")) ++j;
                std::string name = Expr.substr(i + 1, j - i - 1);
                if (!ops.empty() && ops.back() == '$') {
                    if (values.empty()) throw ENotComputable{};
                    values.back() += "." + name;
                    expectOperand = false;
                } else if (expectOperand) {
                    values.emplace_back("0");
                    expectOperand = false;
                }
                i = j;
                continue;
            }
            // A name: a plain word, or "Catalog,Id,Field.Path" (a catalog reference).
            size_t j = i;
            while (j < n && !isOneOf(Expr[j], ",[.+*-)]")) ++j;
            if (j < n && Expr[j] == ',') {
                std::string catalog = Expr.substr(i, j - i);
                size_t k = Expr.find(',', j + 1);
                if (k == std::string::npos) {
                    // Only one comma: nothing is pushed.
                    i = n;
                    continue;
                }
                std::string id = Expr.substr(j + 1, k - j - 1);
                size_t p = k + 1;
                while (p < n && !isOneOf(Expr[p], " $()*+-/[]")) ++p;
                values.push_back(std::move(catalog));
                values.push_back(std::move(id));
                values.push_back(Expr.substr(k + 1, p - k - 1));
                ops.push_back('$');
                i = p;
                expectOperand = false;
                continue;
            }
            values.push_back(Expr.substr(i, j - i));
            i = j;
            expectOperand = false;
        }

        while (!ops.empty()) {
            char op = ops.back();
            ops.pop_back();
            if (!apply(op)) break;
        }
        if (values.empty()) return cUnknownValue;
        return std::to_string(NumericValue(values.back()));
    } catch (...) {
        return cUnknownValue;
    }
}

// ---------------------------------------------------------------------------------------------
// Tag scanning shared by value replacement and markup removal

namespace {

[[noreturn]] void MarkupError() { throw Exception("Error Message"); }

struct TTagAttribute {
    std::string Name, Value;
};

// Reads the attributes of an opening tag from Pos (just after its name) to its end.
// Returns the position after the tag; SelfClosing tells whether it ended with "/>".
size_t ReadTagAttributes(const std::string& T, size_t Pos, std::vector<TTagAttribute>& Attributes,
                         bool& SelfClosing) {
    const size_t n = T.size();
    SelfClosing = false;
    for (;;) {
        while (Pos < n && IsBlank(T[Pos])) ++Pos;
        if (Pos >= n) MarkupError();
        if (T[Pos] == '/') {
            if (Pos + 1 >= n || T[Pos + 1] != '>') MarkupError();
            SelfClosing = true;
            return Pos + 2;
        }
        if (T[Pos] == '>') return Pos + 1;
        TTagAttribute attr;
        size_t start = Pos;
        while (Pos < n && !IsBlank(T[Pos]) && T[Pos] != '=' && T[Pos] != '/' && T[Pos] != '>') ++Pos;
        attr.Name = T.substr(start, Pos - start);
        while (Pos < n && IsBlank(T[Pos])) ++Pos;
        if (Pos < n && T[Pos] == '=') {
            ++Pos;
            while (Pos < n && IsBlank(T[Pos])) ++Pos;
            if (Pos >= n) MarkupError();
            const char quote = T[Pos++];
            size_t close = T.find(quote, Pos);
            if (close == std::string::npos) MarkupError();
            attr.Value = T.substr(Pos, close - Pos);
            Pos = close + 1;
        }
        Attributes.push_back(std::move(attr));
    }
}

// Reads a closing tag starting at Pos ("</"); returns the position after it.
size_t ReadClosingTag(const std::string& T, size_t Pos, std::string& Name) {
    const size_t n = T.size();
    size_t j = Pos + 2;
    size_t start = j;
    while (j < n && !IsBlank(T[j]) && T[j] != '>') ++j;
    Name = T.substr(start, j - start);
    while (j < n && IsBlank(T[j])) ++j;
    if (j >= n || T[j] != '>') MarkupError();
    return j + 1;
}

size_t ReadTagName(const std::string& T, size_t Pos, std::string& Name) {
    size_t j = Pos + 1;
    while (j < T.size() && !IsBlank(T[j]) && T[j] != '/' && T[j] != '>') ++j;
    Name = T.substr(Pos + 1, j - Pos - 1);
    return j;
}

int StrToIntChecked(const std::string& s) {
    auto v = ParseInt64(s);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        throw EConvertError("'" + s + "' is not a valid integer value");
    return static_cast<int>(*v);
}

} // namespace

std::string TTooltipEvaluator::ReplaceValuesInString(const std::string& AText, int DefaultPrecision) const {
    return Replace(AText, DefaultPrecision, 0);
}

std::string TTooltipEvaluator::Replace(const std::string& AText, int DefaultPrecision, int Depth) const {
    std::string result;
    result.reserve(AText.size());
    std::vector<size_t> openValueTags; // output length at each open (not self-closing) value tag
    const size_t n = AText.size();
    size_t i = 0;
    while (i < n) {
        const char c = AText[i];
        if (c != '<') {
            result += c;
            ++i;
            continue;
        }
        const size_t start = i;
        if (i + 1 < n && AText[i + 1] == '/') {
            std::string name;
            i = ReadClosingTag(AText, i, name);
            if (SameTextAscii(name, "d")) {
                if (!openValueTags.empty()) {
                    result.resize(openValueTags.back());
                    openValueTags.pop_back();
                }
            } else {
                result.append(AText, start, i - start);
            }
            continue;
        }
        std::string name;
        size_t j = ReadTagName(AText, i, name);
        std::vector<TTagAttribute> attributes;
        bool selfClosing = false;
        j = ReadTagAttributes(AText, j, attributes, selfClosing);
        if (!SameTextAscii(name, "d")) {
            result.append(AText, start, j - start);
            i = j;
            continue;
        }
        std::string value = "0";
        int precision = DefaultPrecision;
        for (const auto& a : attributes) {
            if (a.Name == "ref") value = Calculate(a.Value, Depth);
            else if (a.Name == "precision" && !a.Value.empty()) precision = StrToIntChecked(a.Value);
        }
        if (selfClosing) result += FormatValueText(value, precision);
        else openValueTags.push_back(result.size());
        i = j;
    }
    return result;
}

std::string StripTooltipMarkup(const std::string& AText) {
    std::string result;
    result.reserve(AText.size());
    std::vector<std::string> open;
    const size_t n = AText.size();
    size_t i = 0;
    while (i < n) {
        const char c = AText[i];
        if (c != '<') {
            result += c;
            ++i;
            continue;
        }
        if (i + 1 < n && AText[i + 1] == '/') {
            std::string name;
            i = ReadClosingTag(AText, i, name);
            std::transform(name.begin(), name.end(), name.begin(), LowerAscii);
            if (!open.empty() && open.back() == name) open.pop_back();
            continue;
        }
        std::string name;
        size_t j = ReadTagName(AText, i, name);
        std::vector<TTagAttribute> attributes;
        bool selfClosing = false;
        i = ReadTagAttributes(AText, j, attributes, selfClosing);
        std::transform(name.begin(), name.end(), name.begin(), LowerAscii);
        if (!selfClosing) open.push_back(name);
        else if (name == "n") result += "\r\n";
    }
    return result;
}

} // namespace selvaro
