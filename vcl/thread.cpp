/*
 * Runs TThread objects on platform threads and carries Synchronize calls to the main thread. A
 * caller queues a request on its own stack, wakes the main thread with an event and a WM_NULL
 * message, and waits on a condition variable. CheckSynchronize on the main thread takes each
 * request out, runs it, keeps what it raised and marks it done. A TThread's platform thread is
 * made suspended; Run calls Execute and then DoTerminate, sets Finished and deletes a
 * FreeOnTerminate object.
 */
#include "vcl/thread.h"

#include "platform/messages.h"
#include "vcl/application.h"
#include "vcl/exception.h"
#include "vcl/sysutils.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vcl {

namespace {

// id is compared by IsMainThread; platformId, 0 until learned, is where wake-up messages go.
struct MainThreadState {
    std::atomic<std::thread::id> id{};
    std::atomic<win::DWORD> platformId{0};
};

MainThreadState& MainThread()
{
    static MainThreadState state;
    return state;
}

// The thread that runs static initialisation is the main thread by default.
void RecordInitialThread()
{
    std::thread::id unset{};
    // compare_exchange keeps the first thread recorded; only SetMainThread replaces it.
    MainThread().id.compare_exchange_strong(unset, std::this_thread::get_id());
}
// Records during dynamic initialisation; IsMainThread records again, for calls made before this
// initialiser has run.
const bool initialThreadRecorded = (RecordInitialThread(), true);

// Called on the main thread: learns its platform identifier.
void NoteMainThreadPlatformId()
{
    // Each caller checks IsMainThread first, so only the main thread stores here.
    if (MainThread().platformId.load() == 0) MainThread().platformId.store(win::GetCurrentThreadId());
}

// One Synchronize call waiting for the main thread; it lives on the caller's stack.
struct SyncRequest {
    // Answer writes error before it sets done under the queue lock, so the waiting caller reads it
    // once done is true.
    const TThreadMethod* method;
    std::exception_ptr error;
    win::DWORD caller = 0;
    bool done = false;
};

// The caller of the Synchronize call this thread (the main thread) runs now.
thread_local win::DWORD answeredCaller = 0;

// pending holds pointers into waiting callers' stacks, served first in, first out.
struct SyncQueue {
    std::mutex lock;
    std::condition_variable doneSignal;
    std::deque<SyncRequest*> pending;
};

SyncQueue& Queue()
{
    static SyncQueue queue;
    return queue;
}

// Signalled whenever a request is queued; TThread::WaitFor on the main thread
// waits for it beside the thread.
win::HANDLE SyncEvent()
{
    // An auto-reset event, made unsignalled on first use: one wait consumes a signal, even when
    // several requests were queued.
    static win::HANDLE event = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
    return event;
}

void WakeMainThread()
{
    win::SetEvent(SyncEvent());
    // The message is sent only once the main thread's platform id is known; WM_NULL just wakes a
    // message wait.
    if (const win::DWORD mainId = MainThread().platformId.load()) win::PostThreadMessageA(mainId, win::WM_NULL, 0, 0);
}

void RunOnMainThread(const TThreadMethod& method)
{
    // The request lives on this stack, and the function returns only after done is true, so the
    // queued pointer stays valid while the main thread uses it.
    SyncRequest request{&method, nullptr, win::GetCurrentThreadId()};
    SyncQueue& queue = Queue();
    {
        std::lock_guard guard(queue.lock);
        queue.pending.push_back(&request);
    }
    WakeMainThread();
    std::unique_lock waiting(queue.lock);
    // The main thread may not have had a queue for the first wake-up; repeat it.
    while (!queue.doneSignal.wait_for(waiting, std::chrono::milliseconds(100), [&] { return request.done; })) {
        waiting.unlock();
        WakeMainThread();
        waiting.lock();
    }
    if (request.error) std::rethrow_exception(request.error);
}

SyncRequest* NextRequest()
{
    SyncQueue& queue = Queue();
    // Pops one request under the lock; Answer then runs it without the lock, so other threads can
    // queue meanwhile.
    std::lock_guard guard(queue.lock);
    if (queue.pending.empty()) return nullptr;
    SyncRequest* request = queue.pending.front();
    queue.pending.pop_front();
    return request;
}

bool AnyRequestPending()
{
    SyncQueue& queue = Queue();
    std::lock_guard guard(queue.lock);
    return !queue.pending.empty();
}

void Answer(SyncRequest* request)
{
    const win::DWORD outerCaller = answeredCaller;  // a method may serve others inside
    answeredCaller = request->caller;
    try {
        (*request->method)();
    } catch (...) {
        request->error = std::current_exception();
    }
    answeredCaller = outerCaller;
    SyncQueue& queue = Queue();
    {
        std::lock_guard guard(queue.lock);
        request->done = true;  // the caller may return and free the request from here on
    }
    // Every waiting caller shares one condition variable and checks only its own done, hence
    // notify_all.
    queue.doneSignal.notify_all();
}

// Indexed by TThreadPriority, whose enumerators run from tpIdle 0 to tpTimeCritical 6.
constexpr int kPlatformPriorities[] = {
    win::THREAD_PRIORITY_IDLE,          win::THREAD_PRIORITY_LOWEST,       win::THREAD_PRIORITY_BELOW_NORMAL,
    win::THREAD_PRIORITY_NORMAL,        win::THREAD_PRIORITY_ABOVE_NORMAL, win::THREAD_PRIORITY_HIGHEST,
    win::THREAD_PRIORITY_TIME_CRITICAL,
};

}  // namespace

