// The playback-device component: one wave-output device opened in the format
// of its chain and a ring of buffer records from a pool of its own. It pulls:
// each record is filled by BufferLoad up the Input chain and written to the
// device; when the device has played it, it goes down the chain (BufferReady
// towards Output) and is filled and written again, until the data ends and
// the component stops by itself.
//
// Device notices reach the component through WaveOutCallback on the driver's
// thread (or as window messages to its hidden window on systems without the
// callback function). Where a played record is handled depends on
// CallBackMode: on the hidden window's thread (cmWindow), in the callback
// (cmCallback, accepted on Windows 95 only) or on a worker thread of the
// component (cmThread).
//
// The end of the data, and a stop asked for while a played record is handled,
// complete through a stop message to the hidden window, so OnStop comes on
// that window's thread with the handler returned. The data ends when the last
// load promised no more and every written record has come back, or when a
// stop is pending; a device that plays faster than the handlers run (an
// unpaced device, a stalled window thread) does not end it early.
#pragma once

#include "engine/base/mm_types.h"
#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_thread.h"
#include "engine/chain/mm_component.h"
#include "engine/chain/sound_component.h"
#include "engine/device/device_support.h"
#include "platform/kernel.h"
#include "platform/messages.h"
#include "platform/mmsystem.h"
#include "platform/wave_device.h"
#include "vcl/exception.h"
#include "vcl/thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mm {

class EMMWaveOutError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

class TMMWaveOut;

// The worker of cmThread: handles the done notices posted to its queue.
// Created suspended, listed among the engine's threads, and frees itself when
// it ends.
class TMMWaveOutThread : public TMMDSPThread {
public:
    explicit TMMWaveOutThread(TMMWaveOut* AWaveOut);

protected:
    void Execute() override;
};

// The callback function given to waveOutOpen; dwInstance is the component.
void WaveOutCallback(win::HWAVEOUT hwo, win::UINT uMsg, win::DWORD_PTR dwInstance, win::DWORD_PTR dwParam1,
                     win::DWORD_PTR dwParam2);

// The name of output device `DeviceId` (-1 the mapper); empty for a number
// outside the devices present.
std::string GetWaveOutDeviceName(TMMDeviceId DeviceId);

inline constexpr std::int32_t MaxWaveOutBuffers = MaxDeviceBuffers;
// Posted to the hidden window at the end of the data; its handling stops.
inline constexpr win::UINT MM_WOM_STOP = win::WM_APP + 1;

class TMMWaveOut : public TMMCustomWaveOutComponent, public TDeviceNotifications, private TDeviceWorkerHost {
    friend class TMMWaveOutThread;
    friend void WaveOutCallback(win::HWAVEOUT, win::UINT, win::DWORD_PTR, win::DWORD_PTR, win::DWORD_PTR);

public:
    explicit TMMWaveOut(vcl::TComponent* AOwner);
    ~TMMWaveOut() override;

    // Chain stage. The notices of a walk started by another device component
    // drive this device; a record pushed into a wave output goes no further.
    void SetPWaveFormat(const WAVEFORMATEX* Value) override;
    void SetBufferSize(std::int32_t Value) override;
    void Opened() override { Open(); }
    void Closed() override { Close(); }
    void Started() override { Start(); }
    void Paused() override { Pause(); }
    void Restarted() override { Restart(); }
    void Stopped() override { Stop(); }
    void BufferReady(PWaveHdr) override {}
    // Writes the four loop words of the record around the chain's pull.
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    // Device-component accessors.
    void SetNumBuffers(std::int32_t Value) override;
    std::int32_t GetNumBuffers() const override { return FNumBuffers; }
    void SetDeviceID(TMMDeviceId Value) override;
    TMMDeviceId GetDeviceID() const override { return FDeviceID; }
    void SetProductName(const std::string&) override {}
    std::string GetProductName() const override { return FProductName; }
    void SetCallBackMode(TMMCBMode Value) override;
    TMMCBMode GetCallBackMode() const override { return FCallBackMode; }

    // Device operations; all but Close pass failures on as exceptions
    // (mostly EMMWaveOutError). Close never raises.
    std::int64_t GetPosition() override;
    void Open() override;
    void Close() override;
    // After the source has been repositioned: drops what the device holds and
    // fills the ring anew from the source, which the chain's Reset tells
    // first. A source that a handler on another thread may be reading (the
    // worker) moves under a lock of its own.
    void Requeue() override;
    void Start() override;
    void Pause() override;
    void Restart() override;
    void Stop() override;
    // Fires OnError, then raises EMMWaveOutError with Text.
    void Error(const std::string& Text) override;

