// Our compression manager: a built-in module that decodes compressed wave
// formats to PCM with libavcodec and converts between PCM formats with
// libswresample. It encodes nothing. The module loader offers it under the
// name the engine loads, with the entry points of platform/acm.h.
#pragma once

#include "platform/system.h"

#include <map>
#include <string>

namespace win {

inline constexpr const char* CompressionManagerModuleName = "MSACM32.DLL";
// acmGetVersion's answer: 4.00, build 0.
inline constexpr DWORD CompressionManagerVersion = 0x04000000;

// The module's entry points by name, as the module loader hands them out.
std::map<std::string, FARPROC> CompressionManagerEntryPoints();

// Registers the module under its name, replacing whatever module holds the
// name now (tests that hid the manager or installed another one call it).
void RegisterCompressionManager();

}  // namespace win
