// Kernel objects: the waitable base, events, threads, the wait functions,
// critical sections, the tick count and the last error.
#include "platform/kernel.h"

#include "platform/kernel_object.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>
#include <unordered_set>

namespace win {

namespace {

using Clock = std::chrono::steady_clock;

// The pseudo handle GetCurrentThread answers, as on Windows.
KernelObject* const currentThreadPseudoHandle = reinterpret_cast<KernelObject*>(~std::uintptr_t{1});

// Open handles, guarded by objectLock(). Never destroyed: threads may still
// close handles while the process exits.
std::unordered_set<KernelObject*>& openHandles()
{
    static auto* handles = new std::unordered_set<KernelObject*>;
    return *handles;
}

// Each thread has its own copy, so SetLastError and GetLastError see only the calling thread's
// error.
thread_local DWORD lastError = 0;

DWORD currentTid()
{
    // The kernel thread id is fetched once per thread and cached. It is the id that setpriority
    // takes for a single thread.
    thread_local const DWORD tid = static_cast<DWORD>(::syscall(SYS_gettid));
    return tid;
}

// Manual-reset events stay signalled until ResetEvent. Auto-reset events are cleared by the one
// wait that acquires them, so only one waiter gets through per SetEvent.
struct EventObject final : KernelObject {
    EventObject(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
    bool isSignalled() const override { return signalled; }
    // Called by waitForObjects under objectLock, right after it has seen the event signalled.
    void acquire() override
    {
        if (!manualReset) signalled = false;
    }
    const bool manualReset;
    bool signalled;
};

// Becomes signalled only when the ThreadContext destructor of a CreateThread thread sets finished.
// An adopted thread, whose start is null, never does.
struct ThreadObject final : KernelObject {
    bool isSignalled() const override { return finished; }

    LPTHREAD_START_ROUTINE start = nullptr;  // null for a thread not made by CreateThread
    void* parameter = nullptr;
    // The rest guarded by objectLock().
    DWORD tid = 0;
    bool started = false;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD returnedCode = STILL_ACTIVE;  // what the start routine returned, until the thread is gone
    // While this is nonzero, a CreateThread thread is held in threadMain before its start routine
    // runs. ResumeThread counts it down.
    DWORD suspendCount = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    detail::Waiter* threadWaiter = nullptr;   // the thread's own, once started
    detail::Waiter* creatorWaiter = nullptr;  // told when the thread has started
};

// What the calling thread is to this layer: its waiter and its thread object.
// Made first on a thread of CreateThread, so it is destroyed last: the
// thread's handle is signalled once the thread's other thread-local objects
// are gone too.
struct ThreadContext {
    detail::Waiter* const waiter = new detail::Waiter;  // holds a reference
    ThreadObject* self = nullptr;                       // holds a reference
    // wakes is declared before the lock guard, so it is destroyed only after objectLock is
    // released. The exit code and finished flag are set under the lock.
    ~ThreadContext()
    {
        if (self) {
            if (self->start) {
                detail::Wakes wakes;
                std::lock_guard lock(detail::objectLock());
                self->exitCode = self->returnedCode;
                self->finished = true;
                self->wakeWaiters(wakes);
            }
            // Drops the context's reference. The handle's reference, while the handle is open,
            // keeps the object for GetExitCodeThread.
            self->release();
        }
        waiter->release();
    }
};
thread_local ThreadContext context;

// An adopted object is never published as a handle, so only the GetCurrentThread pseudo handle
// reaches it. Because its start is null, the context destructor only releases it.
ThreadObject* currentThreadObject()
{
    if (!context.self) {
        // A thread this layer did not start: adopt it so it has a priority.
        auto* adopted = new ThreadObject;
        adopted->tid = currentTid();
        adopted->started = true;
        adopted->threadWaiter = context.waiter;
        context.self = adopted;
    }
    return context.self;
}

// The nice value of the process at start-up: priorities are applied
// relative to it. Read during static initialisation, on the main thread.
int readNice()
{
    // getpriority can legitimately return -1, so success is judged by errno staying zero. On
    // failure, priorities are applied relative to 0.
    errno = 0;
    int value = ::getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? value : 0;
}
const int processNice = readNice();

// Maps each priority level to an offset from the process nice value; any other value gives 0. For
// example, with a base of 5, HIGHEST gives 5 - 10 = -5.
int niceOffset(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_NORMAL: return 0;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
    }
}

// Only the seven named levels are accepted. SetThreadPriority refuses any other value before it
// looks at the thread.
bool isThreadPriority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: return true;
    default: return false;
    }
}

