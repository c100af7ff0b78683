/*
 * Exercises the thread message-queue layer: queue creation through PeekMessageA, posting order and
 * limits, window procedures made with AllocateHWnd, SendMessageA across threads, the wake rules of
 * MsgWaitForMultipleObjects, and per-queue wake hooks. PumpThread supplies a second thread that
 * runs a real get-and-dispatch loop. Seen and recorder capture what a procedure observed, and
 * finishesInTime turns a hang into a failed assertion. Every fixture is an alias of OwnQueueTest,
 * so each test's TearDown drains the test thread's queue. Several tests install a wake hook that
 * releases a blocked thread exactly when a message reaches its queue, which turns a race into a
 * fixed order.
 */
#include "platform/messages.h"
#include "tests/support/kernel_waits.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace win;

namespace {

// Two distinct user-range codes, so tests can filter by range and tell one message from another.
constexpr UINT WM_TEST = WM_USER + 1;
constexpr UINT WM_OTHER = WM_USER + 2;

// A thread of this layer with a message loop: it makes its queue, runs
// `setup` (to allocate its windows), tells it is ready, then gets and
// dispatches until WM_QUIT.
class PumpThread {
public:
    // Blocks for up to 5 s on `ready`, so once the constructor returns the thread's queue exists,
    // `setup` has finished, and any window handle that setup stored through a capture can be read
    // and posted to.
    explicit PumpThread(std::function<void()> setup = {}) : setup(std::move(setup))
    {
        // Created before the thread starts, because main calls SetEvent on it. Manual-reset, so it
        // stays signaled after the constructor's wait.
        ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The thread may start running before tid is stored, but it reads only `setup` and
        // `ready`, which are both already set.
        thread = CreateThread(nullptr, 0, &PumpThread::main, this, 0, &tid);
        EXPECT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    }
    ~PumpThread()
    {
        // Must run before the handles are closed, because stop waits on `thread`.
        stop();
        CloseHandle(thread);
        CloseHandle(ready);
    }
    void stop()
    {
        // A test may call stop() itself to join the pump before checking state the pump wrote. The
        // destructor's call then does nothing.
        if (stopped) return;
        stopped = true;
        // WM_QUIT makes GetMessageA in main return FALSE, which ends the loop and the thread.
        PostThreadMessageA(tid, WM_QUIT, 0, 0);
        EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    }
    DWORD tid = 0;
    HANDLE thread = nullptr;

private:
    static DWORD main(void* self)
    {
        auto* pump = static_cast<PumpThread*>(self);
        MSG msg;
        // The no-remove peek creates this thread's queue before setup runs, so windows allocated
        // in setup and posts sent after `ready` are accepted.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        if (pump->setup) pump->setup();
        // Signalled only after setup, so the constructor's caller sees the handles that setup
        // wrote.
        SetEvent(pump->ready);
        while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
        // This is the wParam of the WM_QUIT that ended the loop, which is 0 when stop() sent it.
        return static_cast<DWORD>(msg.wParam);
    }
    std::function<void()> setup;
    HANDLE ready = nullptr;
    bool stopped = false;
};

// What a window procedure saw; `handled` is set after each message.
struct Seen {
    // Auto-reset: each SetEvent from a procedure releases one wait, so a test waits for one more
    // message each time it waits.
    Seen() : handled(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~Seen() { CloseHandle(handled); }
    const HANDLE handled;
    // Atomic because the procedure may run on a pump thread while the test thread reads these
    // fields.
    std::atomic<int> count{0};
    std::atomic<DWORD> thread{0};
    std::atomic<UINT> message{0};
    std::atomic<WPARAM> wParam{0};
    std::atomic<LPARAM> lParam{0};
};

// The returned procedure captures `seen` by reference, so `seen` must outlive the window. Every
// field is stored before count is incremented and `handled` is signalled, so a thread released by
// the event reads a complete record. `result` becomes msg.Result, which is the value that
// DispatchMessageA or SendMessageA hands back.
TWndMethod recorder(Seen& seen, LRESULT result = 0)
{
    return [&seen, result](TMessage& msg) {
        seen.thread = GetCurrentThreadId();
        seen.message = msg.Msg;
        seen.wParam = msg.WParam;
        seen.lParam = msg.LParam;
        msg.Result = result;
        ++seen.count;
        SetEvent(seen.handled);
    };
}

// Runs `body` on its own thread and fails instead of hanging when it does not
// finish in time (a deadlock).
void finishesInTime(std::function<void()> body)
{
    // The body is kept on the heap so that a worker still stuck in it after the time-out never
    // touches freed stack memory.
    struct Job {
        std::function<void()> body;
        static DWORD run(void* self)
        {
            static_cast<Job*>(self)->body();
            return 0;
        }
    };
    auto* job = new Job{std::move(body)};  // leaked when it hangs
    HANDLE thread = CreateThread(nullptr, 0, &Job::run, job, 0, nullptr);
    // Ten seconds, longer than every inner 5 s wait in these tests, so a slow but working body
    // still passes.
    DWORD result = WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    // On failure ASSERT_EQ returns from this function and the delete below never runs, so the Job
    // stays valid for the thread that is still running.
    ASSERT_EQ(result, WAIT_OBJECT_0) << "deadlock";
    delete job;
}

// The tests share the test thread's queue: each leaves it empty, posted
// messages and quit alike, so that no test reads another's leftovers.
class OwnQueueTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        MSG msg;
        // PM_REMOVE takes messages without dispatching them, so no window procedure runs during
        // teardown. An unfiltered peek matches window, thread and quit messages alike.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
};
using Queue = OwnQueueTest;
using Window = OwnQueueTest;
using Send = OwnQueueTest;
using MsgWait = OwnQueueTest;
using WakeHook = OwnQueueTest;

}  // namespace

