#include "gamedata/TooltipValues.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>
#include <unordered_set>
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
    uint64_t magnitude = Magnitude(Value);
    // Rounded to the nearest, a tie to the even neighbour, as the game shows its numbers
    // (8.5 shows as 8, 1.25 with one decimal as 1.2, 99.99995 as 100).
    uint64_t unit = 1;
    for (int k = Precision; k < 6; ++k) unit *= 10;
    const uint64_t rest = magnitude % unit;
    magnitude -= rest;
    if (rest * 2 > unit || (rest * 2 == unit && (magnitude / unit) % 2 == 1))
        magnitude += unit; // below 2^63 + 10^6: no overflow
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
// Catalog constants

namespace {

struct TConstantParser {
    std::string_view T;
    size_t Pos = 0;
    const TConstantResolver& Constant;
    int Depth = 0; // of nested functions; the game's constants nest a few levels at most

    void SkipBlanks() {
        while (Pos < T.size() && IsBlank(T[Pos])) ++Pos;
    }

    int64_t ConstantValue() { // at "$"
        const size_t start = Pos++;
        while (Pos < T.size() && !IsBlank(T[Pos]) && T[Pos] != '(' && T[Pos] != ')') ++Pos;
        if (!Constant) throw ENotComputable{};
        auto v = Constant(std::string(T.substr(start, Pos - start)));
        if (!v) throw ENotComputable{};
        return *v;
    }

    int64_t Term() {
        SkipBlanks();
        if (Pos >= T.size()) throw ENotComputable{};
        if (T[Pos] == '$') return ConstantValue();
        if (T[Pos] == '-' && Pos + 1 < T.size() && T[Pos + 1] == '$') {
            ++Pos;
            return Negate(ConstantValue());
        }
        size_t consumed = 0;
        if (auto v = ParseFixedPrefix(T.substr(Pos), consumed)) {
            Pos += consumed;
            return *v;
        }
        // A function: its name, "(", its arguments separated by blanks, ")".
        const size_t start = Pos;
        while (Pos < T.size() && T[Pos] != '(' && !IsBlank(T[Pos])) ++Pos;
        std::string name(T.substr(start, Pos - start));
        std::transform(name.begin(), name.end(), name.begin(), LowerAscii);
        SkipBlanks();
        if (Pos >= T.size() || T[Pos] != '(' || ++Depth > cMaxDepth) throw ENotComputable{};
        ++Pos;
        std::vector<int64_t> args;
        for (;;) {
            SkipBlanks();
            if (Pos >= T.size()) throw ENotComputable{};
            if (T[Pos] == ')') {
                ++Pos;
                break;
            }
            args.push_back(Term());
        }
        --Depth;
        if (args.empty()) throw ENotComputable{};
        int64_t r = args[0];
        if (name == "+" || name == "-" || name == "*" || name == "/" || name == "min" || name == "max") {
            for (size_t k = 1; k < args.size(); ++k) {
                const int64_t a = args[k];
                if (name == "+") r = Add(r, a);
                else if (name == "-") r = Sub(r, a);
                else if (name == "*") r = MulDiv(r, a, cScale);
                else if (name == "/") r = a == 0 ? 0 : MulDiv(r, cScale, a);
                else if (name == "min") r = std::min(r, a);
                else r = std::max(r, a);
            }
            if (name == "-" && args.size() == 1) r = Negate(r);
            return r;
        }
        if (args.size() != 1) throw ENotComputable{};
        if (name == "negate") return Negate(r);
        if (name == "abs") return r < 0 ? Negate(r) : r;
        const int64_t whole = r / cScale * cScale, frac = r % cScale;
        if (name == "floor") return frac < 0 ? Sub(whole, cScale) : whole;
        if (name == "ceil") return frac > 0 ? Add(whole, cScale) : whole;
        if (name == "round") {
            if (frac * 2 >= cScale) return Add(whole, cScale);
            if (frac * 2 <= -cScale) return Sub(whole, cScale);
            return whole;
        }
        throw ENotComputable{};
    }
};

} // namespace

