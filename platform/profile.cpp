// The profile settings: the "Intl" values from the user's locale, and the
// overrides tests put in their place.
#include "platform/system.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace win {

namespace {

// Each byte is passed as unsigned char, so a byte above 0x7F never reaches std::tolower as a
// negative value.
std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// An entry holding no value hides the system value: after RemoveProfileStringOverride the key
// reads as missing, and only ClearProfileStringOverrides brings the locale's value back.
struct Overrides {
    std::mutex lock;
    // By lower-case section and key; no value means the value is missing.
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> values;
};

Overrides& overrides()
{
    // Never deleted, so the object stays usable while static objects are being destroyed.
    static auto* instance = new Overrides;
    return *instance;
}

// The decimal separator of the locale the environment names for numbers,
// read without touching the process's own locale.
std::string localeDecimalSeparator()
{
    std::string separator = ".";
    // The empty locale name takes the numeric locale from the environment; when it cannot be made,
    // or reports no radix character, the separator stays ".".
    if (locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", nullptr)) {
        const char* radix = ::nl_langinfo_l(RADIXCHAR, numeric);
        if (radix && *radix) separator = radix;
        ::freelocale(numeric);
    }
    return separator;
}

std::optional<std::string> systemValue(std::string_view section, std::string_view key)
{
    if (section != "intl") return std::nullopt;
    if (key == "sdecimal") return localeDecimalSeparator();
    // The list separator must differ from the decimal one: a comma decimal gives ";", any other
    // separator gives ",".
    if (key == "slist") return localeDecimalSeparator() == "," ? ";" : ",";
    return std::nullopt;
}

std::optional<std::string> lookUp(std::string_view section, std::string_view key)
{
    std::string lowerSection = lowerCase(section), lowerKey = lowerCase(key);
    {
        std::lock_guard guard(overrides().lock);
        auto found = overrides().values.find({lowerSection, lowerKey});
        // An override is returned as it stands, even one with no value, and the locale is then not
        // consulted.
        if (found != overrides().values.end()) return found->second;
    }
    return systemValue(lowerSection, lowerKey);
}

DWORD copyTruncated(const std::string& text, char* buffer, DWORD size)
{
    if (!buffer || size == 0) return 0;
    // One byte is kept for the zero: "1,5" in a buffer of size 3 copies "1," and returns 2, the
    // length without the zero.
    DWORD length = static_cast<DWORD>(std::min<std::size_t>(text.size(), size - 1));
    text.copy(buffer, length);
    buffer[length] = '\0';
    return length;
}

}  // namespace

DWORD GetProfileStringA(const char* section, const char* key, const char* defaultValue, char* buffer, DWORD size)
{
    std::optional<std::string> value;
    if (section && key) value = lookUp(section, key);
    // A null section or key, or a missing value, gives the default; a null default gives "".
    return copyTruncated(value ? *value : std::string(defaultValue ? defaultValue : ""), buffer, size);
}

void SetProfileStringOverride(std::string_view section, std::string_view key, std::string_view value)
{
    std::lock_guard guard(overrides().lock);
    overrides().values[{lowerCase(section), lowerCase(key)}] = std::string(value);
}

void RemoveProfileStringOverride(std::string_view section, std::string_view key)
{
    std::lock_guard guard(overrides().lock);
    overrides().values[{lowerCase(section), lowerCase(key)}] = std::nullopt;
}

void ClearProfileStringOverrides()
{
    std::lock_guard guard(overrides().lock);
    overrides().values.clear();
}

}  // namespace win
