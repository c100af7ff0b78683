/*
 * Tests the Win32-style kernel calls of the win layer on POSIX threads: manual and auto-reset
 * events, waits on one object or several, handle closing, threads made by CreateThread, priorities
 * and their effect on nice values, critical sections, the tick count and the per-thread last
 * error. Handle closes a handle at the end of its scope, newEvent creates unnamed events, and Job
 * lets a lambda serve as a thread's start routine whose return value becomes the exit code. Tests
 * that signal from another thread first call WaitUntilWaiting so that the target is parked on the
 * object, which makes them exercise the wake path instead of racing it.
 */
#include "platform/kernel.h"
#include "platform/kernel_object.h"
#include "tests/support/kernel_waits.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace win;
using nv::test::WaitUntilWaiting;

namespace {

// A handle closed at the end of the scope.
struct Handle {
    explicit Handle(HANDLE h) : h(h) {}
    ~Handle()
    {
        // Null is skipped, so a test that closes a handle itself sets h to null first to avoid a
        // second close.
        if (h) CloseHandle(h);
    }
    // Copying is deleted so that two owners never close one handle.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE h;
};

HANDLE newEvent(bool manual, bool initial)
{
    return CreateEventA(nullptr, manual ? TRUE : FALSE, initial ? TRUE : FALSE, nullptr);
}

// Runs a function on a thread of this layer; the function's result is the exit code.
struct Job {
    std::function<DWORD()> body;
    // self is the Job given to CreateThread, so the Job must stay alive for as long as the thread
    // runs; tests declare it before the thread's Handle.
    static DWORD run(void* self) { return static_cast<Job*>(self)->body(); }
};

HANDLE startThread(Job& job, DWORD flags = 0, DWORD* tid = nullptr)
{
    // Default security and stack size; flags may be CREATE_SUSPENDED, and tid, when given,
    // receives the new thread's id.
    return CreateThread(nullptr, 0, &Job::run, &job, flags, tid);
}

}  // namespace

// ---- events ----

struct EventCase {
    const char* name;
    bool manualReset;
    bool initialState;
    DWORD firstWait;
    DWORD secondWait;
};

class EventResetTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventResetTest, WaitsConsumeOnlyAutoResetEvents)
{
    const EventCase& c = GetParam();
    Handle event(newEvent(c.manualReset, c.initialState));
    ASSERT_NE(event.h, nullptr);
    // Both waits poll with a zero time-out: the first sees the initial state, the second shows
    // whether the first consumed it, which only the AutoSet case does.
    EXPECT_EQ(WaitForSingleObject(event.h, 0), c.firstWait);
    EXPECT_EQ(WaitForSingleObject(event.h, 0), c.secondWait);
}

// The name field becomes the case's suffix, for example
// Events/EventResetTest.WaitsConsumeOnlyAutoResetEvents/AutoSet.
INSTANTIATE_TEST_SUITE_P(Events, EventResetTest,
                         ::testing::Values(EventCase{"ManualSet", true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
                                           EventCase{"AutoSet", false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
                                           EventCase{"ManualClear", true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                           EventCase{"AutoClear", false, false, WAIT_TIMEOUT, WAIT_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Event, SetAndResetChangeTheState)
{
    for (bool manual : {true, false}) {
        Handle event(newEvent(manual, false));
        EXPECT_TRUE(SetEvent(event.h));
        EXPECT_TRUE(ResetEvent(event.h));
        // After a reset even a manual-reset event must time out.
        EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_TIMEOUT) << manual;
        EXPECT_TRUE(SetEvent(event.h));
        EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_OBJECT_0) << manual;
    }
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    Handle event(newEvent(false, false));
    std::atomic<int> released{0};
    Job waiter{[&] {
        if (WaitForSingleObject(event.h, 5000) == WAIT_OBJECT_0) ++released;
        return DWORD{0};
    }};
    Handle first(startThread(waiter)), second(startThread(waiter));
    // Both threads are parked before the single set, so it has two candidates and must release
    // exactly one.
    ASSERT_TRUE(WaitUntilWaiting(event.h, 2));
    SetEvent(event.h);
    HANDLE threads[] = {first.h, second.h};
    // One thread takes the event; the other stays waiting until the second set.
    const DWORD ended = WaitForMultipleObjects(2, threads, FALSE, 5000);
    ASSERT_LT(ended, WAIT_OBJECT_0 + 2);
    // WAIT_OBJECT_0 is 0, so ended is the index of the finished thread and 1 - ended indexes the
    // one still waiting.
    EXPECT_EQ(WaitForSingleObject(threads[1 - ended], 50), WAIT_TIMEOUT);
    EXPECT_EQ(released.load(), 1);
    // The thread that was not released is still counted as a waiter on the event.
    EXPECT_EQ(detail::WaiterCount(event.h), 1u);
    SetEvent(event.h);
    // With wait-all, WAIT_OBJECT_0 means both threads have ended, the second after the second set.
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(released.load(), 2);
}

TEST(Event, ManualResetReleasesEveryWaiter)
{
    Handle event(newEvent(true, false));
    // The exit code is the wait's own result, so each thread reports WAIT_OBJECT_0 only if its
    // wait was satisfied.
    Job waiter{[&] { return WaitForSingleObject(event.h, 5000); }};
    Handle first(startThread(waiter)), second(startThread(waiter));
    ASSERT_TRUE(WaitUntilWaiting(event.h, 2));
    SetEvent(event.h);
    HANDLE threads[] = {first.h, second.h};
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 5000), WAIT_OBJECT_0);
    for (HANDLE thread : threads) {
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, WAIT_OBJECT_0);
    }
}