// ---- queues ----

TEST_F(Queue, PeekWithNoRemoveMakesTheQueueForPostThreadMessage)
{
    // Protocol: the worker waits until the main thread has tried one post, makes its queue with a
    // no-remove peek, signals queueMade, and then blocks in GetMessageA.
    HANDLE queueMade = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE posted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Starts as true, so the final check fails if the failed post's result is never stored.
    std::atomic<bool> postBeforeQueue{true};
    DWORD tid = 0;
    struct Context {
        HANDLE queueMade, posted;
        MSG received;
    } context{queueMade, posted, {}};
    auto body = [](void* p) -> DWORD {
        auto* c = static_cast<Context*>(p);
        WaitForSingleObject(c->posted, INFINITE);  // a post before the queue exists is refused
        ResetEvent(c->posted);
        MSG msg;
        // This is the peek that creates the queue. It finds nothing, because the earlier post was
        // refused.
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
        SetEvent(c->queueMade);
        // GetMessageA returns nonzero for WM_TEST, so that becomes the thread's exit code.
        return GetMessageA(&c->received, nullptr, 0, 0);
    };
    HANDLE thread = CreateThread(nullptr, 0, body, &context, 0, &tid);
    // The worker is still blocked on `posted` and has no queue yet, so this post must fail with
    // ERROR_INVALID_THREAD_ID.
    postBeforeQueue = PostThreadMessageA(tid, WM_TEST, 1, 2) != FALSE;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    SetEvent(posted);
    ASSERT_EQ(WaitForSingleObject(queueMade, 5000), WAIT_OBJECT_0);
    // Sent after queueMade, so only this message (3, 4) can arrive, with no window handle.
    EXPECT_TRUE(PostThreadMessageA(tid, WM_TEST, 3, 4));
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(postBeforeQueue);
    EXPECT_EQ(context.received.message, WM_TEST);
    EXPECT_EQ(context.received.hwnd, nullptr);
    EXPECT_EQ(context.received.wParam, 3u);
    EXPECT_EQ(context.received.lParam, 4);
    for (HANDLE h : {thread, queueMade, posted}) CloseHandle(h);
}

