/*
 * Tests TMMObject's update counting and the TMMObservable and TMMObserver pair. An edit calls
 * Changing and then Changed. BeginUpdate fires OnChange and EndUpdate fires OnChanged, but only at
 * the outermost pair, and edits made inside an update stay silent. Observers belong to one
 * observable at a time and are notified from the newest to the oldest. They are detached when
 * either side is destroyed. The fixture owns every observer, so observers outlive the observables
 * made in each test body, and it records the names of those notified.
 */
#include "engine/chain/mm_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace mm {
namespace {

// Records every change event; Edit() is an edit as a descendant makes it.
class EditedObject : public TMMObject {
public:
    EditedObject()
    {
        // The sender check logs "change?" or "changed?" if an event arrives with any sender other
        // than the object itself.
        OnChange = [this](vcl::TObject* sender) { log.push_back(sender == this ? "change" : "change?"); };
        OnChanged = [this](vcl::TObject* sender) { log.push_back(sender == this ? "changed" : "changed?"); };
    }
    void Edit()
    {
        Changing();
        Changed();
    }
    std::vector<std::string> log;
};

TEST(MMObjectTest, EditOutsideAnUpdateFiresBothEvents)
{
    EditedObject object;
    object.Edit();
    EXPECT_EQ(object.log, (std::vector<std::string>{"change", "changed"}));
}

TEST(MMObjectTest, NestedUpdatesFireOnceAtTheOuterEnds)
{
    EditedObject object;
    object.BeginUpdate();
    // Opening the outermost update fires OnChange at once.
    EXPECT_EQ(object.log, std::vector<std::string>{"change"});
    object.BeginUpdate();
    object.Edit();
    object.EndUpdate();
    // The inner edit and the inner EndUpdate fire nothing, because the count is still above zero.
    EXPECT_EQ(object.log, std::vector<std::string>{"change"});
    object.EndUpdate();
    EXPECT_EQ(object.log, (std::vector<std::string>{"change", "changed"}));
    EXPECT_EQ(object.UpdateCount(), 0);
}

TEST(MMObjectTest, UnmatchedEndUpdateSilencesUntilBalanced)
{
    EditedObject object;
    // An EndUpdate without a matching BeginUpdate takes the count to -1. Edits stay silent until
    // the count is back at zero.
    object.EndUpdate();
    object.Edit();
    EXPECT_TRUE(object.log.empty());
    object.BeginUpdate();  // back at 0: no event, since the count was -1
    EXPECT_TRUE(object.log.empty());
    object.Edit();
    EXPECT_EQ(object.log, (std::vector<std::string>{"change", "changed"}));
}

TEST(MMObjectTest, UnassignedEventsAreSkipped)
{
    // This test passes as long as no call fails while OnChange and OnChanged are unassigned.
    TMMObject object;
    object.BeginUpdate();
    object.EndUpdate();
    object.Changing();
    object.Changed();
}

// Observers that log their name to a shared list when notified.
struct ObserverFixture : ::testing::Test {
    TMMObserver* Make(const std::string& name)
    {
        auto* observer = new TMMObserver;
        // The observer is captured so the handler can check that the sender is the notified
        // observer itself and that the data is the payload given to NotifyObservers.
        observer->OnNotify = [this, name, observer](vcl::TObject* sender, vcl::TObject* data) {
            EXPECT_EQ(sender, observer);
            EXPECT_EQ(data, &payload);
            heard.push_back(name);
        };
        // The fixture keeps ownership, so each observer is deleted only after the test body and
        // its observables are gone.
        owned.emplace_back(observer);
        return observer;
    }
    vcl::TObject payload;
    std::vector<std::string> heard;
    std::vector<std::unique_ptr<TMMObserver>> owned;
};

TEST_F(ObserverFixture, NotifiesFromTheLastRegisteredToTheFirst)
{
    TMMObservable observable;
    observable.AddObserver(Make("A"));
    observable.AddObserver(Make("B"));
    observable.AddObserver(Make("C"));
    observable.NotifyObservers(&payload);
    EXPECT_EQ(heard, (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(ObserverFixture, ReRegisteringMovesToTheEndWithoutDuplicate)
{
    TMMObservable observable;
    TMMObserver* a = Make("A");
    observable.AddObserver(a);
    observable.AddObserver(Make("B"));
    // Adding A again moves it after B. A is then the newest and is heard first.
    observable.AddObserver(a);
    observable.NotifyObservers(&payload);
    EXPECT_EQ(heard, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(observable.Observers().size(), 2u);
}

TEST_F(ObserverFixture, RegisteringWithASecondObservableLeavesTheFirst)
{
    TMMObservable first, second;
    TMMObserver* a = Make("A");
    first.AddObserver(a);
    // Adding A to the second observable takes it out of the first.
    second.AddObserver(a);
    EXPECT_EQ(a->Observable(), &second);
    EXPECT_TRUE(first.Observers().empty());
    first.NotifyObservers(&payload);
    EXPECT_TRUE(heard.empty());
}

TEST_F(ObserverFixture, DestroyingTheObservableDetachesEveryObserver)
{
    TMMObserver* a = Make("A");
    TMMObserver* b = Make("B");
    {
        // This observable is destroyed at the closing brace, before the checks below run.
        TMMObservable observable;
        observable.AddObserver(a);
        observable.AddObserver(b);
    }
    EXPECT_EQ(a->Observable(), nullptr);
    EXPECT_EQ(b->Observable(), nullptr);
}

TEST_F(ObserverFixture, DestroyingAnObserverRemovesIt)
{
    TMMObservable observable;
    observable.AddObserver(Make("A"));
    auto* doomed = new TMMObserver;
    observable.AddObserver(doomed);
    // Deleting an observer unregisters it, so only A remains to be notified.
    delete doomed;
    ASSERT_EQ(observable.Observers().size(), 1u);
    observable.NotifyObservers(&payload);
    EXPECT_EQ(heard, std::vector<std::string>{"A"});
}

TEST_F(ObserverFixture, RemovingAForeignOrMissingObserverChangesNothing)
{
    TMMObservable mine, other;
    TMMObserver* a = Make("A");
    other.AddObserver(a);
    // A belongs to other, so removing it from mine leaves A where it is. Passing nullptr to either
    // call also changes nothing.
    mine.RemoveObserver(a);
    mine.RemoveObserver(nullptr);
    mine.AddObserver(nullptr);
    EXPECT_EQ(a->Observable(), &other);
    EXPECT_EQ(other.Observers().size(), 1u);
    EXPECT_TRUE(mine.Observers().empty());
}

TEST_F(ObserverFixture, ObserverRemovingItselfStillLetsEarlierOnesHear)
{
    TMMObservable observable;
    observable.AddObserver(Make("A"));
    observable.AddObserver(Make("B"));
    TMMObserver* c = Make("C");
    // This replaces the handler set by Make. C removes itself from inside its own notification.
    c->OnNotify = [&](vcl::TObject*, vcl::TObject*) {
        heard.push_back("C");
        observable.RemoveObserver(c);
    };
    observable.AddObserver(c);
    observable.NotifyObservers(&payload);
    // C was registered last and heard first. Its removal during the walk still lets B and A be
    // notified after it.
    EXPECT_EQ(heard, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(c->Observable(), nullptr);
}

TEST_F(ObserverFixture, ObserverRemovingOthersDuringNotifyIsSafe)
{
    TMMObservable observable;
    TMMObserver* a = Make("A");
    TMMObserver* b = Make("B");
    TMMObserver* c = Make("C");
    c->OnNotify = [&](vcl::TObject*, vcl::TObject*) {
        heard.push_back("C");
        observable.RemoveObserver(a);
        observable.RemoveObserver(b);
    };
    observable.AddObserver(a);
    observable.AddObserver(b);
    observable.AddObserver(c);
    observable.NotifyObservers(&payload);
    // C is notified first and removes A and B before their turn, so neither of them is heard.
    EXPECT_EQ(heard.front(), "C");
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "A"), 0);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "B"), 0);
}

}  // namespace
}  // namespace mm
