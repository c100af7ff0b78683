/*
 * Maintains the owner tree of components, each holding its owned list, its owner and a mutual list
 * of free-notification partners. Insertion and removal go through InsertComponent, RemoveComponent
 * and TakeOut, and each notice reaches the owner's Notification, which passes it down the owned
 * list. Free runs BeforeDestruction first, sending notices while the object is whole and setting
 * FOwnerNotified; the destructor then frees owned components and leaves the owner, notifying only
 * what was not yet told.
 */
#include "vcl/component.h"

#include "vcl/exception.h"
#include "vcl/sysutils.h"

#include <algorithm>
#include <string>

namespace vcl {

namespace {

void EraseOne(std::vector<TComponent*>& list, TComponent* item)
{
    const auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) list.erase(found);
}

bool Holds(const std::vector<TComponent*>& list, const TComponent* item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TComponent::TComponent(TComponent* AOwner)
{
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    Destroying();
    NotifyFreeNotificationPartners();
    DestroyComponents();
    if (!FOwner) return;
    // FOwnerNotified means BeforeDestruction already sent opRemove to the owner, so only the list
    // entry is dropped; otherwise RemoveComponent sends the notice now.
    if (FOwnerNotified)
        FOwner->TakeOut(this);
    else
        FOwner->RemoveComponent(this);
}

void TComponent::BeforeDestruction()
{
    Destroying();
    // The notices go out while the whole object still exists, so a receiver
    // may still call it (unlink a chain) or look at its class.
    NotifyFreeNotificationPartners();
    if (FOwner && !FOwnerNotified) {
        FOwnerNotified = true;
        FOwner->Notification(this, opRemove);
    }
}

TComponent* TComponent::Components(int Index) const
{
    if (Index < 0 || Index >= ComponentCount()) throw EListError(Format("List index out of bounds (%d)", Index));
    return FComponents[static_cast<std::size_t>(Index)];
}

int TComponent::ComponentIndex() const
{
    if (!FOwner) return -1;
    const auto& siblings = FOwner->FComponents;
    const auto found = std::find(siblings.begin(), siblings.end(), this);
    return found == siblings.end() ? -1 : static_cast<int>(found - siblings.begin());
}

TComponent* TComponent::FindComponent(const std::string& AName) const
{
    // An empty name never matches, so any number of unnamed components can be owned.
    if (AName.empty()) return nullptr;
    for (TComponent* component : FComponents)
        if (SameText(component->FName, AName)) return component;
    return nullptr;
}

void TComponent::SetName(const std::string& NewName)
{
    if (NewName == FName) return;
    if (!NewName.empty() && !IsValidIdent(NewName))
        throw EComponentError("'" + NewName + "' is not a valid component name");
    // A change of case alone skips the owner's check, which would otherwise find this component
    // itself: renaming "Button1" to "BUTTON1" passes.
    if (FOwner && !SameText(NewName, FName)) FOwner->ValidateName(NewName);
    FName = NewName;
}

void TComponent::ValidateName(const std::string& NewName) const
{
    if (FindComponent(NewName)) throw EComponentError("A component named " + NewName + " already exists");
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    if (!AComponent || AComponent->FOwner == this) return;
    // Walks from this component up through its owners; meeting AComponent means the insertion
    // would make a cycle.
    for (const TComponent* owner = this; owner; owner = owner->FOwner)
        if (owner == AComponent)
            throw EComponentError("A component cannot be inserted into itself or into a component it owns");
    // The name is checked before AComponent leaves its former owner, so a clash raises with the
    // old ownership intact.
    ValidateName(AComponent->FName);
    if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent)
{
    // The notice is sent while AComponent is still in the list, so it reaches AComponent as well.
    if (!AComponent || AComponent->FOwner != this) return;
    Notification(AComponent, opRemove);
    TakeOut(AComponent);
}

void TComponent::TakeOut(TComponent* AComponent)
{
    EraseOne(FComponents, AComponent);
    AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) {
        TComponent* doomed = FComponents.back();
        doomed->Destroying();
        // The notice reaches every remaining sibling and the doomed one; TakeOut then nulls its
        // owner, so Free sends no second owner notice.
        RemoveComponent(doomed);
        // The broadcast has told the remaining siblings; their links to it
        // need no second notice.
        for (TComponent* sibling : FComponents) doomed->UnlinkFreeNotification(sibling);
        // With no owner, Free tells every partner still linked, all of them outside this owner.
        doomed->Free();
    }
}

void TComponent::FreeNotification(TComponent* AComponent)
{
    // The flag is set on this component even when AComponent is null or itself, and no link is
    // made then.
    FComponentState.Include(csFreeNotification);
    if (!AComponent || AComponent == this) return;
    AComponent->FComponentState.Include(csFreeNotification);
    LinkFreeNotification(AComponent);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
    if (AComponent) UnlinkFreeNotification(AComponent);
}

void TComponent::LinkFreeNotification(TComponent* AComponent)
{
    // Holds keeps both lists free of duplicates, so asking twice leaves one link each way.
    if (!Holds(FFreeNotifies, AComponent)) FFreeNotifies.push_back(AComponent);
    if (!Holds(AComponent->FFreeNotifies, this)) AComponent->FFreeNotifies.push_back(this);
}

void TComponent::UnlinkFreeNotification(TComponent* AComponent)
{
    EraseOne(FFreeNotifies, AComponent);
    EraseOne(AComponent->FFreeNotifies, this);
}

void TComponent::NotifyFreeNotificationPartners()
{
    while (!FFreeNotifies.empty()) {
        TComponent* partner = FFreeNotifies.back();
        // Unlinking first shrinks the list, so the loop ends, and a partner's handler sees no link
        // back.
        UnlinkFreeNotification(partner);
        // A partner of the same living owner hears of it through the owner.
        const bool toldByOwner = FOwner && partner->FOwner == FOwner;
        if (!toldByOwner) partner->Notification(this, opRemove);
    }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
    // From the last to the first; a handler may remove components meanwhile.
    for (std::size_t i = FComponents.size(); i > 0;) {
        --i;
        FComponents[i]->Notification(AComponent, Operation);
        // A handler may shrink the list; clamping keeps the next index in range. With three
        // components, if the one at index 2 removes two, i becomes 1 and index 0 is visited next.
        i = std::min(i, FComponents.size());
    }
}

void TComponent::BeginLoading()
{
    FComponentState.Include(csLoading);
    FComponentState.Include(csReading);
    for (TComponent* component : FComponents) component->BeginLoading();
}

void TComponent::EndLoading()
{
    // Every component in the tree loses csReading before any Loaded runs.
    EndReading();
    CallLoaded();
}

void TComponent::EndReading()
{
    FComponentState.Exclude(csReading);
    for (TComponent* component : FComponents) component->EndReading();
}

void TComponent::CallLoaded()
{
    if (FComponentState.Contains(csLoading)) Loaded();
    // Loaded may change the owned list, so the loop walks a copy and skips components no longer
    // owned; components added meanwhile are not visited.
    const std::vector<TComponent*> owned = FComponents;
    for (TComponent* component : owned)
        if (Holds(FComponents, component)) component->CallLoaded();
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::Destroying()
{
    // The guard stops a second pass when both BeforeDestruction and the destructor call it.
    if (FComponentState.Contains(csDestroying)) return;
    FComponentState.Include(csDestroying);
    for (TComponent* component : FComponents) component->Destroying();
}

void TComponent::SetDesigning(bool Value, bool SetChildren)
{
    if (Value)
        FComponentState.Include(csDesigning);
    else
        FComponentState.Exclude(csDesigning);
    if (SetChildren)
        for (TComponent* component : FComponents) component->SetDesigning(Value);
}

}  // namespace vcl
