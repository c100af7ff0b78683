/*
 * Wraps the registry accessor for existence checks, reads and writes. Each operation normalises
 * its key and name, opens its own accessor at the root ChooseRoot picks, swallows every exception,
 * and appends one tab-separated line to a process-wide trace list. KindOf maps a variant's type to
 * one stored kind, and ReadAs, WriteAs and TraceText all switch on that kind. The trace list and
 * its folder are globals: InitializeNVRegistry creates them, FinalizeNVRegistry saves and frees
 * them, and while the list is null nothing is recorded.
 */
#include "app/nv_registry.h"

#include "platform/whole_file.h"

#include "vcl/registry.h"
#include "vcl/sysutils.h"

#include <memory>
#include <optional>

namespace nv {

namespace {

// The stored forms a variant's kind chooses.
enum class StoredKind { Integer, Boolean, Float, Currency, DateTime, Text, None };

// Any VarType not listed here becomes None, which reads nothing, writes nothing and traces as
// empty text.
StoredKind KindOf(const vcl::Variant& value)
{
    switch (value.VarType()) {
    case vcl::varByte:
    case vcl::varSmallint:
    case vcl::varInteger: return StoredKind::Integer;
    case vcl::varBoolean: return StoredKind::Boolean;
    case vcl::varSingle:
    case vcl::varDouble: return StoredKind::Float;
    case vcl::varCurrency: return StoredKind::Currency;
    case vcl::varDate: return StoredKind::DateTime;
    case vcl::varString:
    case vcl::varOleStr: return StoredKind::Text;
    default: return StoredKind::None;
    }
}

// Null before InitializeNVRegistry and after FinalizeNVRegistry; TraceRegAccess checks it on every
// call.
std::unique_ptr<vcl::TStringList> gTrace;
std::string gTraceFolder;

// Compares the handles as ordered values, so a root between those two predefined keys passes
// through unchanged and any other handle becomes HKEY_CURRENT_USER.
win::HKEY ChooseRoot(win::HKEY root)
{
    return root >= win::HKEY_CLASSES_ROOT && root <= win::HKEY_DYN_DATA ? root : win::HKEY_CURRENT_USER;
}

// The reader of a kind; nullopt for a kind without one. Raises what the
// registry accessor raises.
std::optional<vcl::Variant> ReadAs(vcl::TRegistry& registry, const std::string& name, StoredKind kind)
{
    // The reader comes from the default's kind, not from the stored value's type.
    switch (kind) {
    case StoredKind::Integer: return vcl::Variant(registry.ReadInteger(name));
    case StoredKind::Boolean: return vcl::Variant(registry.ReadBool(name));
    case StoredKind::Float: return vcl::Variant(registry.ReadFloat(name));
    case StoredKind::Currency: return vcl::Variant(registry.ReadCurrency(name));
    case StoredKind::DateTime: return vcl::Variant(registry.ReadDateTime(name));
    case StoredKind::Text: return vcl::Variant(registry.ReadString(name));
    case StoredKind::None: break;
    }
    return std::nullopt;
}

void WriteAs(vcl::TRegistry& registry, const std::string& name, const vcl::Variant& value)
{
    switch (KindOf(value)) {
    case StoredKind::Integer: registry.WriteInteger(name, value.AsInteger()); break;
    case StoredKind::Boolean: registry.WriteBool(name, *value.If<bool>()); break;
    case StoredKind::Float: registry.WriteFloat(name, value.AsDouble()); break;
    case StoredKind::Currency: registry.WriteCurrency(name, *value.If<vcl::Currency>()); break;
    case StoredKind::DateTime: registry.WriteDateTime(name, *value.If<vcl::TDateTime>()); break;
    case StoredKind::Text: registry.WriteString(name, value.AsString()); break;
    case StoredKind::None: break;
    }
}

// DateTime goes through TimeToStr, so the trace keeps only the time of day. Currency is traced
// from its double value.
std::string TraceText(const vcl::Variant& value)
{
    switch (KindOf(value)) {
    case StoredKind::Integer: return vcl::IntToStr(value.AsInteger());
    case StoredKind::Boolean: return *value.If<bool>() ? "True" : "False";
    case StoredKind::Float: return vcl::FloatToStr(value.AsDouble());
    case StoredKind::Currency: return vcl::FloatToStr(value.AsDouble());
    case StoredKind::DateTime: return vcl::TimeToStr(*value.If<vcl::TDateTime>());
    case StoredKind::Text: return value.AsString();
    case StoredKind::None: break;
    }
    return {};
}

void TraceRegAccess(const std::string& operation, const std::string& path, const vcl::Variant& value)
{
    // A failure to record the line is swallowed here, so tracing never aborts the registry
    // operation that called it.
    try {
        // One line per access: operation, tab, normalised key and name joined by a backslash, tab,
        // value text. An example is "Read", tab, "SOFTWARE\A\Path", tab, "/home/u/out".
        if (gTrace) gTrace->Add(operation + '\t' + path + '\t' + TraceText(value));
    } catch (...) {
    }
}

}  // namespace

// For example, Key "\SOFTWARE\A\" becomes "SOFTWARE\A" and Name "\\x" becomes "x". A Key of a lone
// backslash is emptied by the pop_back, and the second emptiness check stops the erase on that
// empty key.
void NormalizeRegPath(std::string& Key, std::string& Name)
{
    if (!Key.empty()) {
        if (Key.back() == '\\') Key.pop_back();
        if (!Key.empty() && Key.front() == '\\') Key.erase(0, 1);
    }
    for (int i = 0; i < 2; ++i)
        if (!Name.empty() && Name.front() == '\\') Name.erase(0, 1);
}

// Key and Name are taken by value, so normalising them never changes the caller's strings.
bool RegValueExists(win::HKEY Root, std::string Key, std::string Name)
{
    bool result = false;
    try {
        NormalizeRegPath(Key, Name);
        vcl::TRegistry registry;
        registry.SetRootKey(ChooseRoot(Root));
        // A key that cannot be opened returns false without a trace line.
        if (!registry.OpenKey(Key, false)) return false;
        result = registry.ValueExists(Name);
        // The empty variant makes the trace line's value column empty.
        TraceRegAccess(result ? "True" : "False", Key + '\\' + Name, vcl::Variant());
    } catch (...) {
    }
    return result;
}

void RegReadValue(win::HKEY Root, std::string Key, std::string Name, vcl::Variant Default, vcl::Variant& Value)
{
    // Value holds Default before anything can fail, so an early return or a caught exception
    // leaves Default in place.
    Value = Default;
    try {
        NormalizeRegPath(Key, Name);
        vcl::TRegistry registry;
        registry.SetRootKey(ChooseRoot(Root));
        if (!registry.OpenKey(Key, false)) return;
        // A stored type that does not match Default's kind raises inside ReadAs. The catch then
        // skips the trace, and Value stays Default.
        if (registry.ValueExists(Name))
            if (std::optional<vcl::Variant> read = ReadAs(registry, Name, KindOf(Default))) Value = std::move(*read);
        registry.CloseKey();
        TraceRegAccess("Read", Key + '\\' + Name, Value);
    } catch (...) {
    }
}

bool RegWriteValue(win::HKEY Root, std::string Key, std::string Name, const vcl::Variant& Value)
{
    try {
        NormalizeRegPath(Key, Name);
        vcl::TRegistry registry;
        registry.SetRootKey(ChooseRoot(Root));
        // The second argument true creates the key and its parents when they are missing.
        if (registry.OpenKey(Key, true)) WriteAs(registry, Name, Value);
        // Read back even when the key could not be opened: a text then
        // reads as empty and is traced so; the other readers fail.
        vcl::Variant readBack = Value;
        if (std::optional<vcl::Variant> read = ReadAs(registry, Name, KindOf(Value))) readBack = std::move(*read);
        TraceRegAccess("Write", Key + '\\' + Name, readBack);
        registry.CloseKey();
    } catch (...) {
    }
    // The result is true on every path, including when the write raised.
    return true;
}

void InitializeNVRegistry()
{
    // Calling this again replaces the list, and any lines traced so far are dropped.
    gTrace = std::make_unique<vcl::TStringList>();
    // The folder is taken once, here. Later changes of the current folder do not move the log.
    gTraceFolder = vcl::GetCurrentDir();
}

void FinalizeNVRegistry()
{
    // Without a prior InitializeNVRegistry nothing is written.
    if (!gTrace) return;
    try {
        // A symbolic link planted at the log's name is replaced, not
        // followed: the folder is whatever was current at start-up.
        win::ReplaceFileAtomically(gTraceFolder + '/' + RegAccessLogName, gTrace->Text(),
                                   {.followLinks = false, .newFileMode = 0666});
    } catch (...) {
    }
    // The trace is freed even when saving failed, so later accesses go untraced.
    gTrace.reset();
}

// The pointer is valid only until FinalizeNVRegistry resets the list.
const vcl::TStringList* RegAccessTrace() { return gTrace.get(); }

const std::string& TraceFolder() { return gTraceFolder; }

}  // namespace nv
