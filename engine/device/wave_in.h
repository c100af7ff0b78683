// The capture-device component: one wave-input device opened in the
// component's own PCM format and a ring of buffer records from a pool of its
// own. It heads a buffer chain: every record the device gives back full goes
// down the chain (BufferReady towards Output) and is handed to the device again.
//
// Device notices reach the component through WaveInCallback on the driver's
// thread (or as window messages to its hidden window on systems without the
// callback function). Where a returned record is handled depends on
// CallBackMode: on the hidden window's thread (cmWindow), in the callback
// (cmCallback, accepted on Windows 95 only) or on a worker thread of the
// component (cmThread).
//
// Its life is one phase (device_lifecycle.h). A stop is safe from any thread:
// asked for inside a delivery (from OnBufferReady, a stage further down, the
// recording limit, or a stage's event that the delivering worker runs on
// another thread through Synchronize) it does the device part at once and
// completes on the hidden window's thread once the outermost delivery has
// returned; asked for anywhere else it waits for the records, and a stop or
// close asked for meanwhile joins it. A close asked for during a stop is
// carried out when that stop completes. Whatever the device gives back with
// data during any stop still goes down the chain.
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
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace mm {

class EMMWaveInError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

class TMMCustomWaveIn;

// The worker of cmThread: handles the returned records posted to its queue.
// Created suspended, listed among the engine's threads, and frees itself when
// it ends.
class TMMWaveInThread : public TMMDSPThread {
public:
    explicit TMMWaveInThread(TMMCustomWaveIn* AWaveIn);

protected:
    void Execute() override;
};

// The device entry points; every device call of the component goes through them.
struct TWaveInFunctions {
    win::UINT (*GetNumDevs)() = nullptr;
    win::MMRESULT (*GetDevCaps)(win::UINT_PTR, win::WAVEINCAPSA*, win::UINT) = nullptr;
    win::MMRESULT (*GetErrorText)(win::MMRESULT, char*, win::UINT) = nullptr;
    win::MMRESULT (*Open)(win::HWAVEIN*, win::UINT, const win::WAVEFORMATEX*, win::DWORD_PTR, win::DWORD_PTR,
                          win::DWORD) = nullptr;
    win::MMRESULT (*Close)(win::HWAVEIN) = nullptr;
    win::MMRESULT (*PrepareHeader)(win::HWAVEIN, win::WAVEHDR*, win::UINT) = nullptr;
    win::MMRESULT (*UnprepareHeader)(win::HWAVEIN, win::WAVEHDR*, win::UINT) = nullptr;
    win::MMRESULT (*AddBuffer)(win::HWAVEIN, win::WAVEHDR*, win::UINT) = nullptr;
    win::MMRESULT (*Start)(win::HWAVEIN) = nullptr;
    win::MMRESULT (*Stop)(win::HWAVEIN) = nullptr;
    win::MMRESULT (*Reset)(win::HWAVEIN) = nullptr;
    win::MMRESULT (*GetPosition)(win::HWAVEIN, win::MMTIME*, win::UINT) = nullptr;
    win::MMRESULT (*GetID)(win::HWAVEIN, win::UINT*) = nullptr;
    win::MMRESULT (*GetOverruns)(win::HWAVEIN, win::DWORD*) = nullptr;  // none: no count kept
};

// The callback function given to waveInOpen; dwInstance is the component.
void WaveInCallback(win::HWAVEIN hwi, win::UINT uMsg, win::DWORD_PTR dwInstance, win::DWORD_PTR dwParam1,
                    win::DWORD_PTR dwParam2);

// The name of input device `DeviceId` (-1 the mapper); empty for a number
// outside the devices present.
std::string GetWaveInDeviceName(TMMDeviceId DeviceId);

inline constexpr std::int32_t MaxWaveInBuffers = MaxDeviceBuffers;
// Posted to the hidden window to complete a stop asked for inside a delivery.
inline constexpr win::UINT MM_WIM_STOP = win::WM_APP + 2;

class TMMCustomWaveIn : public TMMCustomSoundComponent, public TDeviceNotifications, private TDeviceWorkerHost {
    friend class TMMWaveInThread;
    friend void WaveInCallback(win::HWAVEIN, win::UINT, win::DWORD_PTR, win::DWORD_PTR, win::DWORD_PTR);

public:
    ~TMMCustomWaveIn() override;

    // Device operations; all but Close pass failures on as exceptions
    // (mostly EMMWaveInError). Close never raises.
    void Error(const std::string& Text) override;
    virtual void Open();
    virtual void Close();
    virtual void Start();
    virtual void Pause();
    virtual void Restart();
    virtual void Stop();

    std::int32_t NumDevs() const { return FNumDevs; }
    TMMDeviceState State() const { return FLife.State(); }
    TDevicePhase Phase() const { return FLife.Phase(); }
    // TimeFormat units, counting across wraps of the device's counter; 0 while
    // closed or while a close waits for a deferred stop.
    std::int64_t GetPosition();
    std::int64_t Position() { return GetPosition(); }

    // Chain stage.
    void SetPWaveFormat(const WAVEFORMATEX* Value) override;
    void SetBufferSize(std::int32_t Value) override;
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Paused() override;
    void Restarted() override;
    void Stopped() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;

    // Device-component accessors.
    void SetNumBuffers(std::int32_t Value) override;
    std::int32_t GetNumBuffers() const override { return FNumBuffers; }
    void SetDeviceID(TMMDeviceId Value) override;
    TMMDeviceId GetDeviceID() const override { return FDeviceID; }
    void SetProductName(const std::string& Value) override {}
    std::string GetProductName() const override { return FProductName; }
    void SetCallBackMode(TMMCBMode Value) override;
    TMMCBMode GetCallBackMode() const override { return FCallBackMode; }

    // Published properties.
    TMMMode Mode() const { return FMode; }
    void SetMode(TMMMode Value);
    TMMBits BitLength() const { return FBitLength; }
    void SetBitLength(TMMBits Value);
    std::int32_t SampleRate() const { return FSampleRate; }
    void SetSampleRate(std::int32_t Value);
    TMMTimeFormats TimeFormat() const { return FTimeFormat; }
    // Keeps the recording limit: MaxRecordTime then reads the same limit in
    // the new unit (saturated at the largest 32-bit value where it does not
    // fit), and the limit in bytes stays exactly as it was.
    void SetTimeFormat(TMMTimeFormats Value);
    // In TimeFormat units; 0 or less is no limit. Any value holds exactly:
    // the limit is kept in 64-bit bytes.
    std::int32_t MaxRecordTime() const;
    void SetMaxRecordTime(std::int32_t Value);
    vcl::TThreadPriority Priority() const { return FPriority; }
    void SetPriority(vcl::TThreadPriority Value);

    // The recording limit in bytes (INT32_MAX when there is none).
    std::int64_t RecordLimit() const;
    // Capture overruns the driver counted since the device was opened: each
    // lost samples that never reached a record. Kept after the close until
    // the next open.
    std::uint32_t Overruns();
    // What OnError was last fired for when it was an incident: a lost
    // device, or the overruns of a recording, told when it stops (before
    // OnStop). Forgotten at the next open.
    std::optional<TIncident> LastIncident() const { return FFailures.LastIncident(); }
    // Whether a close is under way (also while it waits for a stop).
    bool Closing() const { return FLife.CloseRequested() || FLife.Is(TDevicePhase::Closing); }
    // Every stop ends with the close, carried out by the stop itself (after
    // OnStop), so that an owner that closes after each stop never has to
    // ask for it from inside the stop. Off at construction.
    bool CloseOnStop() const { return FCloseOnStop; }
    void SetCloseOnStop(bool Value);
    // How the component was entered and how its entries nested.
    TDeviceEntries& Entries() { return FLife.Entries(); }
    win::HWND NotifyHandle() const override { return FHandle; }

protected:
    explicit TMMCustomWaveIn(vcl::TComponent* AOwner);

    // Fills FFunctions. The most derived constructor binds, then calls
    // InitializeDevice, since a constructor cannot reach an override.
    virtual void BindDeviceFunctions() = 0;
    void InitializeDevice();

    void NotifyWndProc(win::TMessage& Msg);
    void BufferDone(PWaveHdr lpWaveHdr);
    bool QueryDevice(TMMDeviceId DeviceId, const WAVEFORMATEX* Format);
    void QueueWaveHdr(PWaveHdr lpWaveHdr);
    win::DWORD DevicePosition();
    void AllocateWaveHdrs();
    void PrepareWaveHdrs();
    void UnprepareWaveHdrs();
    void UpdatePCMFormat();
    void CalcRecordLimit();
    std::int64_t LimitInUnit(TMMTimeFormats Unit) const;

    TWaveInFunctions FFunctions;

private:
    // The device's notices, from the driver's thread or the hidden window.
    void OpenNoticed();
    void CloseNoticed();
    void DataNoticed(win::HWAVEIN Device, PWaveHdr lpWaveHdr);

    std::string StepError(const char* Step, win::MMRESULT Result);
    void Check(win::MMRESULT Result, const char* Step);
    [[noreturn]] void FailStep(const char* Step, win::MMRESULT Result);
    // Error, with the incident the failure is when it is one.
    [[noreturn]] void Fail(const std::string& Text, std::optional<TIncidentKind> Kind);
    // OnError for the failure in flight, once (TDeviceFailures).
    void ReportFailure();
    // The failure paths: OnError once, then the close, during which the
    // consequences of the same fault fire no further OnError. Inside a
    // delivery the close is carried out by the stop it defers.
    void CloseAfterFailure();
    // The same for a failure of a delivery or a notice, outside any entry.
    void CloseAfterOwnFailure();
    // The close after a failure OnError has been fired for.
    void CloseAfterReport();
    bool BeingDestroyed() const;
    TDeviceWaitPump NoticeWait() const;
    TDeviceWaitPump StopPump() const;
    bool WaitForDevice(const std::function<bool()>& Done, TDeviceWaitPump Pump);
    // The operations themselves: each public one is an entry from outside
    // that carries out one of these, and the component's own steps call
    // them directly, so that none of its steps counts as an entry.
    void CarryOutOpen();
    void CarryOutClose();
    void CarryOutStop();
    // Held for the whole of an operation asked for outside a delivery.
    std::unique_lock<std::recursive_mutex> LockOperations();
    win::DWORD CallerReads() const;
    void OpenDevice();
    void WalkOpened();
    void StartRecording();
    void CountOff();
    void RequeueUnlessStopping(PWaveHdr lpWaveHdr);
    // A delivery runs on the calling thread, or the calling thread runs a
    // call the delivering thread waits for (Synchronize).
    bool InsideDelivery() const;
    bool DeliveryRunsElsewhere() const;
    bool StopApplies() const override;
    void StopDevice() override;
    // Inside a delivery: the device part now, the rest once the outermost
    // delivery has returned. A stop already under way is joined.
    void DeferStop();
    bool WaitForRecordsBack();
    // The records are back: the phase is open again, and OnStop fires.
    void CompleteStop();
    void TellOverruns();
    void NotifyStopped();
    void CloseIfRequested();
    // What the stop message does: the close after a failed worker, or the
    // completion of a deferred stop.
    void CarryOutStopMessage();
    // Ends the recording (a stop that fails still ends it) and closes.
    void EndAndClose();
    void StopForClose();
    // The close itself, once no stop is under way.
    void CloseNow();
    void PurgeStaleNotices();
    void EndDelivery();
    // The worker's part (TDeviceWorkerHost): the data notices go to
    // BufferDone, and after a failed worker's stop it takes the records back.
    win::WPARAM NoticeDevice() const override;
    void WorkerNotice(const win::MSG& Notice) override;
    TMMDSPThread* MakeWorkerThread() override;
    void TakeBackAfterStop() override;

    win::HWND FHandle = nullptr;
    vcl::TThreadPriority FPriority = vcl::tpHigher;
    TMMDeviceId FDeviceID = 0;
    std::atomic<win::HWAVEIN> FWaveInHandle{nullptr};
    TDeviceRecords FWaveHdrs;
    TMMCBMode FCallBackMode = cmWindow;
    std::int32_t FNumDevs = 0;
    win::WAVEINCAPSA FCaps{};
    std::string FProductName;
    std::atomic<std::int32_t> FInHandler{0};
    std::atomic<win::DWORD> FDeliveryThread{0};  // the thread of the running delivery
    // The stop message of a deferred stop is posted once.
    std::atomic<bool> FStopPosted{false};
    bool FCloseOnStop = false;
    std::int64_t FBytesRecorded = 0;          // written by the delivering thread only
    std::atomic<std::uint32_t> FOverruns{0};  // asked by the owner, also where a stop completes
    TCounterWraps FWraps;
    std::int32_t FNumBuffers = 10;
    std::atomic<std::int32_t> FInFlight{0};
    TMMTimeFormats FTimeFormat = tfByte;
    WAVEFORMATEX FOwnFormat{};
    TMMMode FMode = mMono;
    TMMBits FBitLength = b8Bit;
    std::int32_t FSampleRate = 11025;
    // The limit as it was set, in the unit it was set in; the delivering
    // thread reads only FRecordLimit (none: INT64_MAX).
    std::int32_t FMaxRecordTime = -1;
    TMMTimeFormats FMaxRecordUnit = tfByte;
    std::int64_t FRecordLimit = INT32_MAX;
    std::atomic<std::int64_t> FActiveLimit{INT64_MAX};
    // The phase and its lock, which also guards the count of records out.
    TDeviceLifecycle FLife;
    TDeviceFailures FFailures{this, OnError};
    TDeviceWorker FWorker{*this, {"WaveIn", {win::MM_WIM_DATA, MM_WIM_STOP}, false}, FLife, FFailures, FStopPosted};
    std::uint32_t FOverrunsTold = 0;  // of FOverruns, since the open

    // Ends a wait step early: an open or close notice, or the last record back.
    TDeviceWaiter FWaiter;
    // An open notice that arrives during the chain walk of Open is kept and
    // applied afterwards; under the phase's lock.
    bool FOpenWalk = false;
    bool FOpenNoticed = false;
};

// The capture component with the Windows wave-input functions bound.
class TMMWaveIn : public TMMCustomWaveIn {
public:
    explicit TMMWaveIn(vcl::TComponent* AOwner);

protected:
    void BindDeviceFunctions() override;
};

}  // namespace mm
