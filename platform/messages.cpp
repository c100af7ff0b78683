// Per-thread message queues and message-only windows.
//
// Queues live under the kernel objects' lock, so the message wait sees the
// queue and the objects it waits for at once. A sent message waits in the
// target thread's queue until that thread's next message call handles it;
// a thread waiting for its own send handles the sends that come to it
// meanwhile, so two threads sending to each other do not deadlock.
#include "platform/messages.h"

#include "platform/kernel_object.h"

#include <unistd.h>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace win {

namespace {

// A thread's posted messages in arrival order; a ring, so a steady flow of
// posts allocates nothing.
class MessageRing {
public:
    std::size_t size() const { return count; }
    MSG& at(std::size_t index) { return slots[(head + index) % slots.size()]; }
    void push(const MSG& message)
    {
        if (count == slots.size()) grow();
        slots[(head + count) % slots.size()] = message;
        ++count;
    }
    void erase(std::size_t index)
    {
        if (index == 0) {
            head = (head + 1) % slots.size();
        } else {
            for (std::size_t i = index; i + 1 < count; ++i) at(i) = at(i + 1);
        }
        --count;
    }

private:
    void grow()
    {
        std::vector<MSG> larger(std::max<std::size_t>(16, slots.size() * 2));
        for (std::size_t i = 0; i < count; ++i) larger[i] = at(i);
        slots = std::move(larger);
        head = 0;
    }
    std::vector<MSG> slots;
    std::size_t head = 0;
    std::size_t count = 0;
};

// As on Windows, a queue takes at most this many posted messages.
constexpr std::size_t postedMessageLimit = 10000;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    detail::Waiter* sender;
};

struct ThreadQueue {
    ThreadQueue(DWORD tid, detail::Waiter* owner) : tid(tid), owner(owner) {}
    const DWORD tid;
    detail::Waiter* const owner;
    // Guarded by objectLock().
    MessageRing posted;
    std::vector<SentMessage*> sent;  // in arrival order; each lives on its sender's stack
    bool newInput = false;           // input arrived since the owner last looked
    bool quitPosted = false;
    int quitCode = 0;
};

struct Window {
    std::shared_ptr<TWndMethod> method;
    ThreadQueue* queue;
};

// The process's thread queues, windows and queue wake hooks.
struct MessageTables {
    std::unordered_map<DWORD, ThreadQueue*> queues;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
    std::unordered_map<DWORD, std::shared_ptr<std::function<void()>>> wakeHooks;
    std::uintptr_t nextWindowId = 1;
};

// Guarded by objectLock(); never destroyed, as threads may outlive static
// destruction.
MessageTables& messageTables()
{
    static auto* instance = new MessageTables;
    return *instance;
}

struct QueueContext {
    // The waiter is made first, so it outlives the queue on thread exit.
    QueueContext() { (void)detail::currentWaiter(); }
    ~QueueContext() { detail::endCurrentMessageQueue(); }
    ThreadQueue* queue = nullptr;
};
thread_local QueueContext queueContext;

ThreadQueue& currentQueue()
{
    if (!queueContext.queue) {
        auto* queue = new ThreadQueue(GetCurrentThreadId(), &detail::currentWaiter());
        std::lock_guard lock(detail::objectLock());
        messageTables().queues[queue->tid] = queue;
        queueContext.queue = queue;
    }
    return *queueContext.queue;
}

std::uintptr_t windowId(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

// With objectLock() held; valid while it is.
Window* windowUnderLock(HWND window)
{
    auto found = messageTables().windows.find(windowId(window));
    return found == messageTables().windows.end() ? nullptr : found->second.get();
}

// With objectLock() held; a window to use once the lock is dropped.
std::shared_ptr<Window> findWindow(HWND window)
{
    auto found = messageTables().windows.find(windowId(window));
    return found == messageTables().windows.end() ? nullptr : found->second;
}

std::shared_ptr<std::function<void()>> findWakeHook(DWORD tid)
{
    auto found = messageTables().wakeHooks.find(tid);
    return found == messageTables().wakeHooks.end() ? nullptr : found->second;
}

LRESULT callWindow(const std::shared_ptr<TWndMethod>& method, UINT message, WPARAM wParam, LPARAM lParam)
{
    TMessage msg{message, wParam, lParam, 0};
    if (*method) (*method)(msg);
    return msg.Result;
}

// Handles the sends waiting in the queue; called by the queue's owner with
// the lock held, which it drops around each window procedure.
bool handleSentMessages(ThreadQueue& queue, std::unique_lock<std::mutex>& lock)
{
    bool handled = false;
    while (!queue.sent.empty()) {
        SentMessage* sent = queue.sent.front();
        queue.sent.erase(queue.sent.begin());
        std::shared_ptr<Window> window = findWindow(sent->window);
        LRESULT result = 0;
        if (window) {
            lock.unlock();
            try {
                result = callWindow(window->method, sent->message, sent->wParam, sent->lParam);
            } catch (...) {
                // The sender is released even when the procedure throws.
                lock.lock();
                sent->done = true;
                sent->sender->wake.NotifyAll();
                throw;
            }
            lock.lock();
        }
        sent->result = result;
        sent->done = true;
        sent->sender->wake.NotifyAll();
        handled = true;
    }
    return handled;
}

bool passesFilter(const MSG& message, HWND window, UINT filterMin, UINT filterMax)
{
    if (window == reinterpret_cast<HWND>(-1)) {
        if (message.hwnd) return false;
    } else if (window && message.hwnd != window) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) return true;
    return message.message >= filterMin && message.message <= filterMax;
}

