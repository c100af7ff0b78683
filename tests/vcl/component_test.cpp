/*
 * Checks component ownership and notification. An owner frees its components, the last inserted
 * first, and a freed component leaves its living owner. Insert and remove notices reach the owner,
 * the siblings and free-notification partners, while the destroying, loading and designing states
 * spread through the owned tree. Probe components write their destruction, their notices and their
 * Loaded calls into a shared Journal, and the tests compare those lines. A notice can name a
 * component whose Probe part is not built yet or is already gone, so labels are kept by address,
 * and Announce records a label before the base constructor sends any notice.
 */
#include "vcl/component.h"

#include "vcl/exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using vcl::TComponent;
using vcl::TOperation;

// Records its own destruction and every notice it receives into shared logs.
struct Journal {
    // Labels in the order the Probe destructors ran.
    std::vector<std::string> destroyed;
    std::vector<std::string> notices;  // "<receiver> <- <op> <subject>"
    // Labels in the order Loaded was called.
    std::vector<std::string> loaded;
    // By address: a component under construction or destruction is no
    // longer (or not yet) of its derived class.
    std::map<const TComponent*, std::string> labels;
    std::string constructing;  // the label of the component whose base is being made
};

// Runs inside Probe's base initializer, before TComponent(owner) is built. Insert notices sent
// during that base construction come before labels holds an entry for the new component, so they
// can still be logged under its label. The owner is returned unchanged so it can be passed on.
TComponent* Announce(Journal& journal, const std::string& label, TComponent* owner)
{
    journal.constructing = label;
    return owner;
}

class Probe : public TComponent {
public:
    Probe(TComponent* owner, std::string label, Journal& journal)
        : TComponent(Announce(journal, label, owner)), FLabel(std::move(label)), FJournal(journal)
    {
        // The label is filed by address only after the base is built, so earlier notices fall back
        // to journal.constructing.
        FJournal.labels[this] = FLabel;
    }
    ~Probe() override
    {
        FJournal.destroyed.push_back(FLabel);
        // Records whether csDestroying was already set when the Probe part is being destroyed.
        destroyingSeenInDestructor = ComponentState().Contains(vcl::csDestroying);
    }

    const std::string& Label() const { return FLabel; }
    using TComponent::SetDesigning;

    // A reference to another component, dropped when that one goes.
    TComponent* peer = nullptr;
    bool destroyingSeenInDestructor = false;

protected:
    // Logs "<label> <- remove|insert <subject>" and names an unknown address by the label under
    // construction. It then runs the base handling and clears peer when peer is the component
    // being removed, which is what a real holder of a reference must do.
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        const auto known = FJournal.labels.find(AComponent);
        FJournal.notices.push_back(FLabel + (Operation == vcl::opRemove ? " <- remove " : " <- insert ") +
                                   (known != FJournal.labels.end() ? known->second : FJournal.constructing));
        TComponent::Notification(AComponent, Operation);
        if (Operation == vcl::opRemove && AComponent == peer) peer = nullptr;
    }
    void Loaded() override
    {
        // The base runs first and the line is logged afterwards, so journal.loaded follows the
        // order in which Loaded was called.
        TComponent::Loaded();
        FJournal.loaded.push_back(FLabel);
    }

private:
    std::string FLabel;
    Journal& FJournal;
};

// Counts exact matches, which lets tests check that a notice arrived exactly once and not twice.
std::size_t CountOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Each test gets a fresh journal. Components declared as locals in a test body are destroyed
// before this member, so their destructors can still write to it.
class ComponentTest : public ::testing::Test {
protected:
    Journal journal;
};

TEST_F(ComponentTest, OwnerFreesWhatItOwnsLastInsertedFirst)
{
    // The tree is: owner owns a and b, and a owns a1.
    auto* owner = new Probe(nullptr, "owner", journal);
    auto* a = new Probe(owner, "a", journal);
    new Probe(owner, "b", journal);
    new Probe(a, "a1", journal);
    // ComponentCount counts direct components only: a1 belongs to a, not to owner.
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(a->Owner(), owner);

    owner->Free();

    // The owner's own destructor runs first, then b, the last inserted, then a, and a frees a1.
    EXPECT_EQ(journal.destroyed, (std::vector<std::string>{"owner", "b", "a", "a1"}));
}

TEST_F(ComponentTest, FreedComponentLeavesItsLivingOwner)
{
    Probe owner(nullptr, "owner", journal);
    auto* a = new Probe(&owner, "a", journal);
    auto* b = new Probe(&owner, "b", journal);

    // The freed a leaves the owner's list, b moves down to index 0, and the owner hears of the
    // removal exactly once.
    a->Free();

    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
    EXPECT_EQ(b->ComponentIndex(), 0);
    EXPECT_EQ(CountOf(journal.notices, "owner <- remove a"), 1u);
}

