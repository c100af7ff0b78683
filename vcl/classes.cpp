/*
 * Implements a string list kept in a vector, with bounds-checked access and conversion to and from
 * line-broken text. Also keeps a process-wide map from an integer type's name to its pair of
 * name/value conversions, guarded by one mutex. Table-driven conversions search a span of
 * value/name entries directly.
 */
#include "vcl/classes.h"

#include "vcl/exception.h"
#include "vcl/sysutils.h"

#include <map>
#include <mutex>
#include <utility>

namespace vcl {

int TStringList::Add(const std::string& S)
{
    FStrings.push_back(S);
    // The new string is last, so its index is the count less one: adding to an empty list returns
    // 0.
    return Count() - 1;
}

void TStringList::Insert(int Index, const std::string& S)
{
    // The limit is Count() + 1 so that Index equal to Count appends: on a list of 3, Insert(3, S)
    // adds at the end and Insert(4, S) raises.
    CheckIndex(Index, Count() + 1);
    FStrings.insert(FStrings.begin() + Index, S);
}

void TStringList::Delete(int Index)
{
    CheckIndex(Index, Count());
    FStrings.erase(FStrings.begin() + Index);
}

const std::string& TStringList::Strings(int Index) const
{
    CheckIndex(Index, Count());
    return FStrings[static_cast<std::size_t>(Index)];
}

void TStringList::SetStrings(int Index, const std::string& S)
{
    CheckIndex(Index, Count());
    FStrings[static_cast<std::size_t>(Index)] = S;
}

int TStringList::IndexOf(const std::string& S) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameText(FStrings[static_cast<std::size_t>(i)], S)) return i;
    return -1;
}

std::string TStringList::Text() const
{
    std::string text;
    // Each line, the last included, is followed by the break, so {"a", "b"} gives "a\r\nb\r\n" and
    // an empty list gives an empty string.
    for (const std::string& line : FStrings) text += line + FLineBreak;
    return text;
}

void TStringList::SetText(const std::string& Value)
{
    FStrings.clear();
    std::size_t start = 0;
    // A new line starts only while text remains, so "a\r\nb\n" yields "a" and "b" with no trailing
    // empty line, and an empty Value leaves the list empty.
    while (start < Value.size()) {
        const std::size_t end = Value.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            FStrings.push_back(Value.substr(start));
            break;
        }
        FStrings.push_back(Value.substr(start, end - start));
        start = end + 1;
        // CR directly followed by LF counts as one break, but LF followed by CR counts as two, so
        // "\n\r" yields two empty strings.
        if (Value[end] == '\r' && start < Value.size() && Value[start] == '\n') ++start;
    }
}

void TStringList::Assign(TPersistent* Source)
{
    if (auto* list = dynamic_cast<TStringList*>(Source)) {
        // Only the strings are copied; this list keeps its own line break.
        FStrings = list->FStrings;
        return;
    }
    TPersistent::Assign(Source);
}

void TStringList::CheckIndex(int Index, int Limit) const
{
    if (Index < 0 || Index >= Limit) throw EStringListError(Format("List index out of bounds (%d)", Index));
}

namespace {

struct IntegerConsts {
    TIdentToInt identToInt;
    TIntToIdent intToIdent;
};

struct IntegerConstRegistry {
    std::mutex lock;
    std::map<std::string, IntegerConsts> types;
};

// Made on first use, so units may register during static initialisation.
IntegerConstRegistry& Registry()
{
    static IntegerConstRegistry registry;
    return registry;
}

}  // namespace

void RegisterIntegerConsts(const std::string& IntegerType, TIdentToInt IdentToInt, TIntToIdent IntToIdent)
{
    auto& registry = Registry();
    std::lock_guard guard(registry.lock);
    // Assigning through operator[] replaces any pair stored under the same name; std::map compares
    // the names exactly, case included.
    registry.types[IntegerType] = {std::move(IdentToInt), std::move(IntToIdent)};
}

void UnregisterIntegerConsts(const std::string& IntegerType)
{
    auto& registry = Registry();
    std::lock_guard guard(registry.lock);
    registry.types.erase(IntegerType);
}

TIdentToInt FindIdentToInt(const std::string& IntegerType)
{
    auto& registry = Registry();
    std::lock_guard guard(registry.lock);
    const auto found = registry.types.find(IntegerType);
    // The function is returned by value, so callers run it after the lock is released, and a
    // conversion may itself use the registry without deadlocking.
    return found == registry.types.end() ? TIdentToInt() : found->second.identToInt;
}

TIntToIdent FindIntToIdent(const std::string& IntegerType)
{
    auto& registry = Registry();
    std::lock_guard guard(registry.lock);
    const auto found = registry.types.find(IntegerType);
    return found == registry.types.end() ? TIntToIdent() : found->second.intToIdent;
}

bool IdentToInt(const std::string& IntegerType, const std::string& Ident, std::int32_t& Int)
{
    const TIdentToInt convert = FindIdentToInt(IntegerType);
    // An unregistered type yields false without a call; Int is written only by the conversion.
    return convert && convert(Ident, Int);
}

bool IntToIdent(const std::string& IntegerType, std::int32_t Int, std::string& Ident)
{
    const TIntToIdent convert = FindIntToIdent(IntegerType);
    return convert && convert(Int, Ident);
}

bool IdentToInt(const std::string& Ident, std::int32_t& Int, std::span<const TIdentMapEntry> Map)
{
    for (const TIdentMapEntry& entry : Map)
        if (SameText(entry.Name, Ident)) {
            Int = entry.Value;
            return true;
        }
    return false;
}

bool IntToIdent(std::int32_t Int, std::string& Ident, std::span<const TIdentMapEntry> Map)
{
    // When several entries share a value, the first one's name is returned.
    for (const TIdentMapEntry& entry : Map)
        if (entry.Value == Int) {
            Ident = entry.Name;
            return true;
        }
    return false;
}

}  // namespace vcl
