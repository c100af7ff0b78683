// The class library's variant: a value that carries its kind. The kinds keep
// the library's type codes; each C++ type below makes its own kind
// (`Variant(std::uint8_t{5})` is a Byte, `Variant(5)` an Integer,
// `Variant("x")` a String, `Variant(u"x")` a wide OleStr).
#pragma once

#include "vcl/exception.h"
#include "vcl/sysutils.h"

#include <cstdint>
#include <string>
#include <variant>

namespace vcl {

enum TVarType : std::uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varBoolean = 0x000B,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varString = 0x0100,
};

// A conversion between kinds that cannot be made: "Could not convert variant
// of type (String) into type (Integer)".
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

class Variant {
public:
    struct NullValue {
        bool operator==(const NullValue&) const = default;
    };

    Variant() = default;  // Empty
    Variant(std::int8_t v) : FValue(v) {}
    Variant(std::uint8_t v) : FValue(v) {}
    Variant(std::int16_t v) : FValue(v) {}
    Variant(std::uint16_t v) : FValue(v) {}
    Variant(std::int32_t v) : FValue(v) {}
    Variant(std::uint32_t v) : FValue(v) {}
    Variant(std::int64_t v) : FValue(v) {}
    Variant(bool v) : FValue(v) {}
    Variant(float v) : FValue(v) {}
    Variant(double v) : FValue(v) {}
    Variant(Currency v) : FValue(v) {}
    Variant(TDateTime v) : FValue(v) {}
    Variant(const char* v) : FValue(std::string(v ? v : "")) {}
    Variant(std::string v) : FValue(std::move(v)) {}
    Variant(const char16_t* v) : FValue(std::u16string(v ? v : u"")) {}
    Variant(std::u16string v) : FValue(std::move(v)) {}
    static Variant Null() { return Variant(NullValue{}); }

    TVarType VarType() const;
    bool IsEmpty() const { return VarType() == varEmpty; }
    bool IsNull() const { return VarType() == varNull; }

    // The held value when it is of type T, else null.
    template <typename T>
    const T* If() const
    {
        return std::get_if<T>(&FValue);
    }

    // The library's conversions. Integer: numbers rounded half to even,
    // True is -1, text parsed as an integer, Empty 0. Boolean: non-zero
    // numbers, "True"/"False" in any case or a number in text. Double: numbers,
    // a Currency's amount, a date's days, text in the user's number format.
    // String: the texts of FloatToStr, CurrToStr and DateTimeToStr, "True" or
    // "False", wide text as UTF-8, "" for Empty and Null. EVariantError where
    // no conversion exists (Null into a number, unreadable text, a number out
    // of range).
    std::int32_t AsInteger() const;
    bool AsBoolean() const;
    double AsDouble() const;
    std::string AsString() const;

    // Same kind and same value.
    bool operator==(const Variant&) const = default;

private:
    explicit Variant(NullValue v) : FValue(v) {}

    std::variant<std::monostate, NullValue, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
                 std::uint32_t, std::int64_t, bool, float, double, Currency, TDateTime, std::string, std::u16string>
        FValue;
};

// The name of a kind as the library's messages give it ("Integer", "OleStr").
std::string VarTypeName(TVarType type);

// UTF-16 text as UTF-8; unpaired surrogates become U+FFFD.
std::string WideToUtf8(const std::u16string& text);

}  // namespace vcl