    // Playback underruns the driver counted since the device was opened:
    // each a gap the listener heard. Kept after the close until the next open.
    std::uint32_t Underruns();
    // What OnError was last fired for when it was an incident: a lost
    // device, or the underruns of a playback, told when it stops (before
    // OnStop). Forgotten at the next open.
    std::optional<TIncident> LastIncident() const { return FFailures.LastIncident(); }

    std::int32_t NumDevs() const { return FNumDevs; }
    TMMDeviceState State() const { return FLife.State(); }
    TDevicePhase Phase() const { return FLife.Phase(); }

    // Published properties.
    TMMTimeFormats TimeFormat() const { return FTimeFormat; }
    void SetTimeFormat(TMMTimeFormats Value) { FTimeFormat = Value; }
    bool Looping() const { return FLooping; }
    void SetLooping(bool Value);
    win::WORD LoopCount() const { return FLoopCount; }
    void SetLoopCount(win::WORD Value);
    bool ShowHourGlass() const { return FShowHourGlass; }
    void SetShowHourGlass(bool Value) { FShowHourGlass = Value; }
    bool Mapped() const { return FMapped; }
    void SetMapped(bool Value) { FMapped = Value; }
    vcl::TThreadPriority Priority() const { return FPriority; }
    void SetPriority(vcl::TThreadPriority Value);

    vcl::TNotifyEvent OnLooping;
    // Called with each record just before it is written to the device.
    TMMBufferEvent OnBufferFilled;

    // Records written to the device and not yet handed back.
    std::int32_t InFlightCount() const { return FInFlight.load(); }
    // Ring slots in use since the last Start or Requeue.
    std::int32_t QueuedCount() const { return FQueued; }
    // Whether a close is under way (also while it waits for a stop).
    bool Closing() const { return FLife.CloseRequested() || FLife.Is(TDevicePhase::Closing); }
    // Every stop ends with the close, carried out by the stop itself (after
    // OnStop), so that an owner that closes after each stop never has to
    // ask for it from inside the stop. Off at construction.
    bool CloseOnStop() const { return FCloseOnStop; }
    void SetCloseOnStop(bool Value) { FCloseOnStop = Value; }
    // How the component was entered and how its entries nested.
    TDeviceEntries& Entries() { return FLife.Entries(); }
    win::HWND NotifyHandle() const override { return FHandle; }
    win::HWAVEOUT DeviceHandle() const { return FWaveOutHandle.load(); }

protected:
    void NotifyWndProc(win::TMessage& Msg);
    // Handles the record at the ring index; a notice that names a record
    // (lpWaveHdr not null) is dropped when it names another one.
    void BufferDone(PWaveHdr lpWaveHdr);
    void PassBufferOn(PWaveHdr lpWaveHdr);
    bool QueryDevice(TMMDeviceId DeviceId, const WAVEFORMATEX* Format);
    std::int32_t LoadWaveHdr(PWaveHdr lpWaveHdr);
    void QueueWaveHdr(PWaveHdr lpWaveHdr);
    win::DWORD DevicePosition();
    void AllocateWaveHdr(std::int32_t Slot);
    void PrepareWaveHdr(PWaveHdr lpWaveHdr);
    void UnprepareWaveHdrs();
    void FreeWaveHdrs();
    void Lock() { FLife.Lock().Lock(); }
    void Unlock() { FLife.Lock().Unlock(); }

private:
    // The device's notices, from the driver's thread or the hidden window.
    void OpenNoticed();
    void CloseNoticed();
    void DoneNoticed(PWaveHdr lpWaveHdr);
    // Handles the records counted back since the posted notice, in ring order.
    void HandleDoneNotices();
    void PostDoneNotice(PWaveHdr next);
    bool DoneNoticeWaits();
    void ForgetDoneNotices();
    // Counts a record handed back: lowers the in-flight count, never below
    // 0; false while a reset brings records back, whose notices only count.
    // WakeWaiter tells whether a stop or requeue may wait for this, the last.
    bool CountOffLocked(bool& WakeWaiter);
    bool CountOffDone();