TEST_F(ComponentTest, PlainDeleteAlsoLeavesTheOwner)
{
    Probe owner(nullptr, "owner", journal);
    // A plain delete unlinks the component from its owner just as Free does.
    delete new Probe(&owner, "a", journal);
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST_F(ComponentTest, InsertNoticeReachesOwnerAndSiblings)
{
    Probe owner(nullptr, "owner", journal);
    new Probe(&owner, "a", journal);
    // Clears the log so only the notices of b's insertion are counted.
    journal.notices.clear();

    // Inserting b notifies the owner and the existing sibling a, once each.
    new Probe(&owner, "b", journal);

    EXPECT_EQ(CountOf(journal.notices, "owner <- insert b"), 1u);
    EXPECT_EQ(CountOf(journal.notices, "a <- insert b"), 1u);
}

TEST_F(ComponentTest, SiblingDropsReferenceToRemovedSiblingOnce)
{
    Probe owner(nullptr, "owner", journal);
    auto* source = new Probe(&owner, "source", journal);
    auto* user = new Probe(&owner, "user", journal);
    user->peer = source;
    // Even though user is also a free-notification partner, it hears of the removal only once.
    source->FreeNotification(user);  // same owner: told once, through the owner

    source->Free();

    EXPECT_EQ(user->peer, nullptr);
    EXPECT_EQ(CountOf(journal.notices, "user <- remove source"), 1u);
}

TEST_F(ComponentTest, FreeNotificationReachesComponentOfAnotherOwner)
{
    Probe formA(nullptr, "formA", journal);
    Probe formB(nullptr, "formB", journal);
    auto* source = new Probe(&formA, "source", journal);
    auto* user = new Probe(&formB, "user", journal);
    user->peer = source;
    // The two components have different owners, so this link is the only way user can hear that
    // source is going.
    source->FreeNotification(user);

    source->Free();

    EXPECT_EQ(user->peer, nullptr);
    EXPECT_EQ(CountOf(journal.notices, "user <- remove source"), 1u);
}

TEST_F(ComponentTest, FreeNotificationIsMutual)
{
    Probe source(nullptr, "source", journal);
    auto* user = new Probe(nullptr, "user", journal);
    // After this one call, each side hears of the other's destruction.
    source.FreeNotification(user);

    user->Free();  // the source hears of the user's end too

    EXPECT_EQ(CountOf(journal.notices, "source <- remove user"), 1u);
}

TEST_F(ComponentTest, RemovedFreeNotificationSendsNothing)
{
    Probe source(nullptr, "source", journal);
    Probe user(nullptr, "user", journal);
    source.FreeNotification(&user);
    source.FreeNotification(&user);  // asking twice changes nothing
    // Removing the link undoes the two requests above.
    source.RemoveFreeNotification(&user);
    journal.notices.clear();

    {
        // An unowned component is created and destroyed here, and the log stays empty: no notice
        // comes from it or from the unlinked pair.
        Probe doomed(nullptr, "doomed", journal);
        (void)doomed;
    }
    EXPECT_TRUE(journal.notices.empty());
}

TEST_F(ComponentTest, OwnerDestructionKeepsNoDanglingSiblingReference)
{
    // "user" was inserted first, so it outlives "source" in the owner's
    // destruction: it must hear of it before it is destroyed itself.
    auto* owner = new Probe(nullptr, "owner", journal);
    auto* user = new Probe(owner, "user", journal);
    auto* source = new Probe(owner, "source", journal);
    user->peer = source;
    source->FreeNotification(user);
    journal.notices.clear();

    // Components are freed last-inserted first, so source is destroyed while user is still alive
    // and can drop its reference.
    owner->Free();

    EXPECT_EQ(CountOf(journal.notices, "user <- remove source"), 1u);
}

TEST_F(ComponentTest, PartnerOutsideTheOwnerHearsWhenTheOwnerGoes)
{
    Probe outsider(nullptr, "outsider", journal);
    auto* owner = new Probe(nullptr, "owner", journal);
    auto* owned = new Probe(owner, "owned", journal);
    outsider.peer = owned;
    owned->FreeNotification(&outsider);

    // outsider lies outside owner's tree, yet freeing owner frees owned, and owned's partner is
    // told once and clears its peer.
    owner->Free();

    EXPECT_EQ(outsider.peer, nullptr);
    EXPECT_EQ(CountOf(journal.notices, "outsider <- remove owned"), 1u);
}

// A listener that, like a chain stage, calls back into the component it hears
// is going: that needs the whole object. It logs "<own name>: <heard>".
class CallingBack : public TComponent {
public:
    // A component that only logs removal notices into a caller-owned vector.
    CallingBack(TComponent* owner, std::string label, std::vector<std::string>& log)
        : TComponent(owner), FLabel(std::move(label)), FLog(log)
    {
    }

protected:
    // Ignores inserts and its own removal. The dynamic_cast succeeds only while the removed object
    // still has its Probe part, so "<not whole>" in the log would mean the notice came after the
    // Probe destructor had run.
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TComponent::Notification(AComponent, Operation);
        if (Operation != vcl::opRemove || AComponent == this) return;
        auto* probe = dynamic_cast<Probe*>(AComponent);
        FLog.push_back(FLabel + ": " + (probe ? probe->Label() : "<not whole>"));
    }

private:
    std::string FLabel;
    std::vector<std::string>& FLog;
};

