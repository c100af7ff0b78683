/*
 * Exercises the single process-wide Application through gtest, across several areas: exception
 * reporting, message boxes, MessageDlg, the message pump with its hooks and user-input holds, and
 * the DoneApplication/Initialize life cycle. MessageBoxRecorder installs a hook that captures each
 * box, including its text, caption, flags and answer; without one, boxes are printed to stderr.
 * Every test shares the same Application. Tests that terminate or tear it down call Initialize
 * before returning, and hooks set during a test are cleared again so later tests start from a
 * known state.
 */
#include "vcl/application.h"

#include "platform/messages.h"
#include "tests/support/test_paths.h"
#include "tests/support/vcl_testing.h"
#include "vcl/dialogs.h"
#include "vcl/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using vcl::Application;
using vcl::testing::MessageBoxRecorder;

class ApplicationTest : public ::testing::Test {
protected:
    // The title is fixed here because HandleException and an mtCustom MessageDlg use it as the
    // caption, which later expectations compare against.
    void SetUp() override { Application->SetTitle("NorvaneAudioRecorder"); }
    // While this recorder lives, every message box goes to it instead of stderr, whichever thread
    // shows it.
    MessageBoxRecorder boxes;
};

TEST_F(ApplicationTest, HandleExceptionShowsTheMessageWithAFullStop)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    // A full stop is added only when the message does not already end in punctuation. "Invalid
    // wave file..." and "Done!" stay as they are, and an empty message stays empty.
    for (const Case& c : {Case{"Unable to open device", "Unable to open device."},
                          Case{"Invalid wave file...", "Invalid wave file..."}, Case{"Done!", "Done!"}, Case{"", ""}}) {
        boxes.Clear();
        try {
            // The throw sits in a try block so that HandleException, called from the catch, finds
            // a current exception to report.
            throw vcl::Exception(c.message);
        } catch (...) {
            Application->HandleException(nullptr);
        }
        // ASSERT here ends the test when no box or extra boxes appear; the streamed message names
        // the failing case.
        ASSERT_EQ(boxes.Count(), 1u) << c.message;
        EXPECT_EQ(boxes.Last().text, c.shown);
        EXPECT_EQ(boxes.Last().caption, "NorvaneAudioRecorder");
        EXPECT_EQ(boxes.Last().flags, vcl::MB_OK | vcl::MB_ICONSTOP);
    }
}

TEST_F(ApplicationTest, HandleExceptionPrefersOnExceptionWithTheSender)
{
    vcl::TObject sender;
    vcl::TObject* seenSender = nullptr;
    std::string seenMessage;
    // With OnException set, the exception goes to this handler with the sender, and no box is
    // shown (the last check).
    Application->OnException = [&](vcl::TObject* s, vcl::Exception& e) {
        seenSender = s;
        seenMessage = e.Message();
    };
    try {
        throw vcl::EConvertError("bad");
    } catch (...) {
        Application->HandleException(&sender);
    }
    // Cleared at once, since the handler would otherwise catch exceptions in every later test.
    Application->OnException = nullptr;
    EXPECT_EQ(seenSender, &sender);
    EXPECT_EQ(seenMessage, "bad");
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ApplicationTest, HandleExceptionOfOtherKinds)
{
    // Throws its argument by value and returns the single box's text. When there is not exactly
    // one box, it returns "<n boxes>", so a silently swallowed exception reads as "<0 boxes>".
    auto shown = [&](auto thrown) {
        boxes.Clear();
        try {
            throw thrown;
        } catch (...) {
            Application->HandleException(nullptr);
        }
        return boxes.Count() == 1 ? boxes.Last().text : "<" + std::to_string(boxes.Count()) + " boxes>";
    };
    EXPECT_EQ(shown(std::runtime_error("disk gone")), "disk gone.");
    EXPECT_EQ(shown(std::bad_alloc()), "Out of memory.");
    // EAbort is reported with no box at all, unlike the other kinds.
    EXPECT_EQ(shown(vcl::EAbort()), "<0 boxes>");
    boxes.Clear();
    Application->HandleException(nullptr);  // outside a handler: nothing to show
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ApplicationTest, MessageBoxGoesThroughTheHookWithItsAnswer)
{
    // The recorder answers IDNO, so the IDNO result proves MessageBox returns the hook's answer
    // rather than a default.
    boxes.SetAnswer(vcl::IDNO);
    EXPECT_EQ(Application->MessageBox("Overwrite?", "TMMWaveIn", vcl::MB_YESNO), vcl::IDNO);
    EXPECT_EQ(boxes.Last().caption, "TMMWaveIn");
    EXPECT_EQ(boxes.Last().flags, vcl::MB_YESNO);
}

