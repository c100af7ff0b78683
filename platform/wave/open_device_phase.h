// The life of one open wave device as one phase, changed only as the tables
// in open_device_phase.cpp allow: the device's callers make every move but
// the loss of the device, which its thread finds in a transfer.
#pragma once

#include "platform/wave/wave_driver.h"

#include <cstdint>

namespace win::wave {

enum class DevicePhase : std::uint8_t {
    Stopped,  // capture: not started yet, or stopped or reset since
    Running,  // capture: started; playback: playing
    Paused,   // playback: paused
    Lost,     // the device is gone: every call but a close fails
    Closing,  // closed: the thread delivers what is left and ends
};

inline constexpr int DevicePhaseCount = 5;

// The phase a device of `direction` opens in: playback plays until it is
// paused, capture waits for a start.
DevicePhase FirstPhase(Direction direction);

// Whether a device of `direction` may move from `from` to `to`. Staying in a
// phase is no move and is refused.
bool DevicePhaseMoveAllowed(Direction direction, DevicePhase from, DevicePhase to);

// The name of a phase, for test output.
const char* DevicePhaseName(DevicePhase phase);

}  // namespace win::wave
