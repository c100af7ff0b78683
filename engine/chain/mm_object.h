// Base objects of the engine's non-component classes: batched change
// notification (TMMObject) and a small observer pattern (TMMObserver,
// TMMObservable). None of them takes a lock.
#pragma once

#include "vcl/object.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace mm {

// Changes between BeginUpdate and the matching EndUpdate are reported once:
// OnChange at the outer BeginUpdate, OnChanged at the outer EndUpdate.
class TMMObject : public vcl::TPersistent {
public:
    void BeginUpdate();
    void EndUpdate();

    vcl::TNotifyEvent OnChange;   // a change begins
    vcl::TNotifyEvent OnChanged;  // a change has ended

    std::int32_t UpdateCount() const { return FUpdateCount; }

    virtual void NotifyChange(bool Starting);
    // Descendants call Changing before and Changed after their own edits;
    // both are silent while an update is open.
    virtual void Changing();
    virtual void Changed();

protected:
    std::int32_t FUpdateCount = 0;
};

class TMMObservable;

// Receives Update(Data) from the one observable it is registered with.
class TMMObserver : public vcl::TObject {
    friend class TMMObservable;

public:
    using TNotifyDataEvent = std::function<void(vcl::TObject* Sender, vcl::TObject* Data)>;

    TMMObserver() = default;
    TMMObserver(const TMMObserver&) = delete;
    TMMObserver& operator=(const TMMObserver&) = delete;
    ~TMMObserver() override;

    virtual void Update(vcl::TObject* Data);

    TMMObservable* Observable() const { return FObservable; }

    TNotifyDataEvent OnNotify;

private:
    TMMObservable* FObservable = nullptr;  // not owned
};

// Keeps its observers in order of registration, not owning them, and
// notifies them from the last registered to the first.
class TMMObservable : public vcl::TObject {
public:
    TMMObservable() = default;
    TMMObservable(const TMMObservable&) = delete;
    TMMObservable& operator=(const TMMObservable&) = delete;
    ~TMMObservable() override;

    // Moves the observer here from any observable it is registered with;
    // re-registering moves it to the end.
    void AddObserver(TMMObserver* Observer);
    void RemoveObserver(TMMObserver* Observer);
    void NotifyObservers(vcl::TObject* Data);

    const std::vector<TMMObserver*>& Observers() const { return FObservers; }

private:
    std::vector<TMMObserver*> FObservers;  // not owned
};

}  // namespace mm
