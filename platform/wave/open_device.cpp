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
      running_(direction == Direction::Output),  // playback plays until paused; capture waits for start
      frames_(stream_->InitialPosition())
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
    transferring_ = true;
    lock.unlock();
    struct Relock {
        OpenDevice& device;
        Lock& lock;
        ~Relock()
        {
            lock.lock();
            device.transferring_ = false;
            device.changed_.NotifyAll();
        }
    } relock{*this, lock};
    return call();
}

void OpenDevice::Run(std::shared_ptr<OpenDevice> self)
{
    Lock lock(mutex_);
    for (;;) {
        if (!notices_.empty() && !WritesFirst()) {
            DeliverPending(lock);
            continue;
        }
        if (stopsDone_ != stopRequests_) {
            stopsDone_ = stopRequests_;
            if (direction_ == Direction::Output || streamRunning_) Unlocked(lock, [&] { stream_->Stop(); });
            streamRunning_ = false;
            continue;
        }
        if (closing_) break;
        if (callersWaiting_ > 0) {  // a stop or reset waits for the transfer to end: start no other
            changed_.Wait(lock);
            continue;
        }
        if (direction_ == Direction::Input) {
            if (running_ && !lost_) {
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
        changed_.Wait(lock);
    }
    lock.unlock();
    stream_.reset();  // the driver closes its device on this thread
    self.reset();
}

void OpenDevice::CaptureStep(Lock& lock)
{
    if (!streamRunning_) {
        streamRunning_ = true;
        Unlocked(lock, [&] { stream_->Start(); });
        return;
    }
    if (queue_.empty()) {
        changed_.Wait(lock);
        return;
    }
    WAVEHDR* header = queue_.front().header;
    const std::size_t align = format_.nBlockAlign;
    const std::size_t offset = header->dwBytesRecorded;
    const std::size_t room = (header->dwBufferLength - offset) / align * align;
    if (room == 0) {
        CompleteFront();
        return;
    }
    const std::size_t size = std::min(chunkBytes_, room);
    auto* into = reinterpret_cast<std::byte*>(header->lpData) + offset;
    // Cleared first: a source that comes up short must not leave old samples behind.
    const int silence = format_.wBitsPerSample == 8 ? 0x80 : 0;
    const Transfer transfer = Unlocked(lock, [&] {
        std::memset(into, silence, size);
        return stream_->Read({into, size});
    });
    const std::size_t got = std::min(transfer.bytes, size) / align * align;
    header->dwBytesRecorded += static_cast<DWORD>(got);
    frames_ += got / align;
    if (transfer.lost)
        DeviceLost();
    else if (header->dwBufferLength - header->dwBytesRecorded < align)
        CompleteFront();
}

bool OpenDevice::CanWrite() const { return running_ && !lost_ && writeIndex_ < queue_.size(); }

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

std::size_t OpenDevice::UnwrittenBytes() const
{
    std::size_t bytes = 0;
    for (std::size_t i = writeIndex_; i < queue_.size() && bytes < staging_.size(); ++i) {
        const std::size_t whole = WholeBytes(queue_[i].header);
        bytes += whole - (i == writeIndex_ ? std::min(writeOffset_, whole) : 0);
    }
    return bytes;
}

// Waits until `until`, or while records are owed, until the owner's time to
// refill them is up; after that the owner is not refilling (the data has
// ended, a pause): nothing is owed any more.
void OpenDevice::WaitForRefill(Lock& lock, Clock::time_point until)
{
    if (owed_ > 0) until = std::min(until, owedUntil_);
    changed_.WaitUntil(lock, until);
    if (owed_ > 0 && Clock::now() >= owedUntil_) owed_ = 0;
}

// Playback hands the stream what it holds before it tells what has been
// heard, as long as the stream takes it without waiting: the records written
// meanwhile go out together and their notices reach the owner in one run
// instead of one wake-up each. A write that would wait for room, a stop, a
// reset and a close let the notices go first, and so does a wait for the
// owner to refill: the owner refills what it has been told of, so a notice
// held back then would keep the thread waiting for a refill that cannot come.
bool OpenDevice::WritesFirst()
{
    if (direction_ != Direction::Output || !CanWrite() || AwaitingRefill() || callersWaiting_ > 0 ||
        stopsDone_ != stopRequests_ || closing_)
        return false;
    return stream_->WritableBytes() >= chunkBytes_;
}

std::size_t OpenDevice::WholeBytes(const WAVEHDR* header) const
{
    return header->dwBufferLength / format_.nBlockAlign * format_.nBlockAlign;
}

// One write: up to a chunk, or, while the stream has room for more, up to
// that room (never more than the staging buffer holds). It comes from the
// record being written, or, when what is left of that is shorter and more
// records wait, from the records in turn, gathered: short records then cost
// one transfer for all that waits, not one each. The gathering copy runs with
// the queue open to others, like the write: the owner queues the next records
// meanwhile instead of waiting for the lock.
void OpenDevice::PlaybackStep(Lock& lock)
{
    const std::size_t align = format_.nBlockAlign;
    const std::size_t room = stream_->WritableBytes();
    const std::size_t limit = room > chunkBytes_ ? std::min(room, staging_.size()) / align * align : chunkBytes_;
    WAVEHDR* header = queue_[writeIndex_].header;
    const std::size_t left = WholeBytes(header) - std::min(writeOffset_, WholeBytes(header));
    const std::byte* from = reinterpret_cast<const std::byte*>(header->lpData) + writeOffset_;
    std::size_t size = std::min(limit, left);
    std::size_t pieces = 0;
    if (left < limit && writeIndex_ + 1 < queue_.size()) {
        size = 0;
        std::size_t offset = writeOffset_;
        for (std::size_t i = writeIndex_; i < queue_.size() && size < limit && pieces < gathered_.size();
             ++i, offset = 0) {
            const WAVEHDR* next = queue_[i].header;
            const std::size_t piece = std::min(limit - size, WholeBytes(next) - std::min(offset, WholeBytes(next)));
            gathered_[pieces++] = {reinterpret_cast<const std::byte*>(next->lpData) + offset, piece};
            size += piece;
        }
        from = staging_.data();
    }
    std::size_t got = 0;
    bool lost = false;
    if (size > 0) {
        // The records stay queued while the transfer runs: a stop or a reset
        // waits for it, and the owner only adds records behind them.
        const Transfer transfer = Unlocked(lock, [&] {
            std::byte* into = staging_.data();
            for (std::size_t i = 0; i < pieces; ++i) {
                std::memcpy(into, gathered_[i].data(), gathered_[i].size());
                into += gathered_[i].size();
            }
            return stream_->Write({from, size});
        });
        idleReported_ = false;
        got = std::min(transfer.bytes, size) / align * align;
        lost = transfer.lost;
    }
    AdvanceWritten(got);
    if (lost) {
        DeviceLost();
        return;
    }
    CompleteHeard(lock);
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
    if (lost_ || writeIndex_ == 0) return;
    pendingFrames_ = std::min<std::uint64_t>(pending, frames_);
    const std::uint64_t heard = frames_ - pendingFrames_;
    while (writeIndex_ > 0 && queue_.front().endFrame <= heard) CompleteFront();
}

// A notice added while one is delivered is delivered by this loop too, so
// "more due" told at a pop always holds.
void OpenDevice::DeliverPending(Lock& lock)
{
    while (!notices_.empty()) {
        const Notice notice = notices_.pop_front();
        const bool more = !notices_.empty();
        lock.unlock();
        moreNoticesDue = more;
        Deliver(notice);
        moreNoticesDue = false;
        lock.lock();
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
    changed_.NotifyAll();
}

void OpenDevice::CompleteFront()
{
    WAVEHDR* header = queue_.pop_front().header;
    if (direction_ == Direction::Output) {
        if (writeIndex_ > 0)
            --writeIndex_;
        else
            writeOffset_ = 0;  // it was being written
    }
    if (direction_ == Direction::Output) {
        ++owed_;
        owedUntil_ = Clock::now() + refillWait_;
    }
    Flags(header).fetch_or(WHDR_DONE);
    Flags(header).fetch_and(~WHDR_INQUEUE);
    Notify(direction_ == Direction::Input ? WIM_DATA : WOM_DONE, header);
}

void OpenDevice::CompleteAll()
{
    while (!queue_.empty()) CompleteFront();
}

void OpenDevice::WaitForTransfer(Lock& lock)
{
    if (std::this_thread::get_id() == threadId_) return;  // inside a callback: no transfer runs
    ++callersWaiting_;
    while (transferring_) changed_.Wait(lock);
    --callersWaiting_;
    changed_.NotifyAll();
}

void OpenDevice::DeviceLost()
{
    lost_ = true;
    running_ = false;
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
    if (lost_) return MMSYSERR_NODRIVER;
    if (closing_) return MMSYSERR_INVALHANDLE;
    if (const MMRESULT refused = stream_->AcceptBuffer(); refused != MMSYSERR_NOERROR) return refused;
    if (direction_ == Direction::Input) header->dwBytesRecorded = 0;
    Flags(header).fetch_and(~WHDR_DONE);
    Flags(header).fetch_or(WHDR_INQUEUE);
    queue_.push_back({header, 0});
    bool wake = true;
    if (direction_ == Direction::Output && owed_ > 0) {
        --owed_;
        wake = owed_ == 0 || UnwrittenBytes() >= staging_.size();  // else the thread waits for the run, timed
    }
    lock.unlock();  // the device thread wakes to a free lock
    if (wake) changed_.NotifyAll();
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Start()
{
    Lock lock(mutex_);
    if (lost_) return MMSYSERR_NODRIVER;
    running_ = true;
    changed_.NotifyAll();
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Stop()
{
    Lock lock(mutex_);
    if (lost_) return MMSYSERR_NODRIVER;
    WaitForTransfer(lock);
    if (running_) {
        running_ = false;
        ++stopRequests_;
    }
    if (!queue_.empty() && queue_.front().header->dwBytesRecorded > 0) CompleteFront();
    changed_.NotifyAll();
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Pause()
{
    Lock lock(mutex_);
    if (lost_) return MMSYSERR_NODRIVER;
    WaitForTransfer(lock);  // nothing more is written once the pause returns
    running_ = false;
    changed_.NotifyAll();
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Restart() { return Start(); }

MMRESULT OpenDevice::Reset()
{
    Lock lock(mutex_);
    if (lost_) return MMSYSERR_NODRIVER;
    WaitForTransfer(lock);
    if (direction_ == Direction::Input) running_ = false;
    ++stopRequests_;
    CompleteAll();
    frames_ = 0;
    pendingFrames_ = 0;
    writeIndex_ = 0;
    writeOffset_ = 0;
    changed_.NotifyAll();
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Position(MMTIME* time)
{
    Lock lock(mutex_);
    if (lost_) return MMSYSERR_NODRIVER;
    const std::uint64_t frames = frames_ - pendingFrames_;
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
    if (closing_) return MMSYSERR_INVALHANDLE;
    if (!queue_.empty()) return WAVERR_STILLPLAYING;
    closing_ = true;
    if (stream_->SendsCloseNotice()) Notify(direction_ == Direction::Input ? WIM_CLOSE : WOM_CLOSE, nullptr);
    changed_.NotifyAll();
    if (std::this_thread::get_id() == threadId_) {
        // Called from a callback: deliver the rest here; the thread ends once
        // the callback has returned.
        DeliverPending(lock);
        thread_.detach();
        return MMSYSERR_NOERROR;
    }
    lock.unlock();
    thread_.join();
    return MMSYSERR_NOERROR;
}

}  // namespace win::wave
