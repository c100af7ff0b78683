#include "engine/device/device_support.h"

#include "engine/base/engine_messages.h"
#include "engine/base/engine_utils.h"
#include "platform/messages.h"
#include "platform/mmsystem.h"
#include "platform/system.h"
#include "vcl/application.h"
#include "vcl/thread.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

namespace mm {

namespace {

constexpr win::DWORD WaitStepMs = 10;
constexpr win::DWORD WorkerReadyTimeoutMs = 5000;
constexpr win::DWORD WorkerEndTimeoutMs = 5000;
constexpr win::DWORD WorkerPurgeTimeoutMs = 5000;

}  // namespace

const char* const CallbackModeRefusal =
    "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under Windows 95";

bool RefusesCallbackMode(TMMCBMode Value, const char* Caption)
{
    if (Value != cmCallback || IsWin95) return false;
    vcl::Application->MessageBox(CallbackModeRefusal, Caption, vcl::MB_OK);
    return true;
}

std::string DeviceStepText(const char* Step, const std::string& Text) { return std::string(Step) + ":\n\r" + Text; }

std::string DeviceErrorText(TDeviceErrorTextFunction GetErrorText, win::MMRESULT Result)
{
    char text[255] = {};
    if (GetErrorText(Result, text, sizeof text) != win::MMSYSERR_NOERROR) return LoadEngineMessage(MsgUnknownError);
    return std::string(text, strnlen(text, sizeof text));
}

win::UINT DeviceNumber(TMMDeviceId Id) { return Id == MapperId ? win::WAVE_MAPPER : static_cast<win::UINT>(Id); }

bool IsCounterWrap(win::DWORD Last, win::DWORD Position)
{
    return Position > 0 && Position < Last && Last - Position >= 0xFFFFu;
}

std::uint64_t CounterWrapBase(win::DWORD Last) { return std::uint64_t{Last | 0x000FFFFFu} + 1; }

void TCounterWraps::Update(win::DWORD Position)
{
    if (Position == 0) return;
    const win::DWORD last = FLast.load();
    if (IsCounterWrap(last, Position)) {
        FBase = CounterWrapBase(last);
        ++FCount;
    }
    FLast = Position;
}

std::int64_t TCounterWraps::Extend(win::DWORD Position) const
{
    std::int64_t wraps = FCount.load();
    std::uint64_t base = FBase.load();
    if (const win::DWORD last = FLast.load(); IsCounterWrap(last, Position)) {
        base = CounterWrapBase(last);
        ++wraps;
    }
    return wraps * static_cast<std::int64_t>(base) + Position;
}

void TCounterWraps::Clear()
{
    FCount = 0;
    FBase = 0;
}

void TCounterWraps::Restart()
{
    FLast = 0;
    Clear();
}

TDeviceWaiter::TDeviceWaiter() : FSignal(win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr)) {}

TDeviceWaiter::~TDeviceWaiter() { win::CloseHandle(FSignal); }

void TDeviceWaiter::Signal() { win::SetEvent(FSignal); }

bool TDeviceWaiter::WaitUntil(const std::function<bool()>& Done, win::DWORD Steps, bool PumpMessages,
                              const std::function<void()>& BetweenSteps)
{
    return WaitUntil(Done, Steps, PumpMessages ? TDeviceWaitPump::Messages : TDeviceWaitPump::Sleep, BetweenSteps);
}

bool TDeviceWaiter::WaitUntil(const std::function<bool()>& Done, win::DWORD Steps, TDeviceWaitPump Pump,
                              const std::function<void()>& BetweenSteps)
{
    const win::DWORD limit = WaitStepMs * Steps;
    const win::DWORD start = win::GetTickCount();
    // The pump carries the device's notices; a key pressed meanwhile waits
    // until this wait is over, or its handler would run inside the waiting one.
    std::optional<vcl::TUserInputHold> holdInput;
    if (Pump == TDeviceWaitPump::Messages) holdInput.emplace();
    for (;;) {
        if (Pump == TDeviceWaitPump::Messages) vcl::Application->ProcessMessages();
        if (BetweenSteps) BetweenSteps();
        if (Done()) return true;
        const win::DWORD elapsed = win::GetTickCount() - start;
        if (elapsed >= limit) return false;
        const win::DWORD slice = std::min(WaitStepMs, limit - elapsed);
        switch (Pump) {
        case TDeviceWaitPump::Messages:
            win::MsgWaitForMultipleObjects(1, &FSignal, win::FALSE, slice, win::QS_ALLEVENTS);
            if (vcl::Application->IsDestroying()) return Done();
            break;
        case TDeviceWaitPump::OwnQueue:
            win::MsgWaitForMultipleObjects(1, &FSignal, win::FALSE, slice, win::QS_ALLEVENTS);
            break;
        case TDeviceWaitPump::Sleep:
            // Stages synchronise their events onto the main thread.
            if (vcl::IsMainThread()) vcl::CheckSynchronize();
            win::WaitForSingleObject(FSignal, slice);
            break;
        }
    }
}