std::optional<int64_t> EvaluateConstantText(std::string_view Text, const TConstantResolver& Constant) {
    try {
        TConstantParser p{Text, 0, Constant, 0};
        const int64_t v = p.Term();
        p.SkipBlanks();
        if (p.Pos != Text.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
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
                // The game reads its expressions strictly from left to right: products do
                // not bind tighter than sums ("1+X*100" is (1+X)*100).
                applyWhile("$*+-/m");
                ops.push_back(c);
                ++i;
                expectOperand = true;
                continue;
            }
            if (c == '-' && expectOperand) {
                // A "-" right after another operator takes that operator's place, as the game
                // reads it ("X*-1" is X-1, "--2" is -2); elsewhere it negates.
                if (!values.empty() && !ops.empty() &&
                    (ops.back() == '*' || ops.back() == '/' || ops.back() == '+' || ops.back() == '-'))
                    ops.back() = '-';
                else if (ops.empty() || ops.back() != 'm')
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
                    // Shown as the game shows a value tag of its own: whole numbers unless
                    // the tag names a precision ("[d ref=''X''/]*5" with X = 3.875 is 20).
                    auto v = ParseFixed(Replace(tag, 0, Depth + 1));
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
                while (p < n && !isOneOf(Expr[p], " $()*+-/[],")) ++p;
                values.push_back(std::move(catalog));
                values.push_back(std::move(id));
                values.push_back(Expr.substr(k + 1, p - k - 1));
                ops.push_back('$');
                while (p < n && Expr[p] == ',') ++p; // a stray comma after the field ends it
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
// Problems with game texts

namespace {

std::mutex gTextProblemLock;
TGameTextObserver gTextObserver;
std::unordered_set<size_t> gReportedTexts;

} // namespace

void SetGameTextObserver(TGameTextObserver Observer) {
    std::lock_guard<std::mutex> lock(gTextProblemLock);
    gTextObserver = std::move(Observer);
    gReportedTexts.clear();
}

void ReportGameTextProblem(const std::string& Problem, const std::string& Text) {
    TGameTextObserver observer;
    {
        std::lock_guard<std::mutex> lock(gTextProblemLock);
        if (!gTextObserver) return;
        if (!gReportedTexts.insert(std::hash<std::string>{}(Text)).second) return;
        observer = gTextObserver;
    }
    observer(Problem + ": " + Text);
}

// ---------------------------------------------------------------------------------------------
// Tag scanning shared by value replacement and markup removal

namespace {

struct TTagAttribute {
    std::string Name, Value;
};

// One piece of markup as read from a text. The game's texts are hand-written and not always
// well formed; the reader takes every tag it can make sense of and says when it had to guess.
struct TTag {
    bool IsTag = false;      // false: the "<" is plain text
    bool Closing = false;
    bool SelfClosing = false;
    bool Malformed = false;  // read, but only by guessing where it ends
    std::string Name;        // lower case
    std::vector<TTagAttribute> Attributes;
    size_t End = 0;          // position after the tag

    const std::string* Attribute(std::string_view AName) const {
        for (const auto& a : Attributes)
            if (SameTextAscii(a.Name, AName)) return &a.Value;
        return nullptr;
    }
};

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// Reads the tag that starts with the "<" at Pos. A "<" that starts no tag (no name, or no ">"
// before the text or the next tag begins) is plain text. Inside a tag, a "/" not followed by
// ">" is skipped, an attribute value whose quote is not closed before the next tag ends at the
// first ">" (which then ends the tag), and a tag cut short by the next "<" ends there.
TTag ReadTag(const std::string& T, size_t Pos) {
    const size_t n = T.size();
    TTag tag;
    size_t j = Pos + 1;
    if (j < n && T[j] == '/') {
        tag.Closing = true;
        ++j;
    }
    if (j >= n || !IsNameStart(T[j])) return tag;
    const size_t nameStart = j;
    while (j < n && !IsBlank(T[j]) && T[j] != '/' && T[j] != '>' && T[j] != '<') ++j;
    tag.Name = T.substr(nameStart, j - nameStart);
    std::transform(tag.Name.begin(), tag.Name.end(), tag.Name.begin(), LowerAscii);

    if (tag.Closing) {
        while (j < n && IsBlank(T[j])) ++j;
        if (j < n && T[j] == '>') {
            tag.End = j + 1;
        } else {
            const size_t gt = T.find('>', j), lt = T.find('<', j);
            if (gt == std::string::npos || (lt != std::string::npos && lt < gt)) return tag;
            tag.Malformed = true;
            tag.End = gt + 1;
        }
        tag.IsTag = true;
        return tag;
    }

    for (;;) {
        while (j < n && IsBlank(T[j])) ++j;
        if (j >= n) return TTag{}; // never closed: plain text
        const char c = T[j];
        if (c == '>') {
            tag.End = j + 1;
            break;
        }
        if (c == '/') {
            if (j + 1 < n && T[j + 1] == '>') {
                tag.SelfClosing = true;
                tag.End = j + 2;
                break;
            }
            tag.Malformed = true;
            ++j;
            continue;
        }
        if (c == '<') { // cut short by the next tag
            tag.Malformed = true;
            tag.End = j;
            break;
        }
        TTagAttribute attr;
        const size_t start = j;
        while (j < n && !IsBlank(T[j]) && T[j] != '=' && T[j] != '/' && T[j] != '>' && T[j] != '<') ++j;
        attr.Name = T.substr(start, j - start);
        size_t k = j;
        while (k < n && IsBlank(T[k])) ++k;
        if (k < n && T[k] == '=') {
            ++k;
            while (k < n && IsBlank(T[k])) ++k;
            if (k < n && (T[k] == '"' || T[k] == '\'')) {
                const char quote = T[k++];
                const size_t close = T.find(quote, k);
                const size_t lt = T.find('<', k);
                if (close != std::string::npos && (lt == std::string::npos || lt > close)) {
                    attr.Value = T.substr(k, close - k);
                    j = close + 1;
                } else {
                    // The quote is not closed within the tag: the value and the tag end at
                    // the first ">".
                    const size_t gt = T.find('>', k);
                    if (gt == std::string::npos) return TTag{};
                    attr.Value = T.substr(k, gt - k);
                    tag.Attributes.push_back(std::move(attr));
                    tag.Malformed = true;
                    tag.End = gt + 1;
                    break;
                }
            } else {
                const size_t vs = k;
                while (k < n && !IsBlank(T[k]) && T[k] != '>' && T[k] != '<' &&
                       !(T[k] == '/' && k + 1 < n && T[k + 1] == '>'))
                    ++k;
                attr.Value = T.substr(vs, k - vs);
                j = k;
            }
        }
        tag.Attributes.push_back(std::move(attr));
    }
    tag.IsTag = true;
    return tag;
}

std::optional<int> PrecisionOf(const std::string& s) {
    auto v = ParseInt64(s);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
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
    const char* problem = nullptr;
    const size_t n = AText.size();
    size_t i = 0;
    while (i < n) {
        const size_t lt = AText.find('<', i);
        if (lt == std::string::npos) {
            result.append(AText, i, std::string::npos);
            break;
        }
        result.append(AText, i, lt - i);
        const TTag tag = ReadTag(AText, lt);
        if (!tag.IsTag) {
            result += '<';
            i = lt + 1;
            continue;
        }
        if (tag.Name != "d") {
            result.append(AText, lt, tag.End - lt);
            i = tag.End;
            continue;
        }
        if (tag.Malformed) problem = "Malformed value tag";
        i = tag.End;
        if (tag.Closing) {
            if (!openValueTags.empty()) {
                result.resize(openValueTags.back());
                openValueTags.pop_back();
            }
            continue;
        }
        std::string value = "0";
        int precision = DefaultPrecision;
        if (const std::string* ref = tag.Attribute("ref")) {
            value = Calculate(*ref, Depth);
        } else if (const std::string* name = tag.Attribute("const")) {
            std::optional<int64_t> v;
            if (FConstants) v = EvaluateConstantText(*name, FConstants);
            value = v ? std::to_string(*v) : cUnknownValue;
        }
        if (const std::string* p = tag.Attribute("precision"); p && !p->empty()) {
            if (auto v = PrecisionOf(*p)) precision = *v;
            else problem = "Value tag with a precision that is not a number";
        }
        if (tag.SelfClosing) result += FormatValueText(value, precision);
        else openValueTags.push_back(result.size());
    }
    if (problem && Depth == 0) ReportGameTextProblem(problem, AText);
    return result;
}

namespace {

// An open tag of a text whose markup is being removed.
struct TOpenTag {
    std::string Name;
    size_t Start = 0;       // output length at the tag
    std::string Rule;       // of a "lang" tag: "plural", "gender", ...
    std::optional<double> Count;
};

// The last number written before End ("12", "0.75", "1,5"), if any.
std::optional<double> LastNumber(const std::string& Text, size_t End) {
    size_t j = End;
    while (j > 0 && !IsDigit(Text[j - 1])) --j;
    if (j == 0) return std::nullopt;
    size_t start = j;
    while (start > 0 && (IsDigit(Text[start - 1]) || Text[start - 1] == '.' || Text[start - 1] == ',')) --start;
    while (start < j && !IsDigit(Text[start])) ++start;
    std::string number = Text.substr(start, j - start);
    std::replace(number.begin(), number.end(), ',', '.');
    size_t consumed = 0;
    auto v = ParseFixedPrefix(number, consumed);
    if (!v) return std::nullopt;
    return static_cast<double>(*v) / static_cast<double>(cScale);
}

// The form of a word for a count among the comma-separated forms the text offers: two forms
// are singular and plural; three are the Russian one, few and many forms.
std::string PluralForm(const std::string& Forms, std::optional<double> Count) {
    std::vector<std::string> forms;
    for (size_t start = 0;;) {
        const size_t comma = Forms.find(',', start);
        forms.push_back(Forms.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (forms.size() < 2 || !Count) return forms.front();
    const double c = *Count < 0 ? -*Count : *Count;
    size_t k = 0;
    if (forms.size() == 2) {
        k = c == 1 ? 0 : 1;
    } else if (c != static_cast<double>(static_cast<int64_t>(c))) {
        k = 1; // a fraction takes the few form ("1,5 секунды")
    } else {
        const auto n = static_cast<int64_t>(c);
        if (n % 10 == 1 && n % 100 != 11) k = 0;
        else if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) k = 1;
        else k = 2;
    }
    return forms[std::min(k, forms.size() - 1)];
}

} // namespace

std::string StripTooltipMarkup(const std::string& AText) {
    std::string result;
    result.reserve(AText.size());
    std::vector<TOpenTag> open;
    bool malformed = false;
    const size_t n = AText.size();
    size_t i = 0;
    while (i < n) {
        const size_t lt = AText.find('<', i);
        if (lt == std::string::npos) {
            result.append(AText, i, std::string::npos);
            break;
        }
        result.append(AText, i, lt - i);
        const TTag tag = ReadTag(AText, lt);
        if (!tag.IsTag) {
            // A lone "<" is text; one that starts a name but never ends is a broken tag.
            malformed = malformed || (lt + 1 < n && (AText[lt + 1] == '/' || IsNameStart(AText[lt + 1])));
            result += '<';
            i = lt + 1;
            continue;
        }
        malformed = malformed || tag.Malformed;
        i = tag.End;
        // The game breaks the line at every tag named n, written <n/>, <n> or </n>.
        if (tag.Name == "n") {
            result += "\r\n";
            continue;
        }
        if (tag.Closing) {
            if (open.empty() || open.back().Name != tag.Name) continue;
            const TOpenTag o = std::move(open.back());
            open.pop_back();
            // A word in the form its count or gender asks for: the count is the tag's val, or
            // else the number written last before it; a gender picks the first form.
            if (o.Name == "lang" && (o.Rule == "plural" || o.Rule == "gender")) {
                const std::string forms = result.substr(o.Start);
                result.resize(o.Start);
                result += o.Rule == "plural" ? PluralForm(forms, o.Count ? o.Count : LastNumber(result, o.Start))
                                             : PluralForm(forms, std::nullopt);
            }
            continue;
        }
        if (tag.SelfClosing) continue;
        TOpenTag o;
        o.Name = tag.Name;
        o.Start = result.size();
        if (tag.Name == "lang") {
            if (const std::string* rule = tag.Attribute("rule")) {
                o.Rule = *rule;
                std::transform(o.Rule.begin(), o.Rule.end(), o.Rule.begin(), LowerAscii);
            }
            if (const std::string* val = tag.Attribute("val"))
                if (auto v = ParseFixed(*val)) o.Count = static_cast<double>(*v) / static_cast<double>(cScale);
        }
        open.push_back(std::move(o));
    }
    if (malformed) ReportGameTextProblem("Game text with malformed markup", AText);
    return result;
}

} // namespace selvaro
