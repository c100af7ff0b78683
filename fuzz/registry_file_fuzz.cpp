// Reads arbitrary bytes as a registry file. Whatever parses is written out
// again, and that text must read back whole and write out the same.
#include "platform/registry_format.h"

#include <cstdint>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    win::RegistryParseResult parsed = win::ParseRegistryFile(text, "HKEY_CURRENT_USER");
    const std::string written = win::FormatRegistryFile(parsed.root, "HKEY_CURRENT_USER");
    win::RegistryParseResult again = win::ParseRegistryFile(written, "HKEY_CURRENT_USER");
    Check(!again.damagedLine);
    Check(win::FormatRegistryFile(again.root, "HKEY_CURRENT_USER") == written);
    return 0;
}
