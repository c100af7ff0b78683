// TComponent: the owned, named, notified object of the class library.
//
// Ownership: a component made with an owner is inserted into the owner's list
// and freed by it. The owner frees what it owns at the start of its own
// destruction (in TComponent's destructor), the last inserted first; each one
// leaves the list with a removal notice that the owner broadcasts to the
// components it still owns, so that none keeps a reference to a freed sibling.
//
// Removal notices (Notification with opRemove) when a component is destroyed
// or removed from its owner reach:
//   - its owner, whose base Notification passes the notice on to every
//     component the owner owns (the removed one included);
//   - every component linked to it through FreeNotification (in either
//     direction: the link is mutual, as in the class library). Those that
//     share its living owner get the notice once, through the owner.
// An opInsert notice reaches the owner (and through it the owned components)
// when a component is inserted.
//
// Destruction: use Free() (or vcl::Free, TObjectPtr); owners do. Free marks
// the component and everything it owns csDestroying and sends its removal
// notices before the derived destructors run, so receivers still see the
// whole object; it stays in its owner's list (Owner() valid) until
// TComponent's destructor, which frees the owned components. A plain delete
// does all of that only in TComponent's destructor, when the derived parts are
// gone: receivers must then compare the pointer and not call the component.
#pragma once

#include "vcl/object.h"

#include <string>
#include <vector>

namespace vcl {

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : unsigned {
    csLoading = 1u << 0,
    csReading = 1u << 1,
    csWriting = 1u << 2,
    csDestroying = 1u << 3,
    csDesigning = 1u << 4,
    csAncestor = 1u << 5,
    csUpdating = 1u << 6,
    csFreeNotification = 1u << 7,
};

// A set of TComponentStateFlag values.
class TComponentState {
public:
    constexpr TComponentState() = default;
    constexpr TComponentState(TComponentStateFlag flag) : FBits(flag) {}

    constexpr bool Contains(TComponentStateFlag flag) const { return (FBits & flag) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr unsigned Bits() const { return FBits; }
    constexpr void Include(TComponentStateFlag flag) { FBits |= flag; }
    constexpr void Exclude(TComponentStateFlag flag) { FBits &= ~static_cast<unsigned>(flag); }
    constexpr bool operator==(const TComponentState&) const = default;

private:
    unsigned FBits = 0;
};

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    // EListError "List index out of bounds (%d)" for an index outside the list.
    TComponent* Components(int Index) const;
    // The position in the owner's list; -1 without an owner.
    int ComponentIndex() const;
    // The owned component of that name (compared without regard to case), or null.
    TComponent* FindComponent(const std::string& AName) const;

    const std::string& Name() const { return FName; }
    // EComponentError "'<name>' is not a valid component name" for a name that
    // is not an identifier, and "A component named <name> already exists" when
    // another component of the owner has it (compared without regard to case).
    // The empty name is always accepted.
    virtual void SetName(const std::string& NewName);
    long Tag() const { return FTag; }
    void SetTag(long Value) { FTag = Value; }

    TComponentState ComponentState() const { return FComponentState; }

    // Takes AComponent into this owner's list (removing it from its former
    // owner first) and sends opInsert. A designing owner makes it designing.
    // EComponentError when AComponent is this component or one of its owners.
    void InsertComponent(TComponent* AComponent);
    // Sends opRemove and takes AComponent out of the list; it is not freed.
    void RemoveComponent(TComponent* AComponent);
    // Frees every owned component, the last inserted first.
    void DestroyComponents();

    // Links this component and AComponent so that each is told (opRemove)
    // when the other is destroyed. Asking again changes nothing.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // Loading, as a stream reader does it: BeginLoading sets csLoading and
    // csReading on this component and everything it owns; EndLoading clears
    // csReading and calls Loaded on this component, then on the owned ones in
    // list order, depth first.
    void BeginLoading();
    void EndLoading();

    // Marks this component and everything it owns csDestroying (once).
    void Destroying();

    void BeforeDestruction() override;

protected:
    // Called once loading has ended; the base clears csLoading.
    virtual void Loaded();
    // A component was inserted into or removed from this owner, or a
    // free-notification partner is being destroyed. The base drops the
    // free-notification link of a removed component and passes the notice on
    // to every owned component.
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    // Sets or clears csDesigning; with SetChildren also on everything owned.
    void SetDesigning(bool Value, bool SetChildren = true);
    // Clears csDestroying, for an object that outlives its destruction and
    // starts a new life (the application object).
    void EndDestroying() { FComponentState.Exclude(csDestroying); }

private:
    void LinkFreeNotification(TComponent* AComponent);
    void UnlinkFreeNotification(TComponent* AComponent);
    void NotifyFreeNotificationPartners();
    void TakeOut(TComponent* AComponent);
    void ValidateName(const std::string& NewName) const;
    void CallLoaded();
    void EndReading();

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    std::string FName;
    long FTag = 0;
    TComponentState FComponentState;
    bool FOwnerNotified = false;  // the removal notice went out in BeforeDestruction
};

}  // namespace vcl
