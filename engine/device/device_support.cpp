#include "engine/device/device_support.h"

#include "platform/messages.h"
#include "platform/mmsystem.h"
#include "vcl/application.h"
#include "vcl/thread.h"

#include <algorithm>

namespace mm {

namespace {

constexpr win::DWORD WaitStepMs = 10;

}  // namespace

const char* const CallbackModeRefusal =
    "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under Windows 95";

std::string DeviceStepText(const char* Step, const std::string& Text)
{
    return std::string(Step) + ":\n\r" + Text;
}

win::UINT DeviceNumber(TMMDeviceId Id)
{
    return Id == MapperId ? win::WAVE_MAPPER : static_cast<win::UINT>(Id);
}

bool IsCounterWrap(win::DWORD Last, win::DWORD Position)
{
    return Position > 0 && Position < Last && Last - Position >= 0xFFFFu;
}

std::uint64_t CounterWrapBase(win::DWORD Last)
{
    return std::uint64_t{Last | 0x000FFFFFu} + 1;
}

TDeviceWaiter::TDeviceWaiter() : FSignal(win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr)) {}

TDeviceWaiter::~TDeviceWaiter()
{
    win::CloseHandle(FSignal);
}

void TDeviceWaiter::Signal()
{
    win::SetEvent(FSignal);
}

bool TDeviceWaiter::WaitUntil(const std::function<bool()>& Done, win::DWORD Steps, bool PumpMessages,
                              const std::function<void()>& BetweenSteps)
{
    const win::DWORD limit = WaitStepMs * Steps;
    const win::DWORD start = win::GetTickCount();
    for (;;) {
        if (PumpMessages)
            vcl::Application->ProcessMessages();
        if (BetweenSteps)
            BetweenSteps();
        if (Done())
            return true;
        const win::DWORD elapsed = win::GetTickCount() - start;
        if (elapsed >= limit)
            return false;
        const win::DWORD slice = std::min(WaitStepMs, limit - elapsed);
        if (PumpMessages) {
            win::MsgWaitForMultipleObjects(1, &FSignal, win::FALSE, slice, win::QS_ALLEVENTS);
            if (vcl::Application->IsDestroying())
                return Done();
        } else {
            if (vcl::IsMainThread())
                vcl::CheckSynchronize();
            win::WaitForSingleObject(FSignal, slice);
        }
    }
}

}  // namespace mm
