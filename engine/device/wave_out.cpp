// The playback component: properties, the device lifecycle, the ring of
// records and the position. The device's notices, the handling of played
// records, the end of the data and the worker thread are in
// wave_out_notify.cpp.
#include "engine/device/wave_out.h"

#include "engine/base/engine_messages.h"
#include "engine/base/engine_utils.h"
#include "engine/format/wave_format.h"
#include "platform/system.h"
#include "vcl/application.h"
#include "vcl/screen.h"

#include <algorithm>

namespace mm {

namespace {

constexpr win::DWORD DeviceWaitSteps = 500;
constexpr win::DWORD RequeueWaitSteps = 100;
constexpr std::int64_t HourGlassRingBytes = 100000;

std::string TableStep(const char* step, int message) { return DeviceStepText(step, LoadEngineMessage(message)); }

// Shows the hourglass for a large ring and puts the cursor back on every exit.
class THourGlass {
public:
    explicit THourGlass(bool show) : FSaved(vcl::Screen->Cursor())
    {
        if (show) vcl::Screen->SetCursor(vcl::crHourGlass);
    }
    ~THourGlass() { vcl::Screen->SetCursor(FSaved); }
    THourGlass(const THourGlass&) = delete;
    THourGlass& operator=(const THourGlass&) = delete;

private:
    vcl::TCursor FSaved;
};

}  // namespace

// ---- construction -----------------------------------------------------------

TMMWaveOut::TMMWaveOut(vcl::TComponent* AOwner) : TMMCustomWaveOutComponent(AOwner)
{
    ExposeLinks(true, true);
    FNumDevs = static_cast<std::int32_t>(win::waveOutGetNumDevs());
    SetDeviceID(0);
}

TMMWaveOut::~TMMWaveOut()
{
    vcl::TComponent::Destroying();  // no OnStop or OnClose from a dying component
    if (FWaveOutHandle.load() || (State() & dsOpen)) CarryOutClose();
    // Unlinked here, while this class's Stop still answers the relinking.
    SetInput(nullptr);
    SetOutput(nullptr);
    if (FHandle) win::DeallocateHWnd(FHandle);
    FreeWaveHdrs();
    FWaveHdrs.Release();
    FWorker.Close();
}

bool TMMWaveOut::BeingDestroyed() const { return ComponentState().Contains(vcl::csDestroying); }

std::string GetWaveOutDeviceName(TMMDeviceId DeviceId)
{
    const auto count = static_cast<std::int64_t>(win::waveOutGetNumDevs());
    if (DeviceId < MapperId || DeviceId >= count) return {};
    win::WAVEOUTCAPSA caps{};
    if (win::waveOutGetDevCapsA(DeviceNumber(DeviceId), &caps, sizeof caps) != win::MMSYSERR_NOERROR) return {};
    return CapsProductName(caps);
}

// ---- errors -------------------------------------------------------------------

void TMMWaveOut::Error(const std::string& Text) { Fail(Text, std::nullopt); }

void TMMWaveOut::Fail(const std::string& Text, std::optional<TIncidentKind> Kind)
{
    FFailures.Raise<EMMWaveOutError>(Text, Kind);
}

void TMMWaveOut::ReportFailure() { FFailures.Caught(); }

std::string TMMWaveOut::StepError(const char* Step, win::MMRESULT Result)
{
    return DeviceStepText(Step, DeviceErrorText(win::waveOutGetErrorTextA, Result));
}

void TMMWaveOut::Check(win::MMRESULT Result, const char* Step)
{
    if (Result != win::MMSYSERR_NOERROR) FailStep(Step, Result);
}

// A driver that answers "no driver" has lost the device: an incident.
void TMMWaveOut::FailStep(const char* Step, win::MMRESULT Result)
{
    Fail(StepError(Step, Result),
         Result == win::MMSYSERR_NODRIVER ? std::optional(TIncidentKind::DeviceLost) : std::nullopt);
}

// ---- properties ---------------------------------------------------------------

void TMMWaveOut::SetBufferSize(std::int32_t Value)
{
    if (Value == GetBufferSize()) return;
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    FWaveHdrs.Release();
    TMMDSPComponent::SetBufferSize(std::max(Value, MinDeviceBufferSize));
}

void TMMWaveOut::SetNumBuffers(std::int32_t Value)
{
    if (Value == FNumBuffers || Value <= 1) return;
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    FNumBuffers = std::min(Value, MaxWaveOutBuffers);
}

void TMMWaveOut::SetDeviceID(TMMDeviceId Value)
{
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    FProductName = LoadEngineMessage(MsgNoPlayingDevice);
    const bool present = Value >= MapperId && Value < FNumDevs;
    if (FNumDevs > 0 && present &&
        win::waveOutGetDevCapsA(DeviceNumber(Value), &FCaps, sizeof FCaps) == win::MMSYSERR_NOERROR)
        FProductName = CapsProductName(FCaps);
    FDeviceID = present ? Value : InvalidId;
}

void TMMWaveOut::SetCallBackMode(TMMCBMode Value)
{
    if (State() & dsOpen) Error(LoadEngineMessage(MsgPropertyWhileOpen));
    if (Value == FCallBackMode || RefusesCallbackMode(Value, "TMMWaveOut")) return;
    FCallBackMode = Value;
}

void TMMWaveOut::SetLooping(bool Value)
{
    if (Value == FLooping) return;
    FLooping = Value;
    FLoopsLeft = FLoopCount;
}

void TMMWaveOut::SetLoopCount(win::WORD Value)
{
    if (Value == FLoopCount) return;
    FLoopCount = Value;
    FLoopsLeft = Value;
}

void TMMWaveOut::SetPriority(vcl::TThreadPriority Value)
{
    FPriority = Value;
    if (FWorker.Thread() && !FWorker.Failed()) FWorker.Thread()->SetPriority(Value);
}

void TMMWaveOut::SetPWaveFormat(const WAVEFORMATEX* Value)
{
    CarryOutClose();
    TMMDSPComponent::SetPWaveFormat(Value);
}

// ---- position -------------------------------------------------------------------

win::DWORD TMMWaveOut::DevicePosition()
{
    if (!(State() & dsOpen)) return 0;
    const win::HWAVEOUT device = FWaveOutHandle.load();
    win::MMTIME time{};
    time.wType = win::TIME_SAMPLES;
    if (win::waveOutGetPosition(device, &time, sizeof time) == win::MMSYSERR_NOERROR && time.wType == win::TIME_SAMPLES)
        return time.u.sample;
    time = win::MMTIME{};
    time.wType = win::TIME_BYTES;
    Check(win::waveOutGetPosition(device, &time, sizeof time), "WaveOutGetPosition");
    // The byte counter wraps at 32 bits like the sample counter.
    const WAVEFORMATEX* format = GetPWaveFormat();
    return format ? static_cast<win::DWORD>(WideBytesToSamples(format, time.u.cb)) : 0;
}

std::int64_t TMMWaveOut::GetPosition()
{
    const WAVEFORMATEX* format = GetPWaveFormat();
    if (!(State() & dsOpen) || !format || FLife.CloseRequested()) return 0;
    // A wrap since the last played record counts too, so that the position
    // never steps back.
    const std::int64_t samples = FWraps.Extend(DevicePosition()) + FPauseOffset.load() - FLoopStart.load();
    switch (FTimeFormat) {
    case tfSample: return samples;
    case tfMillisecond: return SamplesToMilliseconds64(format, samples);
    case tfByte: return SamplesToBytes64(format, samples);
    }
    return samples;
}

// ---- waiting for the device ---------------------------------------------------

// Notices come through the callback function on every system this engine
// meets; elsewhere they are window messages, which a wait must let in.
bool TMMWaveOut::NoticesByMessage() const { return !(IsWin9x || IsNT4OrLater); }

bool TMMWaveOut::WaitForDevice(const std::function<bool()>& Done, win::DWORD Steps)
{
    return FWaiter.WaitUntil(Done, Steps, NoticesByMessage());
}

// ---- open -----------------------------------------------------------------------

bool TMMWaveOut::QueryDevice(TMMDeviceId DeviceId, const WAVEFORMATEX* Format)
{
    return DeviceId < FNumDevs && DeviceId >= MapperId && Format &&
           win::waveOutOpen(nullptr, DeviceNumber(DeviceId), Format, 0, 0, win::WAVE_FORMAT_QUERY) ==
               win::MMSYSERR_NOERROR;
}

// Writes on the thread that refills, where the device takes a record at
// once: its notice then only counts the record and posts one message for the
// run, which is safe inside the write. In cmCallback the notice refills and
// writes again itself, so the device thread keeps the writes.
win::DWORD TMMWaveOut::CallerWrites() const { return FCallBackMode == cmCallback ? 0 : win::WAVE_CALLER_WRITES; }

void TMMWaveOut::OpenDevice()
{
    const win::DWORD mapped = FMapped && FDeviceID >= 0 ? win::WAVE_MAPPED : 0;
    // Notices come to the component's window on the oldest systems, to its
    // callback function on every other.
    const bool byMessage = NoticesByMessage();
    const auto callback =
        byMessage ? reinterpret_cast<win::DWORD_PTR>(FHandle) : reinterpret_cast<win::DWORD_PTR>(&WaveOutCallback);
    const auto instance = byMessage ? 0 : reinterpret_cast<win::DWORD_PTR>(this);
    const win::DWORD kind = byMessage ? win::CALLBACK_WINDOW : win::CALLBACK_FUNCTION;
    win::HWAVEOUT device = nullptr;
    Check(win::waveOutOpen(&device, DeviceNumber(FDeviceID), GetPWaveFormat(), callback, instance,
                           mapped | CallerWrites() | kind),
          "WaveOutOpen");
    FWaveOutHandle = device;
}

void TMMWaveOut::Open()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    CarryOutOpen();
}