TEST(MessageBoxTest, DefaultAnswerIsTheDefaultButton)
{
    struct Case {
        unsigned flags;
        int result;
    };
    // Icons do not affect the result. MB_DEFBUTTON2 picks the second button, e.g. IDCANCEL for
    // OK/Cancel or IDRETRY for Abort/Retry/Ignore. MB_DEFBUTTON3 on a two-button Yes/No box gives
    // IDYES, the first button.
    for (const Case& c :
         {Case{vcl::MB_OK, vcl::IDOK}, Case{vcl::MB_OKCANCEL | vcl::MB_DEFBUTTON2, vcl::IDCANCEL},
          Case{vcl::MB_YESNO | vcl::MB_ICONQUESTION, vcl::IDYES},
          Case{vcl::MB_YESNOCANCEL | vcl::MB_DEFBUTTON3, vcl::IDCANCEL},
          Case{vcl::MB_ABORTRETRYIGNORE | vcl::MB_DEFBUTTON2, vcl::IDRETRY}, Case{vcl::MB_RETRYCANCEL, vcl::IDRETRY},
          Case{vcl::MB_YESNO | vcl::MB_DEFBUTTON3, vcl::IDYES}})
        EXPECT_EQ(vcl::DefaultButtonResult(c.flags), c.result) << c.flags;
}

// A plain TEST has no recorder, so the box is written to stderr and answered with its default
// button, IDOK for MB_OK.
TEST(MessageBoxTest, WithoutHookTheBoxIsPrintedAndAnswered)
{
    ::testing::internal::CaptureStderr();
    const int answer = Application->MessageBox("No device", "TMMWaveOut", vcl::MB_OK);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, vcl::IDOK);
    EXPECT_NE(printed.find("TMMWaveOut"), std::string::npos);
    EXPECT_NE(printed.find("No device"), std::string::npos);
}

TEST_F(ApplicationTest, RecorderRestoresThePreviousHook)
{
    {
        // The inner recorder takes over while alive. After it is destroyed the fixture's recorder
        // receives boxes again, and its count of one shows the inner box never reached it.
        MessageBoxRecorder inner;
        Application->MessageBox("inner", "", vcl::MB_OK);
        EXPECT_EQ(inner.Count(), 1u);
    }
    Application->MessageBox("outer", "", vcl::MB_OK);
    EXPECT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "outer");
}

TEST_F(ApplicationTest, MessageBoxesFromAWorkerAreRecorded)
{
    // Joined before checking, so the worker's box is recorded before the expectation reads it.
    std::thread([] { Application->MessageBox("from worker", "", vcl::MB_OK); }).join();
    EXPECT_EQ(boxes.Last().text, "from worker");
}

TEST_F(ApplicationTest, MessageDlgCaptionsIconsAndButtons)
{
    // mtInformation gives the caption "Information" and MB_ICONINFORMATION. The recorder's default
    // answer IDOK comes back as mrOk.
    EXPECT_EQ(
        vcl::MessageDlg("This is a read-only property, please use SelectFormat.", vcl::mtInformation, vcl::mbOK, 0),
        vcl::mrOk);
    EXPECT_EQ(boxes.Last().text, "This is a read-only property, please use SelectFormat.");
    EXPECT_EQ(boxes.Last().caption, "Information");
    EXPECT_EQ(boxes.Last().flags, vcl::MB_OK | vcl::MB_ICONINFORMATION);

    // mtConfirmation maps to "Confirm" with MB_ICONQUESTION, and mbYes|mbNo to MB_YESNO, whose
    // default first button yields mrYes.
    EXPECT_EQ(vcl::MessageDlg("Sure?", vcl::mtConfirmation, vcl::mbYes | vcl::mbNo, 0), vcl::mrYes);
    EXPECT_EQ(boxes.Last().caption, "Confirm");
    EXPECT_EQ(boxes.Last().flags, vcl::MB_YESNO | vcl::MB_ICONQUESTION);

    vcl::MessageDlg("x", vcl::mtCustom, vcl::mbOK | vcl::mbCancel, 0);
    EXPECT_EQ(boxes.Last().caption, "NorvaneAudioRecorder");
    // Yes combined with OK is rejected with EInvalidOperation.
    EXPECT_THROW(vcl::MessageDlg("x", vcl::mtError, vcl::mbYes | vcl::mbOK, 0), vcl::EInvalidOperation);
}

