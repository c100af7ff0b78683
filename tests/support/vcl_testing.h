// Stand-ins for tests of the layers above: a recorder of the application's
// message boxes and a message pump that waits for a condition.
#pragma once

#include "vcl/application.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vcl::testing {

struct MessageBoxCall {
    std::string text;
    std::string caption;
    unsigned flags = 0;
};

// Installs itself as the application's message-box hook for its lifetime and
// records every box (from any thread); each box is answered with Answer(),
// by default the box's default button. The previous hook is restored.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<MessageBoxCall> Calls() const;
    std::size_t Count() const;
    // The last box; an empty call when there was none.
    MessageBoxCall Last() const;
    void Clear();

    // The answer to every following box; 0 returns to the default button.
    void SetAnswer(int answer);

private:
    int Record(const std::string& text, const std::string& caption, unsigned flags);

    mutable std::mutex FLock;
    std::vector<MessageBoxCall> FCalls;
    int FAnswer = 0;
    TMessageBoxHook FPrevious;
};

// Stands in for the GUI's pump and its hold of the user's input for its
// lifetime, on the calling thread, which becomes the main thread: counts the
// pumps made with the input held and without, and what the hold was told
// (true when the first hold began, false when the last ended).
class UserInputHoldProbe {
public:
    UserInputHoldProbe();
    ~UserInputHoldProbe();
    UserInputHoldProbe(const UserInputHoldProbe&) = delete;
    UserInputHoldProbe& operator=(const UserInputHoldProbe&) = delete;

    int pumpsHeld = 0;
    int pumpsFree = 0;
    std::vector<bool> told;

private:
    TProcessMessagesHook FPreviousPump;
    TUserInputHoldHook FPreviousHold;
};

// Pumps the calling thread's messages (Application->ProcessMessages, waiting
// in win::MsgWaitForMultipleObjects between rounds) until `done` holds or the
// timeout has passed; returns whether `done` held.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace vcl::testing
