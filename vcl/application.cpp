/*
 * Implements the application object. Its message pump drains the calling thread's queue and, on
 * the main thread, runs synchronized methods and the process-messages hook in between turns of a
 * limited size. Exceptions are shown through OnException or a message box. A message box goes
 * through a replaceable hook and, when no hook is set, is printed to standard error and answered
 * with its default button. The hooks are guarded by one mutex, and holds on the user's input are
 * counted on the main thread.
 */
#include "vcl/application.h"

#include "platform/messages.h"
#include "platform/system.h"
#include "vcl/sysutils.h"
#include "vcl/thread.h"

#include <cerrno>
#include <cstdio>
#include <new>

namespace vcl {

namespace {

int ButtonResult(unsigned type, unsigned index)
{
    // Indexed by the MB_ type value; each row lists that box's button results in order, and the
    // default-button index picks one of them.
    static const std::vector<int> buttons[] = {
        {IDOK},                        // MB_OK
        {IDOK, IDCANCEL},              // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},  // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},       // MB_YESNOCANCEL
        {IDYES, IDNO},                 // MB_YESNO
        {IDRETRY, IDCANCEL},           // MB_RETRYCANCEL
    };
    // A type beyond the table answers IDOK. An index beyond the row's buttons falls back to the
    // first one, so MB_OK | MB_DEFBUTTON3 still gives IDOK.
    if (type >= std::size(buttons)) return IDOK;
    const std::vector<int>& choice = buttons[type];
    return index < choice.size() ? choice[index] : choice.front();
}

int PrintMessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return DefaultButtonResult(flags);
}

}  // namespace

// The default-button field lies in bits 8 to 11: MB_YESNO | MB_DEFBUTTON2 is 0x104, which is type
// 4 and index 1, so the result is IDNO.
int DefaultButtonResult(unsigned flags) { return ButtonResult(flags & MB_TYPEMASK, (flags & MB_DEFMASK) >> 8); }

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() = default;

void TApplication::Initialize()
{
    EndDestroying();
    FTerminated = false;
}

void TApplication::ProcessMessages()
{
    const bool onMainThread = IsMainThread();
    if (!onMainThread) {
        // Off the main thread, only the queue is drained, with no limit, no synchronized methods
        // and no hook.
        DrainQueue(false);
        return;
    }
    // On the main thread the queue is handled a turn's share at a time, as
    // the GUI's event loop handles it, so that the GUI's own events come
    // between the shares (the caller pumps again while it waits).
    DrainQueue(true, MessagesPerTurn);
    // The hook is copied under the lock and called outside it, so a hook that installs a hook or
    // shows a message box does not block on FHookLock.
    TProcessMessagesHook hook;
    {
        std::lock_guard guard(FHookLock);
        hook = FProcessMessagesHook;
    }
    if (hook) {
        hook();
        // The hook's events may post messages, so another share is handled after it.
        DrainQueue(true, MessagesPerTurn);
    }
}

std::optional<int> TApplication::HandleQueuedMessages() { return DrainQueue(IsMainThread()); }

std::optional<int> TApplication::HandleQueuedMessages(std::size_t Limit, bool& More)
{
    return DrainQueue(IsMainThread(), Limit, &More);
}

std::optional<int> TApplication::DrainQueue(bool OnMainThread, std::size_t Limit, bool* More)
{
    std::optional<int> quitCode;
    std::size_t handled = 0;
    if (More) *More = false;
    bool busy = true;
    while (busy) {
        // Each pass first runs the synchronized methods. A pass that ran one or handled any
        // message is followed by another, so the loop ends only when a pass finds neither.
        busy = OnMainThread && CheckSynchronize();
        win::MSG msg;
        for (;;) {
            if (handled == Limit) {
                // The turn's share is handled; what waits stays in its place.
                if (More) *More = win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_NOREMOVE) != 0;
                if (More && *More) return quitCode;
                break;
            }
            if (!win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) break;
            ++handled;
            busy = true;
            // WM_QUIT is consumed without being dispatched, and handling goes on; a later WM_QUIT
            // overwrites the code, so the last one's exit code is returned.
            if (msg.message == win::WM_QUIT) {
                FTerminated = true;
                quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            win::TranslateMessage(&msg);
            win::DispatchMessageA(&msg);
        }
    }
    return quitCode;
}

void TApplication::SetMainQueueWakeHook(std::function<void()> Wake)
{
    win::SetQueueWakeHook(MainThreadID(), std::move(Wake));
}

void TApplication::HandleException(TObject* Sender) { HandleException(Sender, std::current_exception()); }