PWaveHdr TDeviceRecords::Allocate(std::int32_t Slot, std::int32_t Size)
{
    PWaveHdr& record = FRecords[static_cast<std::size_t>(Slot)];
    if (record) return record;
    void* block = FAllocator.AllocBlock(win::GMEM_ZEROINIT, static_cast<win::DWORD>(Size) + WaveHdrSize());
    if (block) record = InitWaveHdr(block, static_cast<win::DWORD>(Size));
    return record;
}

void TDeviceRecords::Free(std::int32_t Count)
{
    for (std::int32_t i = 0; i < Count; ++i) {
        PWaveHdr& record = FRecords[static_cast<std::size_t>(i)];
        if (!record) continue;
        void* block = record;
        FAllocator.FreeBlock(block);
        record = nullptr;
    }
}

bool LaunchWorker(TMMDSPThread& Worker, win::HANDLE Ready)
{
    Worker.SetFreeOnTerminate(true);
    Worker.Resume();
    return win::WaitForSingleObject(Ready, WorkerReadyTimeoutMs) == win::WAIT_OBJECT_0;
}

// ---- one OnError per failure ------------------------------------------------------

void TDeviceFailures::Raising(const std::exception_ptr& Failure, std::optional<TIncident> Incident)
{
    {
        std::lock_guard guard(FLock);
        FTold = Failure;
        if (FClosing.load() > 0) return;
        if (Incident) FIncident = std::move(Incident);
    }
    Fire();
}

void TDeviceFailures::Caught()
{
    const std::exception_ptr failure = std::current_exception();
    {
        std::lock_guard guard(FLock);
        if (failure && failure == FTold) return;
        FTold = failure;
        if (FClosing.load() > 0) return;
    }
    Fire();
}

void TDeviceFailures::Tell(TIncident Incident)
{
    {
        std::lock_guard guard(FLock);
        if (FClosing.load() > 0) return;
        FIncident = std::move(Incident);
    }
    Fire();
}

void TDeviceFailures::TellCount(TIncidentKind Kind, std::uint32_t Count, std::uint32_t& Told)
{
    if (Count <= Told) return;
    const std::uint32_t stretch = Count - Told;
    Told = Count;
    Tell({Kind, Kind == TIncidentKind::Overrun ? OverrunText(stretch) : UnderrunText(stretch)});
}

std::optional<TIncident> TDeviceFailures::LastIncident() const
{
    std::lock_guard guard(FLock);
    return FIncident;
}

void TDeviceFailures::ForgetIncident()
{
    std::lock_guard guard(FLock);
    FIncident.reset();
}

void TDeviceFailures::Fire()
{
    if (FOnError) FOnError(FSender);
}

std::string WorkerThreadError(const char* Step)
{
    return DeviceStepText(Step, LoadEngineMessage(MsgCouldNotCreateThread));
}

std::string WorkerStuckText(const char* Step) { return DeviceStepText(Step, "The worker thread did not end"); }

namespace {

// Waits up to 5 s for the worker's end signal. A worker inside a handler may
// wait for the main thread (a stage's event synchronised onto it), so the
// main thread runs those meanwhile.
bool WaitForWorkerEnd(win::HANDLE Ended)
{
    const win::DWORD start = win::GetTickCount();
    for (;;) {
        if (vcl::IsMainThread()) vcl::CheckSynchronize();
        const win::DWORD elapsed = win::GetTickCount() - start;
        if (elapsed >= WorkerEndTimeoutMs) return false;
        const win::DWORD left = WorkerEndTimeoutMs - elapsed;
        const win::DWORD slice = vcl::IsMainThread() ? std::min(WaitStepMs, left) : left;
        if (win::WaitForSingleObject(Ended, slice) == win::WAIT_OBJECT_0) return true;
    }
}

}  // namespace

