// The capture component: properties, the device lifecycle, the ring of
// records, the recording limit and the position. The delivery of returned
// records and the worker thread are in wave_in_delivery.cpp.
#include "engine/device/wave_in.h"

#include "engine/base/engine_messages.h"
#include "engine/base/engine_utils.h"
#include "engine/format/pcm.h"
#include "engine/format/wave_format.h"
#include "platform/system.h"
#include "vcl/application.h"
#include "vcl/thread.h"

#include <algorithm>
#include <limits>

namespace mm {

namespace {

constexpr win::DWORD WaitSteps = 100;
constexpr std::int32_t MinSampleRate = 8000;
constexpr std::int32_t MaxSampleRate = 100000;
constexpr std::int32_t NoLimit = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t NoActiveLimit = std::numeric_limits<std::int64_t>::max();

// The caps bit that names a standard PCM format; 0 for a format outside them.
win::DWORD StandardFormatBit(const WAVEFORMATEX& format)
{
    const win::DWORD rate = format.nSamplesPerSec;
    int rateGroup = -1;
    if (rate >= 8000 && rate <= 11025)
        rateGroup = 0;
    else if (rate >= 11026 && rate <= 22050)
        rateGroup = 1;
    else if (rate >= 22051 && rate <= 48000)
        rateGroup = 2;
    const bool knownLayout =
        (format.nChannels == 1 || format.nChannels == 2) && (format.wBitsPerSample == 8 || format.wBitsPerSample == 16);
    if (rateGroup < 0 || !knownLayout) return 0;
    const int layout = (format.nChannels - 1) + (format.wBitsPerSample == 16 ? 2 : 0);
    return win::DWORD{1} << (layout + 4 * rateGroup);
}

// The limit's conversions, in 64 bits, so that a limit of any 32-bit size in
// any unit holds exactly.
std::int64_t UnitToBytes(const WAVEFORMATEX& format, TMMTimeFormats unit, std::int64_t value)
{
    switch (unit) {
    case tfMillisecond: return WideMillisecondsToBytes(&format, value);
    case tfSample: return WideSamplesToBytes(&format, value);
    case tfByte: break;
    }
    return value;
}

std::int64_t BytesToUnit(const WAVEFORMATEX& format, TMMTimeFormats unit, std::int64_t bytes)
{
    switch (unit) {
    case tfMillisecond: return WideBytesToMilliseconds(&format, bytes);
    case tfSample: return WideBytesToSamples(&format, bytes);
    case tfByte: break;
    }
    return bytes;
}

const char* const StopGaveUpText = "WaveInStop:\n\rThe device did not give back its buffers";

}  // namespace

// ---- construction -----------------------------------------------------------

TMMCustomWaveIn::TMMCustomWaveIn(vcl::TComponent* AOwner) : TMMCustomSoundComponent(AOwner)
{
    ExposeLinks(false, true);
}

void TMMCustomWaveIn::InitializeDevice()
{
    FNumDevs = static_cast<std::int32_t>(FFunctions.GetNumDevs());
    UpdatePCMFormat();
    SetDeviceID(0);
    if (!ComponentState().Contains(vcl::csDesigning))
        FHandle = win::AllocateHWnd([this](win::TMessage& message) { NotifyWndProc(message); });
}

TMMCustomWaveIn::~TMMCustomWaveIn()
{
    vcl::TComponent::Destroying();  // no OnStop or OnClose from a dying component
    if (FWaveInHandle.load()) CarryOutClose();
    // A close waiting for a stop message (after a worker's failure, or for a
    // deferred stop) waits for the hidden window, which goes with the
    // component: what that message would carry out is done here, or the
    // device stays open.
    if (FLife.CloseRequested()) {
        try {
            CarryOutStopMessage();
        } catch (...) {
            // OnError has been fired by Error.
        }
    }
    if (FHandle) win::DeallocateHWnd(FHandle);
    FWaveHdrs.Release();
    FWorker.Close();
}

bool TMMCustomWaveIn::BeingDestroyed() const { return ComponentState().Contains(vcl::csDestroying); }

TMMWaveIn::TMMWaveIn(vcl::TComponent* AOwner) : TMMCustomWaveIn(AOwner)
{
    BindDeviceFunctions();
    InitializeDevice();
}

void TMMWaveIn::BindDeviceFunctions()
{
    FFunctions.GetNumDevs = win::waveInGetNumDevs;
    FFunctions.GetDevCaps = win::waveInGetDevCapsA;
    FFunctions.GetErrorText = win::waveInGetErrorTextA;
    FFunctions.Open = win::waveInOpen;
    FFunctions.Close = win::waveInClose;
    FFunctions.PrepareHeader = win::waveInPrepareHeader;
    FFunctions.UnprepareHeader = win::waveInUnprepareHeader;
    FFunctions.AddBuffer = win::waveInAddBuffer;
    FFunctions.Start = win::waveInStart;
    FFunctions.Stop = win::waveInStop;
    FFunctions.Reset = win::waveInReset;
    FFunctions.GetPosition = win::waveInGetPosition;
    FFunctions.GetID = win::waveInGetID;
    FFunctions.GetOverruns = win::waveInGetOverruns;
}

std::string GetWaveInDeviceName(TMMDeviceId DeviceId)
{
    const auto count = static_cast<std::int64_t>(win::waveInGetNumDevs());
    if (DeviceId < MapperId || DeviceId >= count) return {};
    win::WAVEINCAPSA caps{};
    if (win::waveInGetDevCapsA(DeviceNumber(DeviceId), &caps, sizeof caps) != win::MMSYSERR_NOERROR) return {};
    return CapsProductName(caps);
}

// ---- errors -------------------------------------------------------------------

void TMMCustomWaveIn::Error(const std::string& Text) { Fail(Text, std::nullopt); }

void TMMCustomWaveIn::Fail(const std::string& Text, std::optional<TIncidentKind> Kind)
{
    FFailures.Raise<EMMWaveInError>(Text, Kind);
}

void TMMCustomWaveIn::ReportFailure() { FFailures.Caught(); }

void TMMCustomWaveIn::CloseAfterFailure()
{
    ReportFailure();
    if (!InsideDelivery()) {
        CloseAfterReport();
        return;
    }
    const TDeviceFailures::TClosingAfterFailure closing(FFailures);
    FLife.SetCloseRequested(true);
    try {
        DeferStop();
    } catch (...) {
    }
}

void TMMCustomWaveIn::CloseAfterReport()
{
    const TDeviceFailures::TClosingAfterFailure closing(FFailures);
    const auto operation = LockOperations();
    if (!FLife.IsAnyOf({TDevicePhase::Closed, TDevicePhase::Closing})) EndAndClose();
}

std::string TMMCustomWaveIn::StepError(const char* Step, win::MMRESULT Result)
{
    return DeviceStepText(Step, DeviceErrorText(FFunctions.GetErrorText, Result));
}

void TMMCustomWaveIn::Check(win::MMRESULT Result, const char* Step)
{
    if (Result != win::MMSYSERR_NOERROR) FailStep(Step, Result);
}

// A driver that answers "no driver" has lost the device: an incident.
void TMMCustomWaveIn::FailStep(const char* Step, win::MMRESULT Result)
{
    Fail(StepError(Step, Result),
         Result == win::MMSYSERR_NODRIVER ? std::optional(TIncidentKind::DeviceLost) : std::nullopt);
}

// ---- properties ---------------------------------------------------------------

void TMMCustomWaveIn::SetBufferSize(std::int32_t Value)
{
    if (Value == GetBufferSize()) return;
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    FWaveHdrs.Release();
    TMMDSPComponent::SetBufferSize(std::max(Value, MinDeviceBufferSize));
}

void TMMCustomWaveIn::SetNumBuffers(std::int32_t Value)
{
    if (Value == FNumBuffers || Value <= 1) return;
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    FNumBuffers = std::min(Value, MaxWaveInBuffers);
}

void TMMCustomWaveIn::SetDeviceID(TMMDeviceId Value)
{
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    FProductName = LoadEngineMessage(MsgNoRecordingDevice);
    const bool present = Value >= MapperId && Value < FNumDevs;
    if (FNumDevs > 0 && present &&
        FFunctions.GetDevCaps(DeviceNumber(Value), &FCaps, sizeof FCaps) == win::MMSYSERR_NOERROR)
        FProductName = CapsProductName(FCaps);
    FDeviceID = present ? Value : InvalidId;
}

void TMMCustomWaveIn::SetCallBackMode(TMMCBMode Value)
{
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    if (Value == FCallBackMode || RefusesCallbackMode(Value, "TMMWaveIn")) return;
    FCallBackMode = Value;
}

void TMMCustomWaveIn::SetMode(TMMMode Value)
{
    if (Value == FMode || (Value != mMono && Value != mStereo)) return;
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    FMode = Value;
    UpdatePCMFormat();
}

void TMMCustomWaveIn::SetBitLength(TMMBits Value)
{
    if (Value == FBitLength || (Value != b8Bit && Value != b16Bit)) return;
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    FBitLength = Value;
    UpdatePCMFormat();
}

void TMMCustomWaveIn::SetSampleRate(std::int32_t Value)
{
    if (Value == FSampleRate) return;
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    FSampleRate = std::clamp(Value, MinSampleRate, MaxSampleRate);
    UpdatePCMFormat();
}

// The limit stays as it was set, in the unit it was set in; MaxRecordTime
// reads it in the current unit.
void TMMCustomWaveIn::SetTimeFormat(TMMTimeFormats Value) { FTimeFormat = Value; }

std::int32_t TMMCustomWaveIn::MaxRecordTime() const { return SaturateToInt32(LimitInUnit(FTimeFormat)); }

std::int64_t TMMCustomWaveIn::LimitInUnit(TMMTimeFormats Unit) const
{
    const WAVEFORMATEX* format = GetPWaveFormat();
    if (FMaxRecordTime < 0 || Unit == FMaxRecordUnit || !format) return FMaxRecordTime;
    return BytesToUnit(*format, Unit, FRecordLimit);
}

void TMMCustomWaveIn::SetMaxRecordTime(std::int32_t Value)
{
    if (Value == MaxRecordTime() && FMaxRecordUnit == FTimeFormat) return;
    FMaxRecordTime = Value;
    FMaxRecordUnit = FTimeFormat;
    CalcRecordLimit();
}

void TMMCustomWaveIn::SetPriority(vcl::TThreadPriority Value)
{
    FPriority = Value;
    if (FWorker.Thread() && !FWorker.Failed()) FWorker.Thread()->SetPriority(Value);
}

void TMMCustomWaveIn::UpdatePCMFormat()
{
    MakePCMFormat(&FOwnFormat, static_cast<win::WORD>((FBitLength + 1) * 8), static_cast<win::WORD>(FMode + 1),
                  static_cast<win::DWORD>(FSampleRate));
    SetPWaveFormat(&FOwnFormat);
}

void TMMCustomWaveIn::SetPWaveFormat(const WAVEFORMATEX* Value)
{
    CarryOutClose();
    if (Value && IsValidPCMFormat(Value)) {
        // Each setter that changes its value comes back here with the rebuilt
        // own format and finds nothing more to change.
        SetSampleRate(static_cast<std::int32_t>(Value->nSamplesPerSec));
        SetBitLength(static_cast<TMMBits>(Value->wBitsPerSample / 8 - 1));
        SetMode(static_cast<TMMMode>(Value->nChannels - 1));
    }
    TMMDSPComponent::SetPWaveFormat(Value);
}

// ---- recording limit and position ---------------------------------------------

void TMMCustomWaveIn::CalcRecordLimit()
{
    const WAVEFORMATEX* format = GetPWaveFormat();
    std::int64_t limit = NoLimit;
    if (FMaxRecordTime >= 0 && format) {
        limit = UnitToBytes(*format, FMaxRecordUnit, FMaxRecordTime);
        // The conversions answer 0 for a format with a zero rate or alignment.
        if (limit == 0 && FMaxRecordTime > 0) limit = NoLimit;
    }
    if (format && format->nBlockAlign > 0) limit -= limit % format->nBlockAlign;
    FRecordLimit = limit;
    FActiveLimit.store(FMaxRecordTime > 0 ? limit : NoActiveLimit, std::memory_order_relaxed);
}

std::int64_t TMMCustomWaveIn::RecordLimit() const { return FRecordLimit; }

std::uint32_t TMMCustomWaveIn::Overruns()
{
    const win::HWAVEIN device = FWaveInHandle.load();
    win::DWORD count = 0;
    if (device && FFunctions.GetOverruns && FFunctions.GetOverruns(device, &count) == win::MMSYSERR_NOERROR)
        FOverruns = count;
    return FOverruns;
}

win::DWORD TMMCustomWaveIn::DevicePosition()
{
    const WAVEFORMATEX* format = GetPWaveFormat();
    const win::HWAVEIN device = FWaveInHandle.load();
    if (!(State() & dsOpen) || !format || Closing()) return 0;
    win::MMTIME time{};
    time.wType = win::TIME_SAMPLES;
    if (FFunctions.GetPosition(device, &time, sizeof time) == win::MMSYSERR_NOERROR && time.wType == win::TIME_SAMPLES)
        return time.u.sample;
    time = win::MMTIME{};
    time.wType = win::TIME_BYTES;
    Check(FFunctions.GetPosition(device, &time, sizeof time), "WaveInGetPosition");
    // The byte counter wraps at 32 bits like the sample counter.
    return static_cast<win::DWORD>(BytesToUnit(*format, tfSample, time.u.cb));
}

std::int64_t TMMCustomWaveIn::GetPosition()
{
    const WAVEFORMATEX* format = GetPWaveFormat();
    if (!(State() & dsOpen) || !format || Closing()) return 0;
    const std::int64_t samples = FWraps.Extend(DevicePosition());
    std::int64_t result = samples;
    switch (FTimeFormat) {
    case tfSample: break;
    case tfMillisecond: result = SamplesToMilliseconds64(format, samples); break;
    case tfByte: result = SamplesToBytes64(format, samples); break;
    }
    const std::int64_t limit = LimitInUnit(FTimeFormat);
    if (FMaxRecordTime > 0 && result >= limit) result = limit;
    return result;
}

// ---- waiting for the device ---------------------------------------------------

TDeviceWaitPump TMMCustomWaveIn::NoticeWait() const
{
    return IsWin9x || IsNT4OrLater ? TDeviceWaitPump::Sleep : TDeviceWaitPump::Messages;
}

// The returned records come as messages to the hidden window (cmWindow) or
// to the worker, which may be the caller.
TDeviceWaitPump TMMCustomWaveIn::StopPump() const
{
    if (FCallBackMode == cmWindow) return TDeviceWaitPump::Messages;
    return FWorker.IsCurrentThread() ? TDeviceWaitPump::OwnQueue : TDeviceWaitPump::Sleep;
}

// Up to a second; a worker waiting for its own records handles its queue.
bool TMMCustomWaveIn::WaitForDevice(const std::function<bool()>& Done, TDeviceWaitPump Pump)
{
    if (Pump == TDeviceWaitPump::OwnQueue)
        return FWaiter.WaitUntil(Done, WaitSteps, Pump, [this] { FWorker.HandleMessages(); });
    return FWaiter.WaitUntil(Done, WaitSteps, Pump);
}

// The main thread, waiting for another thread's operation, serves what that
// operation may wait for: the records handed back to the hidden window
// (cmWindow), and the deliveries' calls synchronised onto it.
std::unique_lock<std::recursive_mutex> TMMCustomWaveIn::LockOperations()
{
    std::unique_lock operation(FLife.Operations(), std::try_to_lock);
    if (operation.owns_lock()) return operation;
    if (!vcl::IsMainThread()) {
        operation.lock();
        return operation;
    }
    const bool ownsWindow = IsWindowThread(FHandle);
    while (!operation.try_lock()) {
        vcl::CheckSynchronize();
        win::MSG message;
        while (ownsWindow && win::PeekMessageA(&message, FHandle, win::MM_WIM_DATA, win::MM_WIM_DATA, win::PM_REMOVE))
            win::DispatchMessageA(&message);
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 1, win::QS_ALLEVENTS);
    }
    return operation;
}

