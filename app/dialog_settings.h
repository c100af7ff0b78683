// The text settings the dialogs keep under the current user's keys.
#pragma once

#include <string>

namespace nv {

// Reads a text value with a default; the default when there is nothing usable.
std::string ReadTextSetting(const std::string& Key, const std::string& Name, const std::string& Default);
void WriteTextSetting(const std::string& Key, const std::string& Name, const std::string& Value);
// Tests: forget every value.
void ClearTextSettingsForTests();

}  // namespace nv
