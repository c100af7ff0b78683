/*
 * Wraps the platform registry calls behind TRegistry, which holds at most one open key under a
 * root key. Key operations resolve their path through BaseKey: a leading backslash means the root,
 * and anything else means the open key when there is one. Typed reads go through GetData, which
 * only checks that the query succeeded; each reader then checks the stored type, and the 8-byte
 * readers also check the size. Typed writes go through PutData, which maps the library's data type
 * to a registry type with TypeOf. Value calls act on the open key, so OpenKey must succeed first.
 */
#include "vcl/registry.h"

#include <cstring>
#include <vector>

namespace vcl {

namespace {

// Any other registry type reads as rdUnknown, which ReadBinaryData accepts as raw bytes.
TRegDataType RegDataOf(win::DWORD type)
{
    switch (type) {
    case win::REG_SZ: return rdString;
    case win::REG_EXPAND_SZ: return rdExpandString;
    case win::REG_DWORD: return rdInteger;
    case win::REG_BINARY: return rdBinary;
    default: return rdUnknown;
    }
}

// rdUnknown maps to REG_NONE, so PutData with rdUnknown stores an untyped value.
win::DWORD TypeOf(TRegDataType data)
{
    switch (data) {
    case rdString: return win::REG_SZ;
    case rdExpandString: return win::REG_EXPAND_SZ;
    case rdInteger: return win::REG_DWORD;
    case rdBinary: return win::REG_BINARY;
    default: return win::REG_NONE;
    }
}

[[noreturn]] void ReadError(const std::string& Name)
{
    throw ERegistryException("Invalid data type for '" + Name + "'");
}

// An empty key counts as relative, so it resolves to the open key, or to the root when none is
// open.
bool IsRelative(const std::string& Key) { return Key.empty() || Key[0] != '\\'; }

// Deletes `subKey` of `parent` with everything below it.
bool DeleteTree(win::HKEY parent, const std::string& subKey, win::REGSAM access)
{
    win::HKEY doomed{};
    if (win::RegOpenKeyExA(parent, subKey.c_str(), 0, access, &doomed) == win::ERROR_SUCCESS) {
        std::vector<std::string> children;
        char name[1024];
        // Child names are gathered before any deletion, because deleting while enumerating by
        // index would shift the remaining indices and skip keys. A name that does not fit the
        // 1024-byte buffer ends the enumeration.
        for (win::DWORD index = 0; win::RegEnumKeyA(doomed, index, name, sizeof name) == win::ERROR_SUCCESS; ++index)
            children.emplace_back(name);
        for (const std::string& child : children) DeleteTree(doomed, child, access);
        // The handle is closed before RegDeleteKeyA removes the now-empty key. When opening fails,
        // the delete is still tried and its result is returned.
        win::RegCloseKey(doomed);
    }
    return win::RegDeleteKeyA(parent, subKey.c_str()) == win::ERROR_SUCCESS;
}

}  // namespace

// Only the open key is closed; the root key handle is left alone.
TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(win::HKEY Value)
{
    // Setting the same root again keeps the open key.
    if (Value == FRootKey) return;
    CloseKey();
    FRootKey = Value;
}

win::HKEY TRegistry::BaseKey(std::string& Key) const
{
    // Example: "\Software" becomes "Software" relative to the root, whatever is open. "App" is
    // relative to the open key, or to the root when no key is open.
    const bool relative = IsRelative(Key);
    if (!relative) Key.erase(0, 1);
    return FCurrentKey == 0 || !relative ? FRootKey : FCurrentKey;
}

void TRegistry::ChangeKey(win::HKEY Key, const std::string& Path)
{
    CloseKey();
    FCurrentKey = Key;
    FCurrentPath = Path;
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate)
{
    std::string path = Key;
    // Relativity is taken before BaseKey strips the backslash, since after stripping every path
    // would look relative.
    const bool relative = IsRelative(path);
    const win::HKEY base = BaseKey(path);
    win::HKEY opened{};
    win::LONG result;
    // An empty path opens a new handle to the base key itself; creating is only tried for a
    // non-empty path.
    if (!CanCreate || path.empty())
        result = win::RegOpenKeyExA(base, path.c_str(), 0, FAccess, &opened);
    else
        result = win::RegCreateKeyExA(base, path.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE, FAccess, nullptr,
                                      &opened, nullptr);
    // On failure nothing changes, so the previously open key stays open.
    if (result != win::ERROR_SUCCESS) return false;
    // Example: with "Software" open, "App" gives CurrentPath "Software\App". "\Other" gives
    // "Other", and so does any key opened while no key was open.
    if (FCurrentKey != 0 && relative) path = FCurrentPath + '\\' + path;
    // ChangeKey closes the old key only after the new one has opened.
    ChangeKey(opened, path);
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key)
{
    const win::REGSAM previous = FAccess;
    FAccess = win::KEY_READ;
    const bool opened = OpenKey(Key, false);
    // On success FAccess stays KEY_READ for every later call until SetAccess changes it; only a
    // failure restores the previous access.
    if (!opened) FAccess = previous;
    return opened;
}

void TRegistry::CloseKey()
{
    if (FCurrentKey == 0) return;
    win::RegCloseKey(FCurrentKey);
    FCurrentKey = {};
    FCurrentPath.clear();
}

bool TRegistry::KeyExists(const std::string& Key)
{
    std::string path = Key;
    const win::HKEY base = BaseKey(path);
    win::HKEY opened{};
    // Opens with the current access, so a key that exists but refuses that access is reported as
    // missing.
    if (win::RegOpenKeyExA(base, path.c_str(), 0, FAccess, &opened) != win::ERROR_SUCCESS) return false;
    win::RegCloseKey(opened);
    return true;
}

bool TRegistry::CreateKey(const std::string& Key)
{
    std::string path = Key;
    const win::HKEY base = BaseKey(path);
    win::HKEY created{};
    // Missing parents are created too. The handle is closed at once, so the open key and path are
    // unchanged. The method returns true or throws, never false.
    if (win::RegCreateKeyExA(base, path.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE, FAccess, nullptr, &created,
                             nullptr) != win::ERROR_SUCCESS)
        throw ERegistryException("Failed to create key " + Key);
    win::RegCloseKey(created);
    return true;
}

bool TRegistry::DeleteKey(const std::string& Key)
{
    std::string path = Key;
    const win::HKEY base = BaseKey(path);
    // Works from the resolved base, so a relative key is deleted under the open key.
    return DeleteTree(base, path, FAccess);
}

bool TRegistry::GetDataInfo(const std::string& ValueName, TRegDataInfo& Value)
{
    // Cleared first so that a failed query leaves rdUnknown and size 0.
    Value = {};
    win::DWORD type = win::REG_NONE, size = 0;
    // A null data pointer asks only for the type and the byte size.
    if (win::RegQueryValueExA(FCurrentKey, ValueName.c_str(), nullptr, &type, nullptr, &size) != win::ERROR_SUCCESS)
        return false;
    Value.RegData = RegDataOf(type);
    // This is the stored byte count, which for texts written by WriteString includes the
    // terminating zero.
    Value.DataSize = static_cast<int>(size);
    return true;
}

bool TRegistry::ValueExists(const std::string& Name)
{
    TRegDataInfo info;
    return GetDataInfo(Name, info);
}

bool TRegistry::DeleteValue(const std::string& Name)
{
    return win::RegDeleteValueA(FCurrentKey, Name.c_str()) == win::ERROR_SUCCESS;
}

TRegDataType TRegistry::GetDataType(const std::string& ValueName)
{
    TRegDataInfo info;
    return GetDataInfo(ValueName, info) ? info.RegData : rdUnknown;
}

int TRegistry::GetDataSize(const std::string& ValueName)
{
    TRegDataInfo info;
    return GetDataInfo(ValueName, info) ? info.DataSize : -1;
}

int TRegistry::GetData(const std::string& Name, void* Buffer, int BufSize, TRegDataType& RegData)
{
    win::DWORD type = win::REG_NONE;
    // Goes in as the buffer capacity and comes back as the bytes stored. A value larger than
    // BufSize makes the query fail, so it throws rather than truncating.
    auto size = static_cast<win::DWORD>(BufSize);
    if (win::RegQueryValueExA(FCurrentKey, Name.c_str(), nullptr, &type, static_cast<win::BYTE*>(Buffer), &size) !=
        win::ERROR_SUCCESS)
        throw ERegistryException("Failed to get data for '" + Name + "'");
    RegData = RegDataOf(type);
    return static_cast<int>(size);
}

void TRegistry::PutData(const std::string& Name, const void* Buffer, int BufSize, TRegDataType RegData)
{
    if (win::RegSetValueExA(FCurrentKey, Name.c_str(), 0, TypeOf(RegData), static_cast<const win::BYTE*>(Buffer),
                            static_cast<win::DWORD>(BufSize)) != win::ERROR_SUCCESS)
        throw ERegistryException("Failed to set data for '" + Name + "'");
}

std::int32_t TRegistry::ReadInteger(const std::string& Name)
{
    std::int32_t value = 0;
    TRegDataType data;
    // A value wider than four bytes throws inside GetData; a value of any other type fails the
    // check below.
    GetData(Name, &value, sizeof value, data);
    if (data != rdInteger) ReadError(Name);
    return value;
}

bool TRegistry::ReadBool(const std::string& Name) { return ReadInteger(Name) != 0; }

void TRegistry::ReadEightBytes(const std::string& Name, void* Buffer)
{
    TRegDataType data;
    // Both checks are needed: a shorter REG_BINARY passes the type test but not the size, and a
    // longer one throws inside GetData.
    if (GetData(Name, Buffer, 8, data) != 8 || data != rdBinary) ReadError(Name);
}

double TRegistry::ReadFloat(const std::string& Name)
{
    double value = 0;
    ReadEightBytes(Name, &value);
    return value;
}

Currency TRegistry::ReadCurrency(const std::string& Name)
{
    Currency value;
    // Currency and TDateTime are read as their raw 8-byte fields, the same bytes their writers
    // store.
    ReadEightBytes(Name, &value.Scaled);
    return value;
}

TDateTime TRegistry::ReadDateTime(const std::string& Name)
{
    TDateTime value;
    ReadEightBytes(Name, &value.Value);
    return value;
}

std::string TRegistry::ReadString(const std::string& Name)
{
    // -1 for a missing value and 0 for an empty one both give "" without a read.
    const int length = GetDataSize(Name);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    TRegDataType data;
    GetData(Name, text.data(), length, data);
    if (data != rdString && data != rdExpandString) ReadError(Name);
    // Cuts the text at its first zero, which drops the stored terminator. Example: the 6 bytes
    // "hello\0" become a 5-character string.
    text.resize(std::strlen(text.c_str()));
    return text;
}

int TRegistry::ReadBinaryData(const std::string& Name, void* Buffer, int BufSize)
{
    TRegDataInfo info;
    if (!GetDataInfo(Name, info)) return 0;
    // A value larger than the buffer throws rather than being copied in part.
    if ((info.RegData != rdBinary && info.RegData != rdUnknown) || info.DataSize > BufSize) ReadError(Name);
    TRegDataType data;
    // Reads exactly the stored size, so the return value is the value's byte count.
    return GetData(Name, Buffer, info.DataSize, data);
}

void TRegistry::WriteInteger(const std::string& Name, std::int32_t Value)
{
    // Stores the four bytes of Value as they lie in memory.
    PutData(Name, &Value, sizeof Value, rdInteger);
}

// Stores 1 or 0; ReadBool treats any non-zero value as true.
void TRegistry::WriteBool(const std::string& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }

void TRegistry::WriteFloat(const std::string& Name, double Value) { PutData(Name, &Value, sizeof Value, rdBinary); }

void TRegistry::WriteCurrency(const std::string& Name, Currency Value)
{
    PutData(Name, &Value.Scaled, sizeof Value.Scaled, rdBinary);
}

void TRegistry::WriteDateTime(const std::string& Name, TDateTime Value)
{
    PutData(Name, &Value.Value, sizeof Value.Value, rdBinary);
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value)
{
    // One byte more than the text, so the terminating zero is stored; ReadString strips it again.
    PutData(Name, Value.c_str(), static_cast<int>(Value.size() + 1), rdString);
}

void TRegistry::WriteExpandString(const std::string& Name, const std::string& Value)
{
    PutData(Name, Value.c_str(), static_cast<int>(Value.size() + 1), rdExpandString);
}

void TRegistry::WriteBinaryData(const std::string& Name, const void* Buffer, int BufSize)
{
    PutData(Name, Buffer, BufSize, rdBinary);
}

}  // namespace vcl
