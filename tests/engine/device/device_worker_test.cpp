// The worker both device components run in cmThread mode, on a stand-in
// component: which notices of its queue reach the component, how a purge
// drops them, and the close after its own failure, step by step.
#include "engine/chain/dsp_thread.h"
#include "engine/device/device_support.h"
#include "platform/kernel_object.h"
#include "tests/support/vcl_testing.h"
#include "vcl/application.h"
#include "vcl/exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace mm;
using vcl::testing::PumpUntil;

constexpr win::UINT NoticeMessage = win::WM_APP + 40;
constexpr win::UINT StopMessage = win::WM_APP + 41;
constexpr win::UINT OtherMessage = win::WM_APP + 42;
constexpr win::WPARAM OpenDevice = 0x5A50;
constexpr win::WPARAM OtherDevice = 0x5A60;

class WorkerThread : public TMMDSPThread {
public:
    explicit WorkerThread(TDeviceWorker& worker) : TMMDSPThread(nullptr), FWorker(worker) {}

protected:
    void Execute() override { FWorker.Run(*this); }

private:
    TDeviceWorker& FWorker;
};

// A device component as its worker sees it: an open device, a hidden window
// that keeps the stop messages it gets, and a record of every step the worker
// asks of it.
class StandInComponent final : public TDeviceWorkerHost {
public:
    explicit StandInComponent(bool purges)
        : worker(*this, {"StandIn", {NoticeMessage, StopMessage}, purges}, life, failures, stopPosted)
    {
        window = win::AllocateHWnd([this](win::TMessage& message) {
            if (message.Msg == StopMessage)
                stopMessages.push_back(message.WParam);
            else
                message.Result = win::DefWindowProcA(window, message.Msg, message.WParam, message.LParam);
        });
        life.MoveTo(TDevicePhase::Opening);
        life.MoveTo(TDevicePhase::Open);
    }
    ~StandInComponent()
    {
        // A failed worker has signalled its end already; it still posts and
        // reports before its thread is gone.
        worker.Stop();
        EXPECT_TRUE(WorkerGone());
        win::DeallocateHWnd(window);
    }

    static bool WorkerGone()
    {
        return PumpUntil([] { return DSPThreadCount() == 0; });
    }

    win::WPARAM NoticeDevice() const override { return device.load(); }
    void WorkerNotice(const win::MSG& notice) override
    {
        {
            std::lock_guard guard(lock);
            handled.push_back(notice.lParam);
        }
        if (onNotice) onNotice(notice);
    }
    void NoticesDropped() override
    {
        std::lock_guard guard(lock);
        droppedOn.push_back(win::GetCurrentThreadId());
    }
    TMMDSPThread* MakeWorkerThread() override { return new WorkerThread(worker); }
    win::HWND NotifyHandle() const override
    {
        if (onNotifyHandle) onNotifyHandle();
        return window;
    }
    bool StopApplies() const override
    {
        return life.IsAnyOf({TDevicePhase::Started, TDevicePhase::Paused, TDevicePhase::Stopping});
    }
    void StopDevice() override
    {
        ++stops;
        closeRequestedAtStop = life.CloseRequested();
        if (!life.Is(TDevicePhase::Stopping)) life.MoveTo(TDevicePhase::Stopping);
        if (stopRefused) Error("StandInStop: refused");
    }
    void TakeBackAfterStop() override
    {
        ++takeBacks;
        // A stop on another thread that completes while the worker takes its
        // records back.
        if (stopCompletesMeanwhile) life.MoveFrom({TDevicePhase::Stopping}, TDevicePhase::Open);
    }
    void Error(const std::string& text) override { failures.Raise<vcl::Exception>(text, std::nullopt); }

    std::vector<win::LPARAM> Handled()
    {
        std::lock_guard guard(lock);
        return handled;
    }
    std::vector<win::DWORD> DroppedOn()
    {
        std::lock_guard guard(lock);
        return droppedOn;
    }

