// The engine's worker thread base and DSPSynchronize, which runs an event on
// the main thread when it is raised on one of those threads.
#pragma once

#include "engine/chain/mm_component.h"
#include "vcl/thread.h"

#include <cstddef>

namespace mm {

class TMMCustomSoundComponent;

// Created suspended by a device component and listed in DSPThreadList for its
// whole life; its owner sets FreeOnTerminate, resumes it and waits for its
// ready signal. The body (Execute) is the descendant's.
class TMMDSPThread : public TMMThreadEx {
public:
    explicit TMMDSPThread(TMMCustomSoundComponent* ASoundComponent);
    ~TMMDSPThread() override;

    TMMCustomSoundComponent* const SoundComponent;  // the device component served; not owned
};

// Runs Method on the main thread, the caller waiting, when called on a living
// TMMDSPThread; otherwise (the main thread, a driver's thread, any other
// thread) runs it at once on the calling thread. What Method raises is passed
// on to the caller.
void DSPSynchronize(const vcl::TThreadMethod& Method);

// The number of living TMMDSPThread objects.
std::size_t DSPThreadCount();

}  // namespace mm
