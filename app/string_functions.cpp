#include "app/string_functions.h"

namespace nv {

void SplitAtLastDot(const std::string& Text, std::string& AfterDot, std::string& BeforeDot)
{
    const std::size_t dot = Text.rfind('.');
    if (dot == std::string::npos) {
        BeforeDot.clear();
        AfterDot = Text;
        return;
    }
    BeforeDot = Text.substr(0, dot);
    AfterDot = Text.substr(dot + 1);
}

std::string UpperCaseText(const std::string& Text)
{
    std::string result = Text;
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto byte = static_cast<unsigned char>(result[i]);
        if (byte >= 'a' && byte <= 'z') {
            result[i] = static_cast<char>(byte - 'a' + 'A');
            continue;
        }
        // å ä ö are C3 A5, C3 A4, C3 B6; their capitals C3 85, C3 84, C3 96.
        if (byte == 0xC3 && i + 1 < result.size()) {
            const auto second = static_cast<unsigned char>(result[i + 1]);
            if (second == 0xA5 || second == 0xA4 || second == 0xB6) result[i + 1] = static_cast<char>(second - 0x20);
            if ((second & 0xC0) == 0x80)
                ++i;  // a continuation byte is part of this character, never a letter of its own
        }
    }
    return result;
}

}  // namespace nv
