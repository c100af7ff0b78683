// One open wave device, whatever its driver: the queue of headers, the
// device's own thread that moves samples through the driver's Stream, the
// sample counter, and the notices with their delivery per callback kind.
//
// Its life is one phase (open_device_phase.h), moved by MoveTo only. Locking:
// one mutex guards what the thread and its callers share (grouped below the
// mutex in the class). The thread never holds it while it calls the stream
// or delivers a notice, so callbacks may call back into the device. Stop and
// reset wait only for a transfer in progress (at most one chunk), never for a
// delivery.
//
// With WAVE_CALLER_WRITES, a playback write the stream takes at once is made
// on the writer's thread, and the notices it brings are delivered there: an
// owner that refills each header as it comes back then plays without a
// hand-over between threads. The stream still has one user at a time (the
// transfer mark), and one thread delivers at a time, so notices keep their
// order.
//
// With WAVE_CALLER_READS, a capture record added while the thread has no
// other to fill, and which the stream has ready in full, is read on the
// adding thread and its notice delivered there: an owner that hands each
// record back as it comes then records a source faster than real time with
// no hand-over between threads at all.
#pragma once

#include "platform/change_signal.h"
#include "platform/mmsystem.h"
#include "platform/wave/open_device_phase.h"
#include "platform/wave/wave_driver.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace win::wave {

// How notices reach the owner of a device: the CALLBACK_* kind of the open
// flags with its callback value and instance, and whether a playback write
// or a capture read may be carried out, and its notices delivered, on the
// thread that hands the header over (WAVE_CALLER_WRITES, WAVE_CALLER_READS).
struct NoticeTarget {
    DWORD kind = CALLBACK_NULL;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    bool callerWrites = false;
    bool callerReads = false;
};

