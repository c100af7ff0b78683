// The outside encoder wrapper library, looked for at start-up: it is kept for
// the whole run only when it offers all nine entry points. None of them is
// ever called; they are resolved only to find out whether the library is
// complete.
#pragma once

#include "platform/system.h"

#include <array>
#include <string>

namespace nv {

inline constexpr std::array<const char*, 9> kFhGEncoderEntryPointNames = {
    "EncOpen",
    "EncEncode",
    "EncGetSupportedFormatList",
    "EncSetOutputFormat",
    "EncGetCurrentConfiguration",
    "EncSetConfiguration",
    "EncGetVBRIndexTable",
    "EncClose",
    "EncIsValid",
};

inline const std::string kDefaultFhGEncoderLibrary = "nvfhgencr.dll";

// The longest library name read from the registry: a name past it is
// refused, never cut to another one.
constexpr std::size_t FhGEncoderNameLimit = 255;

// Reads "FhgEncoder" from the encoder key (default "nvfhgencr.dll") and loads
// that library by its bare name, from the program's folder or the system's
// library path. A library that cannot be loaded is not reported; a name with
// a folder or of more than 255 characters is not loaded (one line on
// standard error says why). A library lacking one of the nine entry points
// gets one message box naming it as read and is released. Returns the kept
// library, or null.
win::HMODULE LoadFhGEncoder();

// Releases the kept library, if any.
void FreeFhGEncoder();

// The kept library and its entry points, null when none is kept.
win::HMODULE FhGEncoderLibrary();
const std::array<win::FARPROC, 9>& FhGEncoderEntryPoints();

}  // namespace nv