    std::string StepError(const char* Step, win::MMRESULT Result);
    void Check(win::MMRESULT Result, const char* Step);
    [[noreturn]] void FailStep(const char* Step, win::MMRESULT Result);
    // Error, with the incident the failure is when it is one.
    [[noreturn]] void Fail(const std::string& Text, std::optional<TIncidentKind> Kind);
    // OnError for the failure in flight, once (TDeviceFailures).
    void ReportFailure();
    void TellUnderruns();
    bool BeingDestroyed() const;
    bool NoticesByMessage() const;
    bool WaitForDevice(const std::function<bool()>& Done, win::DWORD Steps);
    // The operations themselves: each public one is an entry from outside
    // that carries out one of these, and the component's own steps call
    // them directly, so that none of its steps counts as an entry.
    void CarryOutOpen();
    void CarryOutClose();
    void CarryOutStop();
    void OpenDevice();
    win::DWORD CallerWrites() const;
    void CloseDevice(bool& NoticeMissing);
    // The close itself, once no stop is under way.
    void CloseNow();
    // The close after a failure OnError has been fired for; the failures it
    // meets fire no further OnError.
    void CloseAfterFailure();
    // The same for a failure of a handler or a notice, outside any entry.
    void CloseAfterOwnFailure();
    // The stop message: the end of the data, a deferred stop, or a failed
    // worker's close.
    void CarryOutStopMessage();
    void EndAndClose();
    void WaitForHandlerElsewhere();
    void FinishClose();
    void StopDevice() override;
    // A stop asked for inside a handler on this thread: the device part now,
    // the rest once the handler has returned.
    void DeferStop();
    void ClearForStart();
    void FillRing(bool Prepare);
    void StartOrFail();
    bool PauseDevice();
    bool StopApplies() const override;
    void CompleteStop();
    bool HandlerRunsHere() const;
    // No record goes to the device any more: a stop is under way.
    bool Stopping() const { return FLife.Is(TDevicePhase::Stopping); }
    void EndOfData();
    // A requeue takes back the end of the data posted before it.
    void TakeBackEndOfData();
    void PurgeDoneNotices();
    void PurgeStaleNotices();
    // The worker's part (TDeviceWorkerHost): a done notice handles the
    // records counted back, and a purge drops that count.
    win::WPARAM NoticeDevice() const override;
    void WorkerNotice(const win::MSG& Notice) override;
    void NoticesDropped() override;
    TMMDSPThread* MakeWorkerThread() override;

    win::HWND FHandle = nullptr;
    TMMDeviceId FDeviceID = 0;
    std::atomic<win::HWAVEOUT> FWaveOutHandle{nullptr};
    TDeviceRecords FWaveHdrs;
    std::atomic<std::int32_t> FRingIndex{0};
    TMMCBMode FCallBackMode = cmWindow;
    std::int32_t FNumDevs = 0;
    win::WAVEOUTCAPSA FCaps{};
    std::string FProductName;
    std::atomic<std::int32_t> FInHandler{0};
    std::atomic<win::DWORD> FHandlerThread{0};  // the thread of the running handler
    // Records handed back by a reset (a requeue, a pause of a chain fed by
    // another device) only count off.
    std::atomic<bool> FResetting{false};
    std::atomic<bool> FEndPosted{false};
    // Under the lock: the stop posted is the end of the data, which a seek
    // may still take back.
    bool FEndOfData = false;
    bool FCloseOnStop = false;
    bool FLooping = false;
    win::WORD FLoopCount = 0;
    std::atomic<std::int32_t> FLoopsLeft{0};
    std::atomic<std::int64_t> FLoopStart{0};
    std::atomic<std::int64_t> FPauseOffset{0};
    TCounterWraps FWraps;
    std::atomic<bool> FMoreBuffers{false};
    std::int32_t FNumBuffers = 10;
    std::int32_t FQueued = 0;
    std::atomic<std::int32_t> FInFlight{0};
    // Done notices counted and not yet handled (window and thread modes).
    std::atomic<std::int32_t> FDoneNotices{0};
    // A done notice is posted and not yet found spent by its handler
    // (window and thread modes); under the lock.
    bool FNoticePosted = false;
    TMMTimeFormats FTimeFormat = tfByte;
    bool FShowHourGlass = true;
    bool FMapped = false;
    vcl::TThreadPriority FPriority = vcl::tpHigher;
    // The phase and its lock, which also guards the counts of records.
    TDeviceLifecycle FLife;
    // Ends a wait step early: an open or close notice, the last record back.
    TDeviceWaiter FWaiter;
    TDeviceFailures FFailures{this, OnError};
    // Its purge event drops the done notices in the worker's queue.
    TDeviceWorker FWorker{*this, {"WaveOut", {win::MM_WOM_DONE, MM_WOM_STOP}, true}, FLife, FFailures, FEndPosted};
    std::atomic<std::uint32_t> FUnderruns{0};  // asked by the owner, also where a stop completes
    std::uint32_t FUnderrunsTold = 0;          // of FUnderruns, since the open
};

}  // namespace mm
