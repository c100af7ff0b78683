// What a thread waits on for a change of state that it and others keep under
// one mutex: a condition variable on a futex of its own. A thread woken from a
// pthread condition variable takes its mutex back marked as contended, so its
// next unlock always makes a wake-up call into the kernel even when nobody
// waits; here the mutex stays an ordinary one and a notice calls the kernel
// only while a thread sleeps. The kernel objects' waiters and the wave
// devices' threads sleep on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace win {

class ChangeSignal {
public:
    using Clock = std::chrono::steady_clock;

    // Called with `lock` held, which is dropped while the thread sleeps and
    // held again on return: at a notice after the call, at `until`, or
    // spuriously, so callers look at the state again.
    void WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point until);
    void Wait(std::unique_lock<std::mutex>& lock) { WaitUntil(lock, Clock::time_point::max()); }
    // Wakes every thread asleep in a wait; the change itself is made under
    // the mutex first, with it held or not now.
    void NotifyAll();

private:
    std::atomic<std::uint32_t> sequence_{0};  // bumped by each notice; the futex word
    std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace win
