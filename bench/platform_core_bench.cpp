// Costs of the platform paths a sound buffer takes: an event hand-over
// between two threads, and a posted message from post to dispatch.
#include "platform/kernel.h"
#include "platform/messages.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

// Each iteration is one round trip: the main thread sets ping, the peer wakes and sets pong, and
// the main thread waits for pong. Both events are auto-reset (the second argument is FALSE), so
// each set releases exactly one wait.
void EventPingPong(benchmark::State& state)
{
    win::HANDLE ping = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
    win::HANDLE pong = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (win::WaitForSingleObject(ping, win::INFINITE) == win::WAIT_OBJECT_0 && !stop) win::SetEvent(pong);
    });
    for (auto _ : state) {
        win::SetEvent(ping);
        win::WaitForSingleObject(pong, win::INFINITE);
    }
    // Stop is raised before the last ping, so the peer wakes, sees it and leaves without setting
    // pong; without that ping, join would block forever.
    stop = true;
    win::SetEvent(ping);
    peer.join();
    win::CloseHandle(ping);
    win::CloseHandle(pong);
}
BENCHMARK(EventPingPong);

void PostPeekDispatch(benchmark::State& state)
{
    int handled = 0;
    // The handler only counts dispatched messages; DoNotOptimize later keeps the count from being
    // dropped.
    win::HWND window = win::AllocateHWnd([&](win::TMessage&) { ++handled; });
    win::MSG msg;
    for (auto _ : state) {
        win::PostMessageA(window, win::WM_USER, 0, 0);
        // A null window takes any message of this thread's queue, here the one just posted.
        win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE);
        win::DispatchMessageA(&msg);
    }
    benchmark::DoNotOptimize(handled);
    win::DeallocateHWnd(window);
}
BENCHMARK(PostPeekDispatch);

void PostToAWaitingThread(benchmark::State& state)
{
    win::HANDLE received = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
    win::HANDLE ready = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    std::atomic<win::DWORD> worker{0};
    std::thread peer([&] {
        win::MSG msg;
        // The peek comes before ready is set, so the thread has touched its queue before the main
        // thread posts the first message to it.
        win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
        worker = win::GetCurrentThreadId();
        win::SetEvent(ready);
        for (;;) {
            // An empty queue blocks in MsgWaitForMultipleObjects until input arrives, then the
            // peek is retried.
            while (!win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE))
                win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, win::INFINITE, win::QS_ALLEVENTS);
            if (msg.message == win::WM_QUIT) break;
            win::SetEvent(received);
        }
    });
    win::WaitForSingleObject(ready, win::INFINITE);
    for (auto _ : state) {
        win::PostThreadMessageA(worker, win::WM_USER, 0, 0);
        win::WaitForSingleObject(received, win::INFINITE);
    }
    // WM_QUIT breaks the peer's loop without setting received, so nothing more is waited on before
    // join.
    win::PostThreadMessageA(worker, win::WM_QUIT, 0, 0);
    peer.join();
    win::CloseHandle(received);
    win::CloseHandle(ready);
}
BENCHMARK(PostToAWaitingThread);

}  // namespace

BENCHMARK_MAIN();
