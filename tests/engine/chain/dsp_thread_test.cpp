/*
 * Tests for the engine's DSP threads and for DSPSynchronize, which runs a method either on the
 * main thread or on the calling thread. A small thread type runs a lambda as its body. For calls
 * that must reach the main thread, the test thread acts as the main thread and pumps
 * vcl::CheckSynchronize until the engine thread has finished. The tests check where the method
 * runs and whether the caller waits for it. They also check that exceptions come back to the
 * caller, that DSPThreadCount counts living threads, that the sound component is kept, and that
 * each priority maps to its platform value.
 */
#include "engine/chain/dsp_thread.h"

#include "platform/kernel.h"
#include "tests/engine/chain_fakes.h"
#include "vcl/exception.h"
#include "vcl/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace mm {
namespace {

// An engine thread whose body is given by the test.
class BodyThread : public TMMDSPThread {
public:
    // The body is stored here and later called on the new thread. The component goes to the base
    // class and is left out by default.
    explicit BodyThread(std::function<void(BodyThread&)> body, TMMCustomSoundComponent* component = nullptr)
        : TMMDSPThread(component), body(std::move(body))
    {
    }

protected:
    // This runs on the new thread once it is started or resumed. The body gets the thread itself
    // so that it can query it.
    void Execute() override { body(*this); }

private:
    std::function<void(BodyThread&)> body;
};

// Runs the main thread's side of Synchronize until the thread has ended.
void ServeUntilFinished(const vcl::TThread& thread)
{
    while (!thread.Finished()) vcl::CheckSynchronize(10);
}

TEST(DSPSynchronizeTest, OnTheMainThreadRunsAtOnce)
{
    int calls = 0;
    // The test's own thread acts as the main thread here, so the method runs before DSPSynchronize
    // returns.
    DSPSynchronize([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(DSPSynchronizeTest, FromAnEngineThreadRunsOnTheMainThreadWhileTheCallerWaits)
{
    const win::DWORD mainThread = win::GetCurrentThreadId();
    win::DWORD ranOn = 0;
    bool sawResultAfterReturn = false;
    auto* thread = new BodyThread([&](BodyThread&) {
        bool ran = false;
        DSPSynchronize([&] {
            ranOn = win::GetCurrentThreadId();
            ran = true;
        });
        // ran is local to the engine thread. Reading true here shows that DSPSynchronize returned
        // only after the main thread had run the method.
        sawResultAfterReturn = ran;
    });
    thread->Start();
    // The queued method only runs inside CheckSynchronize on this thread, so the loop must keep
    // serving until the engine thread ends.
    ServeUntilFinished(*thread);
    thread->Free();
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_TRUE(sawResultAfterReturn);
}

TEST(DSPSynchronizeTest, FromAnEngineThreadPassesOnWhatTheMethodRaises)
{
    // This is atomic because it is written on the engine thread and read here after the thread has
    // finished.
    std::atomic<bool> caught{false};
    auto* thread = new BodyThread([&](BodyThread&) {
        try {
            // The exception is raised on the main thread while serving the call. It must reach
            // this catch on the engine thread with its message unchanged.
            DSPSynchronize([] { throw vcl::EInOutError("device lost"); });
        } catch (const vcl::EInOutError& error) {
            caught = std::string(error.what()) == "device lost";
        }
    });
    thread->Start();
    ServeUntilFinished(*thread);
    thread->Free();
    EXPECT_TRUE(caught);
}

TEST(DSPSynchronizeTest, OnAForeignThreadRunsThereWithOrWithoutEngineThreads)
{
    for (bool withEngineThread : {false, true}) {
        SCOPED_TRACE(withEngineThread ? "an engine thread exists" : "no engine thread");
        // The idle thread is never started. It only exists, to show that its presence does not
        // make a foreign thread's call wait for the main thread.
        BodyThread* idle = withEngineThread ? new BodyThread([](BodyThread&) {}) : nullptr;
        std::thread::id ranOn;
        // The driver is neither the main thread nor an engine thread, and nothing pumps
        // CheckSynchronize while it runs. The join therefore only returns because the method ran
        // on the driver itself.
        std::thread driver([&] { DSPSynchronize([&] { ranOn = std::this_thread::get_id(); }); });
        const std::thread::id driverId = driver.get_id();
        driver.join();
        EXPECT_EQ(ranOn, driverId);
        vcl::Free(idle);
    }
}

TEST(DSPThreadTest, ListsLivingThreadsIncludingSelfFreeingOnes)
{
    // The count must start at zero, so a thread left alive by an earlier test would fail here.
    EXPECT_EQ(DSPThreadCount(), 0u);
    auto* first = new BodyThread([](BodyThread&) {});
    const win::HANDLE release = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    auto* selfFreeing = new BodyThread([&](BodyThread&) { win::WaitForSingleObject(release, win::INFINITE); });
    // Threads are counted from construction onwards, before they start running.
    EXPECT_EQ(DSPThreadCount(), 2u);
    EXPECT_TRUE(selfFreeing->Suspended()) << "created suspended";
    // Once resumed, this thread frees itself when its body returns. The loop below therefore waits
    // for the count to fall to 1 instead of calling Free.
    selfFreeing->SetFreeOnTerminate(true);
    selfFreeing->Resume();
    win::SetEvent(release);
    while (DSPThreadCount() != 1u) vcl::CheckSynchronize(10);
    win::CloseHandle(release);
    first->Free();
    EXPECT_EQ(DSPThreadCount(), 0u);
}

TEST(DSPThreadTest, KeepsItsSoundComponent)
{
    testing::FakeDevice device("D", nullptr);
    auto* thread = new BodyThread([](BodyThread&) {}, &device);
    EXPECT_EQ(thread->SoundComponent, &device);
    thread->Free();
}

TEST(MMThreadExTest, SetPriorityAppliesThePlatformValue)
{
    struct Case {
        vcl::TThreadPriority priority;
        int platform;
    };
    // Each engine priority is paired with the value GetThreadPriority must report after
    // SetPriority.
    const Case cases[] = {
        {vcl::tpIdle, -15}, {vcl::tpLowest, -2}, {vcl::tpLower, -1},        {vcl::tpNormal, 0},
        {vcl::tpHigher, 1}, {vcl::tpHighest, 2}, {vcl::tpTimeCritical, 15},
    };
    const win::HANDLE release = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    // The body blocks on the event, which keeps the thread alive while each priority is set and
    // read back.
    auto* thread = new BodyThread([&](BodyThread&) { win::WaitForSingleObject(release, win::INFINITE); });
    thread->Start();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.platform);
        EXPECT_TRUE(thread->SetPriority(test.priority));
        EXPECT_EQ(win::GetThreadPriority(thread->Handle()), test.platform);
    }
    win::SetEvent(release);
    thread->WaitFor();
    thread->Free();
    win::CloseHandle(release);
}

}  // namespace
}  // namespace mm