TEST(Event, SetWakesMoreWaitersThanItCanDeferAndEachMayEndAtOnce)
{
    // One set wakes twenty threads, each ending right after its wait: a wake
    // told after the lock is dropped must not reach a waiter already gone.
    Handle event(newEvent(true, false));
    Job waiter{[&] { return WaitForSingleObject(event.h, INFINITE); }};
    std::vector<std::unique_ptr<Handle>> threads;
    // Handle cannot be copied or moved, so each one lives behind a unique_ptr in the vector.
    for (int i = 0; i < 20; ++i) threads.push_back(std::make_unique<Handle>(startThread(waiter)));
    // All twenty must be registered on the event before the one set that wakes them.
    ASSERT_TRUE(WaitUntilWaiting(event.h, threads.size()));
    SetEvent(event.h);
    for (auto& thread : threads) {
        ASSERT_EQ(WaitForSingleObject(thread->h, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread->h, &code));
        EXPECT_EQ(code, WAIT_OBJECT_0);
    }
}

TEST(Event, PingPongLosesNoWakeUp)
{
    // Two threads hand the turn back and forth through auto-reset events,
    // each waiting without a time-out: a lost wake-up hangs.
    Handle ping(newEvent(false, false)), pong(newEvent(false, false));
    // Many rounds give a rare lost wake-up a real chance to show.
    constexpr int rounds = 20000;
    Job peer{[&] {
        for (int i = 0; i < rounds; ++i) {
            // The peer ends with code 1 if a wait ever fails.
            if (WaitForSingleObject(ping.h, INFINITE) != WAIT_OBJECT_0) return DWORD{1};
            SetEvent(pong.h);
        }
        return DWORD{0};
    }};
    Handle thread(startThread(peer));
    int completed = 0;
    for (; completed < rounds; ++completed) {
        SetEvent(ping.h);
        // The time-out on this side turns a lost wake-up into a failure instead of a hang;
        // completed then records how many rounds passed.
        if (WaitForSingleObject(pong.h, 10000) != WAIT_OBJECT_0) break;
    }
    EXPECT_EQ(completed, rounds) << "a wake-up was lost";
    // The peer is awaited only when every round passed; otherwise it stays blocked on ping.
    if (completed == rounds) {
        EXPECT_EQ(WaitForSingleObject(thread.h, 10000), WAIT_OBJECT_0);
    }
}

TEST(Event, SetFromAnotherThreadEndsAnEndlessWait)
{
    Handle event(newEvent(false, false));
    Job setter{[&] {
        // The setter waits until the main thread is parked, so the set arrives during the endless
        // wait and not before it.
        WaitUntilWaiting(event.h);
        SetEvent(event.h);
        return DWORD{0};
    }};
    Handle thread(startThread(setter));
    EXPECT_EQ(WaitForSingleObject(event.h, INFINITE), WAIT_OBJECT_0);
}

// ---- waits ----