void TMMWaveOut::CarryOutOpen()
{
    if (FNumDevs == 0) Error(LoadEngineMessage(MsgNoPlayingDevice));
    if (FDeviceID == InvalidId) Error(LoadEngineMessage(MsgInvalidDeviceId));
    if (!GetPWaveFormat()) Error(TableStep("WaveOutOpen", MsgInvalidFormat));
    if (State() & dsOpen) CarryOutClose();
    const std::lock_guard operation(FLife.Operations());
    // A close that waits for a stop, or a device not closed yet, stays.
    if (FLife.CloseRequested() || !FLife.MoveFrom({TDevicePhase::Closed}, TDevicePhase::Opening)) return;
    FResetting = false;
    FEndPosted = false;
    FUnderruns = 0;
    FUnderrunsTold = 0;
    FFailures.ForgetIncident();
    try {
        if (!QueryDevice(FDeviceID, GetPWaveFormat())) Error(TableStep("WaveOutOpen", MsgCannotPlayFormat));
        if (!FHandle) FHandle = win::AllocateHWnd([this](win::TMessage& message) { NotifyWndProc(message); });
        FWaveOutHandle = nullptr;
        TMMCustomSoundComponent::Opened();
        if (FCallBackMode == cmThread) FWorker.Start();
        OpenDevice();
        if (!WaitForDevice([this] { return !FLife.Is(TDevicePhase::Opening); }, DeviceWaitSteps) ||
            !FLife.Is(TDevicePhase::Open))
            Error(TableStep("WaveOutOpen", MsgUnableToOpenDevice));
        if (OnOpen) OnOpen(this);
    } catch (...) {
        ReportFailure();
        CloseAfterFailure();
        FLife.MoveTo(TDevicePhase::Closed);  // whatever the device did not confirm
        throw;
    }
}