// ---- open -----------------------------------------------------------------------

bool TMMCustomWaveIn::QueryDevice(TMMDeviceId DeviceId, const WAVEFORMATEX* Format)
{
    if (DeviceId < MapperId || DeviceId >= FNumDevs || !Format) return false;
    if (FFunctions.Open(nullptr, DeviceNumber(DeviceId), Format, 0, 0, win::WAVE_FORMAT_QUERY) != win::MMSYSERR_NOERROR)
        return false;
    if (Format->wFormatTag != win::WAVE_FORMAT_PCM) return true;
    win::WAVEINCAPSA caps{};
    if (FFunctions.GetDevCaps(DeviceNumber(DeviceId), &caps, sizeof caps) != win::MMSYSERR_NOERROR) return false;
    const win::DWORD bit = StandardFormatBit(*Format);
    return bit == 0 || (caps.dwFormats & bit) != 0;
}

// A record handed back is read at once on the thread that hands it back,
// when the device has it ready, unless the data notice calls BufferDone
// itself (cmCallback): it would then recurse inside waveInAddBuffer.
win::DWORD TMMCustomWaveIn::CallerReads() const { return FCallBackMode == cmCallback ? 0 : win::WAVE_CALLER_READS; }

// The open notice may come at once: it is kept until the chain's open walk
// after this has ended.
void TMMCustomWaveIn::OpenDevice()
{
    {
        TDeviceLock::TGuard guard(FLife.Lock());
        FOpenNoticed = false;
        FOpenWalk = true;
    }
    win::HWAVEIN device = nullptr;
    win::MMRESULT result;
    if (IsWin9x || IsNT4OrLater)
        result = FFunctions.Open(&device, DeviceNumber(FDeviceID), GetPWaveFormat(),
                                 reinterpret_cast<win::DWORD_PTR>(&WaveInCallback),
                                 reinterpret_cast<win::DWORD_PTR>(this), CallerReads() | win::CALLBACK_FUNCTION);
    else
        result = FFunctions.Open(&device, DeviceNumber(FDeviceID), GetPWaveFormat(),
                                 reinterpret_cast<win::DWORD_PTR>(FHandle), 0, CallerReads() | win::CALLBACK_WINDOW);
    Check(result, "WaveInOpen");
    FWaveInHandle = device;
}

