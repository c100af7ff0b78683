// Starting an outside program and waiting for it on the calling thread.
#pragma once

#include <string>

namespace nv {

// Starts CommandLine (split by the Windows command-line rules, never given to
// a shell) with the caller's environment and current folder, and blocks
// until the program has ended. ShowKind 1 or 2 asks for its window shown
// normally, anything else hidden (a wish Linux cannot pass on). A program
// that cannot be started is not reported, and nothing that goes wrong on the
// way reaches the caller; the result only says whether it was started.
bool RunAndWait(const std::string& CommandLine, int ShowKind);

}  // namespace nv
