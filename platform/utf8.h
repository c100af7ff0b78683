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
// Text in the Windows ANSI code page 1252 (the text of older Windows
// programs' files); its five unassigned bytes become the C1 controls of the
// same number, as Windows maps them.
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace win
