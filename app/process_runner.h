// Starting an outside program and waiting for it on the calling thread.
#pragma once

#include "platform/kernel.h"

#include <string>

namespace nv {

// Starts CommandLine (split by the Windows command-line rules, never given to
// a shell) with the caller's environment and current folder, and blocks
// until the program has ended. ShowKind 1 or 2 asks for its window shown
// normally, anything else hidden (a wish Linux cannot pass on). Nothing that
// goes wrong reaches the caller as an exception: the result is ERROR_SUCCESS
// once the program was started and has ended, or why it could not be
// started (the process layer's last error: ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT ...), for the caller to tell.
win::DWORD RunAndWait(const std::string& CommandLine, int ShowKind);

}  // namespace nv
