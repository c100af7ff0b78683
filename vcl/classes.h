// String lists and the integer-constant registry of the class library.
#pragma once

#include "vcl/object.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace vcl {

// An ordered list of strings.
class TStringList : public TPersistent {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> Lines) : FStrings(Lines) {}

    // Appends S and returns its index.
    int Add(const std::string& S);
    void Insert(int Index, const std::string& S);  // 0 .. Count
    void Delete(int Index);
    void Clear() { FStrings.clear(); }
    int Count() const { return static_cast<int>(FStrings.size()); }
    // EStringListError "List index out of bounds (%d)" outside 0 .. Count - 1.
    const std::string& Strings(int Index) const;
    void SetStrings(int Index, const std::string& S);
    const std::string& operator[](int Index) const { return Strings(Index); }
    // The index of the first string equal to S without regard to case, or -1.
    int IndexOf(const std::string& S) const;

    // Every string followed by LineBreak.
    std::string Text() const;
    // Splits at CR LF, LF or CR; a final line break adds no empty line.
    void SetText(const std::string& Value);
    // "\r\n" by default, the form the system's stored lists have.
    const std::string& LineBreak() const { return FLineBreak; }
    void SetLineBreak(std::string Value) { FLineBreak = std::move(Value); }

    const std::vector<std::string>& Lines() const { return FStrings; }

    // Copies another TStringList; anything else goes to TPersistent::Assign.
    void Assign(TPersistent* Source) override;

private:
    void CheckIndex(int Index, int Limit) const;

    std::vector<std::string> FStrings;
    std::string FLineBreak = "\r\n";
};

// Conversions between an integer type's special values and their names.
using TIdentToInt = std::function<bool(const std::string& Ident, std::int32_t& Int)>;
using TIntToIdent = std::function<bool(std::int32_t Int, std::string& Ident)>;

// Registers the conversions of the integer type named IntegerType (for
// example "TMMDeviceId"); registering a type again replaces its pair.
void RegisterIntegerConsts(const std::string& IntegerType, TIdentToInt IdentToInt, TIntToIdent IntToIdent);
void UnregisterIntegerConsts(const std::string& IntegerType);
// The registered conversion, or an empty function.
TIdentToInt FindIdentToInt(const std::string& IntegerType);
TIntToIdent FindIntToIdent(const std::string& IntegerType);
// Converts through the registered pair; false when the type is not
// registered or the conversion finds no match.
bool IdentToInt(const std::string& IntegerType, const std::string& Ident, std::int32_t& Int);
bool IntToIdent(const std::string& IntegerType, std::int32_t Int, std::string& Ident);

// A name for a value, for the table-driven conversions below.
struct TIdentMapEntry {
    std::int32_t Value;
    const char* Name;
};
// Names compare without regard to case; values exactly.
bool IdentToInt(const std::string& Ident, std::int32_t& Int, std::span<const TIdentMapEntry> Map);
bool IntToIdent(std::int32_t Int, std::string& Ident, std::span<const TIdentMapEntry> Map);

}  // namespace vcl
