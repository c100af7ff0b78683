/*
 * Checks TThread against the platform's thread calls: creation suspended or running, Start,
 * WaitFor and exit codes, Terminate, Free and FreeOnTerminate, exceptions leaving Execute,
 * priorities, and Synchronize. TLambdaThread runs a given function as Execute and can flag its own
 * destruction through an atomic that the test owns. Synchronize is tested under each way the main
 * thread can wait: pumping messages, waiting for messages, calling CheckSynchronize, or sitting in
 * WaitFor. In each case the worker blocks until the main thread has run its method.
 */
#include "vcl/thread.h"

#include "platform/messages.h"
#include "tests/support/kernel_waits.h"
#include "tests/support/vcl_testing.h"
#include "vcl/application.h"
#include "vcl/exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A thread whose body is given as a function.
class TLambdaThread : public vcl::TThread {
public:
    // The body receives the thread itself, so it can check Terminated, call Synchronize or set its
    // return value.
    TLambdaThread(bool createSuspended, std::function<void(TLambdaThread&)> body)
        : TThread(createSuspended), FBody(std::move(body))
    {
    }
    ~TLambdaThread() override
    {
        // Lets a test see a thread that frees itself go away.
        if (destroyed) destroyed->store(true);
    }
    using TThread::SetReturnValue;

    // Not owned; when set, it must outlive the thread object.
    std::atomic<bool>* destroyed = nullptr;

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TLambdaThread&)> FBody;
};

TEST(ThreadTest, TestsRunOnTheMainThread)
{
    // The thread running the tests counts as main, and a thread made here does not.
    EXPECT_TRUE(vcl::IsMainThread());
    bool workerIsMain = true;
    std::thread([&] { workerIsMain = vcl::IsMainThread(); }).join();
    EXPECT_FALSE(workerIsMain);
}

TEST(ThreadTest, SuspendedThreadRunsAfterStartAndWaitForGivesItsExitCode)
{
    std::atomic<bool> ran{false};
    vcl::TObjectPtr<TLambdaThread> thread(new TLambdaThread(true, [&](TLambdaThread& self) {
        ran = true;
        self.SetReturnValue(17);
    }));
    EXPECT_TRUE(thread->Suspended());
    // A suspended thread does not run, so its handle stays unsignalled through a 20 ms wait.
    EXPECT_EQ(win::WaitForSingleObject(thread->Handle(), 20), win::WAIT_TIMEOUT);
    EXPECT_FALSE(ran);

    thread->Start();
    // WaitFor returns the value the body set, 17, which is also the platform exit code.
    EXPECT_EQ(thread->WaitFor(), 17u);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(thread->Finished());
    win::DWORD exitCode = 0;
    ASSERT_TRUE(win::GetExitCodeThread(thread->Handle(), &exitCode));
    EXPECT_EQ(exitCode, 17u);
    // The handle is signalled once the thread has finished.
    EXPECT_EQ(win::WaitForSingleObject(thread->Handle(), 0), win::WAIT_OBJECT_0);
    // A finished thread cannot be started again.
    EXPECT_THROW(thread->Start(), vcl::EThread);
}

TEST(ThreadTest, ThreadMadeRunningStartsOnceConstructed)
{
    std::atomic<bool> ran{false};
    // Created running through New, so WaitFor needs no Start.
    vcl::TObjectPtr<TLambdaThread> thread(vcl::New<TLambdaThread>(false, [&](TLambdaThread&) { ran = true; }));
    thread->WaitFor();
    EXPECT_TRUE(ran);
}

TEST(ThreadTest, ThreadIdIsThePlatformsOwn)
{
    std::atomic<win::DWORD> seen{0};
    vcl::TObjectPtr<TLambdaThread> thread(
        new TLambdaThread(true, [&](TLambdaThread&) { seen = win::GetCurrentThreadId(); }));
    thread->Start();
    thread->WaitFor();
    // ThreadID matches both the id the thread sees for itself and the one the platform gives for
    // its handle.
    EXPECT_EQ(seen.load(), thread->ThreadID());
    EXPECT_EQ(win::GetThreadId(thread->Handle()), thread->ThreadID());
}