TEST_F(Queue, QueueEndsWithItsThread)
{
    HWND window = nullptr;
    DWORD tid;
    {
        Seen seen;
        PumpThread pump([&] { window = AllocateHWnd(recorder(seen)); });
        tid = pump.tid;
        EXPECT_TRUE(IsWindow(window));
    }
    // Once the owner thread is gone, both its thread queue and its windows refuse posts.
    EXPECT_FALSE(PostThreadMessageA(tid, WM_TEST, 0, 0));
    EXPECT_FALSE(IsWindow(window));  // its windows end with it
    EXPECT_FALSE(PostMessageA(window, WM_TEST, 0, 0));
}

TEST_F(Queue, PeekFiltersByWindowAndRange)
{
    Seen seen;
    // Both windows belong to the test thread. The queue holds, in order: a/WM_TEST/1,
    // b/WM_OTHER/2, and the thread message WM_TEST/3.
    HWND a = AllocateHWnd(recorder(seen)), b = AllocateHWnd(recorder(seen));
    PostMessageA(a, WM_TEST, 1, 0);
    PostMessageA(b, WM_OTHER, 2, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 3, 0);
    MSG msg;
    // A window filter skips a's earlier message and peeks b's without removing it.
    ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));  // thread messages only
    EXPECT_EQ(msg.wParam, 3u);
    // A range filter of WM_OTHER alone removes b's message, even though a's message is queued
    // ahead of it.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_OTHER, WM_OTHER, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_FALSE(PeekMessageA(&msg, b, 0, 0, PM_REMOVE));
    // Only a's message is left, so an unfiltered peek gets it.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, a);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    DeallocateHWnd(a);
    DeallocateHWnd(b);
}

TEST_F(Queue, MessagesComeInPostingOrder)
{
    MSG msg;
    // Creates the queue, because PostThreadMessageA fails for a thread that has none.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // 100 posts stay well under the 10000-message limit tested below.
    for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TEST, i, 0));
    for (WPARAM i = 0; i < 100; ++i) {
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.wParam, i);
    }
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Queue, RemovingFromTheMiddleKeepsTheOrder)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // Of the 40 posts, those with i a multiple of 3 (0, 3, ... 39, which is 14 messages) are
    // WM_OTHER and the other 26 are WM_TEST.
    for (WPARAM i = 0; i < 40; ++i) PostThreadMessageA(GetCurrentThreadId(), i % 3 ? WM_TEST : WM_OTHER, i, 0);
    while (PeekMessageA(&msg, nullptr, WM_OTHER, WM_OTHER, PM_REMOVE)) EXPECT_EQ(msg.wParam % 3, 0u);
    // The 26 WM_TEST messages that remain must still come out in posting order, with the gaps
    // closed up.
    for (WPARAM i = 0; i < 40; ++i) {
        if (i % 3 == 0) continue;
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.wParam, i);
    }
}

TEST_F(Queue, RefusesPostsBeyondItsLimit)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    int accepted = 0;
    while (accepted < 20000 && PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0)) ++accepted;
    EXPECT_EQ(accepted, 10000);
    // Taking one message frees one slot, and the next post is accepted again.
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    EXPECT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0));
}

TEST_F(Queue, QuitComesAfterThePostedMessages)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0);
    // Queues a quit with exit code 5 behind the WM_TEST message posted above.
    PostQuitMessage(5);
    // GetMessageA returns TRUE for the ordinary message and FALSE for the quit, which carries the
    // code in wParam.
    EXPECT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_TEST);
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // taken once
}