void SetMainThread()
{
    MainThread().id.store(std::this_thread::get_id());
    MainThread().platformId.store(win::GetCurrentThreadId());
    win::MSG msg;
    win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_NOREMOVE);  // gives the thread its queue
}

// A first call made before any recording makes the caller the main thread.
bool IsMainThread()
{
    RecordInitialThread();
    return MainThread().id.load() == std::this_thread::get_id();
}

win::DWORD MainThreadID()
{
    if (IsMainThread()) NoteMainThreadPlatformId();
    return MainThread().platformId.load();
}

win::DWORD SynchronizingThreadID() { return answeredCaller; }

bool CheckSynchronize(win::DWORD timeout)
{
    if (!IsMainThread()) return false;
    NoteMainThreadPlatformId();
    // Waits only when nothing is queued; a signal left from a request already served can end the
    // wait at once.
    if (timeout > 0 && !AnyRequestPending()) win::WaitForSingleObject(SyncEvent(), timeout);
    bool ran = false;
    while (SyncRequest* request = NextRequest()) {
        Answer(request);
        ran = true;
    }
    return ran;
}

// priority indexes the table directly, so it must be one of the seven enumerators.
int ThreadPriorityToPlatform(TThreadPriority priority) { return kPlatformPriorities[priority]; }

TThreadPriority PlatformToThreadPriority(int priority)
{
    for (int i = tpIdle; i <= tpTimeCritical; ++i)
        if (kPlatformPriorities[i] == priority) return static_cast<TThreadPriority>(i);
    return tpNormal;
}

TThread::TThread(bool CreateSuspended) : FCreateSuspended(CreateSuspended)
{
    if (IsMainThread()) NoteMainThreadPlatformId();
    // Always created suspended, so Execute cannot run before the derived constructors finish;
    // AfterConstruction or Start resumes it.
    FHandle = win::CreateThread(nullptr, 0, &TThread::ThreadProc, this, win::CREATE_SUSPENDED, &FThreadID);
    if (!FHandle)
        throw EThread(Format("Thread creation error: the system refused a new thread (error %u)",
                             static_cast<unsigned>(win::GetLastError())));
    if (FThreadID == 0) FThreadID = win::GetThreadId(FHandle);
}

TThread::~TThread()
{
    StopAndWait();
    win::CloseHandle(FHandle);
}

void TThread::AfterConstruction()
{
    if (!FCreateSuspended) Resume();
}