// ---- close ----------------------------------------------------------------------

// A close from a handler on this thread, or while a stop waits for one, is
// carried out by that stop when it completes; so is a close that has to stop
// the playback first.
void TMMWaveOut::Close()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    CarryOutClose();
}

void TMMWaveOut::CarryOutClose()
{
    if (FLife.IsAnyOf({TDevicePhase::Closed, TDevicePhase::Closing}) || FLife.CloseRequested()) return;
    if (HandlerRunsHere()) {
        FLife.SetCloseRequested(true);
        DeferStop();
        return;
    }
    const std::lock_guard operation(FLife.Operations());
    if (FLife.IsAnyOf({TDevicePhase::Closed, TDevicePhase::Closing}) || FLife.CloseRequested()) return;
    if (FLife.StopDeferred()) {
        FLife.SetCloseRequested(true);
        return;
    }
    EndAndClose();
}

// After a failure the playback ends and the device closes now, whatever was
// asked for before; inside a handler on this thread, once it has returned.
void TMMWaveOut::CloseAfterFailure()
{
    if (FLife.IsAnyOf({TDevicePhase::Closed, TDevicePhase::Closing})) return;
    const TDeviceFailures::TClosingAfterFailure closing(FFailures);
    if (HandlerRunsHere()) {
        FLife.SetCloseRequested(true);
        try {
            DeferStop();
        } catch (...) {
        }
        return;
    }
    const std::lock_guard operation(FLife.Operations());
    EndAndClose();
}