TEST_F(Queue, PostToAThreadThatDoesNotExistFails)
{
    // Thread id 0 never has a queue, so the post fails with the same error as a thread that has
    // not yet made one.
    EXPECT_FALSE(PostThreadMessageA(0, WM_TEST, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// ---- windows ----

TEST_F(Window, PostedMessageRunsTheProcedureOnDispatch)
{
    Seen seen;
    // 77 is stored as the result, so it comes back as DispatchMessageA's return value.
    HWND window = AllocateHWnd(recorder(seen, 77));
    ASSERT_TRUE(IsWindow(window));
    DWORD pid = 0;
    // The owner reported is the allocating thread, and the process id written through the
    // out-parameter matches getpid().
    EXPECT_EQ(GetWindowThreadProcessId(window, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, static_cast<DWORD>(getpid()));

    // Posting only queues the message. The procedure runs when it is dispatched, so the count
    // stays 0 until DispatchMessageA.
    EXPECT_TRUE(PostMessageA(window, WM_TEST, 10, -20));
    EXPECT_EQ(seen.count, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(DispatchMessageA(&msg), 77);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.message, WM_TEST);
    EXPECT_EQ(seen.wParam, 10u);
    // A negative lParam survives the round trip as a signed value.
    EXPECT_EQ(seen.lParam, -20);
    DeallocateHWnd(window);
}

TEST_F(Window, ProcedureRunsOnTheOwnerThread)
{
    Seen seen;
    HWND window = nullptr;
    PumpThread pump([&] { window = AllocateHWnd(recorder(seen)); });
    EXPECT_TRUE(PostMessageA(window, WM_TEST, 0, 0));
    // The pump thread's loop dispatches the post, and `handled` tells the test when that is done.
    ASSERT_EQ(WaitForSingleObject(seen.handled, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(seen.count, 1);
    EXPECT_EQ(seen.thread, pump.tid);
    // Cleared so that the check after the send proves the send also ran on the pump thread,
    // instead of reading the value left by the post.
    seen.thread = 0;
    // A send from another thread blocks until the owner has run the procedure, so the count can be
    // checked without waiting on the event.
    SendMessageA(window, WM_OTHER, 0, 0);
    EXPECT_EQ(seen.count, 2);
    EXPECT_EQ(seen.thread, pump.tid);
}

TEST_F(Window, SentMessagesAreHandledBeforePostedOnes)
{
    // Written only on the pump thread and read after pump.stop() has joined it, so it needs no
    // lock.
    std::vector<UINT> order;
    HWND window = nullptr;
    HANDLE busy = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE hold = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PumpThread pump([&] {
        window = AllocateHWnd([&](TMessage& msg) {
            // WM_APP arrives with the owner's queue still empty and holds the owner inside the
            // procedure until `hold` is signalled.
            if (msg.Msg == WM_APP) {  // keeps the owner busy while the others arrive
                SetEvent(busy);
                WaitForSingleObject(hold, INFINITE);
            }
            order.push_back(msg.Msg);
        });
    });
    PostMessageA(window, WM_APP, 0, 0);
    ASSERT_EQ(WaitForSingleObject(busy, 5000), WAIT_OBJECT_0);
    // The post is queued while the owner is busy, so it sits ahead of the send that follows.
    PostMessageA(window, WM_TEST, 0, 0);
    // The owner is let go once the send waits in its queue beside the post.
    SetQueueWakeHook(pump.tid, [&] { SetEvent(hold); });
    // The hook fires once the send is queued and releases the owner. The owner must then take the
    // sent WM_OTHER before the WM_TEST that was posted earlier.
    SendMessageA(window, WM_OTHER, 0, 0);
    // Cleared before stop() posts WM_QUIT, so the hook runs for the send only.
    SetQueueWakeHook(pump.tid, {});
    pump.stop();
    EXPECT_EQ(order, (std::vector<UINT>{WM_APP, WM_OTHER, WM_TEST}));
    CloseHandle(hold);
    CloseHandle(busy);
}

TEST_F(Window, DestroyedWindowGetsNothing)
{
    Seen seen;
    HWND window = AllocateHWnd(recorder(seen));
    // The post succeeds while the window exists, and its message stays queued after the window is
    // deallocated.
    EXPECT_TRUE(PostMessageA(window, WM_TEST, 0, 0));
    DeallocateHWnd(window);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessageA(window, WM_TEST, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Sending to a destroyed window returns 0 without calling the procedure.
    EXPECT_EQ(SendMessageA(window, WM_TEST, 0, 0), 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // the message posted before
    // Dispatching the leftover message returns 0, and the count below shows the procedure was not
    // called.
    EXPECT_EQ(DispatchMessageA(&msg), 0);
    EXPECT_EQ(seen.count, 0);
    DeallocateHWnd(window);  // twice is harmless
}

TEST_F(Window, NewWindowNeverTakesAnOldWindowsMessages)
{
    Seen old, fresh;
    HWND first = AllocateHWnd(recorder(old));
    PostMessageA(first, WM_TEST, 0, 0);
    DeallocateHWnd(first);
    // Allocated right after the first window is freed. It gets a different handle, so the stale
    // message addressed to `first` cannot reach `fresh`.
    HWND second = AllocateHWnd(recorder(fresh));
    EXPECT_NE(first, second);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_EQ(old.count + fresh.count, 0);
    DeallocateHWnd(second);
}

TEST_F(Window, ProcedureMayDestroyItsOwnWindow)
{
    HWND window = nullptr;
    int calls = 0;
    std::vector<int> keepAlive(1000, 7);  // captured by value: must outlive the running call
    window = AllocateHWnd([&, keepAlive](TMessage& msg) {
        ++calls;
        // The procedure frees its own window in the middle of the call. The result of 7 read from
        // the captured vector afterwards shows that the closure stayed intact until the call
        // returned.
        DeallocateHWnd(window);
        msg.Result = keepAlive[999];
    });
    PostMessageA(window, WM_TEST, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&msg), 7);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(Window, ThreadMessagesAreNotDispatched)
{
    // A thread message with no window. Dispatching it has no procedure to call and returns 0.
    MSG msg{nullptr, WM_TEST, 0, 0, 0};
    EXPECT_EQ(DispatchMessageA(&msg), 0);
    // DefWindowProcA with no window and an unhandled code also returns 0.
    EXPECT_EQ(DefWindowProcA(nullptr, WM_TEST, 0, 0), 0);
    EXPECT_FALSE(TranslateMessage(&msg));
}

// ---- sending ----

TEST_F(Send, OnTheOwnerThreadCallsTheProcedureAtOnce)
{
    Seen seen;
    // 99 is the result that the direct call must return.
    HWND window = AllocateHWnd(recorder(seen, 99));
    // On the owner thread the send calls the procedure directly, so the result and the fields are
    // there as soon as the call returns.
    EXPECT_EQ(SendMessageA(window, WM_TEST, 4, 5), 99);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.lParam, 5);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // nothing was queued
    DeallocateHWnd(window);
}

TEST_F(Send, FromAnotherThreadWaitsForTheOwnersAnswer)
{
    Seen seen;
    HWND window = nullptr;
    PumpThread pump([&] { window = AllocateHWnd(recorder(seen, 1234)); });
    // The send runs on finishesInTime's own thread and blocks until the pump answers. If no answer
    // comes it fails as a deadlock instead of hanging the suite.
    finishesInTime([&] { EXPECT_EQ(SendMessageA(window, WM_TEST, 1, 2), 1234); });
    EXPECT_EQ(seen.thread, pump.tid);
    EXPECT_EQ(seen.wParam, 1u);
}

TEST_F(Send, IsHandledByAnOwnerInAMessageWait)
{
    Seen seen;
    // The test thread owns this window and serves it only through the message wait below, never
    // through GetMessageA.
    HWND window = AllocateHWnd(recorder(seen, 5));
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<LRESULT> answer{0};
    std::thread sender([&] {
        // Blocks until the test thread's wait runs the procedure. It then signals `stop`, which
        // ends that wait with WAIT_OBJECT_0.
        answer = SendMessageA(window, WM_TEST, 0, 0);
        SetEvent(stop);
    });
    // The send is handled inside the wait, which ends with the event.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 10000, QS_ALLEVENTS), WAIT_OBJECT_0);
    sender.join();
    EXPECT_EQ(answer, 5);
    // The procedure ran on the owner, which is the waiting test thread, and not on the sender.
    EXPECT_EQ(seen.thread, GetCurrentThreadId());
    CloseHandle(stop);
    DeallocateHWnd(window);
}

TEST_F(Send, SenderAnswersSendsToItselfWhileItWaits)
{
    // The owner's procedure sends back to the sender's window before it answers.
    Seen back;
    HWND senderWindow = nullptr, pumpWindow = nullptr;
    PumpThread pump([&] {
        // The pump's procedure sends back to the original sender's window while that sender is
        // still blocked. The sender must serve the nested send while it waits, or both threads
        // hang.
        pumpWindow = AllocateHWnd([&](TMessage& msg) { msg.Result = SendMessageA(senderWindow, WM_OTHER, 0, 0) + 1; });
    });
    std::atomic<DWORD> senderThread{0};
    finishesInTime([&] {
        senderThread = GetCurrentThreadId();
        // Allocated on finishesInTime's thread, which makes that thread both sender and owner.
        senderWindow = AllocateHWnd(recorder(back, 10));
        // 11 is the recorder's 10 coming back through the nested send, plus 1.
        EXPECT_EQ(SendMessageA(pumpWindow, WM_TEST, 0, 0), 11);
        DeallocateHWnd(senderWindow);
    });
    EXPECT_EQ(back.thread, senderThread);
}

TEST_F(Send, TwoThreadsSendingToEachOtherAtOnceBothFinish)
{
    Seen seenA, seenB;
    HWND windowA = nullptr, windowB = nullptr;
    HANDLE bothReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> ready{0}, done{0};
    std::atomic<LRESULT> answerA{0}, answerB{0};
    // Each side allocates its window, then both meet at bothReady so that each peer handle has
    // been written before either side sends. Each then sends to the other, so each blocked send
    // must answer the send coming the other way.
    auto side = [&](HWND& own, Seen& seen, LRESULT result, HWND& peer, std::atomic<LRESULT>& answer) {
        own = AllocateHWnd(recorder(seen, result));
        // The second thread to arrive opens the gate for both.
        if (++ready == 2) SetEvent(bothReady);
        WaitForSingleObject(bothReady, INFINITE);
        answer = SendMessageA(peer, WM_TEST, 0, 0);
        // Counts the sends that have returned. The loop below keeps this thread answering until
        // the peer's send has returned as well, so this thread does not exit while its peer still
        // waits on it.
        ++done;
        // The message wait answers the peer's send until it is done too.
        while (done < 2) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLEVENTS);
    };
    finishesInTime([&] {
        std::thread a([&] { side(windowA, seenA, 1, windowB, answerA); });
        std::thread b([&] { side(windowB, seenB, 2, windowA, answerB); });
        a.join();
        b.join();
    });
    // Each answer is the result stored by the peer's recorder: A gets B's 2 and B gets A's 1.
    EXPECT_EQ(answerA, 2);
    EXPECT_EQ(answerB, 1);
    CloseHandle(bothReady);
}

TEST_F(Send, ToAWindowWhoseThreadEndsIsAnsweredWithZero)
{
    HWND window = nullptr;
    HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        // The owner allocates a window and then only waits, never pumping, so the send can be
        // answered only through the owner thread's exit.
        window = AllocateHWnd([](TMessage& msg) { msg.Result = 1; });
        SetEvent(made);
        WaitForSingleObject(end, INFINITE);  // never pumps
    });
    WaitForSingleObject(made, INFINITE);
    // The owner ends once the send waits in its queue.
    SetQueueWakeHook(GetWindowThreadProcessId(window, nullptr), [&] { SetEvent(end); });
    finishesInTime([&] { EXPECT_EQ(SendMessageA(window, WM_TEST, 0, 0), 0); });
    owner.join();
    CloseHandle(made);
    CloseHandle(end);
}

// ---- the message wait ----

TEST_F(MsgWait, PostFromAnotherThreadWakesTheWait)
{
    MSG msg;
    // Makes the test thread's queue so that the other thread's posts are accepted.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const DWORD me = GetCurrentThreadId();
    struct Case {
        DWORD count;
        BOOL waitAll;
    };
    // Zero handles with waitAll FALSE and with waitAll TRUE, and one never-signalled handle. In
    // every case input must end the wait, and the result is WAIT_OBJECT_0 plus the handle count.
    for (Case c : {Case{0, FALSE}, Case{0, TRUE}, Case{1, FALSE}}) {
        // With a handle the post comes once the wait sleeps; without, it may
        // also come before, and the wait must see it either way.
        std::thread poster([me, c, never] {
            if (c.count > 0) nv::test::WaitUntilWaiting(never);
            PostThreadMessageA(me, WM_TEST, 0, 0);
        });
        EXPECT_EQ(MsgWaitForMultipleObjects(c.count, &never, c.waitAll, 10000, QS_ALLEVENTS), WAIT_OBJECT_0 + c.count)
            << c.count << " " << c.waitAll;
        poster.join();
        // The wait does not remove the message. Removing it here leaves the queue empty for the
        // next case.
        EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    }
    CloseHandle(never);
}

TEST_F(MsgWait, PingPongLosesNoWakeUp)
{
    // Each side waits without a time-out; a lost wake-up hangs.
    finishesInTime([] {
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // Named after the thread that runs this body, which is finishesInTime's worker and not the
        // test thread.
        const DWORD main = GetCurrentThreadId();
        std::atomic<DWORD> peer{0};
        MSG msg;
        // The queue is made before the peer starts, so the peer's first reply can be posted.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::thread other([&] {
            MSG m;
            // The peer makes its own queue before signalling `ready`, so the first post from main
            // is accepted.
            PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
            peer = GetCurrentThreadId();
            SetEvent(ready);
            for (int i = 0; i < 2000; ++i) {
                // Peek, then wait with no time-out. A post that lands between the failed peek and
                // the wait must still wake it.
                while (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
                    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLEVENTS);
                PostThreadMessageA(main, WM_TEST, m.wParam + 1, 0);
            }
        });
        WaitForSingleObject(ready, INFINITE);
        WPARAM value = 0;
        for (int i = 0; i < 2000; ++i) {
            // Each round adds 1 on each side: 2000 rounds take the value from 0 to 4000.
            PostThreadMessageA(peer, WM_TEST, value, 0);
            ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
            value = msg.wParam + 1;
        }
        other.join();
        EXPECT_EQ(value, 4000u);
        CloseHandle(ready);
    });
}

TEST_F(Queue, ManyPostersLoseNothing)
{
    std::atomic<int> received{0};
    HANDLE last = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND window = nullptr;
    PumpThread pump([&] {
        // Runs on the pump thread, which is why `received` is atomic.
        window = AllocateHWnd([&](TMessage& msg) {
            if (msg.Msg == WM_OTHER)
                SetEvent(last);
            else
                ++received;
        });
    });
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            // 4 threads post 1000 messages each, 4000 in all, at once into one queue.
            for (int n = 0; n < 1000; ++n) EXPECT_TRUE(PostMessageA(window, WM_TEST, 0, 0));
        });
    for (auto& poster : posters) poster.join();
    // Posted after all the posters have been joined, so by the queue's order it is dispatched
    // after every one of the 4000.
    PostMessageA(window, WM_OTHER, 0, 0);  // comes after every earlier post
    ASSERT_EQ(WaitForSingleObject(last, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(received, 4000);
    CloseHandle(last);
}

TEST_F(MsgWait, ShortWaitWithoutHandlesTimesOut)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    DWORD start = GetTickCount();
    // Zero handles and a 40 ms time-out with nothing queued, so the wait ends by time-out.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, TRUE, 40, QS_ALLEVENTS), WAIT_TIMEOUT);
    // The 5 ms of slack allows for the granularity of the tick count.
    EXPECT_GE(GetTickCount() - start, 35u);
}

TEST_F(MsgWait, ObjectEndsTheWaitBeforeInput)
{
    // Auto-reset and created signalled.
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0);
    // The signalled object wins over the queued message and consumes the event's signal.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLEVENTS), WAIT_OBJECT_0);
    // With the event now reset, the queued message ends the wait as input, at index count plus 0,
    // which is WAIT_OBJECT_0 + 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLEVENTS), WAIT_OBJECT_0 + 1);
    CloseHandle(event);
}

