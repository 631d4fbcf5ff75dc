// Value tags in game texts: <d ref="Effect,SomeId,Amount*2" precision="1"/> carries an
// arithmetic expression over catalog values. The expression is evaluated in fixed point with
// six decimals (values are counted in millionths, held as 64-bit integers written as decimal
// text), so the result never depends on the user's locale or on binary floating point.
#pragma once

#include "streams/Exception.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace selvaro {

// EConvertError (streams/Exception.h): a number that is not a valid integer, such as a
// non-numeric precision attribute.

// The text of a value that cannot be computed.
inline constexpr const char* cUnknownValue = "????";

// Parses the longest prefix of Text that is a decimal number (optional sign, digits with an
// optional fractional part and exponent, full stop as separator) into millionths; decimals
// beyond the sixth are dropped. Consumed receives the length of the prefix (0 when none).
// Empty when there is no number or it does not fit into 64 bits.
std::optional<int64_t> ParseFixedPrefix(std::string_view Text, size_t& Consumed);
// The whole text must be a number (surrounding blanks are allowed).
std::optional<int64_t> ParseFixed(std::string_view Text);
// Parses a 64-bit decimal integer text ("-12", "+3"); empty when it is not one.
std::optional<int64_t> ParseInt64(std::string_view Text);

// Formats a fixed-point value (millionths) rounded to Precision decimals (a tie to the even
// neighbour),
// with a full stop, without trailing zeros or a trailing point ("-0" prints as "0").
std::string FormatFixed(int64_t Value, int Precision);
// Formats the text of CalculateValue: "????" stays, anything not a number becomes "0".
std::string FormatValueText(const std::string& Value, int Precision);

// Looks up one catalog reference of an expression: catalog name ("Effect"), entry id and field
// path ("Modification.Amount[2]"). Returns the value in millionths (0 when the catalogs hold
// none); may throw when the stored value is not a number.
using TCatalogValueResolver =
    std::function<int64_t(const std::string& Catalog, const std::string& Id, const std::string& Path)>;

// Looks up a catalog constant ("$Name", the name with its "$") in millionths; empty when there
// is none or it is not a number.
using TConstantResolver = std::function<std::optional<int64_t>(const std::string& Name)>;

// The value of a catalog constant's text: a number, "$Name" or "-$Name" (another constant),
// or, for constants marked to be evaluated, a prefix expression over those, such as
// "*($A /($B 2))" or "negate($C)" (functions + - * / negate min max floor ceil abs round).
// Empty when the text is none of these or a constant it names has no value.
std::optional<int64_t> EvaluateConstantText(std::string_view Text, const TConstantResolver& Constant);

// Evaluates value expressions and replaces value tags in texts. The catalog lookup is supplied
// by the owner of the catalog XML (TSC2XMLData); the constant lookup serves value tags that
// show a constant (<d const="$Name"/>).
class TTooltipEvaluator {
public:
    explicit TTooltipEvaluator(TCatalogValueResolver Resolver, TConstantResolver Constants = nullptr)
        : FResolver(std::move(Resolver)), FConstants(std::move(Constants)) {}

    // The value of an expression as fixed-point decimal text, or "????". Never throws.
    std::string CalculateValue(const std::string& Expr) const;
    // AText with every value tag replaced by its value formatted with the tag's precision
    // (DefaultPrecision when the tag names none); all other markup is kept. Never throws:
    // a malformed value tag or a precision that is not a number is read as well as it can
    // be and reported once through the game-text observer.
    std::string ReplaceValuesInString(const std::string& AText, int DefaultPrecision) const;

private:
    std::string Calculate(const std::string& Expr, int Depth) const;
    std::string Replace(const std::string& AText, int DefaultPrecision, int Depth) const;

    TCatalogValueResolver FResolver;
    TConstantResolver FConstants;
};

// Turns a game text (after value replacement) into what a user reads: tags are removed, a
// tag named "n" becomes "\r\n", a word offered in several forms (<lang rule="plural">) is
// given in the form its count asks for. Never throws: markup that is not well formed is
// read as well as it can be (a "<" that starts no tag stays as text) and the text is reported
// once through the game-text observer.
std::string StripTooltipMarkup(const std::string& AText);

// Where problems with single game texts go (the log, typically); none by default. Each text
// is reported once while the same observer is set.
using TGameTextObserver = std::function<void(const std::string& Message)>;
void SetGameTextObserver(TGameTextObserver Observer);
void ReportGameTextProblem(const std::string& Problem, const std::string& Text);

} // namespace selvaro
