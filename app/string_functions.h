// Text helpers of the track-name editor.
#pragma once

#include <string>

namespace nv {

// Splits Text at its last '.': BeforeDot is what precedes it and AfterDot
// what follows; the dot belongs to neither. Without a dot BeforeDot is empty
// and AfterDot the whole text.
void SplitAtLastDot(const std::string& Text, std::string& AfterDot, std::string& BeforeDot);

// Capitals of the letters a to z and of å, ä and ö (Å, Ä, Ö); every other
// character, other accented letters included, stays as it is. The text is
// UTF-8 and is changed character by character: bytes of other characters are
// never touched, and text that is not valid UTF-8 keeps its odd bytes.
std::string UpperCaseText(const std::string& Text);

}  // namespace nv