TEST(Wait, TimesOutAfterAtLeastTheTimeGiven)
{
    Handle event(newEvent(true, false));
    DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(event.h, 60), WAIT_TIMEOUT);
    // The bound is 55 rather than 60 to allow for the coarseness of the tick counter.
    EXPECT_GE(GetTickCount() - start, 55u);
    // Listing one handle twice is allowed in an any-wait; the all-wait refuses it, as
    // RefusesBadArguments checks.
    HANDLE both[] = {event.h, event.h};
    start = GetTickCount();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 60), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount() - start, 55u);
}

// The objects lock as the thread woken from a wait holds it right after the
// wake. glibc's mutex word is 1 for a lock held uncontended and 2 for one
// that may have sleepers, whose unlock then calls the kernel: a condition
// variable's woken thread takes its mutex back as 2 whether anyone waits or
// not, and every wait would end in a needless wake-up call.
class LockWordAfterWake final : public detail::InputSource {
public:
    // Reports no input of its own, so only the event can end the wait.
    bool takeNewInput() override { return false; }
    bool takesPosted() const override { return false; }
    // Runs with the lock held at each turn of the wait, the last one after the wake.
    bool handleSentMessages(std::unique_lock<std::mutex>& lock) override
    {
        // Each turn overwrites the value, so the one left is read just after the wake and must be
        // 1.
        word = lock.mutex()->native_handle()->__data.__lock;
        return false;
    }
    // -1 until the first turn of the wait stores a value.
    int word = -1;
};

TEST(Wait, AThreadWokenFromAWaitHoldsTheObjectsLockUncontended)
{
    for (const DWORD timeout : {INFINITE, DWORD{10000}}) {
        SCOPED_TRACE(timeout == INFINITE ? "endless wait" : "timed wait");
        Handle event(newEvent(false, false));
        LockWordAfterWake lockWord;
        DWORD result = WAIT_FAILED;
        // Joined, not waited for: this thread leaves the lock alone while the
        // woken one takes it, so that nothing contends it for real.
        std::thread waiter([&] {
            HANDLE handle = event.h;
            // The detail call is used so that the input source can be passed; false asks for any
            // object rather than all.
            result = detail::waitForObjects(1, &handle, false, timeout, &lockWord);
        });
        ASSERT_TRUE(WaitUntilWaiting(event.h));
        SetEvent(event.h);
        waiter.join();
        EXPECT_EQ(result, WAIT_OBJECT_0);
        EXPECT_EQ(lockWord.word, 1) << "the woken thread holds the lock marked as contended";
    }
}

TEST(Wait, AnyAnswersTheFirstSignalledObject)
{
    Handle a(newEvent(true, false)), b(newEvent(true, true)), c(newEvent(true, true));
    HANDLE handles[] = {a.h, b.h, c.h};
    // b and c are both set; the lowest index answers, giving WAIT_OBJECT_0 + 1.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    ResetEvent(b.h);
    // With b reset, c at index 2 is the first signalled object.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
}

TEST(Wait, AnyTakesOnlyTheObjectItAnswers)
{
    Handle a(newEvent(false, true)), b(newEvent(false, true));
    HANDLE handles[] = {a.h, b.h};
    // Both are auto-reset and set: a answers and is consumed while b stays set.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b.h, 0), WAIT_OBJECT_0);  // still set
}

TEST(Wait, AllTakesNothingUntilEveryObjectIsSignalled)
{
    Handle a(newEvent(false, true)), b(newEvent(false, false));
    HANDLE handles[] = {a.h, b.h};
    // a is set and b is not, so the all-wait times out after 20 ms without touching a.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_OBJECT_0);  // a was not taken by the failed wait
    SetEvent(a.h);
    SetEvent(b.h);
    // With both set the all-wait succeeds and consumes both auto-reset events, as the two polls
    // after it show.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b.h, 0), WAIT_TIMEOUT);
}

TEST(Wait, AllWaitsForObjectsSignalledLater)
{
    // a is auto-reset and set at once; b is manual and set only after the waiter is parked.
    Handle a(newEvent(false, false)), b(newEvent(true, false));
    Job setter{[&] {
        SetEvent(a.h);
        WaitUntilWaiting(b.h);  // the waiter holds out for b with a already set
        SetEvent(b.h);
        return DWORD{0};
    }};
    Handle thread(startThread(setter));
    HANDLE handles[] = {a.h, b.h};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 5000), WAIT_OBJECT_0);
}