    std::atomic<int> errors{0};
    vcl::TNotifyEvent onError = [this](vcl::TObject*) { ++errors; };
    TDeviceLifecycle life;
    TDeviceFailures failures{nullptr, onError};
    std::atomic<bool> stopPosted{false};
    TDeviceWorker worker;
    win::HWND window = nullptr;
    std::atomic<win::WPARAM> device{OpenDevice};
    std::function<void(const win::MSG&)> onNotice;
    std::function<void()> onNotifyHandle;
    bool stopRefused = false;
    bool stopCompletesMeanwhile = false;
    std::atomic<int> stops{0}, takeBacks{0};
    std::atomic<bool> closeRequestedAtStop{false};
    std::vector<win::WPARAM> stopMessages;  // on the test's thread only

private:
    std::mutex lock;
    std::vector<win::LPARAM> handled;
    std::vector<win::DWORD> droppedOn;
};

void Post(StandInComponent& component, win::UINT message, win::WPARAM device, win::LPARAM number)
{
    ASSERT_TRUE(win::PostThreadMessageA(component.worker.ThreadId(), message, device, number));
}

TEST(DeviceWorker, OnlyTheOpenDevicesNoticesReachTheComponentInOrder)
{
    StandInComponent component(false);
    component.worker.Start();
    Post(component, NoticeMessage, OpenDevice, 1);
    Post(component, NoticeMessage, OtherDevice, 2);  // a device closed before
    Post(component, OtherMessage, OpenDevice, 3);
    Post(component, NoticeMessage, OpenDevice, 4);
    ASSERT_TRUE(PumpUntil([&] { return component.Handled().size() >= 2; }));
    component.worker.Stop();
    EXPECT_TRUE(StandInComponent::WorkerGone());
    EXPECT_EQ(component.Handled(), (std::vector<win::LPARAM>{1, 4}));
    EXPECT_EQ(component.errors.load(), 0);
}

TEST(DeviceWorker, APurgeDropsTheQueuedNoticesOnTheWorkerItself)
{
    StandInComponent component(true);
    std::atomic<bool> secondPosted{false};
    std::atomic<win::DWORD> workerThread{0};
    component.onNotice = [&](const win::MSG& notice) {
        if (notice.lParam != 1) return;
        workerThread = win::GetCurrentThreadId();
        while (!secondPosted.load()) std::this_thread::yield();
        component.worker.PurgeNotices();
    };
    component.worker.Start();
    Post(component, NoticeMessage, OpenDevice, 1);
    Post(component, NoticeMessage, OpenDevice, 2);
    secondPosted = true;
    ASSERT_TRUE(PumpUntil([&] { return !component.DroppedOn().empty(); }));
    // Asked from here, the worker drops them on its purge event.
    component.worker.PurgeNotices();
    EXPECT_EQ(component.DroppedOn(), (std::vector<win::DWORD>{workerThread.load(), workerThread.load()}));
    Post(component, NoticeMessage, OpenDevice, 3);
    ASSERT_TRUE(PumpUntil([&] { return component.Handled().size() == 2; }));
    EXPECT_EQ(component.Handled(), (std::vector<win::LPARAM>{1, 3}));
}

TEST(DeviceWorker, WithoutAPurgeEventOnlyTheCountIsDroppedWhereAsked)
{
    StandInComponent component(false);
    component.worker.Start();
    component.worker.PurgeNotices();
    EXPECT_EQ(component.DroppedOn(), (std::vector<win::DWORD>{win::GetCurrentThreadId()}));
}

// ---- the close after the worker's failure ----------------------------------------

struct FailureCase {
    const char* name;
    TDevicePhase phase;           // when the notice fails
    bool toldFirst;               // the failure went through Error
    bool stopRefused;             // a lost device refuses the stop too
    bool stopCompletesMeanwhile;  // on another thread
    bool deviceGone;              // closed before the failure
    bool stopPostedAlready;       // a deferred stop posted it
    // what follows
    int stops;
    bool stopDeferred;
    bool closeRequested;
    bool stopMessage;
};