TEST_F(MsgWait, PostBetweenPeekAndWaitIsNotLost)
{
    MSG msg;
    // The failed PM_REMOVE peek comes first, with no no-remove peek before it.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0);
    // A post that arrives after a peek found nothing ends even a zero-time-out wait at once.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLEVENTS), WAIT_OBJECT_0);
}

TEST_F(MsgWait, InputAlreadySeenDoesNotEndTheWait)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0);
    // This peek sees the message and leaves it queued, which marks it as already seen.
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    // The wait ends only for input that is new since the last peek, so it times out even though
    // the message is still queued.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLEVENTS), WAIT_TIMEOUT);
}

TEST_F(MsgWait, WithoutAWakeMaskInputDoesNotEndTheWait)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0);
    // Wake mask 0: queued input is not a reason to end the wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, 0), WAIT_TIMEOUT);
}

TEST_F(MsgWait, AWaitThatTakesNoInputKeepsPostsQueuedYetHandlesSends)
{
    // The owner waits on an event with no wake mask: the post stays queued
    // without ending the wait, the send is handled inside it, and its
    // procedure's event ends the wait.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> window{nullptr};
    std::atomic<DWORD> waitResult{WAIT_FAILED};
    std::atomic<bool> postStillQueued{false};
    std::thread owner([&] {
        window = AllocateHWnd([&](TMessage& message) {
            // WM_TEST + 1 is WM_OTHER. Only the sent message sets `done`, and the posted WM_TEST
            // does nothing.
            if (message.Msg == WM_TEST + 1) SetEvent(done);
        });
        SetEvent(waiting);
        // Mask 0, so only `done` can end this wait. The send is still served inside it.
        waitResult = MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, 0);
        MSG msg;
        // Removes only the posted WM_TEST, and fails if the wait had consumed it.
        postStillQueued = PeekMessageA(&msg, nullptr, WM_TEST, WM_TEST, PM_REMOVE) != FALSE;
        DeallocateHWnd(window);
    });
    WaitForSingleObject(waiting, INFINITE);
    // The post and the send follow only once the owner is blocked on `done`.
    ASSERT_TRUE(nv::test::WaitUntilWaiting(done));
    EXPECT_TRUE(PostMessageA(window, WM_TEST, 0, 0));
    // Guards against a wait that does not serve sends, which would hang the owner and this send
    // together.
    finishesInTime([&] { SendMessageA(window, WM_TEST + 1, 0, 0); });
    owner.join();
    EXPECT_EQ(waitResult, WAIT_OBJECT_0);
    EXPECT_TRUE(postStillQueued);
    CloseHandle(done);
    CloseHandle(waiting);
}