TEST(ApplicationPumpTest, ProcessMessagesDispatchesEverythingWaiting)
{
    std::vector<win::UINT> handled;
    // The handler posts WM_USER+3 while handling WM_USER+1, testing that messages posted during
    // the pump are handled in the same call.
    win::HWND window = win::AllocateHWnd([&](win::TMessage& message) {
        handled.push_back(message.Msg);
        if (message.Msg == win::WM_USER + 1)
            win::PostMessageA(window, win::WM_USER + 3, 0, 0);  // posted while pumping: handled too
    });
    win::PostMessageA(window, win::WM_USER + 1, 0, 0);
    win::PostMessageA(window, win::WM_USER + 2, 0, 0);

    // Expected order is +1, +2, then +3, since the message posted mid-pump joins the end of the
    // queue.
    Application->ProcessMessages();

    EXPECT_EQ(handled, (std::vector<win::UINT>{win::WM_USER + 1, win::WM_USER + 2, win::WM_USER + 3}));
    win::MSG left;
    // A non-removing peek confirms the queue was emptied.
    EXPECT_FALSE(win::PeekMessageA(&left, nullptr, 0, 0, win::PM_NOREMOVE));
    win::DeallocateHWnd(window);
}

TEST(ApplicationPumpTest, QuitMessageAndTerminateEndTheApplication)
{
    EXPECT_FALSE(Application->Terminated());
    win::PostQuitMessage(0);
    // Seeing the posted WM_QUIT makes ProcessMessages mark the application terminated; Initialize
    // afterwards clears that for later tests.
    Application->ProcessMessages();
    EXPECT_TRUE(Application->Terminated());
    Application->Initialize();
}

TEST(ApplicationPumpTest, TerminateSetsTerminated)
{
    Application->Terminate();
    EXPECT_TRUE(Application->Terminated());
    Application->Initialize();
}

TEST(ApplicationPumpTest, ProcessMessagesHookRunsOnTheMainThreadOnly)
{
    int calls = 0;
    // The hook counts only the main-thread pump: the worker's ProcessMessages does not call it,
    // and after it is cleared no further calls happen.
    Application->SetProcessMessagesHook([&] { ++calls; });
    Application->ProcessMessages();
    std::thread([] { Application->ProcessMessages(); }).join();
    EXPECT_EQ(calls, 1);
    Application->SetProcessMessagesHook(nullptr);
    Application->ProcessMessages();
    EXPECT_EQ(calls, 1);
}

// Waits nest (a close waits for a stop that waits for its records): the hook
// hears of the outermost hold only. A hold made on another thread, which
// pumps no GUI events, holds nothing.
TEST(ApplicationPumpTest, UserInputHoldTellsOfTheOutermostHoldOnMainThreadOnly)
{
    // The probe records each notice in told (true on hold, false on release) and counts pumps made
    // while held and while free.
    vcl::testing::UserInputHoldProbe probe;
    {
        const vcl::TUserInputHold outer;
        {
            // The nested hold adds no notice, so told stays {true}; the pump inside it counts as
            // one held pump.
            const vcl::TUserInputHold inner;
            Application->ProcessMessages();
        }
        EXPECT_TRUE(Application->UserInputHeld());
        // A hold taken and released on a worker sends no notice.
        std::thread([] { const vcl::TUserInputHold elsewhere; }).join();
        EXPECT_EQ(probe.told, std::vector<bool>{true});
    }
    // Releasing the outer hold sends false, and the following pump counts as free.
    EXPECT_FALSE(Application->UserInputHeld());
    Application->ProcessMessages();
    std::thread([] { const vcl::TUserInputHold elsewhere; }).join();
    EXPECT_EQ(probe.told, (std::vector<bool>{true, false}));
    EXPECT_EQ(probe.pumpsHeld, 1);
    EXPECT_EQ(probe.pumpsFree, 1);
}

