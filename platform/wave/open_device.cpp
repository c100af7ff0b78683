#include "platform/wave/open_device.h"

#include "platform/kernel.h"
#include "platform/messages.h"
#include "platform/wave_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace win::wave {
namespace {

std::atomic_ref<DWORD> Flags(WAVEHDR* header) { return std::atomic_ref<DWORD>(header->dwFlags); }

// How long the playback thread waits between looks at what has been heard.
std::chrono::microseconds HearingPoll(const WAVEFORMATEX& format, std::size_t chunkBytes)
{
    const auto chunkUs = static_cast<std::int64_t>(chunkBytes) * 1'000'000 / std::max<DWORD>(format.nAvgBytesPerSec, 1);
    return std::chrono::microseconds(std::clamp<std::int64_t>(chunkUs / 2, 1'000, 10'000));
}

// Set on a device thread while it calls back: another notice is due next.
thread_local bool moreNoticesDue = false;

// Playback gathers at most this many chunks into one write.
constexpr std::size_t kStagingChunks = 8;

// Capture that has run out of records waits this long at most for the owner
// to give back all it was handed, and is woken once, not at each record: an
// owner faster than the source then costs one wake-up for the whole ring. The
// device's own buffer holds far more than this wait.
constexpr std::chrono::microseconds kCaptureRefillWait(2'000);

}  // namespace

OpenDevice::OpenDevice(Direction direction, UINT deviceId, const WAVEFORMATEX& format, NoticeTarget target,
                       std::shared_ptr<Driver> driver, std::unique_ptr<Stream> stream)
    : direction_(direction),
      deviceId_(deviceId),
      format_(format),
      target_(target),
      driver_(std::move(driver)),
      stream_(std::move(stream)),
      chunkBytes_(std::max<std::size_t>(stream_->ChunkBytes() / format.nBlockAlign, 1) * format.nBlockAlign),
      refillWait_(stream_->RefillWait()),
      phase_(FirstPhase(direction)),
      frames_(stream_->InitialPosition()),
      heardFrames_(frames_)
{
    if (direction_ == Direction::Output) staging_.resize(kStagingChunks * chunkBytes_);
}

OpenDevice::~OpenDevice()
{
    if (thread_.joinable()) thread_.detach();
}

void OpenDevice::Launch(std::shared_ptr<OpenDevice> self, void* handle)
{
    Lock lock(mutex_);
    handle_ = handle;
    if (stream_->SendsOpenNotice()) Notify(direction_ == Direction::Input ? WIM_OPEN : WOM_OPEN, nullptr);
    thread_ = std::thread([this, self = std::move(self)]() mutable { Run(std::move(self)); });
    threadId_ = thread_.get_id();
}

// ---- the device thread ----

template <typename Call>
auto OpenDevice::Unlocked(Lock& lock, Call call)
{
    transfer_.underWay = true;
    lock.unlock();
    struct Relock {
        OpenDevice& device;
        Lock& lock;
        ~Relock()
        {
            lock.lock();
            device.transfer_.underWay = false;
            device.changed_.NotifyAll();
        }
    } relock{*this, lock};
    return call();
}

void OpenDevice::Run(std::shared_ptr<OpenDevice> self)
{
    Lock lock(mutex_);
    for (;;) {
        if (transfer_.byWriter || transfer_.byReader) {  // the stream is a caller's until its transfer ends
            ++transfer_.sleepers;
            Sleep(lock, Clock::time_point::max());
            --transfer_.sleepers;
            continue;
        }
        if (!notices_.empty() && !delivery_.underWay && !TransfersFirst()) {
            DeliverPending(lock);
            continue;
        }
        if (stops_.done != stops_.asked) {
            stops_.done = stops_.asked;
            if (direction_ == Direction::Output || streamRunning_) Unlocked(lock, [&] { stream_->Stop(); });
            streamRunning_ = false;
            continue;
        }
        if (phase_ == DevicePhase::Closing) break;
        if (transfer_.callersWaiting > 0) {  // a stop or reset waits for the transfer to end: start no other
            Sleep(lock, Clock::time_point::max());
            continue;
        }
        if (direction_ == Direction::Input) {
            if (phase_ == DevicePhase::Running) {
                CaptureStep(lock);
                continue;
            }
        } else {
            if (CanWrite() && !AwaitingRefill()) {
                PlaybackStep(lock);
                continue;
            }
            if (CanWrite()) {
                WaitForRefill(lock, Clock::time_point::max());
                continue;
            }
            if (!idleReported_) {
                idleReported_ = true;
                Unlocked(lock, [&] { stream_->Idle(); });
                continue;
            }
            if (writeIndex_ > 0) {
                CompleteHeard(lock);
                if (writeIndex_ > 0) WaitForRefill(lock, Clock::now() + HearingPoll(format_, chunkBytes_));
                continue;
            }
            if (owed_ > 0) {
                WaitForRefill(lock, Clock::time_point::max());
                continue;
            }
        }
        Sleep(lock, Clock::time_point::max());
    }
    lock.unlock();
    stream_.reset();  // the driver closes its device on this thread
    self.reset();
}

void OpenDevice::CaptureStep(Lock& lock)
{
    if (!streamRunning_) {
        streamRunning_ = true;
        readyBytes_ = 0;
        Unlocked(lock, [&] { stream_->Start(); });
        return;
    }
    if (queue_.empty()) {
        WaitForRefill(lock, Clock::time_point::max());
        return;
    }
    const PlannedRead read = PlanRead();
    if (read.size == 0) {
        CompleteFront();
        return;
    }
    const Transfer transfer = Unlocked(lock, [&] { return CarryOut(read); });
    if (FinishRead(read, transfer)) CompleteFront();
}

// The next read: a chunk, or what the front record has room for.
OpenDevice::PlannedRead OpenDevice::PlanRead()
{
    WAVEHDR* header = queue_.front().header;
    const std::size_t offset = header->dwBytesRecorded;
    const std::size_t size = std::min(chunkBytes_, WholeBytes(header) - std::min(offset, WholeBytes(header)));
    return {header, reinterpret_cast<std::byte*>(header->lpData) + offset, size, stream_->Overruns()};
}

Transfer OpenDevice::CarryOut(const PlannedRead& read) { return stream_->Read({read.into, read.size}); }

// Counts what the read filled; true when the record is full. A lost device
// gives every record back.
bool OpenDevice::FinishRead(const PlannedRead& read, const Transfer& transfer)
{
    const std::size_t align = format_.nBlockAlign;
    const std::size_t got = std::min(transfer.bytes, read.size) / align * align;
    // An overrun inside the read started the stream afresh: what it had ready is gone.
    const bool fresh = got < read.size || stream_->Overruns() != read.overrunsBefore;
    readyBytes_ = fresh ? 0 : readyBytes_ - std::min(readyBytes_, got);
    // A read that came up short leaves no old samples behind what it filled;
    // a stream fills what it counts, so a whole read needs no clearing.
    if (got < read.size) std::memset(read.into + got, format_.wBitsPerSample == 8 ? 0x80 : 0, read.size - got);
    read.header->dwBytesRecorded += static_cast<DWORD>(got);
    frames_ += got / align;
    if (!transfer.lost) return read.header->dwBufferLength - read.header->dwBytesRecorded < align;
    DeviceLost();
    return false;
}

// A record added on another thread is read there when the device was opened
// for it, it is the only one queued (the thread has none other to fill, so
// the order of records holds), nothing is under way (no transfer, stop or
// reset), and the stream has all of it ready: the read then takes no wait.
bool OpenDevice::ReadsOnCaller()
{
    if (!target_.callerReads || direction_ != Direction::Input || std::this_thread::get_id() == threadId_) return false;
    if (!CanRead() || queue_.size() != 1 || transfer_.underWay || transfer_.callersWaiting > 0 ||
        stops_.done != stops_.asked)
        return false;
    const PlannedRead read = PlanRead();
    return read.size > 0 && read.size == WholeBytes(read.header) && ReadyToRead(read.size);
}

// The read of ReadsOnCaller, with the queue open to others; the record then
// goes back at once, its notice delivered here unless another thread is
// delivering (it takes this one too, in order). The device thread awaits no
// refill for it: it is not the device thread's to wait for.
void OpenDevice::ReadOnCaller(Lock& lock)
{
    const PlannedRead read = PlanRead();
    transfer_.underWay = true;
    transfer_.byReader = true;
    lock.unlock();
    const Transfer transfer = CarryOut(read);
    lock.lock();
    transfer_.underWay = false;
    transfer_.byReader = false;
    if (transfer_.sleepers > 0) changed_.NotifyAll();

    delivery_.byReader = true;
    if (FinishRead(read, transfer)) HandBackFront();
    delivery_.byReader = false;
    if (!notices_.empty() && !delivery_.underWay) DeliverPending(lock);
}

bool OpenDevice::CanWrite() const { return phase_ == DevicePhase::Running && writeIndex_ < queue_.size(); }

// Records handed back come again in a run, one per waveOutWrite, as the owner
// refills them. Waking for each would cost the owner and this thread a
// hand-over per record; so while records are owed, and what waits to be
// written is less than one gathered write takes, the thread waits for the
// rest of the run, for at most the stream's refill wait after the last record went back.
// A Queue that completes the run or fills a gathered write wakes it.
bool OpenDevice::AwaitingRefill() const
{
    return owed_ > 0 && Clock::now() < owedUntil_ && UnwrittenBytes() < staging_.size();
}

std::size_t OpenDevice::UnwrittenBytes() const { return unwrittenBytes_; }

// Waits until `until`, or while records are owed, until the owner's time to
// refill them is up; after that the owner is not refilling (the data has
// ended, a pause): nothing is owed any more.
void OpenDevice::WaitForRefill(Lock& lock, Clock::time_point until)
{
    if (owed_ > 0) until = std::min(until, owedUntil_);
    Sleep(lock, until);
    if (owed_ > 0 && Clock::now() >= owedUntil_) owed_ = 0;
}

// Playback hands the stream what it holds before it tells what has been
// heard, as long as the stream takes it without waiting: the records written
// meanwhile go out together and their notices reach the owner in one run
// instead of one wake-up each. A write that would wait for room, a stop, a
// reset and a close let the notices go first, and so does a wait for the
// owner to refill: the owner refills what it has been told of, so a notice
// held back then would keep the thread waiting for a refill that cannot come.
//
// Capture reads on in the same way while the stream has the next read ready:
// a source faster than real time then hands back the whole ring in one run.
bool OpenDevice::TransfersFirst()
{
    if (transfer_.callersWaiting > 0 || stops_.done != stops_.asked || phase_ == DevicePhase::Closing) return false;
    if (direction_ == Direction::Input) return CanRead() && ReadyToRead(PlanRead().size);
    if (!CanWrite() || AwaitingRefill()) return false;
    return stream_->WritableBytes() >= chunkBytes_;
}

bool OpenDevice::CanRead() const { return phase_ == DevicePhase::Running && streamRunning_ && !queue_.empty(); }

// What the stream said it had ready, less what has been read since, is still
// there: the stream is asked again only once that runs short, not before
// every read.
bool OpenDevice::ReadyToRead(std::size_t bytes)
{
    if (readyBytes_ < bytes) readyBytes_ = stream_->ReadableBytes();
    return readyBytes_ >= bytes;
}

std::size_t OpenDevice::WholeBytes(const WAVEHDR* header) const
{
    return header->dwBufferLength / format_.nBlockAlign * format_.nBlockAlign;
}

// One write: up to a chunk, or, while the stream has `room` for more, up to
// that room (never more than the staging buffer holds). It comes from the
// record being written, or, when what is left of that is shorter and more
// records wait, from the records in turn, gathered: short records then cost
// one transfer for all that waits, not one each.
OpenDevice::PlannedWrite OpenDevice::PlanWrite(std::size_t room)
{
    const std::size_t align = format_.nBlockAlign;
    const std::size_t limit = room > chunkBytes_ ? std::min(room, staging_.size()) / align * align : chunkBytes_;
    WAVEHDR* header = queue_[writeIndex_].header;
    const std::size_t left = WholeBytes(header) - std::min(writeOffset_, WholeBytes(header));
    PlannedWrite write{reinterpret_cast<const std::byte*>(header->lpData) + writeOffset_, std::min(limit, left), 0};
    if (left < limit && writeIndex_ + 1 < queue_.size()) {
        write.size = 0;
        std::size_t offset = writeOffset_;
        for (std::size_t i = writeIndex_; i < queue_.size() && write.size < limit && write.pieces < gathered_.size();
             ++i, offset = 0) {
            const WAVEHDR* next = queue_[i].header;
            const std::size_t piece =
                std::min(limit - write.size, WholeBytes(next) - std::min(offset, WholeBytes(next)));
            gathered_[write.pieces++] = {reinterpret_cast<const std::byte*>(next->lpData) + offset, piece};
            write.size += piece;
        }
        write.from = staging_.data();
    }
    return write;
}

// The planned write, with the queue open to others: the gathering copy too,
// so that the owner queues the next records meanwhile instead of waiting for
// the lock. The records stay queued while it runs: a stop or a reset waits
// for it, and the owner only adds records behind them.
Transfer OpenDevice::CarryOut(const PlannedWrite& write)
{
    std::byte* into = staging_.data();
    for (std::size_t i = 0; i < write.pieces; ++i) {
        std::memcpy(into, gathered_[i].data(), gathered_[i].size());
        into += gathered_[i].size();
    }
    return stream_->Write({write.from, write.size});
}

// Counts what the stream took; false when the device was lost in it.
bool OpenDevice::FinishWrite(const PlannedWrite& write, const Transfer& transfer)
{
    if (write.size > 0) idleReported_ = false;
    AdvanceWritten(std::min(transfer.bytes, write.size) / format_.nBlockAlign * format_.nBlockAlign);
    if (!transfer.lost) return true;
    DeviceLost();
    return false;
}

void OpenDevice::PlaybackStep(Lock& lock)
{
    const PlannedWrite write = PlanWrite(stream_->WritableBytes());
    Transfer transfer;
    if (write.size > 0) transfer = Unlocked(lock, [&] { return CarryOut(write); });
    if (FinishWrite(write, transfer)) CompleteHeard(lock);
}

// Counts `bytes` written, from the record being written on; each record
// written to its end (an empty one at once) gets the frame count at which it
// has been heard.
void OpenDevice::AdvanceWritten(std::size_t bytes)
{
    while (writeIndex_ < queue_.size()) {
        const std::size_t whole = WholeBytes(queue_[writeIndex_].header);
        const std::size_t take = std::min(bytes, whole - std::min(writeOffset_, whole));
        writeOffset_ += take;
        unwrittenBytes_ -= take;
        frames_ += take / format_.nBlockAlign;
        bytes -= take;
        if (writeOffset_ < whole) return;
        queue_[writeIndex_].endFrame = frames_;
        ++writeIndex_;
        writeOffset_ = 0;
        if (bytes == 0) return;
    }
}

void OpenDevice::CompleteHeard(Lock& lock)
{
    if (writeIndex_ == 0) return;
    const std::size_t pending = Unlocked(lock, [&] { return stream_->PendingFrames(); });
    if (phase_ == DevicePhase::Lost || writeIndex_ == 0) return;
    CompleteHeardUpTo(pending);
}

// Completes the records heard while `pending` frames of those written are not.
void OpenDevice::CompleteHeardUpTo(std::size_t pending)
{
    pendingFrames_ = std::min<std::uint64_t>(pending, frames_);
    const std::uint64_t heard = frames_ - pendingFrames_;
    heardFrames_.store(heard, std::memory_order_relaxed);
    // A run of records heard together is owed from the same moment: the
    // clock is read once for the run.
    if (writeIndex_ == 0 || queue_.front().endFrame > heard) return;
    const Clock::time_point now = Clock::now();
    while (writeIndex_ > 0 && queue_.front().endFrame <= heard) CompleteFront(now);
}

// What waits to be written is written on the writer's thread when the device
// was opened for it, the device thread has nothing under way (no transfer,
// stop or reset), and the stream takes a chunk of it, or all, without waiting. The device
// thread's own callbacks are left to it: a callback that refills would write
// again inside the write.
bool OpenDevice::WritesOnCaller(std::size_t& room)
{
    if (!target_.callerWrites || direction_ != Direction::Output || std::this_thread::get_id() == threadId_)
        return false;
    if (!CanWrite() || transfer_.underWay || transfer_.callersWaiting > 0 || stops_.done != stops_.asked) return false;
    room = stream_->WritableBytes();
    return room >= std::min(UnwrittenBytes(), chunkBytes_);
}

// The writes of WritesOnCaller, as long as a gathered write's worth waits;
// then the records heard by now are completed and their notices delivered
// here, unless another thread is delivering (it takes these too, in order).
void OpenDevice::WriteOnCaller(Lock& lock, std::size_t room)
{
    bool more = true;
    while (more && WriteOnceOnCaller(lock, room)) more = UnwrittenBytes() >= staging_.size() && WritesOnCaller(room);
    WakeThreadIfDue();
    if (!notices_.empty() && !delivery_.underWay) DeliverPending(lock);
}

// One write on the writer's thread; false when the device was lost in it.
bool OpenDevice::WriteOnceOnCaller(Lock& lock, std::size_t room)
{
    const PlannedWrite write = PlanWrite(room);
    transfer_.underWay = true;
    transfer_.byWriter = true;
    lock.unlock();
    Transfer transfer;
    std::size_t pending = 0;
    if (write.size > 0) transfer = CarryOut(write);
    if (!transfer.lost) pending = stream_->PendingFrames();
    lock.lock();
    transfer_.underWay = false;
    transfer_.byWriter = false;
    if (transfer_.sleepers > 0) changed_.NotifyAll();

    delivery_.byWriter = true;
    const bool kept = FinishWrite(write, transfer);
    if (kept) CompleteHeardUpTo(pending);
    delivery_.byWriter = false;
    return kept;
}

// What a writer leaves to the device thread: records written and not heard
// yet, which it looks at every hearing poll, and records not written, which
// it writes once their run has had its time. A thread asleep past that is woken.
void OpenDevice::WakeThreadIfDue()
{
    const Clock::time_point now = Clock::now();
    Clock::time_point due = Clock::time_point::max();
    if (writeIndex_ > 0) due = now + HearingPoll(format_, chunkBytes_);
    if (writeIndex_ < queue_.size()) due = std::min(due, owed_ > 0 ? owedUntil_ : now);
    if (threadWakesAt_ > due) changed_.NotifyAll();
}

// A notice added while one is delivered is delivered by this loop too, so
// "more due" told at a pop always holds.
//
// The deliverer is marked, so that a writer leaves what it adds meanwhile to
// this loop. A callback may deliver again inside it (a close from a callback).
void OpenDevice::DeliverPending(Lock& lock)
{
    const bool nested = delivery_.underWay;
    delivery_.underWay = true;
    delivery_.by = std::this_thread::get_id();
    while (!notices_.empty()) {
        const Notice notice = notices_.pop_front();
        const bool more = !notices_.empty();
        lock.unlock();
        moreNoticesDue = more;
        Deliver(notice);
        moreNoticesDue = false;
        lock.lock();
    }
    if (!nested) {
        delivery_.underWay = false;
        delivery_.by = {};
    }
}

bool MoreNoticesDue() { return moreNoticesDue; }

void OpenDevice::Deliver(const Notice& notice) const
{
    const auto header = reinterpret_cast<DWORD_PTR>(notice.header);
    try {
        switch (target_.kind) {
        case CALLBACK_FUNCTION:
            if (direction_ == Direction::Input)
                reinterpret_cast<WAVEINPROC>(target_.callback)(static_cast<HWAVEIN>(handle_), notice.message,
                                                               target_.instance, header, 0);
            else
                reinterpret_cast<WAVEOUTPROC>(target_.callback)(static_cast<HWAVEOUT>(handle_), notice.message,
                                                                target_.instance, header, 0);
            break;
        case CALLBACK_WINDOW:
            PostMessageA(reinterpret_cast<HWND>(target_.callback), notice.message, reinterpret_cast<WPARAM>(handle_),
                         static_cast<LPARAM>(header));
            break;
        case CALLBACK_THREAD:
            PostThreadMessageA(static_cast<DWORD>(target_.callback), notice.message, reinterpret_cast<WPARAM>(handle_),
                               static_cast<LPARAM>(header));
            break;
        case CALLBACK_EVENT: SetEvent(reinterpret_cast<HANDLE>(target_.callback)); break;
        default: break;
        }
    } catch (...) {
        // An exception must not unwind through the device thread.
        std::fprintf(stderr, "wave: a device callback raised an exception; it was dropped\n");
    }
}

// ---- shared by the thread and the callers; the mutex is held ----

void OpenDevice::Notify(UINT message, WAVEHDR* header)
{
    if (target_.kind == CALLBACK_NULL) return;
    notices_.push_back({message, header});
    if (!delivery_.byWriter && !delivery_.byReader) changed_.NotifyAll();
}

void OpenDevice::CompleteFront() { CompleteFront(Clock::now()); }

// The device thread waits a while for a record it hands back to come again
// (AwaitingRefill, WaitForRefill); a run of records heard together is owed
// from one moment.
void OpenDevice::CompleteFront(Clock::time_point now)
{
    ++owed_;
    owedUntil_ = now + (direction_ == Direction::Output ? refillWait_ : kCaptureRefillWait);
    HandBackFront();
}

void OpenDevice::HandBackFront()
{
    WAVEHDR* header = queue_.pop_front().header;
    if (direction_ == Direction::Output) {
        if (writeIndex_ > 0) {
            --writeIndex_;
        } else {  // it was being written, or not yet
            unwrittenBytes_ -= WholeBytes(header) - std::min(writeOffset_, WholeBytes(header));
            writeOffset_ = 0;
        }
    }
    Flags(header).fetch_or(WHDR_DONE);
    Flags(header).fetch_and(~WHDR_INQUEUE);
    Notify(direction_ == Direction::Input ? WIM_DATA : WOM_DONE, header);
}

void OpenDevice::CompleteAll()
{
    while (!queue_.empty()) CompleteFront();
}

// Inside a callback of the device thread only a caller's transfer can be
// under way.
void OpenDevice::WaitForTransfer(Lock& lock)
{
    if (std::this_thread::get_id() == threadId_ && !transfer_.byWriter && !transfer_.byReader) return;
    ++transfer_.callersWaiting;
    ++transfer_.sleepers;
    while (transfer_.underWay) changed_.Wait(lock);
    --transfer_.sleepers;
    --transfer_.callersWaiting;
    changed_.NotifyAll();
}

void OpenDevice::Sleep(Lock& lock, Clock::time_point until)
{
    threadWakesAt_ = until;
    changed_.WaitUntil(lock, until);
    threadWakesAt_ = {};
}

bool OpenDevice::MoveTo(DevicePhase to)
{
    if (!DevicePhaseMoveAllowed(direction_, phase_, to)) return false;
    phase_ = to;
    return true;
}

void OpenDevice::DeviceLost()
{
    MoveTo(DevicePhase::Lost);
    CompleteAll();
}

// ---- the callers' side ----

MMRESULT OpenDevice::Prepare(WAVEHDR* header)
{
    Flags(header).fetch_or(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Unprepare(WAVEHDR* header)
{
    if (Flags(header).load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    Flags(header).fetch_and(~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Queue(WAVEHDR* header)
{
    const DWORD flags = Flags(header).load();
    if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    Lock lock(mutex_);
    if (phase_ == DevicePhase::Lost) return MMSYSERR_NODRIVER;
    if (phase_ == DevicePhase::Closing) return MMSYSERR_INVALHANDLE;
    if (const MMRESULT refused = stream_->AcceptBuffer(); refused != MMSYSERR_NOERROR) return refused;
    if (direction_ == Direction::Input) header->dwBytesRecorded = 0;
    Flags(header).fetch_and(~WHDR_DONE);
    Flags(header).fetch_or(WHDR_INQUEUE);
    queue_.push_back({header, 0});
    if (direction_ == Direction::Output) unwrittenBytes_ += WholeBytes(header);
    if (ReadsOnCaller()) {
        if (owed_ > 0) --owed_;  // this one is back
        ReadOnCaller(lock);
        return MMSYSERR_NOERROR;
    }
    bool runDone = true;
    if (owed_ > 0) {
        --owed_;
        // Else the thread waits for the run, timed: playback until a gathered
        // write's worth waits, capture until every record is back.
        runDone = owed_ == 0 || (direction_ == Direction::Output && UnwrittenBytes() >= staging_.size());
    }
    if (std::size_t room = 0; runDone && WritesOnCaller(room)) {
        WriteOnCaller(lock, room);
        return MMSYSERR_NOERROR;
    }
    // Records a writer handed back are owed too; the device thread, asleep
    // for longer, must wake to wait for their run in time. Paused playback
    // (a start fills the ring paused) writes nothing: the restart wakes it.
    const bool wake = phase_ != DevicePhase::Paused && (runDone || threadWakesAt_ > owedUntil_);
    lock.unlock();  // the device thread wakes to a free lock
    if (wake) changed_.NotifyAll();
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Start()
{
    Lock lock(mutex_);
    if (phase_ == DevicePhase::Lost) return MMSYSERR_NODRIVER;
    MoveTo(DevicePhase::Running);  // a capture started already, or playback not paused, stays
    changed_.NotifyAll();
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Stop()
{
    Lock lock(mutex_);
    if (phase_ == DevicePhase::Lost) return MMSYSERR_NODRIVER;
    WaitForTransfer(lock);
    if (MoveTo(DevicePhase::Stopped)) ++stops_.asked;
    if (!queue_.empty() && queue_.front().header->dwBytesRecorded > 0) CompleteFront();
    changed_.NotifyAll();
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Pause()
{
    Lock lock(mutex_);
    if (phase_ == DevicePhase::Lost) return MMSYSERR_NODRIVER;
    WaitForTransfer(lock);  // nothing more is written once the pause returns
    MoveTo(DevicePhase::Paused);
    changed_.NotifyAll();
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Restart() { return Start(); }

MMRESULT OpenDevice::Reset()
{
    Lock lock(mutex_);
    if (phase_ == DevicePhase::Lost) return MMSYSERR_NODRIVER;
    WaitForTransfer(lock);
    if (direction_ == Direction::Input) MoveTo(DevicePhase::Stopped);
    ++stops_.asked;
    CompleteAll();
    frames_ = 0;
    pendingFrames_ = 0;
    heardFrames_.store(0, std::memory_order_relaxed);
    writeIndex_ = 0;
    writeOffset_ = 0;
    changed_.NotifyAll();
    return MMSYSERR_NOERROR;
}

// Playback asks at every record it handles: what has been heard is
// published for it, and the lock is left to the writes.
MMRESULT OpenDevice::Position(MMTIME* time)
{
    std::uint64_t frames = 0;
    if (direction_ == Direction::Output) {
        if (phase_.load() == DevicePhase::Lost) return MMSYSERR_NODRIVER;
        frames = heardFrames_.load(std::memory_order_relaxed);
    } else {
        Lock lock(mutex_);
        if (phase_ == DevicePhase::Lost) return MMSYSERR_NODRIVER;
        frames = frames_;
    }
    if (time->wType == TIME_SAMPLES && stream_->CountsSamples()) {
        time->u.sample = static_cast<DWORD>(frames);
    } else {
        time->wType = TIME_BYTES;
        time->u.cb = static_cast<DWORD>(frames * format_.nBlockAlign);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Close()
{
    Lock lock(mutex_);
    if (phase_ == DevicePhase::Closing) return MMSYSERR_INVALHANDLE;
    if (!queue_.empty()) return WAVERR_STILLPLAYING;
    MoveTo(DevicePhase::Closing);
    if (stream_->SendsCloseNotice()) Notify(direction_ == Direction::Input ? WIM_CLOSE : WOM_CLOSE, nullptr);
    changed_.NotifyAll();
    if (std::this_thread::get_id() == threadId_) {
        // Called from a callback: deliver the rest here; the thread ends once
        // the callback has returned.
        DeliverPending(lock);
        thread_.detach();
        return MMSYSERR_NOERROR;
    }
    // Called from a callback a writer delivers: the rest, the close notice
    // with it, is delivered here before the thread is waited for.
    if (delivery_.underWay && delivery_.by == std::this_thread::get_id()) DeliverPending(lock);
    lock.unlock();
    thread_.join();
    return MMSYSERR_NOERROR;
}

}  // namespace win::wave
