// The program block: the units' start in dependency order, the application
// object, the windows in their order, the message loop, and the units' end in
// reverse order.
#pragma once

namespace nv {

// Whether a window can be shown: a Qt platform that needs no display was
// chosen, or an X or Wayland display is named in the environment.
bool DisplayAvailable();

// Runs the recorder until its window closes; the program's exit code.
int RunRecorder(int argc, char** argv);

}  // namespace nv
