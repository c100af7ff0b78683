// The device's notices to the playback component and what it does with a
// played record: pass it down the chain, follow the device position, notice a
// loop restart, fill the record again and write it, and end the data. Also
// the worker thread of cmThread.
#include "engine/device/wave_out.h"

#include "engine/base/engine_messages.h"
#include "engine/base/engine_utils.h"
#include "vcl/application.h"

#include <algorithm>
#include <exception>

namespace mm {

namespace {

constexpr int DoneWaitTries = 65000;

bool IsDone(PWaveHdr lpWaveHdr)
{
    return (std::atomic_ref<win::DWORD>(lpWaveHdr->dwFlags).load() & win::WHDR_DONE) != 0;
}

}  // namespace

// ---- notices --------------------------------------------------------------------

void WaveOutCallback(win::HWAVEOUT, win::UINT uMsg, win::DWORD_PTR dwInstance, win::DWORD_PTR dwParam1, win::DWORD_PTR)
{
    auto* waveOut = reinterpret_cast<TMMWaveOut*>(dwInstance);
    if (!waveOut) return;
    try {
        switch (uMsg) {
        case win::WOM_OPEN: waveOut->OpenNoticed(); break;
        case win::WOM_CLOSE: waveOut->CloseNoticed(); break;
        case win::WOM_DONE: waveOut->DoneNoticed(reinterpret_cast<PWaveHdr>(dwParam1)); break;
        default: break;
        }
    } catch (...) {
        waveOut->ReportFailure();
        waveOut->CloseAfterOwnFailure();
        vcl::Application->HandleException(waveOut);
    }
}

// A notice the phase does not wait for (a late one) changes nothing.
void TMMWaveOut::OpenNoticed()
{
    FLife.MoveFrom({TDevicePhase::Opening}, TDevicePhase::Open);
    FWaiter.Signal();
}

void TMMWaveOut::CloseNoticed()
{
    FLife.MoveFrom({TDevicePhase::Closing}, TDevicePhase::Closed);
    FWaiter.Signal();
}

// Under the lock. Only a stop, a requeue and a pause that resets wait for
// the last record back (their resets set resetting, a stop the phase too), so
// only then is the waiting thread woken: a playback that hands back a ring
// at a time would otherwise set the event at every ring for no one.
bool TMMWaveOut::CountOffLocked(bool& WakeWaiter)
{
    const bool resetting = FResetting.load();
    const std::int32_t left = std::max(FInFlight.load() - 1, 0);
    FInFlight = left;
    WakeWaiter = left == 0 && (resetting || Stopping());
    if (resetting && left == 0) FResetting = false;
    return !resetting;
}

bool TMMWaveOut::CountOffDone()
{
    bool wake = false;
    Lock();
    const bool done = CountOffLocked(wake);
    Unlock();
    if (wake) FWaiter.Signal();
    return done;
}

void TMMWaveOut::DoneNoticed(PWaveHdr lpWaveHdr)
{
    if (FCallBackMode == cmCallback) {
        if (CountOffDone() && !Stopping()) BufferDone(lpWaveHdr);
        return;
    }
    // Records come back in the order they were written, so a count of them
    // is notice enough, and one posted notice at a time: the thread that
    // handles it takes every record that comes back meanwhile, and the next
    // is posted once it has found none left.
    //
    // The record leaves the in-flight count and joins the waiting count in
    // one step under the lock, so the end of the data never finds it in
    // neither.
    //
    // The record the notice names is read under that lock too: a stop sets
    // its flag under it before it frees the records, so a notice decided on
    // before the stop still finds them.
    //
    // When the device hands back several records at once, the post waits for
    // the last notice of the run: posted at the first, it would wake the
    // handling thread, which takes the device's processor before the rest are
    // delivered, handles one record and sleeps again, once per record.
    const bool moreDue = win::waveMoreNoticesDue();
    bool wake = false;
    Lock();
    if (CountOffLocked(wake) && !Stopping()) ++FDoneNotices;
    const bool post = FDoneNotices.load() > 0 && !FNoticePosted && !moreDue && !Stopping();
    if (post) FNoticePosted = true;
    const PWaveHdr next = post ? FWaveHdrs[FRingIndex.load()] : nullptr;
    Unlock();
    if (wake) FWaiter.Signal();
    if (post) PostDoneNotice(next);
}

// True while a record waits to be handled. Once none does, the posted notice
// is spent: tested under the lock the device's notices are counted under, a
// record counted afterwards finds it spent and posts again.
bool TMMWaveOut::DoneNoticeWaits()
{
    if (FDoneNotices.load() > 0) return true;
    Lock();
    const bool waits = FDoneNotices.load() > 0;
    if (!waits) FNoticePosted = false;
    Unlock();
    return waits;
}

// Drops the records waiting to be handled with their posted notice, which
// the caller has taken out of the queue (or finds stale).
void TMMWaveOut::ForgetDoneNotices()
{
    Lock();
    FDoneNotices = 0;
    FNoticePosted = false;
    Unlock();
}

void TMMWaveOut::PostDoneNotice(PWaveHdr next)
{
    const auto device = reinterpret_cast<win::WPARAM>(FWaveOutHandle.load());
    const auto header = reinterpret_cast<win::LPARAM>(next);
    if (FCallBackMode == cmWindow)
        win::PostMessageA(FHandle, win::MM_WOM_DONE, device, header);
    else
        win::PostThreadMessageA(FWorker.ThreadId(), win::MM_WOM_DONE, device, header);
}

// One notice handles at most a ring of records; what came back meanwhile
// gets a notice of its own, posted here, so that other messages get their
// turn: the user-interface thread's event loop handles its queue a share at
// a time, so keys and paints come between the rings of a device that takes
// each record at once.
//
// A record leaves the waiting count before it is handled: the end of the
// data, tested at the end of the handler, then counts only the records still
// waiting behind it.
void TMMWaveOut::HandleDoneNotices()
{
    for (std::int32_t handled = 0;; ++handled) {
        if (Stopping()) {
            ForgetDoneNotices();  // a stop was asked for: the rest are dropped
            return;
        }
        if (!DoneNoticeWaits()) return;
        if (handled == FNumBuffers) {
            Lock();
            const PWaveHdr next = FWaveHdrs[FRingIndex.load()];
            Unlock();
            PostDoneNotice(next);
            return;
        }
        // A purge (a requeue) may empty the count at any time.
        std::int32_t waiting = FDoneNotices.load();
        while (waiting > 0 && !FDoneNotices.compare_exchange_weak(waiting, waiting - 1)) {
        }
        if (waiting <= 0) continue;
        try {
            // The record is read under the lock inside: a stop on another
            // thread frees the records once no handler runs.
            BufferDone(nullptr);
        } catch (...) {
            ForgetDoneNotices();  // the failure closes the device
            throw;
        }
    }
}

void TMMWaveOut::NotifyWndProc(win::TMessage& Msg)
{
    try {
        const win::HWAVEOUT device = FWaveOutHandle.load();
        if (device && Msg.WParam == reinterpret_cast<win::WPARAM>(device)) {
            switch (Msg.Msg) {
            case win::MM_WOM_OPEN: OpenNoticed(); return;
            case win::MM_WOM_CLOSE: CloseNoticed(); return;
            case win::MM_WOM_DONE:
                if (!NoticesByMessage()) {
                    HandleDoneNotices();
                    return;
                }
                // The window is the device's callback: one message per record.
                if (CountOffDone() && !Stopping()) BufferDone(reinterpret_cast<PWaveHdr>(Msg.LParam));
                return;
            case MM_WOM_STOP: CarryOutStopMessage(); return;
            default: break;
            }
        }
        Msg.Result = win::DefWindowProcA(FHandle, Msg.Msg, Msg.WParam, Msg.LParam);
    } catch (...) {
        ReportFailure();
        CloseAfterOwnFailure();
        vcl::Application->HandleException(this);
    }
}

// A failure of a handler or a notice: the component's own run.
void TMMWaveOut::CloseAfterOwnFailure()
{
    const TDeviceEntries::TScope run(FLife.Entries(), TDeviceEntries::TScope::Run);
    CloseAfterFailure();
}

// A message left from a seek that took back the end it was posted for
// finds nothing to do and is no run.
void TMMWaveOut::CarryOutStopMessage()
{
    const bool failed = FWorker.Failed();
    if (!failed && !FEndPosted.load()) return;
    const TDeviceEntries::TScope run(FLife.Entries(), TDeviceEntries::TScope::Run);
    if (failed)
        CloseAfterFailure();
    else
        CarryOutStop();
}

// Notices still waiting when a start or requeue begins belong to records
// that are no longer with the device. Only the thread that owns a queue can
// empty it: the hidden window's queue is emptied when that thread starts, the
// worker empties its own on the purge event.
void TMMWaveOut::PurgeDoneNotices()
{
    if (FCallBackMode == cmWindow || NoticesByMessage())
        PurgeStaleNotices();
    else if (FCallBackMode == cmThread)
        FWorker.PurgeNotices();
    else
        ForgetDoneNotices();
}

// Also after a close: notices of the closed device still waiting for the
// hidden window carry a handle that the next device may get again. The count
// of done records is emptied after the messages: a notice counted in between
// is posted again, never left counted without a message.
void TMMWaveOut::PurgeStaleNotices()
{
    DropWindowNotices(FHandle, FWorker.Messages());
    ForgetDoneNotices();
}

// ---- one played record ------------------------------------------------------------

void TMMWaveOut::BufferDone(PWaveHdr lpWaveHdr)
{
    // The test and the raised depth are one step under the lock that a stop
    // takes to set its flags: a stop on another thread either finds this
    // handler running or the handler finds the stop.
    Lock();
    if (!FLife.IsAnyOf({TDevicePhase::Started, TDevicePhase::Paused}) || FResetting.load()) {
        Unlock();
        return;
    }
    // The device hands records back in the order they were written; a notice
    // whose record is not the one at the ring index, or that is not done yet,
    // is left from before a start or requeue.
    PWaveHdr header = FWaveHdrs[FRingIndex.load()];
    if (!header || (lpWaveHdr && header != lpWaveHdr) || !IsDone(header)) {
        Unlock();
        return;
    }
    ++FInHandler;
    FHandlerThread = win::GetCurrentThreadId();
    Unlock();

    std::exception_ptr failure;
    try {
        PassBufferOn(header);
        const win::DWORD position = DevicePosition();
        FWraps.Update(position);
        // A requeue under way refills the ring from the new place itself.
        if (FMoreBuffers.load() && !Stopping() && !FResetting.load()) {
            if (FLooping && header->dwLoopRestart != 0) {
                Lock();
                FLoopStart = FWraps.Extend(position);
                header->dwLoopRestart = 0;
                Unlock();
                TMMCustomSoundComponent::Looped();
                if (OnLooping) OnLooping(this);
            }
            for (int tries = 0; tries < DoneWaitTries && !IsDone(header); ++tries) win::Sleep(2);
            if (LoadWaveHdr(header) <= 0 && !Stopping() && !FResetting.load()) Error(LoadEngineMessage(MsgFillError));
            if (!Stopping() && !FResetting.load()) QueueWaveHdr(header);
        }
    } catch (...) {
        ReportFailure();
        failure = std::current_exception();
    }
    --FInHandler;
    EndOfData();
    if (failure) std::rethrow_exception(failure);
}

// The data has ended once the last load promised no more and every written
// record has come back and been handled, or when a stop asked for inside a
// handler waits. An in-flight count of 0 alone proves nothing: a device that
// plays faster than the handlers run hands back every record before the
// first is refilled, and records handed back wait to go down the chain.
//
// The end of the data leaves the phase as it is until its stop is carried
// out, so that a seek meanwhile (a requeue) can take it back: the ring is
// then filled anew and the stop message finds nothing posted. A requeue under
// way means the data has not ended. The test and the post are one step under
// the lock a requeue takes the end back under, so a seek either finds the
// end posted or the end finds the seek.
void TMMWaveOut::EndOfData()
{
    if (FInHandler.load() > 0 || FEndPosted.load()) return;
    // The last load promised more and no stop waits: whatever the counts
    // say, the data goes on. Only this thread defers a stop, and a load on
    // another (a requeue) is followed by handlers of its own records.
    if (FMoreBuffers.load() && !FLife.StopDeferred()) return;
    const TDeviceLock::TGuard guard(FLife.Lock());
    const bool dataEnded =
        !FMoreBuffers.load() && FInFlight.load() <= 0 && FDoneNotices.load() <= 0 && !FResetting.load();
    const bool stopDeferred = FLife.StopDeferred();
    if (!stopDeferred && !dataEnded) return;
    if (FEndPosted.exchange(true)) return;
    FEndOfData = !stopDeferred;
    const win::HWAVEOUT device = FWaveOutHandle.load();
    Check(win::waveOutPause(device), "WaveOutPause");
    win::PostMessageA(FHandle, MM_WOM_STOP, reinterpret_cast<win::WPARAM>(device), 0);
}

// Under the lock.
void TMMWaveOut::TakeBackEndOfData()
{
    if (!FEndOfData) return;
    FEndOfData = false;
    FEndPosted = false;
}

void TMMWaveOut::PassBufferOn(PWaveHdr lpWaveHdr)
{
    std::int32_t next = FRingIndex.load() + 1;
    if (next >= FQueued) next = 0;
    FRingIndex = next;
    lpWaveHdr->dwBytesRecorded = lpWaveHdr->dwSavedLength;
    PWaveHdr following = FWaveHdrs[next];
    lpWaveHdr->lpNextHdr = following;
    if (following) following->dwBytesRecorded = following->dwSavedLength;
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

// ---- the worker of cmThread -------------------------------------------------------

TMMWaveOutThread::TMMWaveOutThread(TMMWaveOut* AWaveOut) : TMMDSPThread(AWaveOut) {}

void TMMWaveOutThread::Execute()
{
    auto& waveOut = static_cast<TMMWaveOut&>(*SoundComponent);
    waveOut.SetPriority(waveOut.Priority());
    waveOut.FWorker.Run(*this);
}

win::WPARAM TMMWaveOut::NoticeDevice() const { return reinterpret_cast<win::WPARAM>(FWaveOutHandle.load()); }

void TMMWaveOut::WorkerNotice(const win::MSG&) { HandleDoneNotices(); }

void TMMWaveOut::NoticesDropped() { ForgetDoneNotices(); }

TMMDSPThread* TMMWaveOut::MakeWorkerThread() { return new TMMWaveOutThread(this); }

}  // namespace mm