TEST(ApplicationPumpTest, ProcessMessagesOnAWorkerPumpsTheWorkersQueue)
{
    bool handled = false;
    std::thread([&] {
        // The window is made on the worker, so its message lands in the worker's queue, and
        // ProcessMessages there dispatches it.
        win::HWND window = win::AllocateHWnd([&](win::TMessage&) { handled = true; });
        win::PostMessageA(window, win::WM_USER, 0, 0);
        Application->ProcessMessages();
        win::DeallocateHWnd(window);
    }).join();
    EXPECT_TRUE(handled);
}

// What a GUI loop calls when the queue woke it: the queue and the
// synchronized methods, never the loop's own events (the hook).
TEST(ApplicationPumpTest, HandleQueuedMessagesHandlesTheQueueWithoutTheHook)
{
    // Marks this thread as main, so the worker's Synchronize call is served by
    // HandleQueuedMessages here.
    vcl::SetMainThread();
    int hookCalls = 0;
    Application->SetProcessMessagesHook([&] { ++hookCalls; });
    std::vector<win::UINT> handled;
    win::HWND window = win::AllocateHWnd([&](win::TMessage& message) { handled.push_back(message.Msg); });
    bool synchronized = false;
    // Synchronize blocks the worker until the main thread runs the callback. Without the loop
    // below, worker.join would never return.
    std::thread worker([&] { vcl::TThread::Synchronize(nullptr, [&] { synchronized = true; }); });
    win::PostMessageA(window, win::WM_USER + 1, 0, 0);
    std::optional<int> quitCode;
    while (!synchronized && !quitCode) {
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, win::INFINITE, win::QS_ALLINPUT);
        // Returns an empty optional until WM_QUIT arrives. After PostQuitMessage(3) it returns 3
        // and marks the application terminated.
        quitCode = Application->HandleQueuedMessages();
    }
    worker.join();
    EXPECT_EQ(quitCode, std::nullopt);
    EXPECT_EQ(handled, std::vector<win::UINT>{win::WM_USER + 1});
    EXPECT_EQ(hookCalls, 0);
    EXPECT_FALSE(Application->Terminated());

    win::PostQuitMessage(3);
    EXPECT_EQ(Application->HandleQueuedMessages(), 3);
    EXPECT_TRUE(Application->Terminated());
    Application->SetProcessMessagesHook(nullptr);
    win::DeallocateHWnd(window);
    Application->Initialize();
}

// A turn handles its share of the queue and leaves the rest in its order; a
// handler that posts the next message (a ring handed back at once) yields
// to the event loop between shares, in ProcessMessages too.
TEST(ApplicationPumpTest, ATurnHandlesItsShareAndLeavesTheRestInOrder)
{
    vcl::SetMainThread();
    constexpr win::UINT kChained = win::WM_USER + 7;
    std::vector<win::UINT> handled;
    win::HWND window = nullptr;
    window = win::AllocateHWnd([&](win::TMessage& message) {
        handled.push_back(message.Msg);
        if (message.Msg == kChained) win::PostMessageA(window, kChained, 0, 0);  // posts the next one itself
    });
    const std::size_t share = vcl::TApplication::MessagesPerTurn;
    // share+2 messages cycle through WM_USER, +1 and +2, so the i-th handled message must be
    // WM_USER + i%3, e.g. WM_USER+1 for i=4.
    for (std::size_t i = 0; i < share + 2; ++i)
        win::PostMessageA(window, win::WM_USER + static_cast<win::UINT>(i % 3), 0, 0);
    bool more = false;
    // Handles at most share messages and sets more while any remain. The second call takes the
    // last two and clears it.
    Application->HandleQueuedMessages(share, more);
    EXPECT_TRUE(more);
    EXPECT_EQ(handled.size(), share);
    Application->HandleQueuedMessages(share, more);
    EXPECT_FALSE(more);
    ASSERT_EQ(handled.size(), share + 2);
    for (std::size_t i = 0; i < handled.size(); ++i) EXPECT_EQ(handled[i], win::WM_USER + i % 3) << i;

    int hookCalls = 0;
    Application->SetProcessMessagesHook([&] { ++hookCalls; });
    win::PostMessageA(window, kChained, 0, 0);
    // The count of one shows this call ran the loop's events once while the kChained message kept
    // reposting itself.
    Application->ProcessMessages();  // returns, though each message posts the next
    EXPECT_EQ(hookCalls, 1);
    Application->SetProcessMessagesHook(nullptr);
    win::DeallocateHWnd(window);
    win::MSG drained;
    // Drains the repost left behind so later tests start with an empty queue.
    while (win::PeekMessageA(&drained, nullptr, 0, 0, win::PM_REMOVE)) {
    }
    Application->Initialize();
}