// Best effort: raising a thread above the process needs privilege, and the
// stored priority is what GetThreadPriority answers either way.
void applyPriority(DWORD tid, int priority)
{
    // With a base nice of 10, IDLE gives 29, which is clamped to 19, and TIME_CRITICAL gives -10.
    int nice = std::clamp(processNice + niceOffset(priority), -20, 19);
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

// Entry point of each CreateThread pthread. It records its tid and waiter, wakes the creator,
// waits out any suspension, and runs the start routine. The routine's result is kept for the
// context destructor to publish.
void* threadMain(void* argument)
{
    auto* thread = static_cast<ThreadObject*>(argument);  // holds the running reference
    // The reference held by context.self, which the ThreadContext destructor releases.
    thread->addRef();
    context.self = thread;
    // A new thread starts normal, whatever its creator runs at; this is done
    // before the creator returns, so a priority set later is not overwritten.
    if (::getpriority(PRIO_PROCESS, 0) != processNice) applyPriority(currentTid(), THREAD_PRIORITY_NORMAL);
    {
        // The creator sleeps in CreateThread until started is set. The suspension loop after this
        // block re-checks suspendCount on every wake, because ResumeThread notifies only when the
        // count reaches zero.
        std::unique_lock lock(detail::objectLock());
        thread->tid = currentTid();
        thread->threadWaiter = context.waiter;
        thread->started = true;
        // Notified under the lock, so when the creator retakes the lock it finds started true.
        // creatorWaiter is cleared because nothing reads it afterwards.
        thread->creatorWaiter->wake.NotifyAll();
        thread->creatorWaiter = nullptr;
        while (thread->suspendCount > 0) context.waiter->sleep(lock, false);
    }

    // Runs outside objectLock. The result goes to returnedCode rather than exitCode, so
    // GetExitCodeThread answers STILL_ACTIVE until the context destructor publishes the result.
    thread->returnedCode = thread->start(thread->parameter);
    detail::endCurrentMessageQueue();
    thread->release();  // the context's reference lasts until it signals the end
    return nullptr;
}

// The thread object behind a handle, with a reference, or null.
ThreadObject* referenceThread(HANDLE handle)
{
    KernelObject* object = detail::referenceHandle(handle);
    if (!object) return nullptr;
    // If the handle is open but not a thread, the reference just taken is given back and the error
    // is set. referenceHandle sets the error itself for a null or closed handle.
    auto* thread = dynamic_cast<ThreadObject*>(object);
    if (!thread) {
        object->release();
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return thread;
}

EventObject* referenceEvent(HANDLE handle)
{
    KernelObject* object = detail::referenceHandle(handle);
    if (!object) return nullptr;
    auto* event = dynamic_cast<EventObject*>(object);
    if (!event) {
        object->release();
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return event;
}

void unregisterWaiter(KernelObject* object, detail::Waiter* waiter)
{
    // Called once per registration, so an object passed twice in a wait-any list loses both of its
    // entries.
    auto found = std::find(object->waiters.begin(), object->waiters.end(), waiter);
    if (found != object->waiters.end()) object->waiters.erase(found);
}

}  // namespace

// ---- the waitable base ----

namespace detail {

std::mutex& objectLock()
{
    // Never destroyed, like the handle set it guards. Every kernel object's state and waiter list
    // is read and changed under this one mutex.
    static auto* lock = new std::mutex;
    return *lock;
}

Waiter& currentWaiter() { return *context.waiter; }

void Waiter::sleep(std::unique_lock<std::mutex>& lock, bool forPosted)
{
    // Wakes reads asleep and takesPosted under objectLock, so they are set before Wait drops the
    // lock.
    asleep = true;
    takesPosted = forPosted;
    wake.Wait(lock);
    // Cleared here as well, because a timeout or spurious return leaves it set when no wake was
    // added.
    asleep = false;
}

void Waiter::sleepUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, bool forPosted)
{
    asleep = true;
    takesPosted = forPosted;
    wake.WaitUntil(lock, deadline);
    asleep = false;
}

void Waiter::release()
{
    // The last release deletes the waiter. acq_rel makes earlier users' writes visible to the
    // deleting thread.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void Wakes::add(Waiter* waiter)
{
    // A waiter that is not asleep re-checks the state before it sleeps, since it holds objectLock
    // between the check and the sleep, so it needs no wake.
    if (!waiter->asleep) return;
    waiter->asleep = false;  // one wake is enough until it sleeps again
    if (count == pending.size()) {
        waiter->wake.NotifyAll();  // no room to defer: wake it now, under the lock
        return;
    }
    // This reference keeps the waiter alive until notify wakes and releases it, even if its thread
    // ends in the meantime.
    waiter->addRef();
    pending[count++] = waiter;
}

void Wakes::addForPosted(Waiter* waiter)
{
    // Only a waiter that went to sleep asking for posted input is woken for posted input.
    if (waiter->takesPosted) add(waiter);
}

void Wakes::notify()
{
    // Each pending waiter is notified and its reference dropped. count is reset, so a second call
    // does nothing.
    for (std::size_t i = 0; i < count; ++i) {
        pending[i]->wake.NotifyAll();
        pending[i]->release();
    }
    count = 0;
}

HANDLE publishHandle(KernelObject* object)
{
    std::lock_guard lock(objectLock());
    // Once inserted, the handle is valid for referenceHandle and CloseHandle. The caller's initial
    // reference becomes the handle's.
    openHandles().insert(object);
    return object;
}

KernelObject* referenceHandle(HANDLE handle)
{
    // The pseudo handle is never in the set. It stands for the calling thread, which is adopted if
    // needed, and no lock is taken for it.
    if (handle == currentThreadPseudoHandle) {
        ThreadObject* self = currentThreadObject();
        self->addRef();
        return self;
    }
    std::lock_guard lock(objectLock());
    if (!handle || !openHandles().contains(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The reference is taken under objectLock, so CloseHandle cannot release the object between
    // the lookup and addRef.
    handle->addRef();
    return handle;
}

std::size_t WaiterCount(HANDLE handle)
{
    std::lock_guard lock(objectLock());
    // The handle is checked against the open set first, so a closed handle is never dereferenced.
    return openHandles().contains(handle) ? handle->waiters.size() : 0;
}

// Takes a reference to each object, then loops under objectLock. Each pass handles sent input,
// tests the objects and input, and registers this thread's waiter once before sleeping until a
// wake, the deadline or a spurious return. Input counts as index count. Registrations and
// references are undone on every exit.
DWORD waitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, InputSource* input)
{
    // A count of zero is allowed only with input, which is then the only thing waited for.
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !input)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::array<KernelObject*, MAXIMUM_WAIT_OBJECTS> objects{};
    auto releaseObjects = [&](DWORD taken) {
        for (DWORD i = 0; i < taken; ++i) objects[i]->release();
    };
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = referenceHandle(handles[i]);
        if (!objects[i]) {
            releaseObjects(i);
            return WAIT_FAILED;
        }
        // A duplicate in a wait-all list is refused. releaseObjects(i + 1) also gives back the
        // reference just taken for the duplicate.
        if (waitAll && std::find(objects.begin(), objects.begin() + i, objects[i]) != objects.begin() + i) {
            releaseObjects(i + 1);
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }

    const bool forever = milliseconds == INFINITE;
    // The deadline is fixed before the loop, so sleeping again after a spurious wake does not
    // extend it. For example, 250 ms means now plus 250 ms; for INFINITE the deadline is unused.
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    Waiter& me = currentWaiter();
    bool registered = false;
    DWORD result = WAIT_TIMEOUT;

    std::unique_lock lock(objectLock());
    for (;;) {
        if (input && input->handleSentMessages(lock)) continue;  // state may have changed meanwhile
        if (waitAll) {
            bool all = std::all_of(objects.begin(), objects.begin() + count,
                                   [](KernelObject* object) { return object->isSignalled(); });
            // With input, all the objects and new input together end the wait.
            if (all && (!input || input->takeNewInput())) {
                // All objects are acquired under one hold of the lock, so no other waiter can take
                // one of them in between.
                for (DWORD i = 0; i < count; ++i) objects[i]->acquire();
                // For example, two handles plus input give WAIT_OBJECT_0 + 2; two handles without
                // input give WAIT_OBJECT_0.
                result = WAIT_OBJECT_0 + (input ? count : 0);
                break;
            }
        } else {
            auto signalled = std::find_if(objects.begin(), objects.begin() + count,
                                          [](KernelObject* object) { return object->isSignalled(); });
            if (signalled != objects.begin() + count) {
                (*signalled)->acquire();
                // find_if stops at the first signalled object, so when several are signalled the
                // lowest index wins and only that one is acquired.
                result = WAIT_OBJECT_0 + static_cast<DWORD>(signalled - objects.begin());
                break;
            }
            if (input && input->takeNewInput()) {
                result = WAIT_OBJECT_0 + count;
                break;
            }
        }
        // A timeout of zero still tests the objects once before giving up.
        if (!forever && Clock::now() >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        // Registration happens once, after the first failed check and before the first sleep, all
        // under the lock. A signal made after the check therefore finds this waiter.
        if (!registered) {
            for (DWORD i = 0; i < count; ++i) objects[i]->waiters.push_back(&me);
            registered = true;
        }
        const bool forPosted = input && input->takesPosted();
        if (forever)
            me.sleep(lock, forPosted);
        else
            me.sleepUntil(lock, deadline, forPosted);
    }
    // Unregistered under the lock before the references are released, so no object is left
    // pointing at this waiter.
    if (registered)
        for (DWORD i = 0; i < count; ++i) unregisterWaiter(objects[i], &me);
    lock.unlock();
    releaseObjects(count);
    return result;
}

}  // namespace detail

void KernelObject::wakeWaiters(detail::Wakes& wakes)
{
    // Runs under objectLock. Waiters are only collected into wakes here; they are notified later.
    for (detail::Waiter* waiter : waiters) wakes.add(waiter);
}

void KernelObject::release()
{
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// ---- handles and waits ----

BOOL CloseHandle(HANDLE handle)
{
    if (handle == currentThreadPseudoHandle) return TRUE;  // nothing to close, as on Windows
    {
        std::lock_guard lock(detail::objectLock());
        // The erase happens under objectLock, so only one CloseHandle of a handle succeeds and any
        // later call sees it missing.
        if (!handle || openHandles().erase(handle) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // The handle's reference is dropped outside the lock. Waits that hold their own references
    // keep the object alive.
    handle->release();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return detail::waitForObjects(1, &handle, false, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    // Unlike a wait with input, a wait with no handles would have nothing to end it.
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return detail::waitForObjects(count, handles, waitAll != FALSE, milliseconds, nullptr);
}

// ---- events ----

HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name)
{
    // security and name are ignored, so every call makes a separate unnamed event.
    return detail::publishHandle(new EventObject(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE handle)
{
    EventObject* event = referenceEvent(handle);
    if (!event) return FALSE;
    {
        detail::Wakes wakes;
        std::lock_guard lock(detail::objectLock());
        // A waiter woken for an auto-reset event may find it already taken by another waiter, and
        // then sleeps again.
        event->signalled = true;
        event->wakeWaiters(wakes);
    }
    event->release();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    EventObject* event = referenceEvent(handle);
    if (!event) return FALSE;
    {
        std::lock_guard lock(detail::objectLock());
        // No wake is needed, because clearing the signal cannot end any wait.
        event->signalled = false;
    }
    event->release();
    return TRUE;
}

// ---- critical sections ----

void InitializeCriticalSection(CRITICAL_SECTION* section) {}
// Initialize and Delete do nothing; the section is used through its mutex member.
void DeleteCriticalSection(CRITICAL_SECTION* section) {}
void EnterCriticalSection(CRITICAL_SECTION* section) { section->mutex.lock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) { return section->mutex.try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(CRITICAL_SECTION* section) { section->mutex.unlock(); }

// ---- threads ----

HANDLE CreateThread(void* security, std::size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // This first reference belongs to the handle. The one added below belongs to the running
    // thread, which threadMain takes over.
    auto* thread = new ThreadObject;  // the handle's reference
    thread->start = start;
    thread->parameter = parameter;
    thread->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
    // threadMain notifies this waiter once started is set; the creator sleeps on it below.
    thread->creatorWaiter = context.waiter;
    thread->addRef();  // the running thread's reference

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A requested size below PTHREAD_STACK_MIN is raised to it. Zero keeps the default stack size.
    if (stackSize > 0) pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));
    pthread_t pthread;
    int failed = pthread_create(&pthread, &attributes, threadMain, thread);
    pthread_attr_destroy(&attributes);
    if (failed) {
        // pthread_create failed, so no thread holds a reference and the object is deleted
        // outright.
        delete thread;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        // Waiting for started makes the tid available before returning, and the handle is
        // published only once the thread has passed its start-up block.
        std::unique_lock lock(detail::objectLock());
        while (!thread->started) context.waiter->sleep(lock, false);
        if (threadId) *threadId = thread->tid;
    }
    return detail::publishHandle(thread);
}

DWORD ResumeThread(HANDLE handle)
{
    ThreadObject* thread = referenceThread(handle);
    // 0xFFFFFFFF is the failure value.
    if (!thread) return 0xFFFFFFFF;
    DWORD previous;
    {
        std::lock_guard lock(detail::objectLock());
        previous = thread->suspendCount;
        // Returns the count as it was before the call. Only the step down to zero wakes the
        // thread, and a count already at zero stays zero. threadWaiter is set by now, because a
        // handle is published only after the thread has started.
        if (thread->suspendCount > 0 && --thread->suspendCount == 0) thread->threadWaiter->wake.NotifyAll();
    }
    thread->release();
    return previous;
}

BOOL SetThreadPriority(HANDLE handle, int priority)
{
    if (!isThreadPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ThreadObject* thread = referenceThread(handle);
    if (!thread) return FALSE;
    DWORD tid = 0;
    {
        std::lock_guard lock(detail::objectLock());
        thread->priority = priority;
        // Only a started thread that has not finished gets its nice value changed now. Otherwise
        // the value is only stored.
        if (thread->started && !thread->finished) tid = thread->tid;
    }
    // setpriority is called outside objectLock.
    if (tid) applyPriority(tid, priority);
    thread->release();
    return TRUE;
}

int GetThreadPriority(HANDLE handle)
{
    ThreadObject* thread = referenceThread(handle);
    if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
    int priority;
    {
        std::lock_guard lock(detail::objectLock());
        priority = thread->priority;
    }
    thread->release();
    return priority;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode)
{
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ThreadObject* thread = referenceThread(handle);
    if (!thread) return FALSE;
    {
        std::lock_guard lock(detail::objectLock());
        *exitCode = thread->exitCode;
    }
    thread->release();
    return TRUE;
}

DWORD GetThreadId(HANDLE handle)
{
    ThreadObject* thread = referenceThread(handle);
    if (!thread) return 0;
    DWORD tid;
    {
        std::lock_guard lock(detail::objectLock());
        tid = thread->tid;
    }
    thread->release();
    return tid;
}

DWORD GetCurrentThreadId() { return currentTid(); }

HANDLE GetCurrentThread() { return currentThreadPseudoHandle; }

// ---- time and errors ----

DWORD GetTickCount()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds of the monotonic clock, truncated to 32 bits, so the count wraps about every
    // 49.7 days (2^32 ms).
    auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        // Zero only yields the processor instead of sleeping.
        std::this_thread::yield();
        return;
    }
    // An INFINITE sleep never returns.
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

}  // namespace win
