#include "engine/chain/dsp_thread.h"

#include "platform/kernel.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace mm {

namespace {

// Every living engine thread. The main thread adds and removes entries around
// device open and close, a self-freeing thread removes itself on its own
// thread, and DSPSynchronize reads it on worker threads: hence the lock.
struct TDSPThreadList {
    std::mutex lock;
    std::unique_ptr<std::vector<TMMDSPThread*>> threads;  // created with the first, freed with the last
};

TDSPThreadList& DSPThreadList()
{
    static TDSPThreadList list;
    return list;
}

// The listed thread with the calling thread's identifier, or none.
TMMDSPThread* FindCallingThread()
{
    TDSPThreadList& list = DSPThreadList();
    const win::DWORD caller = win::GetCurrentThreadId();
    std::lock_guard guard(list.lock);
    if (!list.threads) return nullptr;
    auto found = std::find_if(list.threads->begin(), list.threads->end(),
                              [caller](TMMDSPThread* thread) { return thread->ThreadID() == caller; });
    return found == list.threads->end() ? nullptr : *found;
}

}  // namespace

TMMDSPThread::TMMDSPThread(TMMCustomSoundComponent* ASoundComponent)
    : TMMThreadEx(true), SoundComponent(ASoundComponent)
{
    TDSPThreadList& list = DSPThreadList();
    std::lock_guard guard(list.lock);
    if (!list.threads) list.threads = std::make_unique<std::vector<TMMDSPThread*>>();
    list.threads->push_back(this);
}

TMMDSPThread::~TMMDSPThread()
{
    TDSPThreadList& list = DSPThreadList();
    std::lock_guard guard(list.lock);
    if (!list.threads) return;
    std::erase(*list.threads, this);
    if (list.threads->empty()) list.threads.reset();
}

std::size_t DSPThreadCount()
{
    TDSPThreadList& list = DSPThreadList();
    std::lock_guard guard(list.lock);
    return list.threads ? list.threads->size() : 0;
}

void DSPSynchronize(const vcl::TThreadMethod& Method)
{
    // The thread found is the caller itself, so it stays alive while it waits.
    if (!vcl::IsMainThread()) {
        if (TMMDSPThread* thread = FindCallingThread()) {
            thread->Synchronize(Method);
            return;
        }
    }
    Method();
}

}  // namespace mm