TEST_F(ComponentTest, RemovalNoticesOfAFreedComponentSeeTheWholeObject)
{
    std::vector<std::string> log;
    CallingBack owner(nullptr, "owner", log);
    new CallingBack(&owner, "sibling", log);
    CallingBack outsider(nullptr, "outsider", log);
    // doomed has an owner and a sibling in the owner, and it is linked to outsider by
    // FreeNotification.
    auto* doomed = new Probe(&owner, "doomed", journal);
    doomed->FreeNotification(&outsider);

    doomed->Free();

    // Sorting makes the check independent of the order in which the three listeners are told.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"outsider: doomed", "owner: doomed", "sibling: doomed"}));
    // Only the sibling is left in the owner.
    EXPECT_EQ(owner.ComponentCount(), 1);
}

TEST_F(ComponentTest, ComponentsFreedByTheirOwnerAreWholeWhenAnnounced)
{
    std::vector<std::string> log;
    auto* owner = new Probe(nullptr, "owner", journal);
    new CallingBack(owner, "listener", log);  // inserted first: outlives the probes
    new Probe(owner, "first", journal);
    new Probe(owner, "second", journal);

    owner->Free();

    // second goes before first, since the last inserted goes first, and each is still a whole
    // Probe when listener hears of it.
    EXPECT_EQ(log, (std::vector<std::string>{"listener: second", "listener: first"}));
}

TEST_F(ComponentTest, DestroyingMarksTheWholeTreeBeforeDerivedDestructorsRun)
{
    auto* owner = new Probe(nullptr, "owner", journal);
    auto* child = new Probe(owner, "child", journal);
    auto* grandchild = new Probe(child, "grandchild", journal);

    // csDestroying is set on owner, child and grandchild before delete runs any destructor.
    owner->BeforeDestruction();
    EXPECT_TRUE(owner->ComponentState().Contains(vcl::csDestroying));
    EXPECT_TRUE(child->ComponentState().Contains(vcl::csDestroying));
    EXPECT_TRUE(grandchild->ComponentState().Contains(vcl::csDestroying));
    delete owner;
}

TEST_F(ComponentTest, FreeShowsDestroyingToTheDerivedDestructor)
{
    bool seen = false;
    // Spy's destructor runs before Probe's, so seeing csDestroying there shows that Free sets the
    // flag before destruction begins.
    struct Spy : Probe {
        using Probe::Probe;
        // A pointer is needed because a local class cannot use the enclosing function's local
        // variable seen directly.
        bool* seen = nullptr;
        ~Spy() override { *seen = ComponentState().Contains(vcl::csDestroying); }
    };
    auto* spy = new Spy(nullptr, "spy", journal);
    spy->seen = &seen;
    spy->Free();
    EXPECT_TRUE(seen);
}

TEST_F(ComponentTest, LoadingSetsStatesAndLoadedClearsThemOwnerFirst)
{
    Probe owner(nullptr, "owner", journal);
    auto* a = new Probe(&owner, "a", journal);
    new Probe(a, "a1", journal);
    new Probe(&owner, "b", journal);

    // BeginLoading sets csLoading and csReading on owned components as well as on the owner.
    owner.BeginLoading();
    EXPECT_TRUE(a->ComponentState().Contains(vcl::csLoading));
    EXPECT_TRUE(a->ComponentState().Contains(vcl::csReading));

    owner.EndLoading();
    // Loaded runs on the owner first and then goes depth first: owner, a, a1, b. Both states are
    // cleared afterwards.
    EXPECT_EQ(journal.loaded, (std::vector<std::string>{"owner", "a", "a1", "b"}));
    EXPECT_TRUE(owner.ComponentState().Empty());
    EXPECT_TRUE(a->ComponentState().Empty());
}