// A reset that fails (a lost device refuses it) still ends the playback, so
// that the close goes on; the failure has fired OnError.
void TMMWaveOut::EndAndClose()
{
    FLife.SetCloseRequested(true);
    if (!StopApplies()) {
        CloseNow();
        return;
    }
    try {
        StopDevice();
    } catch (...) {
    }
    WaitForHandlerElsewhere();
    CompleteStop();  // and the close with it
}

void TMMWaveOut::CloseNow()
{
    FLife.SetCloseRequested(false);
    try {
        bool noticeMissing = false;
        CloseDevice(noticeMissing);
        TMMCustomSoundComponent::Closed();
        // The purge event is closed only once the worker has ended: one still
        // inside a handler uses it.
        if (FCallBackMode == cmThread) FWorker.Stop();
        // Once the worker has ended: a failed one posts its stop message
        // until then.
        PurgeStaleNotices();
        FinishClose();
        if (noticeMissing) Error(TableStep("WaveOutClose", MsgUnableToClose));
    } catch (...) {
        // OnError has been fired by Error; Close never raises.
    }
}

void TMMWaveOut::CloseDevice(bool& NoticeMissing)
{
    const win::HWAVEOUT device = FWaveOutHandle.load();
    if (!device) {
        FLife.MoveTo(TDevicePhase::Closed);
        return;
    }
    FLife.MoveTo(TDevicePhase::Closing);
    if (const win::MMRESULT result = win::waveOutClose(device); result != win::MMSYSERR_NOERROR) {
        FLife.MoveFrom({TDevicePhase::Closing}, TDevicePhase::Open);
        FailStep("WaveOutClose", result);
    }
    NoticeMissing = !WaitForDevice([this] { return FLife.Is(TDevicePhase::Closed); }, DeviceWaitSteps);
    // Without the notice the state still reads open; the next close ends it.
    if (NoticeMissing) FLife.MoveFrom({TDevicePhase::Closing}, TDevicePhase::Open);
    FWraps.Clear();
}

void TMMWaveOut::FinishClose()
{
    FWaveOutHandle = nullptr;
    if (!BeingDestroyed() && OnClose) OnClose(this);
}

// ---- start ----------------------------------------------------------------------

