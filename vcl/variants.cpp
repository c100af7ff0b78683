/*
 * Converts a Variant's stored value to an integer, a double, a boolean or a text. Each conversion
 * visits the std::variant FValue with one lambda per kind of alternative, joined by Overloaded.
 * Failures raise EVariantError naming both types, and UTF-16 texts are turned into UTF-8 and
 * converted as narrow text. VarType maps the alternative's index to its TVarType through a table
 * in alternative order.
 */
#include "vcl/variants.h"

#include "platform/system.h"
#include "platform/utf8.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

namespace vcl {

namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Example: "Could not convert variant of type (Null) into type (Integer)".
[[noreturn]] void CannotConvert(TVarType from, TVarType to)
{
    throw EVariantError("Could not convert variant of type (" + VarTypeName(from) + ") into type (" + VarTypeName(to) +
                        ")");
}

std::int32_t RoundToInteger(double value, TVarType from)
{
    const double rounded = std::nearbyint(value);  // halves to the even neighbour
    // Written negated so NaN fails too; infinities and 2147483648.0 are out of range, while
    // 2147483647.4 rounds into it.
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() && rounded <= std::numeric_limits<std::int32_t>::max()))
        CannotConvert(from, varInteger);
    return static_cast<std::int32_t>(rounded);
}

// Text in the user's number format ("1,5" with a comma separator) or with a
// point; nullopt for anything else.
std::optional<double> ParseNumber(const std::string& text)
{
    // Only the first separator is replaced: with "," the text "1,5" becomes "1.5" and so 1.5; a
    // point is accepted as well.
    std::string trimmed = Trim(text);
    if (trimmed.empty()) return std::nullopt;
    char separator[8];
    win::GetProfileStringA("Intl", "sDecimal", ".", separator, sizeof separator);
    if (std::string(separator) != "." && separator[0])
        if (std::size_t at = trimmed.find(separator); at != std::string::npos)
            trimmed.replace(at, std::string(separator).size(), ".");
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    // strtod must take the whole trimmed text: "1.5x" gives nullopt.
    if (end != trimmed.c_str() + trimmed.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string VarTypeName(TVarType type)
{
    switch (type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    }
    // A value outside the enumerators gives "Unknown".
    return "Unknown";
}

std::string WideToUtf8(const std::u16string& text) { return win::Utf16ToUtf8(text); }

TVarType Variant::VarType() const
{
    static constexpr TVarType kTypes[] = {varEmpty,    varNull,     varShortInt, varByte,    varSmallint, varWord,
                                          varInteger,  varLongWord, varInt64,    varBoolean, varSingle,   varDouble,
                                          varCurrency, varDate,     varString,   varOleStr};
    // The table must list types in FValue's alternative order; the assertion checks only the
    // count.
    static_assert(std::size(kTypes) == std::variant_size_v<decltype(FValue)>);
    return kTypes[FValue.index()];
}

std::int32_t Variant::AsInteger() const
{
    const TVarType from = VarType();
    // Empty gives 0 and True gives −1; Null always fails. Floating values, amounts and dates round
    // half to even: Currency Scaled 12345 gives 1, and date 2.5 gives 2.
    return std::visit(
        Overloaded{
            [](std::monostate) -> std::int32_t { return 0; },
            [&](NullValue) -> std::int32_t { CannotConvert(from, varInteger); },
            [](bool v) -> std::int32_t { return v ? -1 : 0; },
            [&](std::integral auto v) -> std::int32_t {
                // The non-template bool lambda wins over this template for bool values. in_range
                // refuses, for example, an Int64 of 3000000000.
                if (!std::in_range<std::int32_t>(v)) CannotConvert(from, varInteger);
                return static_cast<std::int32_t>(v);
            },
            [&](std::floating_point auto v) -> std::int32_t { return RoundToInteger(v, from); },
            [&](Currency v) -> std::int32_t { return RoundToInteger(static_cast<double>(v.Scaled) / 10000, from); },
            [&](TDateTime v) -> std::int32_t { return RoundToInteger(v.Value, from); },
            [&](const std::string& v) -> std::int32_t {
                try {
                    // StrToInt accepts only whole decimal or '$'/0x hexadecimal texts, so "1.5"
                    // fails here though AsDouble reads it; its EConvertError becomes an
                    // EVariantError.
                    return StrToInt(v);
                } catch (const EConvertError&) {
                    CannotConvert(from, varInteger);
                }
            },
            [&](const std::u16string& v) -> std::int32_t { return Variant(WideToUtf8(v)).AsInteger(); },
        },
        FValue);
}

bool Variant::AsBoolean() const
{
    // Texts: "True" or "False" in any case, or else a number that is true when non-zero ("0" is
    // false, and "2,5" is true with a comma separator).
    if (const std::string* text = If<std::string>()) {
        if (SameText(*text, "True")) return true;
        if (SameText(*text, "False")) return false;
        std::optional<double> number = ParseNumber(*text);
        if (!number) CannotConvert(varString, varBoolean);
        return *number != 0;
    }
    if (const std::u16string* wide = If<std::u16string>()) return Variant(WideToUtf8(*wide)).AsBoolean();
    if (const bool* value = If<bool>()) return *value;
    // Null fails; Empty reaches AsDouble, gives 0.0 and so false.
    if (IsNull()) CannotConvert(varNull, varBoolean);
    return AsDouble() != 0;
}

double Variant::AsDouble() const
{
    const TVarType from = VarType();
    // True converts to −1.0; texts go through ParseNumber, with the user's separator.
    return std::visit(Overloaded{
                          [](std::monostate) { return 0.0; },
                          [&](NullValue) -> double { CannotConvert(from, varDouble); },
                          [](bool v) { return v ? -1.0 : 0.0; },
                          [](std::integral auto v) { return static_cast<double>(v); },
                          [](std::floating_point auto v) { return static_cast<double>(v); },
                          [](Currency v) { return static_cast<double>(v.Scaled) / 10000; },
                          [](TDateTime v) { return v.Value; },
                          [&](const std::string& v) {
                              std::optional<double> number = ParseNumber(v);
                              if (!number) CannotConvert(from, varDouble);
                              return *number;
                          },
                          [](const std::u16string& v) { return Variant(WideToUtf8(v)).AsDouble(); },
                      },
                      FValue);
}

std::string Variant::AsString() const
{
    // Empty and Null both give "". Numbers, amounts and dates use the sysutils formats, and so the
    // user's decimal separator and the locale's date format.
    return std::visit(Overloaded{
                          [](std::monostate) { return std::string(); },
                          [](NullValue) { return std::string(); },
                          [](bool v) { return std::string(v ? "True" : "False"); },
                          [](std::integral auto v) { return IntToStr(v); },
                          [](std::floating_point auto v) { return FloatToStr(v); },
                          [](Currency v) { return CurrToStr(v); },
                          [](TDateTime v) { return DateTimeToStr(v); },
                          [](const std::string& v) { return v; },
                          [](const std::u16string& v) { return WideToUtf8(v); },
                      },
                      FValue);
}

}  // namespace vcl
