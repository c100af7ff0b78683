// UTF-8 and UTF-16 helpers for the "A" calls, which take UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win {

// Decodes the character at `at` and moves past it; nullopt, one byte consumed,
// for a malformed or overlong sequence or a surrogate.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& at);
void AppendUtf8(char32_t code, std::string& out);
bool IsValidUtf8(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace win
