// The program's string table: texts registered by id at start-up.
#include "platform/kernel.h"
#include "platform/system.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

namespace win {

namespace {

constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

struct StringTable {
    std::mutex lock;
    std::unordered_map<UINT, std::string> texts;
};

StringTable& table()
{
    // Allocated once and never deleted, so calls made while other statics are destroyed at exit
    // still find the table.
    static auto* instance = new StringTable;
    return *instance;
}

}  // namespace

void RegisterStringResource(UINT id, std::string_view text)
{
    std::lock_guard guard(table().lock);
    // Registering an id again replaces its earlier text.
    table().texts[id] = std::string(text);
}

int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int bufferMax)
{
    if (!buffer || bufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // From here on, every failure leaves an empty string in the buffer.
    buffer[0] = '\0';
    // Only a null handle or the main program's own handle holds texts.
    if (instance && instance != GetModuleHandleA(nullptr)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    std::lock_guard guard(table().lock);
    auto found = table().texts.find(id);
    if (found == table().texts.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const std::string& text = found->second;
    // One byte stays for the terminator. For example, "héllo" with bufferMax 3 gives length 2,
    // which lands inside "é", so length drops to 1 and "h" is copied.
    std::size_t length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufferMax - 1));
    // A cut never splits a UTF-8 character.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    text.copy(buffer, length);
    buffer[length] = '\0';
    // The count excludes the terminator.
    return static_cast<int>(length);
}

}  // namespace win