// A first-in first-out ring that grows only when full, so a steady stream of
// headers allocates nothing.
template <typename T>
class GrowingRing {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return items_[(head_ + i) % items_.size()]; }
    const T& operator[](std::size_t i) const { return items_[(head_ + i) % items_.size()]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    void push_back(const T& item)
    {
        if (count_ == items_.size()) Grow();
        items_[(head_ + count_) % items_.size()] = item;
        ++count_;
    }
    T pop_front()
    {
        T item = front();
        head_ = (head_ + 1) % items_.size();
        --count_;
        return item;
    }

private:
    void Grow()
    {
        std::vector<T> bigger(items_.empty() ? 16 : items_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = (*this)[i];
        items_.swap(bigger);
        head_ = 0;
    }
    std::vector<T> items_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// Inside a notice's callback: whether its device delivers another notice as
// soon as the callback returns.
bool MoreNoticesDue();

class OpenDevice {
public:
    OpenDevice(Direction direction, UINT deviceId, const WAVEFORMATEX& format, NoticeTarget target,
               std::shared_ptr<Driver> driver, std::unique_ptr<Stream> stream);
    virtual ~OpenDevice();
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    // Starts the device thread, which first delivers the open notice. `self`
    // keeps the device alive while the thread runs; `handle` is what the
    // notices carry.
    void Launch(std::shared_ptr<OpenDevice> self, void* handle);

    Direction direction() const { return direction_; }
    UINT deviceId() const { return deviceId_; }

    MMRESULT Prepare(WAVEHDR* header);
    MMRESULT Unprepare(WAVEHDR* header);
    MMRESULT Queue(WAVEHDR* header);  // add-buffer or write
    MMRESULT Start();                 // capture
    MMRESULT Stop();                  // capture: the header being filled comes back with what it holds
    MMRESULT Pause();                 // playback
    MMRESULT Restart();               // playback
    MMRESULT Reset();
    MMRESULT Position(MMTIME* time);
    DWORD Overruns() const { return stream_->Overruns(); }
    DWORD Underruns() const { return stream_->Underruns(); }
    // Delivers what is pending and the close notice, then ends the thread.
    MMRESULT Close();

private:
    struct Entry {
        WAVEHDR* header = nullptr;
        std::uint64_t endFrame = 0;  // playback: the frame count at which it has been heard
    };
    struct Notice {
        UINT message = 0;
        WAVEHDR* header = nullptr;
    };
    using Lock = std::unique_lock<std::mutex>;
    using Clock = std::chrono::steady_clock;

    void Run(std::shared_ptr<OpenDevice> self);
    void DeliverPending(Lock& lock);
    void Deliver(const Notice& notice) const;
    void Notify(UINT message, WAVEHDR* header);
    void CompleteFront();  // done: off the queue, notice queued, its refill awaited
    void CompleteFront(Clock::time_point now);
    void HandBackFront();  // done: off the queue, notice queued
    void CompleteAll();
    void WaitForTransfer(Lock& lock);
    void Sleep(Lock& lock, Clock::time_point until);  // the device thread's waits
    bool MoveTo(DevicePhase to);                      // false, with nothing changed, where the table has no such move
    void DeviceLost();

    void CaptureStep(Lock& lock);
    struct PlannedRead {
        WAVEHDR* header = nullptr;
        std::byte* into = nullptr;
        std::size_t size = 0;
        DWORD overrunsBefore = 0;
    };
    PlannedRead PlanRead();
    Transfer CarryOut(const PlannedRead& read);
    bool FinishRead(const PlannedRead& read, const Transfer& transfer);  // true: the record is full
    bool ReadsOnCaller();
    void ReadOnCaller(Lock& lock);
    bool CanWrite() const;
    bool AwaitingRefill() const;
    std::size_t UnwrittenBytes() const;
    void WaitForRefill(Lock& lock, Clock::time_point until);
    bool TransfersFirst();
    bool CanRead() const;
    bool ReadyToRead(std::size_t bytes);
    std::size_t WholeBytes(const WAVEHDR* header) const;
    struct PlannedWrite {
        const std::byte* from = nullptr;
        std::size_t size = 0;
        std::size_t pieces = 0;  // gathered into the staging buffer first
    };
    PlannedWrite PlanWrite(std::size_t room);
    Transfer CarryOut(const PlannedWrite& write);
    bool FinishWrite(const PlannedWrite& write, const Transfer& transfer);
    void PlaybackStep(Lock& lock);
    void AdvanceWritten(std::size_t bytes);
    void CompleteHeard(Lock& lock);
    void CompleteHeardUpTo(std::size_t pending);
    // Whether the writer writes itself; `room` gets what the stream takes now.
    bool WritesOnCaller(std::size_t& room);
    void WriteOnCaller(Lock& lock, std::size_t room);
    bool WriteOnceOnCaller(Lock& lock, std::size_t room);
    void WakeThreadIfDue();
    template <typename Call>
    auto Unlocked(Lock& lock, Call call);  // a stream call, with the queue open to others

    const Direction direction_;
    const UINT deviceId_;
    const WAVEFORMATEX format_;
    const NoticeTarget target_;
    const std::shared_ptr<Driver> driver_;  // keeps the driver alive while the device is open
    std::unique_ptr<Stream> stream_;
    const std::size_t chunkBytes_;
    const std::chrono::microseconds refillWait_;  // playback: see Stream::RefillWait
    void* handle_ = nullptr;
    std::thread thread_;
    std::thread::id threadId_;

    // ---- shared by the device thread and its callers, under mutex_ ----
    std::mutex mutex_;
    ChangeSignal changed_;
    std::atomic<DevicePhase> phase_;  // changed by MoveTo only; read without the lock only by Position
    GrowingRing<Entry> queue_;
    GrowingRing<Notice> notices_;
    // The stream has one user at a time: the device thread, or a writer.
    struct TransferMark {
        bool underWay = false;   // someone is inside a stream call ...
        bool byWriter = false;   // ... and it is a writer (WAVE_CALLER_WRITES)
        bool byReader = false;   // ... or a reader (WAVE_CALLER_READS)
        int callersWaiting = 0;  // stops and resets waiting for it to end: no other begins
        int sleepers = 0;        // threads asleep until it ends
    } transfer_;
    // One thread delivers notices at a time, so they keep their order.
    struct Delivery {
        bool underWay = false;
        std::thread::id by;
        bool byWriter = false;  // notices now added are delivered by the writer adding them: no wake
        bool byReader = false;  // ... or by the reader adding them
    } delivery_;
    // Stream stops asked for by callers and carried out by the thread.
    struct StopRequests {
        unsigned asked = 0;
        unsigned done = 0;
    } stops_;
    Clock::time_point threadWakesAt_{};  // the device thread's wait ends then; the epoch while it is awake
    std::uint64_t frames_ = 0;           // captured, or written for playback, since open or reset
    std::uint64_t pendingFrames_ = 0;    // playback: written and not yet heard
    std::size_t writeIndex_ = 0;         // playback: entries fully written
    std::size_t writeOffset_ = 0;        // playback: bytes written of the entry at writeIndex_
    std::size_t unwrittenBytes_ = 0;     // playback: bytes of the entries queued and not yet written
    std::size_t owed_ = 0;               // records handed back and not queued again ...
    Clock::time_point owedUntil_;        // ... and until when their refill is waited for
    bool streamRunning_ = false;         // capture: the stream has been started
    std::size_t readyBytes_ = 0;         // capture: known to be ready to read (ReadyToRead)
    // Playback: frames_ - pendingFrames_ as last counted, for Position without the lock.
    std::atomic<std::uint64_t> heardFrames_;

    // ---- the device thread's own (or a writer's, inside its transfer) ----
    bool idleReported_ = true;                             // playback: Idle() told since the last write
    std::vector<std::byte> staging_;                       // playback: short records gathered into one write
    std::array<std::span<const std::byte>, 64> gathered_;  // playback: the pieces of the gathered write
};

}  // namespace win::wave