TEST_F(ComponentTest, EndLoadingSkipsComponentsThatWereNotLoading)
{
    Probe owner(nullptr, "owner", journal);
    owner.BeginLoading();
    // late joins after BeginLoading, so EndLoading calls Loaded only on owner.
    new Probe(&owner, "late", journal);
    owner.EndLoading();
    EXPECT_EQ(journal.loaded, (std::vector<std::string>{"owner"}));
}

TEST_F(ComponentTest, DesigningReachesOwnedAndLaterInsertedComponents)
{
    Probe owner(nullptr, "owner", journal);
    auto* a = new Probe(&owner, "a", journal);
    auto* a1 = new Probe(a, "a1", journal);

    // The flag reaches the grandchild a1, and a component inserted later into a designing owner
    // gets it as well.
    owner.SetDesigning(true);
    EXPECT_TRUE(a1->ComponentState().Contains(vcl::csDesigning));
    auto* late = new Probe(&owner, "late", journal);
    EXPECT_TRUE(late->ComponentState().Contains(vcl::csDesigning));

    // With false as the second argument, only a changes, and a1 keeps csDesigning.
    a->SetDesigning(false, false);
    EXPECT_FALSE(a->ComponentState().Contains(vcl::csDesigning));
    EXPECT_TRUE(a1->ComponentState().Contains(vcl::csDesigning));

    // With the default second argument, the change spreads down the tree again, this time clearing
    // a1.
    owner.SetDesigning(false);
    EXPECT_FALSE(a1->ComponentState().Contains(vcl::csDesigning));
}

TEST_F(ComponentTest, InsertComponentMovesItFromItsFormerOwner)
{
    Probe first(nullptr, "first", journal);
    Probe second(nullptr, "second", journal);
    auto* moved = new Probe(&first, "moved", journal);

    // The component moves from first to second, and first gets a remove notice.
    second.InsertComponent(moved);

    EXPECT_EQ(first.ComponentCount(), 0);
    EXPECT_EQ(moved->Owner(), &second);
    EXPECT_EQ(CountOf(journal.notices, "first <- remove moved"), 1u);
}

TEST_F(ComponentTest, InsertingIntoItselfOrItsOwnedTreeIsRefused)
{
    Probe owner(nullptr, "owner", journal);
    auto* child = new Probe(&owner, "child", journal);
    // A component cannot be inserted into itself, and an owner cannot be inserted into its own
    // child. Both raise, and owner stays unowned.
    EXPECT_THROW(owner.InsertComponent(&owner), vcl::EComponentError);
    EXPECT_THROW(child->InsertComponent(&owner), vcl::EComponentError);
    EXPECT_EQ(owner.Owner(), nullptr);
}

TEST_F(ComponentTest, RemoveComponentReleasesWithoutFreeing)
{
    Probe owner(nullptr, "owner", journal);
    Probe* child = new Probe(&owner, "child", journal);
    // Owner is cleared but nothing is destroyed, so the test frees child itself because the owner
    // no longer will.
    owner.RemoveComponent(child);
    EXPECT_EQ(child->Owner(), nullptr);
    EXPECT_TRUE(journal.destroyed.empty());
    child->Free();
}

TEST_F(ComponentTest, ComponentsOutsideTheListRaiseListError)
{
    Probe owner(nullptr, "owner", journal);
    new Probe(&owner, "a", journal);
    // The message matches the string list's index error, with the index exactly as passed.
    for (int index : {-1, 1}) {
        try {
            owner.Components(index);
            ADD_FAILURE() << index;
        } catch (const vcl::EListError& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
}

TEST_F(ComponentTest, NamesAreIdentifiersUniqueWithinTheOwner)
{
    Probe owner(nullptr, "owner", journal);
    auto* a = new Probe(&owner, "a", journal);
    auto* b = new Probe(&owner, "b", journal);
    a->SetName("WaveIn1");
    // FindComponent matches names without regard to case.
    EXPECT_EQ(owner.FindComponent("wavein1"), a);

    try {
        // A duplicate is found regardless of case, and the message quotes the spelling that was
        // asked for.
        b->SetName("WAVEIN1");
        ADD_FAILURE();
    } catch (const vcl::EComponentError& e) {
        EXPECT_EQ(e.Message(), "A component named WAVEIN1 already exists");
    }
    try {
        // A name must be an identifier, so a leading digit is refused.
        b->SetName("1st");
        ADD_FAILURE();
    } catch (const vcl::EComponentError& e) {
        EXPECT_EQ(e.Message(), "'1st' is not a valid component name");
    }
    // Renaming a component to its own name in other letters is not a duplicate. An empty name is
    // allowed, and FindComponent("") finds nothing.
    a->SetName("WAVEIN1");  // its own name in other letters
    b->SetName("");
    EXPECT_EQ(a->Name(), "WAVEIN1");
    EXPECT_EQ(owner.FindComponent(""), nullptr);
}

}  // namespace