// Takes the first message that passes the filter, or WM_QUIT once no posted
// one does. With objectLock() held.
bool takeMessage(ThreadQueue& queue, MSG* msg, HWND window, UINT filterMin, UINT filterMax, bool remove)
{
    queue.newInput = false;
    for (std::size_t i = 0; i < queue.posted.size(); ++i) {
        if (!passesFilter(queue.posted.at(i), window, filterMin, filterMax)) continue;
        *msg = queue.posted.at(i);
        if (remove) queue.posted.erase(i);
        return true;
    }
    if (queue.quitPosted && ((filterMin == 0 && filterMax == 0) || (WM_QUIT >= filterMin && WM_QUIT <= filterMax))) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount()};
        if (remove) queue.quitPosted = false;
        return true;
    }
    return false;
}

// Adds a posted message and wakes the owner if it sleeps for one; with
// objectLock() held. The wake and the hook, if any, are for the caller to run
// once the lock is dropped.
BOOL enqueue(ThreadQueue& queue, const MSG& message, detail::Wakes& wakes, std::shared_ptr<std::function<void()>>& hook)
{
    if (queue.posted.size() >= postedMessageLimit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    queue.posted.push(message);
    queue.newInput = true;
    wakes.addForPosted(queue.owner);
    hook = findWakeHook(queue.tid);
    return TRUE;
}

// The message wait's view of the calling thread's queue.
class QueueInput final : public detail::InputSource {
public:
    QueueInput(ThreadQueue& queue, bool wantsInput) : queue(queue), wantsInput(wantsInput) {}
    bool takeNewInput() override
    {
        if (!wantsInput || !queue.newInput) return false;
        queue.newInput = false;
        return true;
    }
    bool takesPosted() const override { return wantsInput; }
    bool handleSentMessages(std::unique_lock<std::mutex>& lock) override
    {
        return win::handleSentMessages(queue, lock);
    }

private:
    ThreadQueue& queue;
    const bool wantsInput;
};

}  // namespace

namespace detail {

void endCurrentMessageQueue()
{
    ThreadQueue* queue = std::exchange(queueContext.queue, nullptr);
    if (!queue) return;
    std::vector<std::shared_ptr<Window>> ownWindows;  // their procedures are destroyed unlocked
    std::shared_ptr<std::function<void()>> hook;
    {
        std::lock_guard lock(objectLock());
        MessageTables& state = messageTables();
        state.queues.erase(queue->tid);
        for (auto it = state.windows.begin(); it != state.windows.end();) {
            if (it->second->queue == queue) {
                ownWindows.push_back(std::move(it->second));
                it = state.windows.erase(it);
            } else {
                ++it;
            }
        }
        for (SentMessage* sent : queue->sent) {
            sent->done = true;
            sent->sender->wake.NotifyAll();
        }
        auto found = state.wakeHooks.find(queue->tid);
        if (found != state.wakeHooks.end()) {
            hook = std::move(found->second);
            state.wakeHooks.erase(found);
        }
    }
    delete queue;
}

}  // namespace detail

// ---- windows ----

HWND AllocateHWnd(TWndMethod method)
{
    ThreadQueue& queue = currentQueue();
    auto window = std::make_shared<Window>(Window{std::make_shared<TWndMethod>(std::move(method)), &queue});
    std::lock_guard lock(detail::objectLock());
    std::uintptr_t id = messageTables().nextWindowId++;
    messageTables().windows.emplace(id, std::move(window));
    return reinterpret_cast<HWND>(id);
}

