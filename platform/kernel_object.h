// The waitable base of the kernel objects, for the units of this layer that
// add objects of their own (processes). Not for use above the platform.
//
// All signal state of waitable objects and all message queues are guarded by
// one lock, so a wait can look at several objects and the queue atomically.
// Each waiting thread sleeps on its own change signal (a futex, which leaves
// the lock uncontended once the thread wakes); an object keeps the waiters
// registered with it and wakes them when it is signalled.
//
// A new kind of object (a process) derives from KernelObject, answers
// isSignalled() from its own state, hands `publishHandle(new Object)` out as
// its handle, and when it becomes signalled changes that state and calls
// wakeWaiters() with objectLock() held and a Wakes declared before the
// lock guard. CloseHandle and every wait function
// then take it like an event or a thread.
#pragma once

#include "platform/change_signal.h"
#include "platform/win_types.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace win {

namespace detail {

// The lock over every object's signal state and every message queue.
std::mutex& objectLock();

// A thread asleep in a wait; one per thread. Counted, so a thread that
// changed some state can wake it after dropping objectLock() even while the
// waiting thread ends.
struct Waiter {
    ChangeSignal wake;
    // Guarded by objectLock(): whether the thread is asleep, and whether its
    // wait ends on posted messages. A change made while the thread is awake
    // needs no wake: it looks at the state again before it sleeps.
    bool asleep = false;
    bool takesPosted = false;

    // Sleep with objectLock() held by `lock`; spurious returns are possible.
    void sleep(std::unique_lock<std::mutex>& lock, bool forPosted);
    void sleepUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline, bool forPosted);

    void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }
    void release();

private:
    std::atomic<int> refs{1};
};
Waiter& currentWaiter();

// The sleeping waiters a change under objectLock() must wake, told once the
// lock is dropped: a thread woken while the lock is still held would block on
// it at once. Declare it before the lock guard, so it notifies after the
// guard has unlocked; allocates nothing.
class Wakes {
public:
    Wakes() = default;
    Wakes(const Wakes&) = delete;
    Wakes& operator=(const Wakes&) = delete;
    ~Wakes() { notify(); }

    // With objectLock() held. A waiter already woken or awake is left alone.
    void add(Waiter* waiter);
    // As add(), for a posted message: only a wait that takes posted ones.
    void addForPosted(Waiter* waiter);
    // Without objectLock() held.
    void notify();

private:
    std::array<Waiter*, 8> pending{};
    std::size_t count = 0;
};

}  // namespace detail

struct KernelObject {
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    // Both called with objectLock() held.
    virtual bool isSignalled() const = 0;
    virtual void acquire() {}  // a satisfied wait takes the object (auto-reset events reset)

    // Wakes every sleeping waiter; call with objectLock() held after the
    // state changed.
    void wakeWaiters(detail::Wakes& wakes);

    // References: one for the open handle, more for whatever else keeps the
    // object alive (a running thread, a wait in progress).
    void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }
    void release();

    std::vector<detail::Waiter*> waiters;  // guarded by objectLock()

private:
    std::atomic<int> refs{1};
};

namespace detail {

// Makes a new object's handle known to CloseHandle and the wait functions; the
// handle holds the object's first reference.
HANDLE publishHandle(KernelObject* object);
// The object behind a handle with a reference taken, or null (last error set).
// Resolves the current-thread pseudo handle. Call without objectLock() held.
KernelObject* referenceHandle(HANDLE handle);

// The message queue of the thread in a message wait: incoming sent messages
// are handled while it waits, and new input ends the wait.
class InputSource {
public:
    virtual ~InputSource() = default;
    // With the lock held: true (and the news cleared) when input arrived
    // since the thread last looked at its queue.
    virtual bool takeNewInput() = 0;
    // Whether posted messages end this wait.
    virtual bool takesPosted() const = 0;
    // Handles the sent messages waiting for this thread; may drop and retake
    // the lock. True when it handled any.
    virtual bool handleSentMessages(std::unique_lock<std::mutex>& lock) = 0;
};

// The one wait behind WaitForSingleObject, WaitForMultipleObjects and
// MsgWaitForMultipleObjects. With input, WAIT_OBJECT_0 + count means input.
DWORD waitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, InputSource* input);

// How many threads wait on the object behind the handle now; 0 for a handle
// that is not open. Tests use it to act once a thread is asleep in its wait.
std::size_t WaiterCount(HANDLE handle);

// Ends the calling thread's message queue (messages.cpp); a thread made by
// CreateThread calls it before its handle is signalled.
void endCurrentMessageQueue();

}  // namespace detail

}  // namespace win