// The chain's open walk with the phase still opening, so that the state
// reads closed: a stage that sets this component's properties is not
// refused, and a stop or close asked for meanwhile finds nothing to do. An
// open notice that arrives meanwhile is kept and applied afterwards.
void TMMCustomWaveIn::WalkOpened()
{
    auto end = [&] {
        TDeviceLock::TGuard guard(FLife.Lock());
        FOpenWalk = false;
        if (FOpenNoticed) FLife.MoveFrom({TDevicePhase::Opening}, TDevicePhase::Open);
    };
    try {
        TMMCustomSoundComponent::Opened();
    } catch (...) {
        end();
        throw;
    }
    end();
}

void TMMCustomWaveIn::Open()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    CarryOutOpen();
}

void TMMCustomWaveIn::CarryOutOpen()
{
    if (FNumDevs == 0) Error(LoadEngineMessage(MsgNoRecordingDevice));
    if (FDeviceID == InvalidId) Error(LoadEngineMessage(MsgInvalidDeviceId));
    if (!GetPWaveFormat()) Error(LoadEngineMessage(MsgInvalidFormat));
    if (State() & dsOpen) CarryOutClose();
    const auto operation = LockOperations();
    // A close that waits for a stop, or a device not closed yet, stays.
    if (FLife.CloseRequested() || !FLife.MoveFrom({TDevicePhase::Closed}, TDevicePhase::Opening)) return;
    FStopPosted = false;
    FOverruns = 0;
    FOverrunsTold = 0;
    FFailures.ForgetIncident();
    try {
        if (!QueryDevice(FDeviceID, GetPWaveFormat()))
            Error(DeviceStepText("WaveInOpen", LoadEngineMessage(MsgCannotRecordFormat)));
        if (!FHandle) FHandle = win::AllocateHWnd([this](win::TMessage& message) { NotifyWndProc(message); });
        FWaveInHandle = nullptr;
        if (FCallBackMode == cmThread) FWorker.Start();
        OpenDevice();
        WalkOpened();
        if (!WaitForDevice([this] { return !FLife.Is(TDevicePhase::Opening); }, NoticeWait()) ||
            !FLife.Is(TDevicePhase::Open))
            Error(DeviceStepText("WaveInOpen", LoadEngineMessage(MsgUnableToOpenDevice)));
        AllocateWaveHdrs();
        PrepareWaveHdrs();
        Opened();
    } catch (...) {
        CloseAfterFailure();
        FLife.MoveTo(TDevicePhase::Closed);  // whatever the device did not confirm
        throw;
    }
}

