// The class library's synchronisation objects.
#pragma once

#include "platform/kernel.h"
#include "vcl/object.h"

namespace vcl {

class TSynchroObject : public TObject {
public:
    virtual void Acquire() = 0;
    virtual void Release() = 0;
};

// A recursive lock over the platform's critical section. It also meets the
// standard Lockable requirements, so std::lock_guard and std::unique_lock work.
class TCriticalSection : public TSynchroObject {
public:
    TCriticalSection();
    ~TCriticalSection() override;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Acquire() override;
    void Release() override;
    void Enter() { Acquire(); }
    void Leave() { Release(); }
    bool TryEnter();

    void lock() { Acquire(); }
    void unlock() { Release(); }
    bool try_lock() { return TryEnter(); }

private:
    win::CRITICAL_SECTION FSection;
};

}  // namespace vcl
