// Waiting in tests for another thread to reach a wait, so that a test acts on
// a thread that is really asleep rather than sleeping and hoping it got there.
#pragma once

#include "platform/kernel_object.h"

#include <chrono>
#include <thread>

namespace nv::test {

// True once `count` threads wait on the handle; false after the time-out.
inline bool WaitUntilWaiting(win::HANDLE handle, std::size_t count = 1,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (win::detail::WaiterCount(handle) < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace nv::test
