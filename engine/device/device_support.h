// What the wave-input and wave-output components share: the step prefix of
// their error texts, device numbers and names, the callback-mode refusal, the
// wrap rule of the devices' 32-bit sample counters, the wait for a device in
// 10 ms steps, the ring of records, their one rule for OnError, the worker
// thread of cmThread with the close after its failure, the purge of notices
// left waiting, and the notifications they publish.
#pragma once

#include "engine/base/incident.h"
#include "engine/base/mm_types.h"
#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_thread.h"
#include "engine/chain/mm_component.h"
#include "engine/device/device_lifecycle.h"
#include "platform/kernel.h"
#include "platform/messages.h"
#include "platform/win_types.h"
#include "vcl/object.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mm {

// "Step:" + line feed + carriage return + text: how a failed device step
// reports the device's own text or a table text.
std::string DeviceStepText(const char* Step, const std::string& Text);

// The text a device's error-text function gives for `Result`; the table's
// "unknown error" text when it gives none.
using TDeviceErrorTextFunction = win::MMRESULT (*)(win::MMRESULT, char*, win::UINT);
std::string DeviceErrorText(TDeviceErrorTextFunction GetErrorText, win::MMRESULT Result);

// The device number the wave functions take for a component's DeviceID.
win::UINT DeviceNumber(TMMDeviceId Id);

// The name in a device's capabilities record (szPname up to its first NUL).
template <class Caps>
std::string CapsProductName(const Caps& DeviceCaps)
{
    return std::string(DeviceCaps.szPname, strnlen(DeviceCaps.szPname, sizeof DeviceCaps.szPname));
}

// The message of the box a CallBackMode setter shows for cmCallback.
extern const char* const CallbackModeRefusal;
// Whether `Value` is refused: cmCallback outside Windows 95, after a box
// captioned `Caption` has said so.
bool RefusesCallbackMode(TMMCBMode Value, const char* Caption);

// Whether the counter, last read as `Last`, has wrapped to `Position`: it
// stepped back by at least 0xFFFF. A smaller step back is not a wrap.
bool IsCounterWrap(win::DWORD Last, win::DWORD Position);
// What one more wrap adds: the counter's range, its limit plus one (2^32 for
// a full 32-bit counter), taken from the last value read before the wrap.
std::uint64_t CounterWrapBase(win::DWORD Last);

// Counts a device's 32-bit sample counter on across its wraps.
class TCounterWraps {
public:
    // Notes a wrap since the last reading; a reading of 0 tells nothing.
    void Update(win::DWORD Position);
    // `Position`, read now, counted across the wraps; a wrap since the last
    // Update counts too, so that the count never steps back.
    std::int64_t Extend(win::DWORD Position) const;
    // The device counts from 0 again (a reset): no wraps so far.
    void Clear();
    // A new start: no wraps and no reading so far.
    void Restart();

    std::int32_t Count() const { return FCount.load(); }
    std::uint64_t Base() const { return FBase.load(); }

private:
    std::atomic<win::DWORD> FLast{0};
    std::atomic<std::int32_t> FCount{0};
    std::atomic<std::uint64_t> FBase{0};
};

// How a wait lets in what it waits for between its steps.
enum class TDeviceWaitPump {
    Sleep,     // nothing: notices come through the callback function
    Messages,  // the calling thread's messages (notices as window messages)
    OwnQueue,  // a worker's own queue, which `BetweenSteps` handles
};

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
    // The same; with OwnQueue a step also ends when a message reaches the
    // calling thread's queue.
    bool WaitUntil(const std::function<bool()>& Done, win::DWORD Steps, TDeviceWaitPump Pump,
                   const std::function<void()>& BetweenSteps = {});

private:
    win::HANDLE FSignal = nullptr;
};

// The fewest bytes a device component's buffer holds, and the most records.
inline constexpr std::int32_t MinDeviceBufferSize = 32;
inline constexpr std::int32_t MaxDeviceBuffers = 500;

// The ring of records a device component hands to its device, each a block
// of the component's own pool with the record in front of its data.
class TDeviceRecords {
public:
    PWaveHdr operator[](std::int32_t Slot) const { return FRecords[static_cast<std::size_t>(Slot)]; }
    // The record in `Slot`, made with room for `Size` bytes when the slot is
    // empty; none when there is no memory for it.
    PWaveHdr Allocate(std::int32_t Slot, std::int32_t Size);
    // Gives the records of the first `Count` slots back to the pool.
    void Free(std::int32_t Count);
    // Gives every block back to the system (the record size changed).
    void Release() { FAllocator.FreeAllBlocks(); }

private:
    std::array<PWaveHdr, MaxDeviceBuffers> FRecords{};
    TMMAllocator FAllocator;
};

// Resumes `Worker`, made suspended, to free itself when it ends, and waits up
// to 5 s for it to set `Ready` once it owns its message queue. False when it
// did not in time.
bool LaunchWorker(TMMDSPThread& Worker, win::HANDLE Ready);