void TMMWaveOut::ClearForStart()
{
    // A start supersedes a close still waiting for a deferred stop (an OnStop
    // handler may play again).
    FLife.SetCloseRequested(false);
    FLife.SetStopDeferred(false);
    FPauseOffset = 0;
    FWraps.Restart();
    FLoopStart = 0;
    FLoopsLeft = FLoopCount;
    FInHandler = 0;
    FResetting = false;
    FEndPosted = false;
    FEndOfData = false;
    FRingIndex = 0;
    FInFlight = 0;
}

// Loads and writes slot after slot while the source promises more; Start
// first takes each record into the ring, Requeue reuses them.
void TMMWaveOut::FillRing(bool Prepare)
{
    FMoreBuffers = true;
    std::int32_t i = 0;
    for (; i < FNumBuffers && FMoreBuffers.load(); ++i) {
        if (Prepare) {
            AllocateWaveHdr(i);
            PrepareWaveHdr(FWaveHdrs[i]);
        }
        if (LoadWaveHdr(FWaveHdrs[i]) < 1) break;
        QueueWaveHdr(FWaveHdrs[i]);
    }
    FQueued = i;
}

void TMMWaveOut::Start()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    try {
        if (!(State() & dsOpen)) CarryOutOpen();
        const std::lock_guard operation(FLife.Operations());
        if (FLife.IsAnyOf({TDevicePhase::Open, TDevicePhase::OpenPaused})) StartOrFail();
    } catch (...) {
        ReportFailure();
        // Records a failed start wrote come back through the close's stop.
        FLife.MoveFrom({TDevicePhase::Open, TDevicePhase::OpenPaused}, TDevicePhase::Stopping);
        CloseAfterFailure();
        FLife.MoveTo(TDevicePhase::Closed);
        throw;
    }
}

void TMMWaveOut::StartOrFail()
{
    ClearForStart();
    // Done notices and a stop message of the previous start that still wait
    // would otherwise be taken for this one's.
    PurgeDoneNotices();
    {
        const bool large = static_cast<std::int64_t>(GetBufferSize()) * FNumBuffers > HourGlassRingBytes;
        THourGlass cursor(FShowHourGlass && large);
        Check(win::waveOutPause(FWaveOutHandle.load()), "WaveOutPause");  // silent while the ring fills
        TMMCustomSoundComponent::Started();
        FillRing(true);
        // Played records are handled from here on.
        FLife.MoveFrom({TDevicePhase::Open}, TDevicePhase::Started) ||
            FLife.MoveFrom({TDevicePhase::OpenPaused}, TDevicePhase::Paused);
    }
    if (FQueued <= 0) {
        TMMCustomSoundComponent::Stopped();
        try {
            Error(TableStep("WaveOutStart", MsgUnableToStart));
        } catch (...) {
            const TDeviceFailures::TClosingAfterFailure closing(FFailures);
            CarryOutClose();
            throw;
        }
    }
    if (!FLife.Is(TDevicePhase::Paused)) Check(win::waveOutRestart(FWaveOutHandle.load()), "WaveOutRestart");
    if (OnStart) OnStart(this);
}

// ---- pause and restart ------------------------------------------------------------

void TMMWaveOut::Pause()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    try {
        if (!(State() & dsOpen)) CarryOutOpen();
        const std::lock_guard operation(FLife.Operations());
        bool paused = false;
        if (FLife.Is(TDevicePhase::Started))
            paused = PauseDevice();
        else
            paused = FLife.MoveFrom({TDevicePhase::Open}, TDevicePhase::OpenPaused);
        if (paused) {
            TMMCustomSoundComponent::Paused();
            if (OnPause) OnPause(this);
        }
    } catch (...) {
        ReportFailure();
        CloseAfterFailure();
        throw;
    }
}

// On a chain fed by another device the queued records come back at once and
// the position so far is kept in the pause offset.
bool TMMWaveOut::PauseDevice()
{
    TDeviceLock::TGuard guard(FLife.Lock());
    if (!FLife.Is(TDevicePhase::Started)) return false;
    const win::HWAVEOUT device = FWaveOutHandle.load();
    Check(win::waveOutPause(device), "WaveOutPause");
    FLife.MoveTo(TDevicePhase::Paused);
    if (FDeviceUpstream) {
        FPauseOffset += DevicePosition();
        FResetting = true;
        Check(win::waveOutReset(device), "WaveOutReset");
        FRingIndex = 0;
        FInFlight = 0;
    }
    return true;
}