void TMMCustomWaveIn::Opened()
{
    if (OnOpen) OnOpen(this);
}

// ---- close ----------------------------------------------------------------------

// A close inside a delivery, or while a stop is under way, is carried out by
// that stop when it completes; so is a close that has to stop the recording
// first.
void TMMCustomWaveIn::Close()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    CarryOutClose();
}

void TMMCustomWaveIn::CarryOutClose()
{
    auto nothingToClose = [this] {
        return FLife.IsAnyOf({TDevicePhase::Closed, TDevicePhase::Opening, TDevicePhase::Closing}) ||
               FLife.CloseRequested();
    };
    if (nothingToClose()) return;
    if (InsideDelivery()) {
        FLife.SetCloseRequested(true);
        try {
            DeferStop();
        } catch (...) {
        }
        return;
    }
    const auto operation = LockOperations();
    if (nothingToClose()) return;
    if (FLife.Is(TDevicePhase::Stopping)) {
        FLife.SetCloseRequested(true);
        return;
    }
    EndAndClose();
}

void TMMCustomWaveIn::EndAndClose()
{
    FLife.SetCloseRequested(true);
    if (StopApplies())
        StopForClose();  // its completion carries out the close
    else
        CloseNow();
}

// A stop that fails while closing (a lost device refuses it) still ends the
// recording, so that the close can go on and the chain completes its file.
// What the device gave back before it failed still goes down the chain.
void TMMCustomWaveIn::StopForClose()
{
    try {
        StopDevice();
    } catch (...) {
        // OnError has been fired by Error.
    }
    const bool recordsBack = WaitForRecordsBack();
    CompleteStop();
    if (!recordsBack) {
        try {
            Error(StopGaveUpText);
        } catch (...) {
        }
    }
    CloseIfRequested();
}