TEST(Wait, RefusesBadArguments)
{
    Handle event(newEvent(true, true));
    Handle closed(newEvent(true, true));
    // stale keeps the closed handle's value for the waits below; closed.h is cleared so that the
    // destructor does not close it again.
    HANDLE stale = closed.h;
    ASSERT_TRUE(CloseHandle(closed.h));
    closed.h = nullptr;

    // Cleared first so that the error read after the wait comes from the wait.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(stale, 0), WAIT_FAILED);

    HANDLE withStale[] = {event.h, stale};
    EXPECT_EQ(WaitForMultipleObjects(2, withStale, FALSE, 0), WAIT_FAILED);
    // A count of zero is refused even though the array is valid.
    EXPECT_EQ(WaitForMultipleObjects(0, withStale, FALSE, 0), WAIT_FAILED);
    HANDLE twice[] = {event.h, event.h};
    // The same handle twice in a wait-all is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // One handle past MAXIMUM_WAIT_OBJECTS fails, while exactly the limit of duplicates passes in
    // an any-wait because the event is manual and set.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event.h);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
}

TEST(Handle, ClosesOnce)
{
    HANDLE event = newEvent(true, false);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(nullptr));
    // A closed handle is refused by other calls as well, not only by CloseHandle.
    EXPECT_FALSE(SetEvent(event));
}