void TMMWaveOut::Restart()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    if (!FLife.Is(TDevicePhase::Paused)) return;
    try {
        const std::lock_guard operation(FLife.Operations());
        if (!FLife.Is(TDevicePhase::Paused)) return;
        FResetting = false;
        TMMCustomSoundComponent::Restarted();
        Check(win::waveOutRestart(FWaveOutHandle.load()), "WaveOutRestart");
        if (FLife.MoveFrom({TDevicePhase::Paused}, TDevicePhase::Started) && OnRestart) OnRestart(this);
    } catch (...) {
        ReportFailure();
        CloseAfterFailure();
        throw;
    }
}

// ---- stop -------------------------------------------------------------------------

bool TMMWaveOut::StopApplies() const
{
    return FLife.IsAnyOf(
        {TDevicePhase::OpenPaused, TDevicePhase::Started, TDevicePhase::Paused, TDevicePhase::Stopping});
}

// From here on no record is written and the done notices only count; the
// reset hands back what the device holds and sets its count, and the
// position with it, to 0.
void TMMWaveOut::StopDevice()
{
    {
        TDeviceLock::TGuard guard(FLife.Lock());
        if (!FLife.Is(TDevicePhase::Stopping)) FLife.MoveTo(TDevicePhase::Stopping);
        FEndOfData = false;  // a stop asked for is never taken back
        FResetting = true;
    }
    FWraps.Clear();
    FLoopStart = 0;
    FPauseOffset = 0;
    Check(win::waveOutReset(FWaveOutHandle.load()), "WaveOutReset");
}

// The handler sees the stop, writes nothing more, and posts the stop message
// when it returns (EndOfData); the stop completes there.
void TMMWaveOut::DeferStop()
{
    if (!StopApplies()) return;
    try {
        StopDevice();
        FLife.SetStopDeferred(true);
    } catch (...) {
        FLife.SetStopDeferred(true);
        ReportFailure();
        throw;
    }
}

// Safe from any thread: inside a handler on this thread it is deferred, and
// on any other it waits for a handler running elsewhere (the worker, the
// hidden window's thread), then completes.
void TMMWaveOut::Stop()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    CarryOutStop();
}

void TMMWaveOut::CarryOutStop()
{
    if (!StopApplies()) return;
    if (HandlerRunsHere()) {
        DeferStop();
        return;
    }
    try {
        const std::lock_guard operation(FLife.Operations());
        if (!StopApplies()) return;
        StopDevice();
        WaitForHandlerElsewhere();
        CompleteStop();
    } catch (...) {
        ReportFailure();
        CloseAfterFailure();
        throw;
    }
}

// A handler on another thread sees the stop and writes nothing more. This
// stop completes the playback, so the handler posts no stop message of its
// own.
void TMMWaveOut::WaitForHandlerElsewhere()
{
    if (FInHandler.load() <= 0) return;
    FEndPosted = true;
    WaitForDevice([this] { return FInHandler.load() == 0; }, DeviceWaitSteps);
}

// The records come back while the phase still says stopping, so that their
// notices only count them off.
void TMMWaveOut::CompleteStop()
{
    if (!FLife.Is(TDevicePhase::Stopping)) return;
    WaitForDevice([this] { return FInFlight.load() <= 0; }, DeviceWaitSteps);
    if (!FLife.MoveFrom({TDevicePhase::Stopping}, TDevicePhase::Open)) return;
    TMMCustomSoundComponent::Stopped();
    UnprepareWaveHdrs();
    FreeWaveHdrs();
    FQueued = 0;
    FInFlight = 0;
    FRingIndex = 0;
    FLife.SetStopDeferred(false);
    if (FCloseOnStop) FLife.SetCloseRequested(true);
    TellUnderruns();
    if (!BeingDestroyed() && OnStop) OnStop(this);
    // An OnStop handler that started again has cancelled the close.
    if (FLife.CloseRequested() && FLife.Is(TDevicePhase::Open)) CloseNow();
}