// clang-format off
const FailureCase FailureCases[] = {
    // name                       phase                  told   refused meanwhile gone  posted  stops deferred close  message
    {"WhileRecording",            TDevicePhase::Started, false, false,  false,    false, false, 1,    true,    true,  true},
    {"ToldByError",               TDevicePhase::Started, true,  false,  false,    false, false, 1,    true,    true,  true},
    {"TheStopIsRefusedToo",       TDevicePhase::Paused,  false, true,   false,    false, false, 1,    true,    true,  true},
    {"TheStopCompletedMeanwhile", TDevicePhase::Started, false, false,  true,     false, false, 1,    false,   true,  true},
    {"NothingToStop",             TDevicePhase::Open,    false, false,  false,    false, false, 0,    false,   true,  true},
    {"TheStopMessageWasPosted",   TDevicePhase::Started, false, false,  false,    false, true,  1,    true,    true,  false},
    {"TheDeviceIsGone",           TDevicePhase::Started, false, false,  false,    true,  false, 0,    false,   false, false},
};
// clang-format on

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class DeviceWorkerFailure : public ::testing::TestWithParam<FailureCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceWorkerFailure, ::testing::ValuesIn(FailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DeviceWorkerFailure, ClosesAsFarAsAWorkerCanAndLeavesTheRestToTheWindow)
{
    const FailureCase& c = GetParam();
    vcl::testing::MessageBoxRecorder boxes;
    StandInComponent component(true);
    if (c.phase != TDevicePhase::Open) component.life.MoveTo(TDevicePhase::Started);
    if (c.phase == TDevicePhase::Paused) component.life.MoveTo(TDevicePhase::Paused);
    component.stopRefused = c.stopRefused;
    component.stopCompletesMeanwhile = c.stopCompletesMeanwhile;
    component.stopPosted = c.stopPostedAlready;
    component.onNotice = [&](const win::MSG&) {
        if (c.deviceGone) component.device = 0;
        if (c.toldFirst) component.Error("StandInNotice: failed");
        throw std::runtime_error("StandInNotice: failed");
    };
    component.worker.Start();
    Post(component, NoticeMessage, OpenDevice, 1);
    ASSERT_TRUE(StandInComponent::WorkerGone());
    vcl::Application->ProcessMessages();  // the stop message, when posted

    EXPECT_TRUE(component.worker.Failed());
    EXPECT_EQ(component.errors.load(), 1) << "one OnError for the failure and its consequences";
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "StandInNotice: failed.");
    EXPECT_EQ(component.stops.load(), c.stops);
    EXPECT_EQ(component.takeBacks.load(), c.stops);
    if (c.stops > 0) {
        EXPECT_TRUE(component.closeRequestedAtStop.load()) << "the close is asked for before the stop";
    }
    EXPECT_EQ(component.life.StopDeferred(), c.stopDeferred);
    EXPECT_EQ(component.life.CloseRequested(), c.closeRequested);
    EXPECT_EQ(component.stopMessages,
              c.stopMessage ? std::vector<win::WPARAM>{OpenDevice} : std::vector<win::WPARAM>{});
    EXPECT_TRUE(component.stopPosted.load() == (c.stopMessage || c.stopPostedAlready));
}

// A close that waits for the failed worker's end returns once it is
// signalled, and its owner may destroy the component at once: the worker
// asks nothing more of it from then on. The worker is held at the last thing
// it asks of the component until the close either waits for its end (the
// end is still to come) or has returned and destroyed the component (the
// end came first).
TEST(DeviceWorker, AFailedWorkerAsksNothingOfItsComponentOnceItsEndIsSignalled)
{
    vcl::testing::MessageBoxRecorder boxes;
    auto* component = new StandInComponent(true);
    component->life.MoveTo(TDevicePhase::Started);
    std::atomic<bool> held{false}, destroyed{false}, askedAfterTheEnd{false};
    win::HANDLE end = nullptr;
    component->onNotice = [](const win::MSG&) { throw std::runtime_error("StandInNotice: failed"); };
    component->onNotifyHandle = [&] {
        held = true;
        while (!destroyed.load() && win::detail::WaiterCount(end) == 0) std::this_thread::yield();
        askedAfterTheEnd = destroyed.load();
    };
    component->worker.Start();
    end = component->worker.ReadyEvent();
    Post(*component, NoticeMessage, OpenDevice, 1);
    ASSERT_TRUE(PumpUntil([&] { return held.load(); }));
    component->worker.Stop();  // the close's wait for the worker's end
    delete component;
    destroyed = true;
    EXPECT_TRUE(StandInComponent::WorkerGone());
    EXPECT_FALSE(askedAfterTheEnd.load());
    EXPECT_EQ(boxes.Count(), 1u);
}

}  // namespace