// Data and stop notices of the closed device still waiting for the hidden
// window would carry a handle that the next device may get again.
void TMMCustomWaveIn::PurgeStaleNotices() { DropWindowNotices(FHandle, FWorker.Messages()); }

void TMMCustomWaveIn::CloseNow()
{
    try {
        bool noticeMissing = false;
        if (const win::HWAVEIN device = FWaveInHandle.load()) {
            Overruns();  // kept for the owner after the close
            FFunctions.Stop(device);
            FFunctions.Reset(device);
            UnprepareWaveHdrs();
            FLife.MoveTo(TDevicePhase::Closing);
            Check(FFunctions.Close(device), "WaveInClose");
            noticeMissing = !WaitForDevice([this] { return FLife.Is(TDevicePhase::Closed); }, NoticeWait());
            // Without the notice the state still reads open; the next close ends it.
            if (noticeMissing) FLife.MoveFrom({TDevicePhase::Closing}, TDevicePhase::Open);
            FWraps.Clear();
        } else {
            FLife.MoveTo(TDevicePhase::Closed);
        }
        TMMCustomSoundComponent::Closed();
        // The records are freed (in Closed) only once the worker has ended.
        if (FCallBackMode == cmThread) FWorker.Stop();
        // Once the worker has ended: a failed one posts its stop message
        // until then.
        PurgeStaleNotices();
        Closed();
        if (noticeMissing) Error(DeviceStepText("WaveInClose", LoadEngineMessage(MsgUnableToClose)));
    } catch (...) {
        // OnError has been fired by Error; the device stays open.
        FLife.MoveFrom({TDevicePhase::Closing}, TDevicePhase::Open);
        FLife.SetCloseRequested(false);
    }
}