// The text a component reports, after its step prefix, when its worker
// thread could not be made or did not get ready.
std::string WorkerThreadError(const char* Step);

// The text a component reports, after its step prefix, when its worker is
// still busy 5 s after it was asked to end.
std::string WorkerStuckText(const char* Step);

// Asks a worker to end (sets `Stop`) and waits for it to set `Ended`. A
// worker still busy after 5 s is reported once through `ReportStuck` and
// then waited for: its events, its component's lock and records are freed
// after this, and one still inside a handler uses them all. On the worker
// itself (`OnWorker`) it only asks. Either handle may be missing.
void EndWorker(win::HANDLE Stop, win::HANDLE Ended, bool OnWorker, const std::function<void()>& ReportStuck);

// One OnError per failure, for both device components, and the incidents
// they tell their owner. A failure raised through the component's Error fires
// OnError there, before the exception; a failure path that catches it (and an
// outer one that catches it again) finds it told and fires nothing more; a
// failure that first shows in a failure path (one from a stage of the chain,
// an event handler) fires there, once. While the close after a failure runs,
// the failures it meets are consequences of the same fault (a lost device
// refuses the stop too) and fire nothing.
//
// An incident is kept before OnError fires, so that a handler can read it
// (LastIncident); a new open forgets it.
class TDeviceFailures {
public:
    TDeviceFailures(vcl::TObject* Sender, const vcl::TNotifyEvent& OnError) : FSender(Sender), FOnError(OnError) {}
    TDeviceFailures(const TDeviceFailures&) = delete;
    TDeviceFailures& operator=(const TDeviceFailures&) = delete;

    // Error's part: `Failure` is about to be raised.
    void Raising(const std::exception_ptr& Failure, std::optional<TIncident> Incident = {});
    // Raises the component's own exception with `Text`, told first; with a
    // kind, the failure is also that incident.
    template <class TComponentError>
    [[noreturn]] void Raise(const std::string& Text, std::optional<TIncidentKind> Kind)
    {
        const std::exception_ptr failure = std::make_exception_ptr(TComponentError(Text));
        Raising(failure, Kind ? std::optional<TIncident>(TIncident{*Kind, Text}) : std::nullopt);
        std::rethrow_exception(failure);
    }
    // A failure path's part: the exception in flight, unless it has been told.
    void Caught();
    // An incident that is no failure (a count the driver keeps): nothing
    // follows it, and it is told unless a close after a failure runs.
    void Tell(TIncident Incident);
    // The driver's count of overruns or underruns: what it has grown by since
    // `Told` (which follows it), as one incident.
    void TellCount(TIncidentKind Kind, std::uint32_t Count, std::uint32_t& Told);
    std::optional<TIncident> LastIncident() const;
    void ForgetIncident();

    // Held while the close after a failure runs.
    class TClosingAfterFailure {
    public:
        explicit TClosingAfterFailure(TDeviceFailures& Failures) : FFailures(Failures) { ++FFailures.FClosing; }
        ~TClosingAfterFailure() { --FFailures.FClosing; }
        TClosingAfterFailure(const TClosingAfterFailure&) = delete;
        TClosingAfterFailure& operator=(const TClosingAfterFailure&) = delete;

    private:
        TDeviceFailures& FFailures;
    };

private:
    void Fire();

    vcl::TObject* const FSender;
    const vcl::TNotifyEvent& FOnError;
    mutable std::mutex FLock;
    std::exception_ptr FTold;  // the failure OnError was last fired for
    std::optional<TIncident> FIncident;
    std::atomic<int> FClosing{0};
};

// The messages a device component's notices travel as: a record's done or
// data notice, and the message that completes a stop on the hidden window.
struct TDeviceMessages {
    win::UINT Notice = 0;
    win::UINT Stop = 0;
};

// Whether the calling thread owns `Window`: only that thread can take
// messages out of its queue.
bool IsWindowThread(win::HWND Window);

// Drops the notice and stop messages still waiting for `Window` when the
// calling thread owns it: after a close they carry a handle that the next
// device may get again, and before a start they belong to the last one.
void DropWindowNotices(win::HWND Window, const TDeviceMessages& Messages);

// What the worker of cmThread and the close after its failure ask of the
// device component they serve, where the wave input and output differ.
class TDeviceWorkerHost {
public:
    // The open device as its notices carry it (their wParam); 0 while none is.
    virtual win::WPARAM NoticeDevice() const = 0;
    // One done or data notice of the open device, taken from the worker's queue.
    virtual void WorkerNotice(const win::MSG& Notice) = 0;
    // The worker has dropped the notices waiting in its queue (a purge).
    virtual void NoticesDropped() {}
    // The worker thread, made suspended.
    virtual TMMDSPThread* MakeWorkerThread() = 0;
    // The hidden window the stop message goes to.
    virtual win::HWND NotifyHandle() const = 0;
    // Whether there is a recording or playback to stop, and the stop's
    // device part, which raises through Error when the device refuses it.
    virtual bool StopApplies() const = 0;
    virtual void StopDevice() = 0;
    // After a failed worker's stop: what the device still hands back and
    // only the worker's queue hears of.
    virtual void TakeBackAfterStop() {}
    // Fires OnError, then raises the component's exception with `Text`.
    virtual void Error(const std::string& Text) = 0;

protected:
    ~TDeviceWorkerHost() = default;
};

