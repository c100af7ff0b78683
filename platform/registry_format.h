// The registry's tree of keys and values, and its text form: the format of
// registry exports ("Windows Registry Editor Version 5.00"), in UTF-8.
//
//   [HKEY_CURRENT_USER\SOFTWARE\Norvane]
//   "Count"=dword:000000b4
//   "Name"="text with \"quotes\" and \\ backslashes"
//   @="the key's default value"
//   "Data"=hex:01,02,03
//   "Path"=hex(2):25,00      any other type as hex(type) with the stored bytes
//
// The writer puts every value in a form that reads back to the same type and
// the same bytes. The reader keeps what parses and reports the first line
// that does not, so a damaged file loses no more than its damaged lines.
#pragma once

#include "platform/win_types.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

struct RegistryValue {
    std::string name;  // "" is the key's default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegistryKey {
    std::string name;  // as it was created; compared without regard to case
    std::vector<RegistryValue> values;
    std::vector<std::unique_ptr<RegistryKey>> subkeys;

    RegistryValue* FindValue(std::string_view valueName);
    RegistryKey* FindSubkey(std::string_view keyName);
    // The subkey of that name, made when missing.
    RegistryKey& ProvideSubkey(std::string_view keyName);
    // The value of that name, made (empty, REG_NONE) when missing.
    RegistryValue& ProvideValue(std::string_view valueName);
    bool RemoveValue(std::string_view valueName);
    bool RemoveSubkey(std::string_view keyName);
};

// Registry names compare without regard to case: ASCII letters and, for the
// rest of UTF-8, the Unicode simple case mapping of the C.UTF-8 locale.
bool SameRegistryName(std::string_view a, std::string_view b);

// The text form of a user's tree; `rootName` heads every section
// ("HKEY_CURRENT_USER"). Lines end in CR LF.
std::string FormatRegistryFile(const RegistryKey& root, std::string_view rootName);

struct RegistryParseResult {
    RegistryKey root;
    // The first line that did not parse (1-based) and why; empty when the
    // whole text parsed.
    std::optional<std::size_t> damagedLine;
    std::string damage;
};

// Reads the text form. Sections of roots other than `rootName` (or its short
// form, such as "HKCU") count as damage: they are not kept here, and the
// caller sets the file aside so they are not lost. Accepts a UTF-8 or
// UTF-16LE byte-order mark, CR LF or LF, and the older "REGEDIT4" header,
// whose files are in Windows-1252 (unless their text is UTF-8 beyond ASCII,
// as a hand-written one may be). Takes time linear in the text's size.
RegistryParseResult ParseRegistryFile(std::string_view text, std::string_view rootName);

}  // namespace win