void TMMCustomWaveIn::Closed()
{
    FWaveInHandle = nullptr;
    FWaveHdrs.Free(FNumBuffers);
    FLife.SetCloseRequested(false);
    if (!BeingDestroyed() && OnClose) OnClose(this);
}

// ---- start, pause, restart --------------------------------------------------------

void TMMCustomWaveIn::Start()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    try {
        if (!(State() & dsOpen)) CarryOutOpen();
        const auto operation = LockOperations();
        if (FLife.IsAnyOf({TDevicePhase::Open, TDevicePhase::OpenPaused})) StartRecording();
    } catch (...) {
        // Records a failed start queued come back through the close's stop.
        FLife.MoveFrom({TDevicePhase::Open, TDevicePhase::OpenPaused}, TDevicePhase::Stopping);
        CloseAfterFailure();
        FLife.MoveTo(TDevicePhase::Closed);
        throw;
    }
}

void TMMCustomWaveIn::StartRecording()
{
    // A start supersedes a close still waiting for a deferred stop (an OnStop
    // handler may record again).
    FLife.SetCloseRequested(false);
    FLife.SetStopDeferred(false);
    FBytesRecorded = 0;
    FInHandler = 0;
    FInFlight = 0;
    FWraps.Restart();
    FStopPosted = false;
    CalcRecordLimit();
    for (std::int32_t i = 0; i < FNumBuffers; ++i)
        if (FWaveHdrs[i]) QueueWaveHdr(FWaveHdrs[i]);
    Started();
}