void TApplication::HandleException(TObject* Sender, std::exception_ptr Error)
{
    // An empty exception pointer shows nothing.
    if (!Error) return;
    auto show = [&](Exception& e) {
        if (OnException)
            OnException(Sender, e);
        else
            ShowException(e);
    };
    try {
        std::rethrow_exception(Error);
    } catch (EAbort&) {
        // Silent by design.
    } catch (Exception& e) {
        show(e);
    } catch (...) {
        // Anything not derived from Exception is wrapped in one that carries ExceptionMessage's
        // text, so both OnException and ShowException always receive an Exception.
        Exception wrapped(ExceptionMessage(std::current_exception()));
        show(wrapped);
    }
}

void TApplication::ShowException(Exception& E)
{
    std::string message = E.Message();
    // The byte is compared as unsigned, so bytes above 127 also count as above '.'. "Disk full"
    // becomes "Disk full.", while "Done." and "Failed!" stay as they are, since '!' lies below
    // '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    MessageBox(message, Title(), MB_OK | MB_ICONSTOP);
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags)
{
    // MessageBoxHook copies the hook under the lock, and the hook is called with the lock
    // released, so a box may stay up while other threads still set hooks.
    const TMessageBoxHook hook = MessageBoxHook();
    return hook ? hook(Text, Caption, Flags) : PrintMessageBox(Text, Caption, Flags);
}

TMessageBoxHook TApplication::MessageBoxHook() const
{
    std::lock_guard guard(FHookLock);
    return FMessageBoxHook;
}

TMessageBoxHook TApplication::SetMessageBoxHook(TMessageBoxHook Hook)
{
    std::lock_guard guard(FHookLock);
    // The swap leaves the old hook in the parameter, which is then returned.
    std::swap(FMessageBoxHook, Hook);
    return Hook;
}

TProcessMessagesHook TApplication::SetProcessMessagesHook(TProcessMessagesHook Hook)
{
    std::lock_guard guard(FHookLock);
    std::swap(FProcessMessagesHook, Hook);
    return Hook;
}

TUserInputHoldHook TApplication::SetUserInputHoldHook(TUserInputHoldHook Hook)
{
    std::lock_guard guard(FHookLock);
    std::swap(FUserInputHoldHook, Hook);
    return Hook;
}

// Tells the hook only of the outermost hold: waits nest (a close waits for a
// stop that waits for its records).
void TApplication::ChangeUserInputHold(bool Hold)
{
    // The count takes no lock; TUserInputHold changes it only on the main thread.
    FUserInputHolds += Hold ? 1 : -1;
    // After the change, the count is 1 when the first hold has begun and 0 when the last one has
    // ended, and only these tell the hook. Going from 0 to 1 calls hook(true), 1 to 2 and 2 to 1
    // are silent, and 1 to 0 calls hook(false).
    if (FUserInputHolds != (Hold ? 1 : 0)) return;
    TUserInputHoldHook hook;
    {
        std::lock_guard guard(FHookLock);
        hook = FUserInputHoldHook;
    }
    if (hook) hook(Hold);
}

TUserInputHold::TUserInputHold() : FOnMainThread(IsMainThread())
{
    // The thread is recorded once, so the destructor undoes exactly what the constructor did, and
    // only a hold made on the main thread changes the count.
    if (FOnMainThread) Application->ChangeUserInputHold(true);
}

TUserInputHold::~TUserInputHold()
{
    if (FOnMainThread) Application->ChangeUserInputHold(false);
}

std::string TApplication::Title() const
{
    std::lock_guard guard(FHookLock);
    // Without a set title, this is the executable's name without its folder and extension.
    return FTitle.empty() ? ChangeFileExt(ExtractFileName(ExeName()), "") : FTitle;
}

std::string TApplication::ExeName() const
{
    const std::string& path = win::ProgramPath();
    // program_invocation_short_name is glibc's bare program name, taken from argv[0].
    return path.empty() ? std::string(program_invocation_short_name) : path;
}

void TApplication::SetTitle(std::string Value)
{
    std::lock_guard guard(FHookLock);
    FTitle = std::move(Value);
}

TApplication& ApplicationInstance()
{
    // Never destroyed: components and threads may still reach it while the
    // process ends.
    static TApplication* const instance = new TApplication(nullptr);
    return *instance;
}

void DoneApplication()
{
    TApplication& application = ApplicationInstance();
    // The object is marked destroying before its components are freed, so their destructors find
    // IsDestroying true.
    application.Destroying();
    application.DestroyComponents();
}

}  // namespace vcl
