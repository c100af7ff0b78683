// The application object's core: the message pump, the exception display,
// message boxes and the terminated and destroying states.
//
// There is one application object, reached through vcl::Application, which
// behaves as a TApplication pointer (Application->ProcessMessages(), and it
// converts to TApplication* and TComponent*, so it can be an owner). It is
// made on first use, so it may be used during static initialisation, and it
// lives until the process ends. DoneApplication() frees what it owns and
// leaves it destroying; Initialize() starts its life (again).
#pragma once

#include <cstdint>

#include "vcl/component.h"
#include "vcl/exception.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vcl {

// Message box flags: buttons, icons and default button.
constexpr unsigned MB_OK = 0x00000000;
constexpr unsigned MB_OKCANCEL = 0x00000001;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x00000002;
constexpr unsigned MB_YESNOCANCEL = 0x00000003;
constexpr unsigned MB_YESNO = 0x00000004;
constexpr unsigned MB_RETRYCANCEL = 0x00000005;
constexpr unsigned MB_TYPEMASK = 0x0000000F;
constexpr unsigned MB_ICONHAND = 0x00000010;
constexpr unsigned MB_ICONQUESTION = 0x00000020;
constexpr unsigned MB_ICONEXCLAMATION = 0x00000030;
constexpr unsigned MB_ICONASTERISK = 0x00000040;
constexpr unsigned MB_ICONMASK = 0x000000F0;
constexpr unsigned MB_ICONERROR = MB_ICONHAND;
constexpr unsigned MB_ICONSTOP = MB_ICONHAND;
constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr unsigned MB_DEFBUTTON1 = 0x00000000;
constexpr unsigned MB_DEFBUTTON2 = 0x00000100;
constexpr unsigned MB_DEFBUTTON3 = 0x00000200;
constexpr unsigned MB_DEFMASK = 0x00000F00;

// Message box results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The result of a box with these flags when its default button is chosen:
// IDOK for MB_OK, IDNO for MB_YESNO | MB_DEFBUTTON2, ...
int DefaultButtonResult(unsigned flags);

using TMessageBoxHook = std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;
using TProcessMessagesHook = std::function<void()>;
// Told true when the first hold of the user's input begins, false when the
// last one ends.
using TUserInputHoldHook = std::function<void(bool Held)>;
using TExceptionEvent = std::function<void(TObject* Sender, Exception& E)>;

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // Starts the application's life: clears the destroying state that
    // DoneApplication left and Terminated, so that the program block can run
    // again in the same process (tests do).
    void Initialize();

    // Handles every message waiting in the calling thread's queue (WM_QUIT
    // sets Terminated), and on the main thread also runs the synchronized
    // methods and the process-messages hook (the GUI's own events), until
    // nothing is left.
    void ProcessMessages();
    // The part of ProcessMessages a GUI event loop calls when the main
    // thread's queue has woken it: every waiting message and synchronized
    // method, without the process-messages hook (the loop handles its own
    // events). The exit code of a WM_QUIT among them, which also sets
    // Terminated; nullopt when none came.
    std::optional<int> HandleQueuedMessages();
    // The same, but at most Limit messages: More tells whether it stopped
    // with messages still waiting. An event loop handles the queue in turns
    // so, and its own events (keys, paints) come between them.
    std::optional<int> HandleQueuedMessages(std::size_t Limit, bool& More);
    // How many of the main thread's messages one turn handles. A handler may
    // post the next message as it runs (a playback device that takes each
    // record at once hands back a ring inside every refill): handling until
    // the queue is empty would keep keys and paints waiting until the data
    // ends.
    static constexpr std::size_t MessagesPerTurn = 64;
    // Calls Wake on the posting thread whenever a message is posted or sent
    // to the main thread's queue, so that a GUI event loop can schedule
    // HandleQueuedMessages; an empty function removes it.
    void SetMainQueueWakeHook(std::function<void()> Wake);

    // Shows the exception being handled: call it inside a catch block. An
    // EAbort is ignored; OnException gets it when assigned, else ShowException.
    // Exceptions that are not Exception are shown by their what() text.
    void HandleException(TObject* Sender);
    void HandleException(TObject* Sender, std::exception_ptr Error);
    // The exception's message, with a full stop added when its last character
    // is above '.', in a box captioned with Title, MB_OK | MB_ICONSTOP.
    void ShowException(Exception& E);
    TExceptionEvent OnException;

    // Shows a message box through the message-box hook; any thread may call it.
    // The default hook prints caption and text to standard error and answers
    // with the box's default button (DefaultButtonResult).
    int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags = MB_OK);
    // Installs a hook (an empty one restores the default) and returns the previous one.
    TMessageBoxHook SetMessageBoxHook(TMessageBoxHook Hook);
    // Called by ProcessMessages on the main thread; returns the previous hook.
    TProcessMessagesHook SetProcessMessagesHook(TProcessMessagesHook Hook);

    // Whether the user's input is held (a TUserInputHold lives on the main
    // thread): the process-messages hook then handles the GUI's other
    // events but keeps the user's keys, mouse, wheel and window closes, to
    // be handled in their order once the last hold ends. Main thread only.
    bool UserInputHeld() const { return FUserInputHolds > 0; }
    // Installs the GUI's side of the hold and returns the previous one.
    TUserInputHoldHook SetUserInputHoldHook(TUserInputHoldHook Hook);

    // The program's file as a full path; its bare name when the file is not
    // known.
    std::string ExeName() const;

    // The program's title: the caption of the exception box. By default the
    // executable's file name without its extension.
    std::string Title() const;
    void SetTitle(std::string Value);

    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated.load(); }

    // True once the application object is being destroyed (csDestroying).
    bool IsDestroying() const { return ComponentState().Contains(csDestroying); }

private:
    friend class TUserInputHold;
    void ChangeUserInputHold(bool Hold);
    TMessageBoxHook MessageBoxHook() const;
    std::optional<int> DrainQueue(bool OnMainThread, std::size_t Limit = SIZE_MAX, bool* More = nullptr);

    mutable std::mutex FHookLock;
    TMessageBoxHook FMessageBoxHook;
    TProcessMessagesHook FProcessMessagesHook;
    TUserInputHoldHook FUserInputHoldHook;
    int FUserInputHolds = 0;  // main thread only
    std::string FTitle;
    std::atomic<bool> FTerminated{false};  // any thread may end the application
};

// Holds the user's input for its life (see TApplication::UserInputHeld):
// made by a wait for the engine that pumps messages, so that a key pressed
// meanwhile does not run its handler inside the one that waits. Made on
// another thread, which pumps no GUI events, it does nothing.
class TUserInputHold {
public:
    TUserInputHold();
    ~TUserInputHold();
    TUserInputHold(const TUserInputHold&) = delete;
    TUserInputHold& operator=(const TUserInputHold&) = delete;

private:
    const bool FOnMainThread;
};

// The one application object, made on first use.
TApplication& ApplicationInstance();

struct ApplicationRef {
    TApplication* operator->() const { return &ApplicationInstance(); }
    TApplication& operator*() const { return ApplicationInstance(); }
    operator TApplication*() const { return &ApplicationInstance(); }
};
inline constexpr ApplicationRef Application{};

// Ends the application object's life as the program's end does: marks it
// destroying (csDestroying) and frees every component it owns.
void DoneApplication();

}  // namespace vcl