void EndWorker(win::HANDLE Stop, win::HANDLE Ended, bool OnWorker, const std::function<void()>& ReportStuck)
{
    if (Stop) win::SetEvent(Stop);
    if (!Ended || OnWorker || WaitForWorkerEnd(Ended)) return;
    ReportStuck();
    while (!WaitForWorkerEnd(Ended)) {
    }
}

bool IsWindowThread(win::HWND Window)
{
    return Window && win::GetWindowThreadProcessId(Window, nullptr) == win::GetCurrentThreadId();
}

void DropWindowNotices(win::HWND Window, const TDeviceMessages& Messages)
{
    if (!IsWindowThread(Window)) return;
    win::MSG message;
    for (const win::UINT kind : {Messages.Notice, Messages.Stop})
        while (win::PeekMessageA(&message, Window, kind, kind, win::PM_REMOVE)) {
        }
}

void TWorkerStopPost::Post(win::HWND Window, win::UINT Message, win::WPARAM Device)
{
    std::lock_guard guard(FLock);
    if (!FWithdrawn) win::PostMessageA(Window, Message, Device, 0);
}

void TWorkerStopPost::Withdraw()
{
    std::lock_guard guard(FLock);
    FWithdrawn = true;
}

// ---- the worker of cmThread ---------------------------------------------------------

// Under the device lock: a notice on the driver's thread posts to the
// worker's id, which is set here.
void TDeviceWorker::Start()
{
    TDeviceLock::TGuard guard(FLife.Lock());
    if (!Launch()) FHost.Error(WorkerThreadError(FSetup.Step));
}

bool TDeviceWorker::Launch()
{
    FFailed = false;
    FReady = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
    FStop = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
    // Manual reset: the worker resets it once the notices are gone.
    if (FSetup.Purges) FPurge = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    FStopPost = std::make_shared<TWorkerStopPost>();
    try {
        FThread = FHost.MakeWorkerThread();
    } catch (...) {
        FThread = nullptr;
        return false;
    }
    FThreadId = FThread->ThreadID();
    return LaunchWorker(*FThread, FReady);
}

// The events are closed only once the worker has ended: one still inside a
// handler waits on them. A worker that failed has signalled its end already.
void TDeviceWorker::Stop()
{
    EndWorker(FStop, FReady, IsCurrentThread(), [&] {
        try {
            FHost.Error(WorkerStuckText(FSetup.Step));
        } catch (...) {
            // Error has fired OnError; the close goes on.
        }
    });
    Close();
}

void TDeviceWorker::Close()
{
    FThread = nullptr;
    FThreadId = 0;
    if (FStopPost) FStopPost->Withdraw();
    FStopPost.reset();
    for (win::HANDLE* event : {&FReady, &FStop, &FPurge}) {
        if (*event) win::CloseHandle(*event);
        *event = nullptr;
    }
}

// The events are read before the ready event is set: past it, a stop on the
// worker itself may close them.
void TDeviceWorker::Run(const vcl::TThread& Thread)
{
    win::MSG message;
    win::PeekMessageA(&message, nullptr, 0, 0, win::PM_NOREMOVE);
    const win::HANDLE ready = FReady;
    const win::HANDLE stop = FStop;
    const win::HANDLE purge = FPurge;
    win::SetEvent(ready);
    try {
        Serve(Thread, stop, purge);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        CloseAfterFailure();
        vcl::Application->HandleException(nullptr, failure);
        return;
    }
    win::SetEvent(ready);
}

// The queue is handled before each wait, so that what was posted before
// the worker first waited is not left waiting for the next message.
void TDeviceWorker::Serve(const vcl::TThread& Thread, win::HANDLE Stop, win::HANDLE Purge)
{
    const win::HANDLE events[2] = {Stop, Purge};
    const win::DWORD count = Purge ? 2 : 1;
    while (!Thread.Terminated()) {
        HandleMessages();
        const win::DWORD woken =
            win::MsgWaitForMultipleObjects(count, events, win::FALSE, win::INFINITE, win::QS_ALLEVENTS);
        if (woken == win::WAIT_OBJECT_0) return;
        if (Purge && woken == win::WAIT_OBJECT_0 + 1) {
            DropQueuedNotices();
            win::ResetEvent(Purge);
        }
    }
}