void TThread::BeforeDestruction() { StopAndWait(); }

void TThread::Start()
{
    if (FStarted.load() || FFinished.load()) throw EThread("Cannot call Start on a running or terminated thread");
    Resume();
}

void TThread::Resume()
{
    bool notStarted = false;
    // compare_exchange lets only the first call resume, so the platform thread is resumed at most
    // once.
    if (FStarted.compare_exchange_strong(notStarted, true)) win::ResumeThread(FHandle);
}

win::DWORD TThread::WaitFor()
{
    // A self-freeing thread deletes itself at the end of Run, so waiting on its members is
    // refused.
    if (FreeOnTerminate()) throw EThread("Cannot call WaitFor on a thread that frees itself when it terminates");
    if (win::GetCurrentThreadId() == FThreadID) throw EThread("A thread cannot wait for itself");
    if (!FStarted.load()) throw EThread("Cannot call WaitFor on a thread that has not been started");
    WaitForEnd();
    return FReturnValue;
}

void TThread::WaitForEnd()
{
    if (!IsMainThread()) {
        win::WaitForSingleObject(FHandle, win::INFINITE);
        return;
    }
    // The thread may synchronize while it ends (OnTerminate): serve it.
    const win::HANDLE handles[] = {FHandle, SyncEvent()};
    // Serves requests already queued first, since their event signal may have been consumed.
    CheckSynchronize();
    for (;;) {
        const win::DWORD result = win::WaitForMultipleObjects(2, handles, win::FALSE, win::INFINITE);
        // Index 0 is the thread's handle: its end, or a failed wait, ends the loop; index 1 means
        // requests to serve.
        if (result == win::WAIT_OBJECT_0 || result == win::WAIT_FAILED) return;
        CheckSynchronize();
    }
}

void TThread::StopAndWait()
{
    // Skipped on the thread itself, where Run's delete this reaches the destructor. The
    // destructor's call after BeforeDestruction finds the thread ended and returns at once.
    if (!FHandle || win::GetCurrentThreadId() == FThreadID) return;
    Terminate();
    Resume();  // a thread never started now ends without running Execute
    WaitForEnd();
}

TThreadPriority TThread::Priority() const { return PlatformToThreadPriority(win::GetThreadPriority(FHandle)); }

void TThread::SetPriority(TThreadPriority Value)
{
    if (!win::SetThreadPriority(FHandle, ThreadPriorityToPlatform(Value)))
        throw EThread(Format("Thread Error: the priority %d was refused (error %u)", ThreadPriorityToPlatform(Value),
                             static_cast<unsigned>(win::GetLastError())));
}

void TThread::Synchronize(const TThreadMethod& Method) { Synchronize(this, Method); }

void TThread::Synchronize(TThread*, const TThreadMethod& Method)
{
    if (IsMainThread())
        Method();
    else
        RunOnMainThread(Method);
}

void TThread::DoTerminate()
{
    if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

win::DWORD TThread::ThreadProc(void* parameter) { return static_cast<TThread*>(parameter)->Run(); }

win::DWORD TThread::Run()
{
    // A thread terminated before it started skips Execute but still runs OnTerminate.
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            FFatalException = std::current_exception();
        }
    }
    // The flag as it stands before OnTerminate runs decides who deletes the object.
    const bool freeThread = FreeOnTerminate();
    try {
        DoTerminate();
    } catch (...) {
        if (!FFatalException) FFatalException = std::current_exception();
    }
    // Copied before Finished is set, since another thread may delete a non-freeing object after
    // that.
    const win::DWORD result = FReturnValue;
    if (!freeThread) {
        FFinished.store(true);  // another thread may free the object from here on
        return result;
    }
    FFinished.store(true);
    if (FFatalException) {
        try {
            Application->HandleException(this, FFatalException);
        } catch (...) {
            // The display itself failed; there is nobody left to tell.
        }
    }
    delete this;
    return result;
}

}  // namespace vcl