TEST_F(MsgWait, FailsForABadHandle)
{
    HANDLE bad = reinterpret_cast<HANDLE>(0x1234);
    // Any handle that is not a valid one makes the whole wait fail.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &bad, FALSE, 0, QS_ALLEVENTS), WAIT_FAILED);
}

// ---- the wake hook ----

TEST_F(WakeHook, RunsOnThePostingThreadForEveryPostAndSend)
{
    Seen seen;
    HWND window = nullptr;
    PumpThread pump([&] { window = AllocateHWnd(recorder(seen)); });
    std::atomic<int> calls{0};
    std::atomic<DWORD> caller{0};
    // The hook runs synchronously on the thread that posts or sends. The count can therefore be
    // checked right after the calls return, with no wait.
    SetQueueWakeHook(pump.tid, [&] {
        ++calls;
        caller = GetCurrentThreadId();
    });
    PostMessageA(window, WM_TEST, 0, 0);
    PostThreadMessageA(pump.tid, WM_OTHER, 0, 0);
    SendMessageA(window, WM_TEST, 0, 0);
    // One call each for the window post, the thread post and the send.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(caller, GetCurrentThreadId());

    // An empty function removes the hook, so later posts leave the count at 3.
    SetQueueWakeHook(pump.tid, {});
    PostMessageA(window, WM_TEST, 0, 0);
    EXPECT_EQ(calls, 3);
}

TEST_F(WakeHook, HookMayPostToTheSameQueue)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD me = GetCurrentThreadId();
    int depth = 0;
    SetQueueWakeHook(me, [&] {
        // The post made inside the hook runs the hook again, which brings depth to 2. The depth
        // test stops a third, recursive post.
        if (depth++ == 0) PostThreadMessageA(me, WM_OTHER, 0, 0);  // no lock may be held here
    });
    EXPECT_TRUE(PostThreadMessageA(me, WM_TEST, 0, 0));
    // The nested post's hook has already run by the time the outer post returns.
    EXPECT_EQ(depth, 2);
    SetQueueWakeHook(me, {});
}