void TMMCustomWaveIn::Started()
{
    FLife.MoveFrom({TDevicePhase::Open}, TDevicePhase::Started) ||
        FLife.MoveFrom({TDevicePhase::OpenPaused}, TDevicePhase::Paused);
    // The chain first: on the worker the first records arrive as soon as the
    // device runs, and a stage not yet started would drop them.
    TMMCustomSoundComponent::Started();
    if (!FLife.Is(TDevicePhase::Paused)) Check(FFunctions.Start(FWaveInHandle.load()), "WaveInStart");
    if (OnStart) OnStart(this);
}

void TMMCustomWaveIn::Pause()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    try {
        if (!(State() & dsOpen)) CarryOutOpen();
        const auto operation = LockOperations();
        bool paused = false;
        if (FLife.Is(TDevicePhase::Started)) {
            Check(FFunctions.Stop(FWaveInHandle.load()), "WaveInPause");
            paused = FLife.MoveFrom({TDevicePhase::Started}, TDevicePhase::Paused);
        } else {
            paused = FLife.MoveFrom({TDevicePhase::Open}, TDevicePhase::OpenPaused);
        }
        if (paused) Paused();
    } catch (...) {
        CloseAfterFailure();
        throw;
    }
}

void TMMCustomWaveIn::Paused()
{
    TMMCustomSoundComponent::Paused();
    if (OnPause) OnPause(this);
}

void TMMCustomWaveIn::Restart()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    if (!FLife.Is(TDevicePhase::Paused)) return;
    try {
        const auto operation = LockOperations();
        if (!FLife.Is(TDevicePhase::Paused)) return;
        Check(FFunctions.Start(FWaveInHandle.load()), "WaveInRestart");
        if (FLife.MoveFrom({TDevicePhase::Paused}, TDevicePhase::Started)) Restarted();
    } catch (...) {
        CloseAfterFailure();
        throw;
    }
}

void TMMCustomWaveIn::Restarted()
{
    TMMCustomSoundComponent::Restarted();
    if (OnRestart) OnRestart(this);
}

// ---- stop -------------------------------------------------------------------------

bool TMMCustomWaveIn::StopApplies() const
{
    return FLife.IsAnyOf({TDevicePhase::Started, TDevicePhase::Paused, TDevicePhase::Stopping});
}

// Safe from any thread. Inside a delivery it is deferred. Anywhere else it
// waits for the records; one stop at a time: a stop asked for while another
// waits for them (the wave-file stage ending the recording on a full disk
// inside a delivery that stop waits for) is that same stop, and a deferred
// one is completed here.
void TMMCustomWaveIn::Stop()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    CarryOutStop();
}

void TMMCustomWaveIn::CarryOutStop()
{
    if (!StopApplies()) return;
    try {
        if (InsideDelivery()) {
            DeferStop();
            return;
        }
        const auto operation = LockOperations();
        if (!StopApplies() || (FLife.Is(TDevicePhase::Stopping) && !FLife.StopDeferred())) return;
        if (!FLife.Is(TDevicePhase::Stopping)) StopDevice();  // a deferred stop has done its device part
        // Deliveries on another thread (the worker) are waited for.
        const bool recordsBack = WaitForRecordsBack();
        CompleteStop();
        if (!recordsBack) Error(StopGaveUpText);
        CloseIfRequested();
    } catch (...) {
        CloseAfterFailure();
        throw;
    }
}

// The chain's stop notice: a stop of the recording.
void TMMCustomWaveIn::Stopped() { Stop(); }

void TMMCustomWaveIn::SetCloseOnStop(bool Value) { FCloseOnStop = Value; }

// The device has one second to give back its records; deliveries of ours on
// another thread (a slow disk under the worker) do not count against it,
// since the device has done its part once they run. False when it gave up.
bool TMMCustomWaveIn::WaitForRecordsBack()
{
    auto allBack = [this] { return FInFlight.load() <= 0 && FInHandler.load() == 0; };
    for (;;) {
        const std::int32_t inFlight = FInFlight.load();
        if (WaitForDevice(allBack, StopPump())) return true;
        const bool progressing = FInFlight.load() < inFlight || DeliveryRunsElsewhere();
        if (!progressing) return false;
    }
}

// From here on the records that come back are counted off and not handed
// to the device again.
void TMMCustomWaveIn::StopDevice()
{
    TDeviceLock::TGuard guard(FLife.Lock());
    if (!FLife.Is(TDevicePhase::Stopping)) FLife.MoveTo(TDevicePhase::Stopping);
    const win::HWAVEIN device = FWaveInHandle.load();
    Check(FFunctions.Stop(device), "WaveInStop");
    FWraps.Clear();
    Check(FFunctions.Reset(device), "WaveInReset");
}