bool TMMWaveOut::HandlerRunsHere() const
{
    return FInHandler.load() > 0 && FHandlerThread.load() == win::GetCurrentThreadId();
}

std::uint32_t TMMWaveOut::Underruns()
{
    const win::HWAVEOUT device = FWaveOutHandle.load();
    win::DWORD count = 0;
    if (device && win::waveOutGetUnderruns(device, &count) == win::MMSYSERR_NOERROR) FUnderruns = count;
    return FUnderruns;
}

// The underruns since the last stop, as one incident, before OnStop.
void TMMWaveOut::TellUnderruns() { FFailures.TellCount(TIncidentKind::Underrun, Underruns(), FUnderrunsTold); }

// ---- requeue ----------------------------------------------------------------------

void TMMWaveOut::Requeue()
{
    const TDeviceEntries::TScope entry(FLife.Entries(), TDeviceEntries::TScope::Entry);
    std::unique_lock operation(FLife.Operations(), std::defer_lock);
    if (!HandlerRunsHere()) operation.lock();
    {
        // The end of the data found before this requeue is taken back: the
        // ring is filled anew from the source's new place.
        const TDeviceLock::TGuard guard(FLife.Lock());
        if (!FLife.IsAnyOf({TDevicePhase::Started, TDevicePhase::Paused}) || FResetting.load()) return;
        TakeBackEndOfData();
        FResetting = true;
    }
    try {
        const win::HWAVEOUT device = FWaveOutHandle.load();
        // A handler on another thread (the worker) loads and writes nothing
        // more once it sees the reset coming; it returns before the reset.
        if (FInHandler.load() > 0 && !HandlerRunsHere())
            WaitForDevice([this] { return FInHandler.load() == 0; }, DeviceWaitSteps);
        Check(win::waveOutPause(device), "WaveOutPause");
        PurgeDoneNotices();
        Check(win::waveOutReset(device), "WaveOutReset");
        // The records come back and their notices count them off; with none
        // out there is nothing to wait for.
        Lock();
        if (FInFlight.load() <= 0) FResetting = false;
        Unlock();
        const bool allBack = WaitForDevice([this] { return !FResetting.load(); }, RequeueWaitSteps);
        Check(win::waveOutRestart(device), "WaveOutRestart");
        Check(win::waveOutPause(device), "WaveOutPause");
        FRingIndex = 0;
        // Records still out after the wait count themselves off when they come
        // back; forcing the count to 0 would take it below 0 then.
        if (allBack) FInFlight = 0;
        FPauseOffset = 0;
        FWraps.Restart();
        FLoopStart = 0;
        TMMCustomSoundComponent::Reset();
        FillRing(false);
        // Records that came back too late for the wait count themselves off
        // as ordinary notices; left set, resetting would swallow the new ones.
        FResetting = false;
        if (!FLife.Is(TDevicePhase::Paused)) Check(win::waveOutRestart(device), "WaveOutRestart");
        if (FQueued == 0) CarryOutStop();
    } catch (...) {
        ReportFailure();
        CloseAfterFailure();
        throw;
    }
}

// ---- the ring of records ----------------------------------------------------------

void TMMWaveOut::AllocateWaveHdr(std::int32_t Slot)
{
    if (!FWaveHdrs.Allocate(Slot, GetBufferSize())) Error(LoadEngineMessage(MsgNoHeaderMemory));
}

void TMMWaveOut::PrepareWaveHdr(PWaveHdr lpWaveHdr)
{
    if (lpWaveHdr) win::waveOutPrepareHeader(FWaveOutHandle.load(), lpWaveHdr, win::WAVEHDR_MIN_SIZE);
}