// The stop message a failed worker posts once it has signalled its end. The
// close that ends the worker withdraws it, under the lock the post is made
// under: the message is then either in the window's queue before that close
// drops the stale ones, or never posted. Shared, since the component may be
// gone when the worker posts.
class TWorkerStopPost {
public:
    void Post(win::HWND Window, win::UINT Message, win::WPARAM Device);
    void Withdraw();

private:
    std::mutex FLock;
    bool FWithdrawn = false;
};

// What tells one component's worker from the other's.
struct TDeviceWorkerSetup {
    const char* Step = "";  // the prefix of the worker's error texts
    TDeviceMessages Messages;
    bool Purges = false;  // a purge event asks the worker to drop its queued notices
};

// The worker thread a device component runs in cmThread mode: the thread
// (it frees itself when it ends), its id, the event it sets once it owns its
// queue and again when it ends, the event that asks it to end, the optional
// purge event, and whether it failed. It serves its queue for the component
// (`Host`), and when it fails it runs the close after the failure as far as
// a worker can, on the component's phase, failure rule and once-only flag of
// its stop message.
class TDeviceWorker {
public:
    TDeviceWorker(TDeviceWorkerHost& Host, const TDeviceWorkerSetup& Setup, TDeviceLifecycle& Life,
                  TDeviceFailures& Failures, std::atomic<bool>& StopPosted)
        : FHost(Host), FSetup(Setup), FLife(Life), FFailures(Failures), FStopPosted(StopPosted)
    {
    }
    ~TDeviceWorker() { Close(); }
    TDeviceWorker(const TDeviceWorker&) = delete;
    TDeviceWorker& operator=(const TDeviceWorker&) = delete;

    // Makes the events, then the thread, and launches it, under the device
    // lock; a thread that could not be made or did not get ready in time is
    // the host's Error.
    void Start();
    // Asks the worker to end and waits for it (see EndWorker); a worker still
    // busy after 5 s is reported once, as the stuck text, through the host's
    // Error, whose exception is dropped. Then Close.
    void Stop();
    // Forgets the thread, closes the events and withdraws a failed worker's
    // stop message not posted yet.
    void Close();
    // The worker thread's life, run on `Thread`: it owns a message queue
    // before anyone posts to it, sets the ready event, and serves its queue
    // until the stop event or Terminate, then sets the ready event again as
    // its end. When serving throws, the worker closes after the failure as
    // far as it can and the failure goes to the application.
    void Run(const vcl::TThread& Thread);
    // Handles the calling worker's queue: the open device's notices go to
    // the host, every other message is dispatched.
    void HandleMessages();
    // Drops the notices waiting in the worker's queue. Only the worker can
    // empty it: asked on another thread, it sets the purge event and waits up
    // to 5 s for the worker to reset it. Without a purge event, or with a
    // failed worker, only the host's count is dropped.
    void PurgeNotices();

    const TDeviceMessages& Messages() const { return FSetup.Messages; }
    void MarkFailed() { FFailed = true; }
    bool Failed() const { return FFailed.load(); }
    TMMDSPThread* Thread() const { return FThread; }
    win::DWORD ThreadId() const { return FThreadId.load(); }
    bool IsCurrentThread() const { return FThreadId.load() == win::GetCurrentThreadId(); }
    // The event the worker sets once it owns its queue and again as its end.
    win::HANDLE ReadyEvent() const { return FReady; }

private:
    bool Launch();
    void Serve(const vcl::TThread& Thread, win::HANDLE Stop, win::HANDLE Purge);
    void DropQueuedNotices();
    void CloseAfterFailure();
    void StopAfterFailure();

    TDeviceWorkerHost& FHost;
    const TDeviceWorkerSetup FSetup;
    TDeviceLifecycle& FLife;
    TDeviceFailures& FFailures;
    std::atomic<bool>& FStopPosted;
    std::atomic<bool> FFailed{false};
    TMMDSPThread* FThread = nullptr;
    std::atomic<win::DWORD> FThreadId{0};
    win::HANDLE FReady = nullptr;
    win::HANDLE FStop = nullptr;
    win::HANDLE FPurge = nullptr;
    std::shared_ptr<TWorkerStopPost> FStopPost;
};

// The notifications a device component publishes.
struct TDeviceNotifications {
    vcl::TNotifyEvent OnError;
    vcl::TNotifyEvent OnOpen;
    vcl::TNotifyEvent OnStart;
    vcl::TNotifyEvent OnPause;
    vcl::TNotifyEvent OnRestart;
    vcl::TNotifyEvent OnStop;
    vcl::TNotifyEvent OnClose;
};

}  // namespace mm
