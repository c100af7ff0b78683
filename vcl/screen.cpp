/*
 * Keeps one process-wide cursor value and an optional hook behind a mutex. SetCursor stores the
 * value and then calls the hook outside the lock.
 */
#include "vcl/screen.h"

#include <mutex>

namespace vcl {

namespace {

struct TScreenState {
    std::mutex Lock;
    TCursor Cursor = crDefault;
    TCursorHook Hook;
};

TScreenState& State()
{
    // Allocated on the heap and never freed, so the state stays usable during static destruction.
    static auto* state = new TScreenState;  // used until the process ends
    return *state;
}

TScreen TheScreen;

}  // namespace

TScreen* const Screen = &TheScreen;

TCursor TScreen::Cursor() const
{
    std::lock_guard guard(State().Lock);
    return State().Cursor;
}

void TScreen::SetCursor(TCursor Value)
{
    TCursorHook hook;
    {
        std::lock_guard guard(State().Lock);
        State().Cursor = Value;
        hook = State().Hook;
    }
    // Called after the lock is released, so a hook may call SetCursor or SetCursorHook itself
    // without deadlocking.
    if (hook) hook(Value);
}

TCursorHook TScreen::SetCursorHook(TCursorHook Hook)
{
    std::lock_guard guard(State().Lock);
    TCursorHook previous = std::move(State().Hook);
    State().Hook = std::move(Hook);
    return previous;
}

}  // namespace vcl
