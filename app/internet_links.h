// Handing documents, web addresses and mail links to the desktop.
#pragma once

#include <string>

namespace nv {

// The maker's web page and support mail link.
inline const std::string kMakerHomepage = "https://www.norvane.example/";
inline const std::string kMakerSupportMail = "mailto:support@norvane.example";

// Asks the desktop to open Target (verb "open", no parameters, no folder,
// shown normally); the desktop's answer is not examined. An error raised on
// the way is shown in an error message box with its own text.
void OpenLink(const std::string& Target);

// True for an http, https or mailto address with something after the scheme.
bool IsWebOrMailLink(const std::string& Target);

}  // namespace nv