void TDeviceWorker::HandleMessages()
{
    win::MSG message;
    while (win::PeekMessageA(&message, nullptr, 0, 0, win::PM_REMOVE)) {
        // Read for each message: a notice of a device closed meanwhile is dropped.
        const win::WPARAM device = FHost.NoticeDevice();
        if (message.message == FSetup.Messages.Notice && device && message.wParam == device) {
            FHost.WorkerNotice(message);
        } else {
            win::TranslateMessage(&message);
            win::DispatchMessageA(&message);
        }
    }
}

void TDeviceWorker::PurgeNotices()
{
    if (!FPurge || Failed()) {
        FHost.NoticesDropped();
        return;
    }
    if (IsCurrentThread()) {
        DropQueuedNotices();
        return;
    }
    win::SetEvent(FPurge);
    const win::DWORD start = win::GetTickCount();
    while (win::WaitForSingleObject(FPurge, 0) == win::WAIT_OBJECT_0 &&
           win::GetTickCount() - start < WorkerPurgeTimeoutMs)
        win::Sleep(1);
}

// The host's count is dropped after the messages: a notice counted in
// between is posted again, never left counted without a message.
void TDeviceWorker::DropQueuedNotices()
{
    const win::UINT notice = FSetup.Messages.Notice;
    win::MSG message;
    while (win::PeekMessageA(&message, nullptr, notice, notice, win::PM_REMOVE)) {
    }
    FHost.NoticesDropped();
}

// The worker cannot close through Close, which may be waiting for it on
// another thread. It goes as far as it can, in this order:
// - failed first: the stop message it posts then closes instead of
//   stopping, and a purge asked for meanwhile does not wait 5 s for a
//   worker that no longer serves its queue;
// - OnError once for the failure, before the close mutes its consequences;
// - the stop's device part (StopAfterFailure) while a device is open;
// - its end signalled before it asks for the close: that close waits for it.
//   Past the signal a close waiting for it may go on and the owner destroy
//   the component, so what the post needs is read from it before;
// - the stop message posted once, naming the device read after the stop's
//   device part. A close that went on once the end was signalled withdraws
//   it (TWorkerStopPost): that close has forgotten the device, and a message
//   naming it would be taken for the next device's. Otherwise the hidden
//   window's thread completes the stop and closes, as after a deferred stop.
void TDeviceWorker::CloseAfterFailure()
{
    MarkFailed();
    FFailures.Caught();
    if (FHost.NoticeDevice()) StopAfterFailure();
    const win::WPARAM device = FHost.NoticeDevice();
    const std::shared_ptr<TWorkerStopPost> stopPost = device && !FStopPosted.exchange(true) ? FStopPost : nullptr;
    const win::HWND window = FHost.NotifyHandle();
    const win::UINT message = FSetup.Messages.Stop;
    win::SetEvent(FReady);
    if (stopPost) stopPost->Post(window, message, device);
}

// The close is asked for before the stop, so that a stop completing on
// another thread meanwhile carries it out. A lost device refuses the stop
// too: under the closing guard that consequence fires no OnError. The host
// then takes back what the device still hands back for the stop, whose
// notices come to this queue only, so that what they hold still goes down
// the chain. The stop is left deferred only while it is still under way,
// tested and set under the lock the phase moves under: one that completed
// on another thread meanwhile leaves no deferred stop that would hold up the
// next close.
void TDeviceWorker::StopAfterFailure()
{
    FLife.SetCloseRequested(true);
    const TDeviceFailures::TClosingAfterFailure closing(FFailures);
    if (!FHost.StopApplies()) return;
    try {
        FHost.StopDevice();
    } catch (...) {
        // Told by Error, a consequence of the failure told above.
    }
    FHost.TakeBackAfterStop();
    TDeviceLock::TGuard guard(FLife.Lock());
    FLife.SetStopDeferred(FLife.Is(TDevicePhase::Stopping));
}

}  // namespace mm
