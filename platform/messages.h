// Per-thread message queues and message-only windows.
//
// A thread gets its queue on its first call to a message function (as on
// Windows, PeekMessage with PM_NOREMOVE creates it). A window belongs to the
// thread that made it; DispatchMessage and SendMessage run its procedure there.
#pragma once

#include "platform/kernel.h"
#include "platform/win_types.h"

#include <functional>

namespace win {

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr DWORD QS_ALLEVENTS = 0x00BF;
constexpr DWORD QS_ALLINPUT = 0x04FF;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

// The message as a window procedure of the class library sees it.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage&)>;

// Message-only windows of the class library: the procedure runs on the thread
// that allocated the window.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND window);
BOOL IsWindow(HWND window);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// FALSE when the window or the thread (its queue) does not exist, or when the
// queue already holds 10000 posted messages, as on Windows; the message is
// dropped. A null window posts to the calling thread.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the window procedure on the window's thread and returns its result;
// from another thread it waits while the owner thread handles it in its next
// message call (peek, get or message wait; sent messages go before posted
// ones). While it waits, the sender handles what is sent to it. 0 for a
// window that does not exist or whose thread ends first.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits for a message; FALSE when it is WM_QUIT. The window filter may be a
// window, null (any) or (HWND)-1 (thread messages only); a range of 0, 0
// takes every message.
BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
// Runs the procedure of the message's window; 0 when that window is gone.
LRESULT DispatchMessageA(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);  // nothing to translate: always FALSE

// Waits for the objects or for input in the calling thread's queue, handling
// sent messages meanwhile. WAIT_OBJECT_0 + count means a message was posted
// since the thread last looked at its queue (peek, get or this wait), as on
// Windows; a wake mask of 0 takes no input. With waitAll, every object and
// new input together end the wait (with no handles: input alone).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);

// Called on the posting thread whenever a message is posted (or sent) to the
// given thread's queue; the program uses it to wake Qt's event loop on the GUI
// thread. An empty function removes the hook.
void SetQueueWakeHook(DWORD threadId, std::function<void()> hook);

}  // namespace win