// Every loop word is written on each load: a record reused from the pool
// still holds those of its last use.
void TMMWaveOut::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers)
{
    lpWaveHdr->dwBufferLength = static_cast<win::DWORD>(GetBufferSize());
    lpWaveHdr->dwBytesRecorded = 0;
    lpWaveHdr->dwLooping = FLooping ? -1 : 0;
    lpWaveHdr->dwLoopCount = FLooping ? FLoopCount : 0;
    lpWaveHdr->dwLoopsLeft = FLooping ? FLoopsLeft.load() : 0;
    lpWaveHdr->dwLoopRestart = 0;
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    // A stage never fills more than the room; the device takes no more.
    lpWaveHdr->dwBytesRecorded = std::min(lpWaveHdr->dwBytesRecorded, static_cast<win::DWORD>(GetBufferSize()));
    lpWaveHdr->dwBufferLength = lpWaveHdr->dwBytesRecorded;
    if (FLooping) FLoopsLeft = lpWaveHdr->dwLoopsLeft;
}

std::int32_t TMMWaveOut::LoadWaveHdr(PWaveHdr lpWaveHdr)
{
    FMoreBuffers = false;
    if (!lpWaveHdr) return 0;
    bool more = false;
    BufferLoad(lpWaveHdr, more);
    const auto loaded = static_cast<std::int32_t>(lpWaveHdr->dwBytesRecorded);
    FMoreBuffers = more && loaded > 0;
    return loaded;
}

void TMMWaveOut::QueueWaveHdr(PWaveHdr lpWaveHdr)
{
    if (OnBufferFilled) OnBufferFilled(this, lpWaveHdr);
    std::atomic_ref<win::DWORD> flags(lpWaveHdr->dwFlags);
    flags.store((flags.load() & ~win::WHDR_DONE) | win::WHDR_PREPARED);
    lpWaveHdr->dwSavedLength = lpWaveHdr->dwBytesRecorded;
    // The test for a stop and the hand-over are one step under the lock that
    // a stop takes to set its flag: a record is either written before the
    // stop's reset, which hands it back, or not at all. Written after the
    // reset, it would play behind records the reset dropped.
    Lock();
    if (FLife.IsAnyOf({TDevicePhase::Stopping, TDevicePhase::Closing, TDevicePhase::Closed})) {
        Unlock();
        return;
    }
    // Counted before the hand-over, so that a record back at once is never
    // counted off before it was counted.
    ++FInFlight;
    const win::MMRESULT result = win::waveOutWrite(FWaveOutHandle.load(), lpWaveHdr, win::WAVEHDR_MIN_SIZE);
    Unlock();
    lpWaveHdr->dwBytesRecorded = lpWaveHdr->dwSavedLength;
    if (result != win::MMSYSERR_NOERROR) {
        Lock();
        --FInFlight;
        Unlock();
        FailStep("WaveOutWrite", result);
    }
}

void TMMWaveOut::UnprepareWaveHdrs()
{
    const win::HWAVEOUT device = FWaveOutHandle.load();
    for (std::int32_t i = 0; i < FQueued; ++i) {
        PWaveHdr header = FWaveHdrs[i];
        if (!header) continue;
        std::atomic_ref<win::DWORD> flags(header->dwFlags);
        for (int tries = 0; tries < 65000 && !(flags.load() & win::WHDR_DONE); ++tries) {
        }
        if (!(flags.load() & win::WHDR_DONE)) flags.store(win::WHDR_DONE);
        win::waveOutUnprepareHeader(device, header, win::WAVEHDR_MIN_SIZE);
    }
}

// Under the lock a done notice reads the record at the ring index with: one
// that comes back late finds the slot empty.
void TMMWaveOut::FreeWaveHdrs()
{
    TDeviceLock::TGuard guard(FLife.Lock());
    FWaveHdrs.Free(FNumBuffers);
}

}  // namespace mm
