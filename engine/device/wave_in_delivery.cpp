// Delivery of the records the wave-input device gives back: the device's
// notices, the per-record steps, the recording limit, the deferred stop and
// the worker thread of cmThread.
#include "engine/device/wave_in.h"

#include "vcl/application.h"
#include "vcl/thread.h"

#include <algorithm>

namespace mm {
// ---- notices --------------------------------------------------------------------

void WaveInCallback(win::HWAVEIN hwi, win::UINT uMsg, win::DWORD_PTR dwInstance, win::DWORD_PTR dwParam1,
                    win::DWORD_PTR)
{
    auto* waveIn = reinterpret_cast<TMMCustomWaveIn*>(dwInstance);
    if (!waveIn) return;
    try {
        switch (uMsg) {
        case win::WIM_OPEN: waveIn->OpenNoticed(); break;
        case win::WIM_CLOSE: waveIn->CloseNoticed(); break;
        case win::WIM_DATA: waveIn->DataNoticed(hwi, reinterpret_cast<PWaveHdr>(dwParam1)); break;
        default: break;
        }
    } catch (...) {
        waveIn->CloseAfterOwnFailure();
        vcl::Application->HandleException(waveIn);
    }
}

// A notice the phase does not wait for (a late one) changes nothing.
void TMMCustomWaveIn::OpenNoticed()
{
    {
        TDeviceLock::TGuard guard(FLife.Lock());
        FOpenNoticed = true;
        if (!FOpenWalk) FLife.MoveFrom({TDevicePhase::Opening}, TDevicePhase::Open);
    }
    FWaiter.Signal();
}

void TMMCustomWaveIn::CloseNoticed()
{
    FLife.MoveFrom({TDevicePhase::Closing}, TDevicePhase::Closed);
    FWaiter.Signal();
}

void TMMCustomWaveIn::DataNoticed(win::HWAVEIN Device, PWaveHdr lpWaveHdr)
{
    const auto device = reinterpret_cast<win::WPARAM>(Device);
    const auto header = reinterpret_cast<win::LPARAM>(lpWaveHdr);
    switch (FCallBackMode) {
    case cmWindow: win::PostMessageA(FHandle, win::MM_WIM_DATA, device, header); break;
    case cmCallback: BufferDone(lpWaveHdr); break;
    case cmThread: win::PostThreadMessageA(FWorker.ThreadId(), win::MM_WIM_DATA, device, header); break;
    }
}

void TMMCustomWaveIn::NotifyWndProc(win::TMessage& Msg)
{
    try {
        const win::HWAVEIN device = FWaveInHandle.load();
        if (device && Msg.WParam == reinterpret_cast<win::WPARAM>(device)) {
            switch (Msg.Msg) {
            case win::MM_WIM_OPEN: OpenNoticed(); break;
            case win::MM_WIM_CLOSE: CloseNoticed(); break;
            case win::MM_WIM_DATA: BufferDone(reinterpret_cast<PWaveHdr>(Msg.LParam)); return;
            case MM_WIM_STOP: CarryOutStopMessage(); return;
            default: break;
            }
        }
        Msg.Result = win::DefWindowProcA(FHandle, Msg.Msg, Msg.WParam, Msg.LParam);
    } catch (...) {
        CloseAfterOwnFailure();
        vcl::Application->HandleException(this);
    }
}

// A failure of a delivery or a notice: the component's own run.
void TMMCustomWaveIn::CloseAfterOwnFailure()
{
    const TDeviceEntries::TScope run(FLife.Entries(), TDeviceEntries::TScope::Run);
    CloseAfterFailure();
}

void TMMCustomWaveIn::CarryOutStopMessage()
{
    const TDeviceEntries::TScope run(FLife.Entries(), TDeviceEntries::TScope::Run);
    if (FWorker.Failed())
        CloseAfterReport();
    else
        CarryOutStop();
}

// ---- one returned record ----------------------------------------------------------

void TMMCustomWaveIn::CountOff()
{
    FLife.Lock().Lock();
    const std::int32_t left = --FInFlight;
    FLife.Lock().Unlock();
    if (left <= 0) FWaiter.Signal();
}

void TMMCustomWaveIn::BufferDone(PWaveHdr lpWaveHdr)
{
    const TDevicePhase phase = FLife.Phase();
    if (!StopApplies()) return;  // not handed to the device again
    const bool stopDeferred = FLife.StopDeferred();
    if (phase == TDevicePhase::Stopping && !stopDeferred) {
        // Back because of a stop that waits for it: what it holds was
        // captured and still goes down the chain, but the record is not
        // handed back.
        if (lpWaveHdr->dwBytesRecorded > 0) BufferReady(lpWaveHdr);
        CountOff();
        return;
    }
    // Counted as a delivery before it is counted off, so that a stop waiting
    // on another thread never sees the last record back while it is still
    // being delivered.
    ++FInHandler;
    FDeliveryThread = win::GetCurrentThreadId();
    if (phase == TDevicePhase::Stopping) {
        CountOff();  // a deferred stop: every record back is delivered
    } else {
        TDeviceLock::TGuard guard(FLife.Lock());
        --FInFlight;
    }
    struct TDelivery {
        TMMCustomWaveIn& waveIn;
        ~TDelivery() { waveIn.EndDelivery(); }
    } delivery{*this};
    try {
        BufferReady(lpWaveHdr);
        if (!FLife.StopDeferred()) {
            FWraps.Update(DevicePosition());
            RequeueUnlessStopping(lpWaveHdr);
        }
    } catch (...) {
        ReportFailure();
        throw;
    }
}

// Under the lock that a stop holds for its device part: a stop made on
// another thread meanwhile must not find the record queued after its reset.
void TMMCustomWaveIn::RequeueUnlessStopping(PWaveHdr lpWaveHdr)
{
    TDeviceLock::TGuard guard(FLife.Lock());
    if (FLife.IsAnyOf({TDevicePhase::Started, TDevicePhase::Paused})) QueueWaveHdr(lpWaveHdr);
}

// The end of a delivery; the outermost one posts a stop deferred inside it.
void TMMCustomWaveIn::EndDelivery()
{
    if (--FInHandler > 0) return;
    if (FLife.StopDeferred() && !FStopPosted.exchange(true))
        win::PostMessageA(FHandle, MM_WIM_STOP, reinterpret_cast<win::WPARAM>(FWaveInHandle.load()), 0);
    if (FLife.Is(TDevicePhase::Stopping)) FWaiter.Signal();
}

void TMMCustomWaveIn::BufferReady(PWaveHdr lpWaveHdr)
{
    FBytesRecorded += lpWaveHdr->dwBytesRecorded;
    bool limitReached = false;
    // The total before this record was below the limit, so the excess is
    // at most this record's length.
    if (const std::int64_t limit = FActiveLimit.load(std::memory_order_relaxed); FBytesRecorded >= limit) {
        lpWaveHdr->dwBytesRecorded -= static_cast<win::DWORD>(FBytesRecorded - limit);
        FBytesRecorded = limit;
        limitReached = true;
    }
    TMMCustomSoundComponent::BufferReady(lpWaveHdr);
    // Inside a delivery this stop is deferred, so the trimmed record has
    // gone down the whole chain first.
    if (limitReached) CarryOutStop();
}

// ---- the worker of cmThread -------------------------------------------------------

TMMWaveInThread::TMMWaveInThread(TMMCustomWaveIn* AWaveIn) : TMMDSPThread(AWaveIn) {}

void TMMWaveInThread::Execute()
{
    auto& waveIn = static_cast<TMMCustomWaveIn&>(*SoundComponent);
    waveIn.SetPriority(waveIn.Priority());
    waveIn.FWorker.Run(*this);
}

win::WPARAM TMMCustomWaveIn::NoticeDevice() const { return reinterpret_cast<win::WPARAM>(FWaveInHandle.load()); }

void TMMCustomWaveIn::WorkerNotice(const win::MSG& Notice) { BufferDone(reinterpret_cast<PWaveHdr>(Notice.lParam)); }

TMMDSPThread* TMMCustomWaveIn::MakeWorkerThread() { return new TMMWaveInThread(this); }

// The records come back to the worker's queue only, and what they hold
// still goes down the chain.
void TMMCustomWaveIn::TakeBackAfterStop() { WaitForRecordsBack(); }

}  // namespace mm