void DeallocateHWnd(HWND window)
{
    std::shared_ptr<Window> removed;  // released after the lock: its procedure may still run
    std::lock_guard lock(detail::objectLock());
    auto found = messageTables().windows.find(windowId(window));
    if (found == messageTables().windows.end()) return;
    removed = std::move(found->second);
    messageTables().windows.erase(found);
}

BOOL IsWindow(HWND window)
{
    std::lock_guard lock(detail::objectLock());
    return windowUnderLock(window) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    std::lock_guard lock(detail::objectLock());
    const Window* found = windowUnderLock(window);
    if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId) *processId = static_cast<DWORD>(::getpid());
    return found->queue->tid;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) { return 0; }

// ---- posting and sending ----

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!window) return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
    std::shared_ptr<std::function<void()>> hook;
    {
        detail::Wakes wakes;
        std::lock_guard lock(detail::objectLock());
        const Window* target = windowUnderLock(window);
        if (!target) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (!enqueue(*target->queue, MSG{window, message, wParam, lParam, GetTickCount()}, wakes, hook)) return FALSE;
    }
    if (hook) (*hook)();
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<std::function<void()>> hook;
    {
        detail::Wakes wakes;
        std::lock_guard lock(detail::objectLock());
        auto found = messageTables().queues.find(threadId);
        if (found == messageTables().queues.end()) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        if (!enqueue(*found->second, MSG{nullptr, message, wParam, lParam, GetTickCount()}, wakes, hook)) return FALSE;
    }
    if (hook) (*hook)();
    return TRUE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::unique_lock lock(detail::objectLock());
    std::shared_ptr<Window> target = findWindow(window);
    if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (target->queue == queueContext.queue) {
        lock.unlock();
        return callWindow(target->method, message, wParam, lParam);
    }

    SentMessage sent{window, message, wParam, lParam, 0, false, &detail::currentWaiter()};
    target->queue->sent.push_back(&sent);
    detail::Wakes wakes;
    wakes.add(target->queue->owner);
    std::shared_ptr<std::function<void()>> hook = findWakeHook(target->queue->tid);
    target.reset();
    lock.unlock();
    wakes.notify();
    if (hook) (*hook)();
    lock.lock();
    // While it waits, this thread handles what others send to it.
    ThreadQueue* own = queueContext.queue;
    while (!sent.done) {
        if (own && handleSentMessages(*own, lock)) continue;
        sent.sender->sleep(lock, false);
    }
    return sent.result;
}

void PostQuitMessage(int exitCode)
{
    ThreadQueue& queue = currentQueue();
    std::shared_ptr<std::function<void()>> hook;
    {
        std::lock_guard lock(detail::objectLock());
        queue.quitPosted = true;
        queue.quitCode = exitCode;
        queue.newInput = true;
        hook = findWakeHook(queue.tid);
    }
    if (hook) (*hook)();
}

// ---- receiving ----

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    ThreadQueue& queue = currentQueue();
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock lock(detail::objectLock());
    handleSentMessages(queue, lock);
    return takeMessage(queue, msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax)
{
    ThreadQueue& queue = currentQueue();
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock lock(detail::objectLock());
    for (;;) {
        if (handleSentMessages(queue, lock)) continue;
        if (takeMessage(queue, msg, window, filterMin, filterMax, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
        queue.owner->sleep(lock, true);
    }
}

LRESULT DispatchMessageA(const MSG* msg)
{
    if (!msg || !msg->hwnd) return 0;
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(detail::objectLock());
        window = findWindow(msg->hwnd);
    }
    if (!window) return 0;  // the window is gone: its late messages are dropped
    return callWindow(window->method, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG* msg) { return FALSE; }

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask)
{
    QueueInput input(currentQueue(), wakeMask != 0);
    return detail::waitForObjects(count, handles, waitAll != FALSE, milliseconds, &input);
}

void SetQueueWakeHook(DWORD threadId, std::function<void()> hook)
{
    std::shared_ptr<std::function<void()>> previous;  // destroyed unlocked
    std::lock_guard lock(detail::objectLock());
    auto& hooks = messageTables().wakeHooks;
    auto found = hooks.find(threadId);
    if (found != hooks.end()) {
        previous = std::move(found->second);
        hooks.erase(found);
    }
    if (hook) hooks.emplace(threadId, std::make_shared<std::function<void()>>(std::move(hook)));
}

}  // namespace win
