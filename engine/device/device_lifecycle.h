// The life of a device component as one phase, changed in one place. The
// phase is held under the component's device lock, which always exists, and
// moves only as the table in device_lifecycle.cpp allows; the state flags the
// component publishes are a view of it. Two requests ride along with the
// phase: a stop deferred until the handler that asked for it has returned,
// and a close that follows the stop under way.
#pragma once

#include "engine/base/mm_types.h"
#include "platform/kernel.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>

namespace mm {

enum class TDevicePhase : std::uint8_t {
    Closed,      // no device
    Opening,     // the device is asked to open; its open notice has not come
    Open,        // open and idle
    OpenPaused,  // open and paused before a start: a start plays nothing until a restart
    Started,     // records go to the device
    Paused,      // started, and the device is paused
    Stopping,    // no record goes to the device any more; the stop completes once they are back
    Closing,     // the device is asked to close; its close notice has not come
};

inline constexpr int DevicePhaseCount = 8;

// Whether the table lets a component move from `From` to `To`. Staying in a
// phase is no move and is refused.
bool DevicePhaseMoveAllowed(TDevicePhase From, TDevicePhase To);

// The published state of a phase: dsClosed while no open notice has come,
// dsOpen from then on, with dsStarted and dsPaused as the device runs. A stop
// under way still reads started, since OnStop has not fired yet.
TMMDeviceState DeviceStateOf(TDevicePhase Phase);

// The name of a phase, for messages and test output.
const char* DevicePhaseName(TDevicePhase Phase);

// The lock a device component holds for its phase and for the steps that
// notices on other threads must not run into. Recursive, as the device steps
// nest.
class TDeviceLock {
public:
    TDeviceLock() { win::InitializeCriticalSection(&FSection); }
    ~TDeviceLock() { win::DeleteCriticalSection(&FSection); }
    TDeviceLock(const TDeviceLock&) = delete;
    TDeviceLock& operator=(const TDeviceLock&) = delete;

    void Lock() { win::EnterCriticalSection(&FSection); }
    void Unlock() { win::LeaveCriticalSection(&FSection); }

    class TGuard {
    public:
        explicit TGuard(TDeviceLock& Lock) : FLock(Lock) { FLock.Lock(); }
        ~TGuard() { FLock.Unlock(); }
        TGuard(const TGuard&) = delete;
        TGuard& operator=(const TGuard&) = delete;

    private:
        TDeviceLock& FLock;
    };

private:
    win::CRITICAL_SECTION FSection{};
};

// Counts how a device component is entered: the operations asked of it
// from outside (open, close, start, pause, restart, stop), the runs it makes
// of its own (a stop carried out from its stop message), and the most of
// them under way at once. A stop is one entry and at most one run, with
// nothing else entering while they run; the counts show it.
class TDeviceEntries {
public:
    // Held for the whole of one entry or run.
    class TScope {
    public:
        enum TKind { Entry, Run };
        TScope(TDeviceEntries& Entries, TKind Kind);
        ~TScope() { --FEntries.FUnderWay; }
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TDeviceEntries& FEntries;
    };

    int Entries() const { return FEntries.load(); }
    int Runs() const { return FRuns.load(); }
    int MostAtOnce() const { return FMostAtOnce.load(); }
    void Clear();

private:
    std::atomic<int> FEntries{0};
    std::atomic<int> FRuns{0};
    std::atomic<int> FUnderWay{0};
    std::atomic<int> FMostAtOnce{0};
};

class TDeviceLifecycle {
public:
    // Reads need no lock: the phase is published once a move is made.
    TDevicePhase Phase() const { return FPhase.load(); }
    TMMDeviceState State() const { return DeviceStateOf(Phase()); }
    bool Is(TDevicePhase Phase) const { return this->Phase() == Phase; }
    bool IsAnyOf(std::initializer_list<TDevicePhase> Phases) const;

    // Moves to `To` when the table allows it from the phase now; false, with
    // nothing changed, when it does not.
    bool MoveTo(TDevicePhase To);
    // The same, only from one of `From`: the caller's test of the phase and
    // its move are one step under the lock.
    bool MoveFrom(std::initializer_list<TDevicePhase> From, TDevicePhase To);

    // A stop asked for inside a handler: completed once the handler returns.
    bool StopDeferred() const { return FStopDeferred.load(); }
    void SetStopDeferred(bool Value) { FStopDeferred = Value; }
    // A close waits for the stop under way (its own, or a deferred one) and
    // is carried out when that stop completes; a start in between cancels it.
    bool CloseRequested() const { return FCloseRequested.load(); }
    void SetCloseRequested(bool Value) { FCloseRequested = Value; }

    TDeviceLock& Lock() { return FLock; }
    TDeviceEntries& Entries() { return FEntries; }
    // Held for the whole of an operation (open, close, start, pause, restart,
    // stop, requeue) asked for outside the component's own handlers, so that
    // two threads never run two of them at once. A handler never takes it: a
    // stop or close it asks for is deferred instead, since the operation on
    // another thread may be waiting for that handler.
    std::recursive_mutex& Operations() { return FOperations; }

private:
    TDeviceLock FLock;
    std::recursive_mutex FOperations;
    std::atomic<TDevicePhase> FPhase{TDevicePhase::Closed};
    std::atomic<bool> FStopDeferred{false};
    std::atomic<bool> FCloseRequested{false};
    TDeviceEntries FEntries;
};

}  // namespace mm
