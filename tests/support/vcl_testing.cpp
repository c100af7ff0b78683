/*
 * Implements the message-box recorder, the user-input hold probe and a timed message pump for
 * tests. The recorder and the probe each put their own lambdas into the application's hooks when
 * built and give back the hooks they displaced when destroyed, so instances that nest unwind in
 * reverse order. The recorder's list and answer sit behind one mutex because boxes may come from
 * any thread. PumpUntil alternates pumping with short waits for input.
 */
#include "tests/support/vcl_testing.h"

#include "platform/messages.h"
#include "vcl/thread.h"

#include <algorithm>

namespace vcl::testing {

MessageBoxRecorder::MessageBoxRecorder()
{
    // The hook captures this, so the recorder must outlive every box raised while it is installed;
    // the setter's result is the hook that the destructor puts back.
    FPrevious = Application->SetMessageBoxHook([this](const std::string& text, const std::string& caption,
                                                      unsigned flags) { return Record(text, caption, flags); });
}

MessageBoxRecorder::~MessageBoxRecorder() { Application->SetMessageBoxHook(std::move(FPrevious)); }

UserInputHoldProbe::UserInputHoldProbe()
{
    SetMainThread();
    // Each pump is counted by whether the application reports the user's input held at that
    // moment.
    FPreviousPump =
        Application->SetProcessMessagesHook([this] { ++(Application->UserInputHeld() ? pumpsHeld : pumpsFree); });
    // Every notice of the hold is appended in order, so a test sees the sequence of begins and
    // ends.
    FPreviousHold = Application->SetUserInputHoldHook([this](bool held) { told.push_back(held); });
}

UserInputHoldProbe::~UserInputHoldProbe()
{
    Application->SetProcessMessagesHook(std::move(FPreviousPump));
    Application->SetUserInputHoldHook(std::move(FPreviousHold));
}

int MessageBoxRecorder::Record(const std::string& text, const std::string& caption, unsigned flags)
{
    std::lock_guard guard(FLock);
    FCalls.push_back({text, caption, flags});
    // A nonzero answer from SetAnswer wins; otherwise the flags choose the default button's
    // result, so the box returns at once without any user input.
    return FAnswer != 0 ? FAnswer : DefaultButtonResult(flags);
}

std::vector<MessageBoxCall> MessageBoxRecorder::Calls() const
{
    std::lock_guard guard(FLock);
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // recording.
    return FCalls;
}

std::size_t MessageBoxRecorder::Count() const
{
    std::lock_guard guard(FLock);
    return FCalls.size();
}

MessageBoxCall MessageBoxRecorder::Last() const
{
    std::lock_guard guard(FLock);
    // A default-built call (empty text and caption, flags 0) means no box was raised.
    return FCalls.empty() ? MessageBoxCall{} : FCalls.back();
}

void MessageBoxRecorder::Clear()
{
    std::lock_guard guard(FLock);
    FCalls.clear();
}

void MessageBoxRecorder::SetAnswer(int answer)
{
    std::lock_guard guard(FLock);
    FAnswer = answer;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Pumping comes before the first check and the deadline is tested only after it, so at
        // least one round runs: a zero timeout still sees a condition that a pending message
        // satisfies.
        Application->ProcessMessages();
        if (done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // Short slices: the condition may change on another thread without a message.
        const auto slice = std::min<std::chrono::milliseconds::rep>(left.count(), 10);
        // Waits on no handles, only for input to this thread or for the slice to end: 3 ms left
        // gives a 3 ms wait, 500 ms left gives 10 ms.
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, static_cast<win::DWORD>(slice), win::QS_ALLINPUT);
    }
}

}  // namespace vcl::testing
