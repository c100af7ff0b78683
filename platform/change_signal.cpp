#include "platform/change_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace win {

// The sequence is read under the mutex, before it is dropped: a change made
// under the mutex afterwards bumps it, and the kernel then refuses the sleep.
// A notice that comes once the sleeper is counted finds it counted.
void ChangeSignal::WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point until)
{
    const std::uint32_t seen = sequence_.load();
    sleepers_.fetch_add(1);
    lock.unlock();
    timespec deadline{};
    const timespec* timeout = nullptr;
    if (until != Clock::time_point::max()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
        deadline.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        timeout = &deadline;
    }
    // steady_clock is CLOCK_MONOTONIC, the clock of an absolute bitset wait.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&sequence_), FUTEX_WAIT_BITSET_PRIVATE, seen, timeout, nullptr,
            FUTEX_BITSET_MATCH_ANY);
    sleepers_.fetch_sub(1);
    lock.lock();
}

void ChangeSignal::NotifyAll()
{
    sequence_.fetch_add(1);
    if (sleepers_.load() > 0)
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&sequence_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
                0);
}

}  // namespace win
