// TThread, the class library's thread object, and the main-thread
// synchronisation behind Synchronize.
//
// The main thread is the thread that called SetMainThread(), or, until then,
// the thread that ran the program's static initialisation (the process's
// initial thread; in tests, the thread that runs the tests). It runs the
// methods that other threads Synchronize in CheckSynchronize, which
// Application->ProcessMessages calls. A Synchronize from another thread posts
// WM_NULL to the main thread's queue and signals the synchronisation event, so
// a main thread waiting in win::MsgWaitForMultipleObjects or in TThread::WaitFor
// wakes up.
#pragma once

#include "platform/kernel.h"
#include "vcl/object.h"

#include <atomic>
#include <exception>
#include <functional>

namespace vcl {

// The method a thread runs on the main thread.
using TThreadMethod = std::function<void()>;

// Makes the calling thread the main thread and gives it a message queue.
void SetMainThread();
bool IsMainThread();
// The platform identifier of the main thread; 0 until the main thread has
// made a call of this library that records it (SetMainThread,
// CheckSynchronize, Application->ProcessMessages, constructing a TThread).
win::DWORD MainThreadID();

// Runs the methods waiting for the main thread, after waiting up to
// `timeout` ms for one when none waits; true when one ran. Does nothing and
// returns false on any other thread.
bool CheckSynchronize(win::DWORD timeout = 0);
// The platform identifier of the thread whose Synchronize call the calling
// thread runs now (the innermost, when one serves another); 0 when it runs
// none. That thread waits for the call to return, so whatever waits for it
// must not be waited for here.
win::DWORD SynchronizingThreadID();

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The platform value of each priority: THREAD_PRIORITY_IDLE (-15) .. TIME_CRITICAL (15).
int ThreadPriorityToPlatform(TThreadPriority priority);
// The priority of a platform value; tpNormal for a value not in the table.
TThreadPriority PlatformToThreadPriority(int priority);

class TThread : public TObject {
public:
    // The platform thread is made at once, suspended. With CreateSuspended
    // false it starts in AfterConstruction, that is once the whole object
    // exists: make such threads with vcl::New<T>(...), or call Start().
    // EThread "Thread creation error: ..." when the platform refuses.
    explicit TThread(bool CreateSuspended);
    // Terminates a thread that still runs and waits for it; a thread that was
    // never started is ended without running Execute. Use Free() for a
    // derived thread, so that it is stopped before the derived destructors run.
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void AfterConstruction();
    void BeforeDestruction() override;

    // Starts a thread that has not started. EThread "Cannot call Start on a
    // running or terminated thread" otherwise.
    void Start();
    // Starts a thread that has not started; nothing otherwise.
    void Resume();
    bool Suspended() const { return !FStarted.load(); }

    // Asks Execute to end: Terminated() becomes true.
    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    bool Finished() const { return FFinished.load(); }

    // Waits until the thread has ended and returns its exit code (ReturnValue).
    // On the main thread it runs synchronized methods meanwhile. EThread for a
    // thread that frees itself, one that was never started, or the thread
    // waiting for itself.
    win::DWORD WaitFor();

    // The object deletes itself when Execute has ended (after OnTerminate).
    bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value); }

    win::HANDLE Handle() const { return FHandle; }
    win::DWORD ThreadID() const { return FThreadID; }

    // EThread "Thread Error: ..." when the platform refuses the priority.
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority Value);

    // Runs on the main thread (through Synchronize) after Execute has ended.
    TNotifyEvent OnTerminate;

    // The exception that left Execute, or null. For a FreeOnTerminate thread
    // it goes to Application->HandleException instead (nobody could read it).
    std::exception_ptr FatalException() const { return FFatalException; }

    // Runs Method on the main thread while the calling thread waits; at once
    // when called on the main thread. What Method raises is raised again here.
    void Synchronize(const TThreadMethod& Method);
    // The same for any calling thread (Thread may be null).
    static void Synchronize(TThread* Thread, const TThreadMethod& Method);

protected:
    // The thread's work; ends the thread when it returns.
    virtual void Execute() = 0;
    // Calls OnTerminate through Synchronize when it is assigned.
    virtual void DoTerminate();

    win::DWORD ReturnValue() const { return FReturnValue; }
    void SetReturnValue(win::DWORD Value) { FReturnValue = Value; }

private:
    static win::DWORD ThreadProc(void* parameter);
    win::DWORD Run();
    void StopAndWait();
    void WaitForEnd();

    win::HANDLE FHandle = nullptr;
    win::DWORD FThreadID = 0;
    bool FCreateSuspended;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FFreeOnTerminate{false};
    win::DWORD FReturnValue = 0;
    std::exception_ptr FFatalException;
};

}  // namespace vcl