TEST(ThreadTest, TerminateIsSeenByExecuteAndFreeStopsTheThread)
{
    std::atomic<bool> looping{false};
    auto* thread = new TLambdaThread(true, [&](TLambdaThread& self) {
        looping = true;
        while (!self.Terminated()) std::this_thread::sleep_for(1ms);
    });
    thread->Start();
    // Waits until Execute is inside its loop, so Free meets a running thread.
    ASSERT_TRUE(vcl::testing::PumpUntil([&] { return looping.load(); }));
    thread->Free();  // terminates and waits before the derived part goes
    SUCCEED();
}

TEST(ThreadTest, ThreadNeverStartedEndsWithoutRunningExecute)
{
    std::atomic<bool> ran{false};
    auto* thread = new TLambdaThread(true, [&](TLambdaThread&) { ran = true; });
    // Freeing a thread that was never started ends it without calling Execute.
    thread->Free();
    EXPECT_FALSE(ran);
}

TEST(ThreadTest, WaitForIsRefusedWhereItCouldNeverReturn)
{
    vcl::TObjectPtr<TLambdaThread> notStarted(new TLambdaThread(true, [](TLambdaThread&) {}));
    // A thread that was never started could not end, so WaitFor throws EThread, and it still
    // throws with FreeOnTerminate set.
    EXPECT_THROW(notStarted->WaitFor(), vcl::EThread);
    notStarted->SetFreeOnTerminate(true);
    EXPECT_THROW(notStarted->WaitFor(), vcl::EThread);
    notStarted->SetFreeOnTerminate(false);

    std::atomic<bool> refused{false};
    vcl::TObjectPtr<TLambdaThread> selfWaiting(new TLambdaThread(true, [&](TLambdaThread& self) {
        try {
            // A thread waiting for itself could never return, so WaitFor throws inside Execute.
            self.WaitFor();
        } catch (const vcl::EThread&) {
            refused = true;
        }
    }));
    selfWaiting->Start();
    selfWaiting->WaitFor();
    EXPECT_TRUE(refused);
}

TEST(ThreadTest, FreeOnTerminateDeletesTheObjectWhenExecuteEnds)
{
    std::atomic<bool> destroyed{false};
    auto* thread = new TLambdaThread(true, [](TLambdaThread&) {});
    thread->destroyed = &destroyed;
    thread->SetFreeOnTerminate(true);
    thread->Start();
    // PumpUntil keeps the main thread serving messages until the destructor sets the flag.
    EXPECT_TRUE(vcl::testing::PumpUntil([&] { return destroyed.load(); }));
}

TEST(ThreadTest, ExceptionLeavingExecuteIsKeptAsFatalException)
{
    vcl::TObjectPtr<TLambdaThread> thread(new TLambdaThread(true, [](TLambdaThread&) { throw vcl::EOutOfMemory(); }));
    thread->Start();
    thread->WaitFor();
    // WaitFor returned normally, so the exception was caught where the thread ended and kept, not
    // raised again.
    ASSERT_TRUE(thread->FatalException());
    EXPECT_EQ(vcl::ExceptionMessage(thread->FatalException()), "Out of memory");
}

TEST(ThreadTest, ExceptionOfAFreeOnTerminateThreadIsShown)
{
    vcl::testing::MessageBoxRecorder boxes;
    vcl::Application->SetTitle("Recorder");
    auto* thread = new TLambdaThread(true, [](TLambdaThread&) { throw vcl::EThread("Worker failed"); });
    thread->SetFreeOnTerminate(true);
    thread->Start();
    ASSERT_TRUE(vcl::testing::PumpUntil([&] { return boxes.Count() == 1; }));
    // With no owner waiting on it, the thread's exception is shown in a message box, with a full
    // stop added to the message.
    EXPECT_EQ(boxes.Last().text, "Worker failed.");
}

TEST(ThreadTest, OnTerminateRunsOnTheMainThread)
{
    std::atomic<bool> onMain{false};
    std::atomic<bool> called{false};
    vcl::TObjectPtr<TLambdaThread> thread(new TLambdaThread(true, [](TLambdaThread&) {}));
    vcl::TObject* sender = nullptr;
    thread->OnTerminate = [&](vcl::TObject* s) {
        sender = s;
        onMain = vcl::IsMainThread();
        called = true;
    };
    thread->Start();
    thread->WaitFor();  // serves the synchronized call while it waits
    EXPECT_TRUE(called);
    EXPECT_TRUE(onMain);
    // The sender is the thread object itself.
    EXPECT_EQ(sender, thread.get());
}

