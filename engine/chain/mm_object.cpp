/*
 * Implements nested update counting, where only the outermost BeginUpdate and EndUpdate raise
 * events, and an observer link kept on both sides, each clearing the other's reference on removal
 * or destruction.
 */
#include "engine/chain/mm_object.h"

#include <algorithm>

namespace mm {

void TMMObject::BeginUpdate()
{
    // Runs before the count rises, so Changing still sees zero and fires OnChange.
    if (FUpdateCount == 0) NotifyChange(true);
    ++FUpdateCount;
}

void TMMObject::EndUpdate()
{
    --FUpdateCount;
    // After two nested BeginUpdate calls only the second EndUpdate reaches zero and fires
    // OnChanged.
    if (FUpdateCount == 0) NotifyChange(false);
}

void TMMObject::NotifyChange(bool Starting)
{
    if (Starting)
        Changing();
    else
        Changed();
}

void TMMObject::Changing()
{
    if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TMMObject::Changed()
{
    if (FUpdateCount == 0 && OnChanged) OnChanged(this);
}

TMMObserver::~TMMObserver()
{
    if (FObservable) FObservable->RemoveObserver(this);
}

void TMMObserver::Update(vcl::TObject* Data)
{
    if (OnNotify) OnNotify(this, Data);
}

TMMObservable::~TMMObservable()
{
    while (!FObservers.empty()) RemoveObserver(FObservers.back());
}

void TMMObservable::AddObserver(TMMObserver* Observer)
{
    if (!Observer) return;
    // Leaving the old observable first keeps each observer in at most one list.
    if (Observer->FObservable) Observer->FObservable->RemoveObserver(Observer);
    FObservers.push_back(Observer);
    Observer->FObservable = this;
}

void TMMObservable::RemoveObserver(TMMObserver* Observer)
{
    // The back-pointer check makes removing a stranger, or removing twice, do nothing.
    if (!Observer || Observer->FObservable != this) return;
    auto entry = std::find(FObservers.begin(), FObservers.end(), Observer);
    if (entry != FObservers.end()) FObservers.erase(entry);
    Observer->FObservable = nullptr;
}

void TMMObservable::NotifyObservers(vcl::TObject* Data)
{
    // By index from the highest down, so an observer may remove itself (or
    // others) while it is notified; entries gone from the end are skipped.
    for (std::size_t i = FObservers.size(); i-- > 0;) {
        if (i < FObservers.size()) FObservers[i]->Update(Data);
    }
}

}  // namespace mm
