// What a device thread and its callers wait on for a change of the device's
// state, which they keep under one mutex: the platform's change signal.
#pragma once

#include "platform/change_signal.h"

namespace win::wave {

using ChangeSignal = win::ChangeSignal;

}  // namespace win::wave
