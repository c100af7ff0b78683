// What the wave-input and wave-output components share: the step prefix of
// their error texts, device numbers, the callback-mode refusal, the wrap rule
// of the devices' 32-bit sample counters, and the wait for a device in 10 ms
// steps.
#pragma once

#include "engine/chain/mm_component.h"
#include "platform/kernel.h"
#include "platform/win_types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace mm {

// "Step:" + line feed + carriage return + text: how a failed device step
// reports the device's own text or a table text.
std::string DeviceStepText(const char* Step, const std::string& Text);

// The device number the wave functions take for a component's DeviceID.
win::UINT DeviceNumber(TMMDeviceId Id);

// The message of the box a CallBackMode setter shows for cmCallback.
extern const char* const CallbackModeRefusal;

// Whether the counter, last read as `Last`, has wrapped to `Position`: it
// stepped back by at least 0xFFFF. A smaller step back is not a wrap.
bool IsCounterWrap(win::DWORD Last, win::DWORD Position);
// What one more wrap adds: the counter's range, its limit plus one (2^32 for
// a full 32-bit counter), taken from the last value read before the wrap.
std::uint64_t CounterWrapBase(win::DWORD Last);

// Waits for a device in steps of at most 10 ms, `Steps` of them, until `Done`
// holds. Signal() ends a step early (a notice arrived), so a wait costs no
// more than the device takes. With pumping the calling thread's messages are
// handled between steps (notices that come as window messages); otherwise the
// main thread still runs what engine threads synchronise onto it.
class TDeviceWaiter {
public:
    TDeviceWaiter();
    ~TDeviceWaiter();
    TDeviceWaiter(const TDeviceWaiter&) = delete;
    TDeviceWaiter& operator=(const TDeviceWaiter&) = delete;

    void Signal();
    // `BetweenSteps`, when given, runs before each test of `Done` (a worker
    // that waits for its own queue handles it there).
    bool WaitUntil(const std::function<bool()>& Done, win::DWORD Steps, bool PumpMessages,
                   const std::function<void()>& BetweenSteps = {});

private:
    win::HANDLE FSignal = nullptr;
};

}  // namespace mm