TEST(ApplicationPumpTest, MainQueueWakeHookRunsOnThePostingThread)
{
    vcl::SetMainThread();
    const win::DWORD mainThread = vcl::MainThreadID();
    // Atomic because the hook writes it from the posting thread while the test thread reads it.
    std::atomic<win::DWORD> wokenFrom{0};
    Application->SetMainQueueWakeHook([&] { wokenFrom = win::GetCurrentThreadId(); });
    win::DWORD poster = 0;
    std::thread([&] {
        poster = win::GetCurrentThreadId();
        win::PostThreadMessageA(mainThread, win::WM_USER, 0, 0);
    }).join();
    EXPECT_EQ(wokenFrom.load(), poster);
    // Setting an empty function removes the hook, so the next post leaves wokenFrom at zero.
    Application->SetMainQueueWakeHook({});
    wokenFrom = 0;
    win::PostThreadMessageA(mainThread, win::WM_USER, 0, 0);
    EXPECT_EQ(wokenFrom.load(), 0u) << "an empty hook is removed";
    // Handles the two WM_USER posts so they do not linger in the main queue.
    Application->HandleQueuedMessages();
}

TEST(ApplicationLifeTest, ApplicationOwnsAndDoneApplicationFreesAndMarksDestroying)
{
    struct Counted : vcl::TComponent {
        Counted(vcl::TComponent* owner, int& count) : TComponent(owner), FCount(count) {}
        ~Counted() override { ++FCount; }
        int& FCount;
    };
    int destroyed = 0;
    // No pointer is kept: Application, as owner, must free both.
    new Counted(Application, destroyed);
    new Counted(Application, destroyed);
    EXPECT_EQ(Application->ComponentCount(), 2);
    EXPECT_FALSE(Application->IsDestroying());

    // Frees every owned component and marks the application destroying; Initialize at the end
    // restores it.
    vcl::DoneApplication();

    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(Application->ComponentCount(), 0);
    EXPECT_TRUE(Application->IsDestroying());
    EXPECT_TRUE(Application->ComponentState().Contains(vcl::csDestroying));
    Application->Initialize();
}

// A second start in the same process inherits nothing of the first life.
TEST(ApplicationLifeTest, InitializeStartsAgainAfterDoneApplication)
{
    struct Counted : vcl::TComponent {
        Counted(vcl::TComponent* owner, int& count) : TComponent(owner), FCount(count) {}
        ~Counted() override { ++FCount; }
        int& FCount;
    };
    // Both Terminated and the destroying mark are set before Initialize, so both resets are
    // checked.
    Application->Terminate();
    vcl::DoneApplication();
    Application->Initialize();
    EXPECT_FALSE(Application->IsDestroying());
    EXPECT_FALSE(Application->Terminated());

    int destroyed = 0;
    auto* owned = new Counted(Application, destroyed);
    // A component made after the restart must not inherit csDestroying from the earlier life.
    EXPECT_FALSE(owned->ComponentState().Contains(vcl::csDestroying));
    vcl::DoneApplication();
    EXPECT_EQ(destroyed, 1);
    Application->Initialize();
}

TEST(ApplicationLifeTest, TitleDefaultsToTheProgramName)
{
    // An empty title falls back to the program name, "vcl_tests".
    Application->SetTitle("");
    EXPECT_EQ(Application->Title(), "vcl_tests");
}

TEST(ApplicationLifeTest, ExeNameIsTheProgramsFullPath)
{
    EXPECT_EQ(Application->ExeName(), nv::testing::TestBinaryDir() + "/vcl_tests");
}

}  // namespace