TEST(Handle, ClosingAnEventWhileAnotherThreadWaitsOnItIsSafe)
{
    // A raw handle, because the test closes it itself while the waiter is parked on it.
    HANDLE event = newEvent(true, false);
    Job waiter{[&] { return WaitForSingleObject(event, 100); }};
    Handle thread(startThread(waiter));
    ASSERT_TRUE(WaitUntilWaiting(event));
    EXPECT_TRUE(CloseHandle(event));
    ASSERT_EQ(WaitForSingleObject(thread.h, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread.h, &code);
    // Closing does not signal the event: the waiter runs out its 100 ms and returns WAIT_TIMEOUT
    // as its exit code.
    EXPECT_EQ(code, WAIT_TIMEOUT);
}

// ---- threads ----

TEST(Thread, HandleIsSignalledWhenTheThreadEndsWithItsExitCode)
{
    Handle go(newEvent(true, false));
    Job job{[&] {
        WaitForSingleObject(go.h, INFINITE);
        return DWORD{42};
    }};
    DWORD tid = 0;
    Handle thread(startThread(job, 0, &tid));
    ASSERT_NE(thread.h, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(GetThreadId(thread.h), tid);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.h, &code));
    // The thread is held on go, so its exit code still reads STILL_ACTIVE and its handle is
    // unsignalled.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread.h, 20), WAIT_TIMEOUT);

    SetEvent(go.h);
    EXPECT_EQ(WaitForSingleObject(thread.h, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread.h, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(GetExitCodeThread(thread.h, &code));
    EXPECT_EQ(code, 42u);
}

TEST(Thread, HandleIsSignalledOnlyAfterTheThreadsLocalObjectsAreGone)
{
    // Statics, because the local struct's destructor cannot refer to the function's automatic
    // variables.
    static std::atomic<HANDLE> self{nullptr};
    static std::atomic<DWORD> seenWhileDestroyed{0};
    static std::atomic<bool> destroyed{false};
    struct Local {
        ~Local()
        {
            // The thread polls its own handle during thread_local destruction; it must not be
            // signalled yet.
            seenWhileDestroyed = WaitForSingleObject(self.load(), 0);
            destroyed = true;
        }
    };
    Job job{[] {
        // A block-scope thread_local is built when control first passes it and destroyed at thread
        // exit, after the lambda has returned.
        thread_local Local local;
        (void)&local;
        return DWORD{3};
    }};
    // Created suspended so that self is stored before the thread can reach the destructor that
    // reads it.
    Handle thread(startThread(job, CREATE_SUSPENDED));
    self = thread.h;
    ResumeThread(thread.h);
    ASSERT_EQ(WaitForSingleObject(thread.h, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(seenWhileDestroyed.load(), WAIT_TIMEOUT);
    DWORD code = 0;
    GetExitCodeThread(thread.h, &code);
    EXPECT_EQ(code, 3u);
}

TEST(Thread, RunsWithTheIdItReports)
{
    DWORD inside = 0;
    Job job{[&] {
        inside = GetCurrentThreadId();
        return DWORD{0};
    }};
    DWORD reported = 0;
    Handle thread(startThread(job, 0, &reported));
    WaitForSingleObject(thread.h, 5000);
    EXPECT_EQ(inside, reported);
    // The id must be the new thread's own, not the creator's.
    EXPECT_NE(inside, GetCurrentThreadId());
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<bool> ran{false};
    Job job{[&] {
        ran = true;
        return DWORD{7};
    }};
    Handle thread(startThread(job, CREATE_SUSPENDED));
    ASSERT_NE(thread.h, nullptr);
    // After 50 ms the suspended thread has neither ended nor run.
    EXPECT_EQ(WaitForSingleObject(thread.h, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    // ResumeThread answers the previous suspend count: 1 for the first resume, 0 once running or
    // ended, 0xFFFFFFFF for a bad handle.
    EXPECT_EQ(ResumeThread(thread.h), 1u);
    EXPECT_EQ(WaitForSingleObject(thread.h, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ResumeThread(thread.h), 0u);
    EXPECT_EQ(ResumeThread(nullptr), 0xFFFFFFFFu);
}

TEST(Thread, HandleMayBeClosedWhileTheThreadRuns)
{
    Handle go(newEvent(true, false)), done(newEvent(true, false));
    Job job{[&] {
        WaitForSingleObject(go.h, INFINITE);
        SetEvent(done.h);
        return DWORD{0};
    }};
    HANDLE thread = startThread(job);
    // The thread keeps running after its only handle is closed and still sets done once released.
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(go.h);
    EXPECT_EQ(WaitForSingleObject(done.h, 5000), WAIT_OBJECT_0);
}

TEST(Thread, EndOfAThreadEndsAWaitOnSeveralObjects)
{
    Handle never(newEvent(true, false));
    Job job{[&] {
        WaitUntilWaiting(never.h);  // ends while the other thread waits on both
        return DWORD{0};
    }};
    Handle thread(startThread(job));
    HANDLE handles[] = {never.h, thread.h};
    // never stays unsignalled, so only the end of the thread at index 1 can answer.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 5000), WAIT_OBJECT_0 + 1);
}

TEST(Thread, RefusesAMissingStartRoutine)
{
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Thread, AnEventIsNotAThread)
{
    Handle event(newEvent(true, false));
    DWORD code = 0;
    // Each thread call refuses an event handle, each with its own failure value.
    EXPECT_FALSE(GetExitCodeThread(event.h, &code));
    EXPECT_FALSE(SetThreadPriority(event.h, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(event.h), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(ResumeThread(event.h), 0xFFFFFFFFu);
}

// ---- priorities ----

struct PriorityCase {
    int value;
    bool accepted;
};

class ThreadPriorityTest : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(ThreadPriorityTest, AcceptsExactlyTheDocumentedValues)
{
    const PriorityCase& c = GetParam();
    Handle go(newEvent(true, false));
    Job job{[&] { return WaitForSingleObject(go.h, INFINITE); }};
    Handle thread(startThread(job, CREATE_SUSPENDED));
    // Checked on a suspended thread of this layer and on the caller through the GetCurrentThread
    // pseudo-handle.
    HANDLE targets[] = {thread.h, GetCurrentThread()};
    for (HANDLE target : targets) {
        // Each round starts from BELOW_NORMAL, so a refused value shows as no change.
        ASSERT_TRUE(SetThreadPriority(target, THREAD_PRIORITY_BELOW_NORMAL));
        EXPECT_EQ(SetThreadPriority(target, c.value), c.accepted ? TRUE : FALSE);
        EXPECT_EQ(GetThreadPriority(target), c.accepted ? c.value : THREAD_PRIORITY_BELOW_NORMAL);
    }
    // The thread is resumed and released so that it ends before its handle is closed.
    ResumeThread(thread.h);
    SetEvent(go.h);
    WaitForSingleObject(thread.h, 5000);
}

// The seven named levels are accepted; the other values listed, including the error return, are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Priorities, ThreadPriorityTest,
    ::testing::Values(PriorityCase{THREAD_PRIORITY_IDLE, true}, PriorityCase{THREAD_PRIORITY_LOWEST, true},
                      PriorityCase{THREAD_PRIORITY_BELOW_NORMAL, true}, PriorityCase{THREAD_PRIORITY_NORMAL, true},
                      PriorityCase{THREAD_PRIORITY_ABOVE_NORMAL, true}, PriorityCase{THREAD_PRIORITY_HIGHEST, true},
                      PriorityCase{THREAD_PRIORITY_TIME_CRITICAL, true}, PriorityCase{-16, false},
                      PriorityCase{-3, false}, PriorityCase{3, false}, PriorityCase{14, false}, PriorityCase{16, false},
                      PriorityCase{THREAD_PRIORITY_ERROR_RETURN, false}));

TEST(ThreadPriority, NewThreadStartsNormal)
{
    Job job{[] { return DWORD{0}; }};
    Handle thread(startThread(job, CREATE_SUSPENDED));
    EXPECT_EQ(GetThreadPriority(thread.h), THREAD_PRIORITY_NORMAL);
    ResumeThread(thread.h);
    WaitForSingleObject(thread.h, 5000);
}

TEST(ThreadPriority, LowerPriorityReachesTheSystemThread)
{
    // Lowering needs no privilege, so the thread's nice value must rise.
    Handle go(newEvent(true, false));
    Job job{[&] { return WaitForSingleObject(go.h, INFINITE); }};
    DWORD tid = 0;
    Handle thread(startThread(job, 0, &tid));
    // getpriority can legitimately answer -1, so errno is cleared and checked instead of the
    // result.
    errno = 0;
    // With PRIO_PROCESS and a thread id, Linux answers that one thread's nice value.
    int before = ::getpriority(PRIO_PROCESS, tid);
    ASSERT_EQ(errno, 0);
    ASSERT_TRUE(SetThreadPriority(thread.h, THREAD_PRIORITY_LOWEST));
    int after = ::getpriority(PRIO_PROCESS, tid);
    SetEvent(go.h);
    ASSERT_EQ(WaitForSingleObject(thread.h, 5000), WAIT_OBJECT_0);
    // 19 is the highest nice value, so a process already there cannot show a rise.
    if (before >= 19) GTEST_SKIP() << "the process already runs at the lowest priority";
    EXPECT_GT(after, before);
}

TEST(ThreadPriority, PriorityOfAnEndedThreadIsKept)
{
    Job job{[] { return DWORD{0}; }};
    Handle thread(startThread(job));
    WaitForSingleObject(thread.h, 5000);
    // After the thread has ended, a new priority is still accepted and read back.
    EXPECT_TRUE(SetThreadPriority(thread.h, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(thread.h), THREAD_PRIORITY_HIGHEST);
}

// ---- critical sections ----

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The owner entering again succeeds, so the section must be left twice.
    EXPECT_TRUE(TryEnterCriticalSection(&section));  // the owner enters again

    // TryEnter runs on a fresh std::thread, which is joined before its answer is read.
    auto otherThreadEnters = [&] {
        BOOL entered = FALSE;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&section);
            if (entered) LeaveCriticalSection(&section);
        });
        other.join();
        return entered;
    };
    EXPECT_FALSE(otherThreadEnters());
    LeaveCriticalSection(&section);
    EXPECT_FALSE(otherThreadEnters());  // still held once
    LeaveCriticalSection(&section);
    EXPECT_TRUE(otherThreadEnters());
    DeleteCriticalSection(&section);
}

// ---- time and errors ----

TEST(Time, TickCountAdvancesBySleep)
{
    DWORD start = GetTickCount();
    Sleep(30);
    // 29 rather than 30 allows for the coarseness of the tick counter.
    EXPECT_GE(GetTickCount() - start, 29u);
    Sleep(0);  // yields only
}

TEST(LastError, IsKeptPerThread)
{
    SetLastError(1234);
    std::thread other([] {
        // A new thread starts with last error 0 and keeps its own value, which the first thread
        // never sees.
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(5);
    });
    other.join();
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Thread, ThreadsOfOtherOriginHaveAPriorityToo)
{
    // A std::thread not made by CreateThread still starts at NORMAL, takes priority changes, and
    // reports through GetThreadId the same id as GetCurrentThreadId.
    std::thread other([] {
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
        EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
    });
    other.join();
}
