// The class library's registry accessor: one open key at a time under a
// chosen root, with typed reads and writes in the library's stored formats
// (integers and booleans as REG_DWORD, texts as REG_SZ with their zero,
// floats, amounts and date-times as 8-byte REG_BINARY).
#pragma once

#include "vcl/exception.h"
#include "vcl/object.h"
#include "vcl/sysutils.h"

#include "platform/registry.h"

#include <string>

namespace vcl {

// "Failed to get data for 'X'", "Failed to set data for 'X'", "Invalid data
// type for 'X'", "Failed to create key X".
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = rdUnknown;
    int DataSize = 0;
};

class TRegistry : public TObject {
public:
    TRegistry() = default;
    explicit TRegistry(win::REGSAM AAccess) : FAccess(AAccess) {}
    ~TRegistry() override;
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    win::HKEY RootKey() const { return FRootKey; }
    // Closes the open key first.
    void SetRootKey(win::HKEY Value);
    win::HKEY CurrentKey() const { return FCurrentKey; }  // 0 when no key is open
    const std::string& CurrentPath() const { return FCurrentPath; }
    win::REGSAM Access() const { return FAccess; }
    void SetAccess(win::REGSAM Value) { FAccess = Value; }

    // Opens Key with Access, or creates it (and its parents) when CanCreate.
    // A Key that begins with a backslash is taken from the root, any other
    // from the open key when there is one. The key opened replaces the open
    // one; false, the open key kept, when it cannot be opened.
    bool OpenKey(const std::string& Key, bool CanCreate);
    // As OpenKey without creating, asking for read access only.
    bool OpenKeyReadOnly(const std::string& Key);
    void CloseKey();
    bool KeyExists(const std::string& Key);
    // ERegistryException "Failed to create key" when it cannot be made.
    bool CreateKey(const std::string& Key);
    bool DeleteKey(const std::string& Key);

    bool ValueExists(const std::string& Name);
    bool DeleteValue(const std::string& Name);
    bool GetDataInfo(const std::string& ValueName, TRegDataInfo& Value);
    TRegDataType GetDataType(const std::string& ValueName);  // rdUnknown when missing
    int GetDataSize(const std::string& ValueName);           // -1 when missing

    // Typed reads of the open key's values. ERegistryException when the
    // value cannot be read, or its stored type or size is not the reader's.
    std::int32_t ReadInteger(const std::string& Name);
    bool ReadBool(const std::string& Name);  // any non-zero value is true
    double ReadFloat(const std::string& Name);
    Currency ReadCurrency(const std::string& Name);
    TDateTime ReadDateTime(const std::string& Name);
    // REG_SZ or REG_EXPAND_SZ, up to the first zero; "" for a missing value.
    std::string ReadString(const std::string& Name);
    // Copies up to BufSize bytes of a REG_BINARY value; the number copied.
    int ReadBinaryData(const std::string& Name, void* Buffer, int BufSize);

    // Typed writes; ERegistryException "Failed to set data" when refused.
    void WriteInteger(const std::string& Name, std::int32_t Value);
    void WriteBool(const std::string& Name, bool Value);
    void WriteFloat(const std::string& Name, double Value);
    void WriteCurrency(const std::string& Name, Currency Value);
    void WriteDateTime(const std::string& Name, TDateTime Value);
    void WriteString(const std::string& Name, const std::string& Value);
    void WriteExpandString(const std::string& Name, const std::string& Value);
    void WriteBinaryData(const std::string& Name, const void* Buffer, int BufSize);

private:
    // The key Key is relative to, with the leading backslash of an absolute
    // Key removed.
    win::HKEY BaseKey(std::string& Key) const;
    void ChangeKey(win::HKEY Key, const std::string& Path);
    // Reads into Buffer; the size read and the stored type.
    int GetData(const std::string& Name, void* Buffer, int BufSize, TRegDataType& RegData);
    void PutData(const std::string& Name, const void* Buffer, int BufSize, TRegDataType RegData);
    // The 8-byte binary readers.
    void ReadEightBytes(const std::string& Name, void* Buffer);

    win::HKEY FRootKey = win::HKEY_CURRENT_USER;
    win::HKEY FCurrentKey{};
    std::string FCurrentPath;
    win::REGSAM FAccess = win::KEY_ALL_ACCESS;
};

}  // namespace vcl
