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
    if (!waveIn)
        return;
    try {
        switch (uMsg) {
        case win::WIM_OPEN: waveIn->OpenNoticed(); break;
        case win::WIM_CLOSE: waveIn->CloseNoticed(); break;
        case win::WIM_DATA: waveIn->DataNoticed(hwi, reinterpret_cast<PWaveHdr>(dwParam1)); break;
        default: break;
        }
    } catch (...) {
        waveIn->CloseAfterFailure();
        vcl::Application->HandleException(waveIn);
    }
}

void TMMCustomWaveIn::OpenNoticed()
{
    {
        std::lock_guard guard(FNoticeLock);
        FOpenNoticed = true;
        if (!FOpenWalk)
            FState = dsOpen;
    }
    FWaiter.Signal();
}

void TMMCustomWaveIn::CloseNoticed()
{
    {
        std::lock_guard guard(FNoticeLock);
        FState = dsClosed;
    }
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
            case MM_WIM_STOP: Stop(); return;
            default: break;
            }
        }
        Msg.Result = win::DefWindowProcA(FHandle, Msg.Msg, Msg.WParam, Msg.LParam);
    } catch (...) {
        CloseAfterFailure();
        vcl::Application->HandleException(this);
    }
}

// ---- one returned record ----------------------------------------------------------

void TMMCustomWaveIn::CountOff()
{
    FLock.Lock();
    const std::int32_t left = --FInFlight;
    if (left <= 0)
        FResetting = false;
    FLock.Unlock();
    if (left <= 0)
        FWaiter.Signal();
}

void TMMCustomWaveIn::BufferDone(PWaveHdr lpWaveHdr)
{
    if (!(State() & dsStarted))
        return;  // not handed to the device again
    if ((FStopping.load() || FResetting.load()) && !FStopPending.load()) {
        // Back because of a stop: what it holds was captured and still goes
        // down the chain, but the record is not handed back.
        if (lpWaveHdr->dwBytesRecorded > 0)
            BufferReady(lpWaveHdr);
        CountOff();
        return;
    }
    // Counted as a delivery before it is counted off, so that a stop waiting
    // on another thread never sees the last record back while it is still
    // being delivered.
    ++FInHandler;
    FDeliveryThread = win::GetCurrentThreadId();
    if (FStopping.load() || FResetting.load()) {
        CountOff();  // a deferred stop is pending: every record back is delivered
    } else {
        TDeviceLock::TGuard guard(FLock);
        --FInFlight;
    }
    struct TDelivery {
        TMMCustomWaveIn& waveIn;
        ~TDelivery() { waveIn.EndDelivery(); }
    } delivery{*this};
    try {
        BufferReady(lpWaveHdr);
        if (!FStopPending.load()) {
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
    TDeviceLock::TGuard guard(FLock);
    if (!FStopping.load() && !FResetting.load() && !FStopPending.load())
        QueueWaveHdr(lpWaveHdr);
}

// The end of a delivery; the outermost one posts a stop asked for inside it.
void TMMCustomWaveIn::EndDelivery()
{
    if (--FInHandler > 0)
        return;
    if (FStopPending.load() && !FStopPosted.exchange(true)) {
        FStopping = true;
        win::PostMessageA(FHandle, MM_WIM_STOP, reinterpret_cast<win::WPARAM>(FWaveInHandle.load()), 0);
    }
    if (FStopping.load())
        FWaiter.Signal();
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
    if (limitReached)
        Stop();
}

// ---- the worker of cmThread -------------------------------------------------------

TMMWaveInThread::TMMWaveInThread(TMMCustomWaveIn* AWaveIn) : TMMDSPThread(AWaveIn) {}

void TMMWaveInThread::Execute()
{
    auto& waveIn = static_cast<TMMCustomWaveIn&>(*SoundComponent);
    waveIn.SetPriority(waveIn.Priority());
    waveIn.FWorker.Run(
        [&](win::HANDLE stop) {
            while (!Terminated()) {
                waveIn.HandleWorkerMessages();
                if (win::MsgWaitForMultipleObjects(1, &stop, win::FALSE, win::INFINITE, win::QS_ALLEVENTS) ==
                    win::WAIT_OBJECT_0)
                    return;
            }
        },
        [&] { waveIn.CloseAfterWorkerFailure(); });
}

void TMMCustomWaveIn::HandleWorkerMessages()
{
    win::MSG message;
    while (win::PeekMessageA(&message, nullptr, 0, 0, win::PM_REMOVE)) {
        const win::HWAVEIN device = FWaveInHandle.load();
        if (message.message == win::MM_WIM_DATA && device &&
            message.wParam == reinterpret_cast<win::WPARAM>(device)) {
            BufferDone(reinterpret_cast<PWaveHdr>(message.lParam));
        } else {
            win::TranslateMessage(&message);
            win::DispatchMessageA(&message);
        }
    }
}

// The worker cannot stop itself through Close (Close waits for it): it
// closes the device here, completing the chain's file on the way.
void TMMCustomWaveIn::CloseAfterWorkerFailure()
{
    FWorker.MarkFailed();
    const win::HWAVEIN device = FWaveInHandle.load();
    if (!device)
        return;
    ReportFailure();
    ++FClosingAfterFailure;
    FClosing = true;
    StopForClose();
    try {
        UnprepareWaveHdrs();
    } catch (...) {
    }
    FFunctions.Close(device);
    try {
        TMMCustomSoundComponent::Closed();
    } catch (...) {
    }
    try {
        Closed();
    } catch (...) {
    }
    CloseWorkerEvents();
    --FClosingAfterFailure;
}

void TMMCustomWaveIn::StartWorker()
{
    TDeviceLock::TGuard guard(FLock);
    if (!FWorker.Start([this] { return new TMMWaveInThread(this); }))
        Error(WorkerThreadError("WaveIn"));
}

// The records are freed (after this, in Closed) only once the worker has
// ended.
void TMMCustomWaveIn::StopWorker()
{
    if (FCallBackMode != cmThread || FWorker.Failed())
        return;
    FWorker.Stop("WaveIn", [this](const std::string& Text) { Error(Text); });
}

void TMMCustomWaveIn::CloseWorkerEvents()
{
    FWorker.Close();
}

}  // namespace mm