TEST(ThreadTest, SynchronizeOnTheMainThreadRunsAtOnce)
{
    int calls = 0;
    // On the main thread, with no thread object, the method runs at once rather than being queued.
    vcl::TThread::Synchronize(nullptr, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

// The main thread serves Synchronize in each of the ways it can wait.
struct PumpCase {
    const char* name;
    // Keeps the main thread waiting until done returns true, serving Synchronize calls in its own
    // way.
    std::function<void(const std::function<bool()>& done)> pump;
};

// gtest prints a parameter through PrintTo, so failures name the pump instead of dumping raw
// bytes.
void PrintTo(const PumpCase& pumpCase, std::ostream* out) { *out << pumpCase.name; }

class SynchronizeTest : public ::testing::TestWithParam<PumpCase> {};

TEST_P(SynchronizeTest, WorkerMethodRunsOnTheMainThreadWhileTheWorkerWaits)
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> workerResumed{false};
    std::atomic<bool> methodDone{false};
    bool workerSawMethodDone = false;
    // callerSeenByWorker starts at 1, so the later check for 0 proves the worker really stored it.
    win::DWORD worker = 0, callerSeenInside = 0, callerSeenByWorker = 1;
    vcl::TObjectPtr<TLambdaThread> thread(new TLambdaThread(true, [&](TLambdaThread& self) {
        worker = win::GetCurrentThreadId();
        self.Synchronize([&] {
            ranOnMain = vcl::IsMainThread();
            callerSeenInside = vcl::SynchronizingThreadID();
            // The sleep widens the window in which the worker must stay blocked, and the worker
            // then checks that methodDone is already set.
            std::this_thread::sleep_for(20ms);
            methodDone = true;
        });
        callerSeenByWorker = vcl::SynchronizingThreadID();
        workerSawMethodDone = methodDone.load();
        workerResumed = true;
    }));
    thread->Start();
    // The WaitFor case pumps nothing, so in that case the method runs while the main thread waits
    // in WaitFor below.
    GetParam().pump([&] { return methodDone.load(); });
    thread->WaitFor();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(workerSawMethodDone);
    // The main thread knows whose call it runs, and only while it runs it.
    EXPECT_EQ(callerSeenInside, worker);
    EXPECT_EQ(callerSeenByWorker, 0u);
    // The main thread also reports no synchronizing thread once all calls are done.
    EXPECT_EQ(vcl::SynchronizingThreadID(), 0u);
}

INSTANTIATE_TEST_SUITE_P(MainThreadWaits, SynchronizeTest,
                         ::testing::Values(PumpCase{"ProcessMessages",
                                                    [](const std::function<bool()>& done) {
                                                        while (!done()) vcl::Application->ProcessMessages();
                                                    }},
                                           PumpCase{"MessageWait",
                                                    [](const std::function<bool()>& done) {
                                                        while (!done()) {
                                                            // Woken by the post that Synchronize makes, not by the
                                                            // time-out.
                                                            if (win::MsgWaitForMultipleObjects(
                                                                    0, nullptr, win::FALSE, 10000, win::QS_ALLEVENTS) ==
                                                                win::WAIT_OBJECT_0)
                                                                vcl::Application->ProcessMessages();
                                                        }
                                                    }},
                                           PumpCase{"CheckSynchronize",
                                                    [](const std::function<bool()>& done) {
                                                        while (!done()) vcl::CheckSynchronize(10);
                                                    }},
                                           PumpCase{"WaitFor", [](const std::function<bool()>&) {}}),
                         [](const ::testing::TestParamInfo<PumpCase>& info) { return info.param.name; });

TEST(ThreadTest, MessageWaitWakesPromptlyForSynchronize)
{
    vcl::SetMainThread();  // also gives the main thread its queue
    std::atomic<bool> done{false};
    // A manual-reset event that is never set, so the wait below can end only through input or the
    // time-out.
    const win::HANDLE never = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    vcl::TObjectPtr<TLambdaThread> thread(new TLambdaThread(true, [&](TLambdaThread& self) {
        nv::test::WaitUntilWaiting(never);  // the main thread is asleep in its wait
        self.Synchronize([&] { done = true; });
    }));
    thread->Start();
    // One long wait: it must end with input, not with its time-out.
    const win::DWORD result = win::MsgWaitForMultipleObjects(1, &never, win::FALSE, 20000, win::QS_ALLEVENTS);
    // WAIT_OBJECT_0 + 1, one past the single handle, means that messages arrived.
    EXPECT_EQ(result, win::WAIT_OBJECT_0 + 1);
    win::CloseHandle(never);
    // The wake-up only signals, and the method itself runs when messages are processed here.
    vcl::Application->ProcessMessages();
    EXPECT_TRUE(done);
    thread->WaitFor();
}

TEST(ThreadTest, ExceptionOfTheMethodIsRaisedAgainInTheWorker)
{
    std::string caught;
    bool caughtType = false;
    vcl::TObjectPtr<TLambdaThread> thread(new TLambdaThread(true, [&](TLambdaThread& self) {
        try {
            // The method's exception reaches the worker again with its type and message.
            self.Synchronize([] { throw vcl::EConvertError("bad value"); });
        } catch (const vcl::EConvertError& e) {
            caughtType = true;
            caught = e.Message();
        }
    }));
    thread->Start();
    thread->WaitFor();
    EXPECT_TRUE(caughtType);
    EXPECT_EQ(caught, "bad value");
}

TEST(ThreadTest, SynchronizeFromAnyThreadAndMany)
{
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            for (int j = 0; j < 25; ++j)
                vcl::TThread::Synchronize(nullptr, [&] {
                    // Counts only calls that ran on the main thread, so reaching 100 proves none
                    // ran on a worker.
                    if (vcl::IsMainThread()) ++calls;
                });
            ++finished;
        });
    // Workers are joined only after all have finished, because joining first would block the main
    // thread that must serve their calls.
    EXPECT_TRUE(vcl::testing::PumpUntil([&] { return finished == 4; }));
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(calls, 100);
}