void TMMCustomWaveIn::DeferStop()
{
    if (!FLife.IsAnyOf({TDevicePhase::Started, TDevicePhase::Paused})) return;
    try {
        StopDevice();
    } catch (...) {
        FLife.SetStopDeferred(true);
        throw;
    }
    FLife.SetStopDeferred(true);
}

void TMMCustomWaveIn::CompleteStop()
{
    if (!FLife.MoveFrom({TDevicePhase::Stopping}, TDevicePhase::Open)) return;
    FInFlight = 0;
    FLife.SetStopDeferred(false);
    if (FCloseOnStop) FLife.SetCloseRequested(true);
    TellOverruns();
    NotifyStopped();
}

// The overruns since the last stop, as one incident, before OnStop.
void TMMCustomWaveIn::TellOverruns() { FFailures.TellCount(TIncidentKind::Overrun, Overruns(), FOverrunsTold); }

void TMMCustomWaveIn::NotifyStopped()
{
    TMMCustomSoundComponent::Stopped();
    if (!BeingDestroyed() && OnStop) OnStop(this);
}

// An OnStop handler that started again has cancelled the close.
void TMMCustomWaveIn::CloseIfRequested()
{
    if (FLife.CloseRequested() && FLife.Is(TDevicePhase::Open)) CloseNow();
}

bool TMMCustomWaveIn::InsideDelivery() const
{
    if (FInHandler.load() <= 0) return false;
    const win::DWORD deliverer = FDeliveryThread.load();
    return deliverer == win::GetCurrentThreadId() || deliverer == vcl::SynchronizingThreadID();
}

bool TMMCustomWaveIn::DeliveryRunsElsewhere() const { return FInHandler.load() > 0 && !InsideDelivery(); }

// ---- the ring of records ----------------------------------------------------------

void TMMCustomWaveIn::AllocateWaveHdrs()
{
    const std::int32_t size = GetBufferSize();
    if (size <= 0) return;
    for (std::int32_t i = 0; i < FNumBuffers; ++i)
        if (!FWaveHdrs.Allocate(i, size)) Error(LoadEngineMessage(MsgNoHeaderMemory));
}

void TMMCustomWaveIn::PrepareWaveHdrs()
{
    const win::HWAVEIN device = FWaveInHandle.load();
    for (std::int32_t i = 0; i < FNumBuffers; ++i)
        if (FWaveHdrs[i])
            Check(FFunctions.PrepareHeader(device, FWaveHdrs[i], win::WAVEHDR_MIN_SIZE), "WaveInPrepareHeader");
}

void TMMCustomWaveIn::QueueWaveHdr(PWaveHdr lpWaveHdr)
{
    std::atomic_ref<win::DWORD> flags(lpWaveHdr->dwFlags);
    flags.store((flags.load() & ~win::WHDR_DONE) | win::WHDR_PREPARED);
    // Counted before the hand-over, so that a record back at once is never
    // counted off before it was counted.
    ++FInFlight;
    const win::MMRESULT result = FFunctions.AddBuffer(FWaveInHandle.load(), lpWaveHdr, win::WAVEHDR_MIN_SIZE);
    if (result != win::MMSYSERR_NOERROR) {
        --FInFlight;
        FailStep("WaveInAddBuffer", result);
    }
}

void TMMCustomWaveIn::UnprepareWaveHdrs()
{
    const win::HWAVEIN device = FWaveInHandle.load();
    for (std::int32_t i = 0; i < FNumBuffers; ++i) {
        PWaveHdr header = FWaveHdrs[i];
        if (!header) continue;
        std::atomic_ref<win::DWORD> flags(header->dwFlags);
        // Only a record the device still holds can become done meanwhile;
        // after the reset that is none, and a record never queued never will.
        for (int tries = 0; tries < 65000 && (flags.load() & (win::WHDR_DONE | win::WHDR_INQUEUE)) == win::WHDR_INQUEUE;
             ++tries) {
        }
        if (!(flags.load() & win::WHDR_DONE)) flags.store(win::WHDR_DONE);
        Check(FFunctions.UnprepareHeader(device, header, win::WAVEHDR_MIN_SIZE), "WaveInUnprepareHeader");
    }
}

}  // namespace mm
