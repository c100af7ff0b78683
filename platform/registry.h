// The registry. Only the current user's tree is kept: in
// $XDG_CONFIG_HOME/norvane/registry.reg (~/.config when unset), in the text
// format of registry exports (see registry_format.h). Key and value names
// compare without regard to case; the bytes and type of every value read back
// exactly as written. Every change is saved at once, atomically; a change
// that cannot be saved is undone and its call fails. A damaged file is read
// as far as it parses and set aside before it is ever replaced; standard
// error says so once. The other predefined roots exist but start empty and
// live only as long as the process.
//
// The "A" calls take UTF-8. A key or value name with a line break is refused
// (ERROR_INVALID_PARAMETER): the file could not hold it.
#pragma once

#include "platform/kernel.h"
#include "platform/win_types.h"

#include <string>

namespace win {

// Key handles, predefined roots included, are 32-bit numbers.
enum HKEY : DWORD {};
constexpr HKEY HKEY_CLASSES_ROOT = static_cast<HKEY>(0x80000000);
constexpr HKEY HKEY_CURRENT_USER = static_cast<HKEY>(0x80000001);
constexpr HKEY HKEY_LOCAL_MACHINE = static_cast<HKEY>(0x80000002);
constexpr HKEY HKEY_USERS = static_cast<HKEY>(0x80000003);
constexpr HKEY HKEY_PERFORMANCE_DATA = static_cast<HKEY>(0x80000004);
constexpr HKEY HKEY_CURRENT_CONFIG = static_cast<HKEY>(0x80000005);
constexpr HKEY HKEY_DYN_DATA = static_cast<HKEY>(0x80000006);

using REGSAM = DWORD;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The registry calls return their result (the error codes of kernel.h and
// these two); they do not set the last error.
constexpr DWORD ERROR_CANTWRITE = 1013;    // the change could not be saved
constexpr DWORD ERROR_KEY_DELETED = 1018;  // the handle's key was deleted

// `subKey` is relative to `key`, its steps separated by backslashes; null or
// "" opens `key` itself; one trailing backslash is ignored; an empty step
// (a leading or doubled backslash) gives ERROR_BAD_PATHNAME.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result);
// Opens or creates the key and any missing parents. `keyClass` and `security`
// are accepted and ignored; every key is non-volatile.
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM desired,
                     void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// Changes are saved at once; there is nothing left to flush.
LONG RegFlushKey(HKEY key);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKeyA(HKEY key, const char* subKey);
// The name of the subkey at `index` (in the order they were made), with its
// zero; ERROR_NO_MORE_ITEMS past the last, ERROR_MORE_DATA when it does not
// fit in `nameSize` bytes.
LONG RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD nameSize);

// Null or "" names the key's default value. `data` null asks for the type and
// size only; a buffer that is too small gives ERROR_MORE_DATA and the size
// needed in *dataSize.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
// Stores the type and exactly `dataSize` bytes.
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegDeleteValueA(HKEY key, const char* valueName);

// The file of the current user's tree as the environment names it now.
std::string CurrentUserRegistryFile();
// Forgets every tree: the current user's is read again from
// CurrentUserRegistryFile() at its next use, the other roots are empty again.
// Open handles stay valid and name the same paths. For tests that point
// XDG_CONFIG_HOME elsewhere.
void RegReloadForTesting();

}  // namespace win