TEST(ThreadTest, CheckSynchronizeOffTheMainThreadDoesNothing)
{
    bool result = true;
    // Off the main thread it returns false.
    std::thread([&] { result = vcl::CheckSynchronize(); }).join();
    EXPECT_FALSE(result);
}

TEST(ThreadTest, PrioritiesMapToThePlatformTable)
{
    const std::pair<vcl::TThreadPriority, int> table[] = {
        {vcl::tpIdle, win::THREAD_PRIORITY_IDLE},
        {vcl::tpLowest, win::THREAD_PRIORITY_LOWEST},
        {vcl::tpLower, win::THREAD_PRIORITY_BELOW_NORMAL},
        {vcl::tpNormal, win::THREAD_PRIORITY_NORMAL},
        {vcl::tpHigher, win::THREAD_PRIORITY_ABOVE_NORMAL},
        {vcl::tpHighest, win::THREAD_PRIORITY_HIGHEST},
        {vcl::tpTimeCritical, win::THREAD_PRIORITY_TIME_CRITICAL},
    };
    vcl::TObjectPtr<TLambdaThread> thread(new TLambdaThread(true, [](TLambdaThread&) {}));
    // Each level maps both ways, and setting it on a real thread gives the matching platform
    // priority and reads back the same.
    for (const auto& [priority, platform] : table) {
        EXPECT_EQ(vcl::ThreadPriorityToPlatform(priority), platform);
        EXPECT_EQ(vcl::PlatformToThreadPriority(platform), priority);
        thread->SetPriority(priority);
        EXPECT_EQ(win::GetThreadPriority(thread->Handle()), platform);
        EXPECT_EQ(thread->Priority(), priority);
    }
    // A platform value that is not in the table maps to tpNormal.
    EXPECT_EQ(vcl::PlatformToThreadPriority(7), vcl::tpNormal);
}

TEST(ThreadTest, PriorityOfARunningThreadCanBeChanged)
{
    const win::HANDLE go = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    // Starts at the error value, so a thread that never stored its priority fails the check.
    std::atomic<int> seen{win::THREAD_PRIORITY_ERROR_RETURN};
    vcl::TObjectPtr<TLambdaThread> thread(new TLambdaThread(true, [&](TLambdaThread&) {
        win::WaitForSingleObject(go, win::INFINITE);
        seen = win::GetThreadPriority(win::GetCurrentThread());
    }));
    thread->Start();
    // Changed after Start while the thread waits on go, so the running thread sees the new
    // priority.
    thread->SetPriority(vcl::tpLower);
    win::SetEvent(go);
    thread->WaitFor();
    win::CloseHandle(go);
    EXPECT_EQ(seen.load(), win::THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace
