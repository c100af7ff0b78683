/*
 * Tests TMMCutList, a growable array of cut-region records, through its public calls: capacity
 * growth, the sorted Add that refuses a start inside a stored region, the position lookups, the
 * index checks, Insert, Append, SetCount, Clear and Assign. The fixture hooks OnChange and
 * OnChanged to a log, so each test can see whether an edit was bracketed by the two notices. Fill
 * clears that log after its setup appends. Starts reduces the list to its start values so whole
 * contents compare in one expectation.
 */
#include "engine/file/cut_list.h"

#include "vcl/exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mm {
namespace {

// Fields go in record order: start, start in bytes, length, length in bytes, reserved. A start of
// 7 and a length of 3 give 28 and 12 bytes, as AddCopiesTheWholeRecord checks; the 64-bit product
// keeps the multiplication itself from overflowing before the cast.
TMMCutRegion Region(std::int32_t start, std::int32_t length, std::int32_t reserved = 0)
{
    // Byte offsets as a 16-bit stereo wave has them (wrapping for the huge starts).
    return {start, static_cast<std::int32_t>(std::int64_t{start} * 4), length,
            static_cast<std::int32_t>(std::int64_t{length} * 4), reserved};
}

// Walks Items in index order, so the vector shows the stored order, sorted or not.
std::vector<std::int32_t> Starts(const TMMCutList& list)
{
    std::vector<std::int32_t> starts;
    for (std::int32_t i = 0; i < list.Count(); ++i) starts.push_back(list.Items(i)->RegionStart);
    return starts;
}

// A list whose change events are logged.
class CutListTest : public ::testing::Test {
protected:
    CutListTest()
    {
        // Hooked in the constructor, before any test body, so every edit a test makes is logged;
        // the tests expect "change" before "changed" for each edit.
        list.OnChange = [this](vcl::TObject*) { log.push_back("change"); };
        list.OnChanged = [this](vcl::TObject*) { log.push_back("changed"); };
    }
    // Regions of length 10 at the given starts, added in order; the log is cleared.
    void Fill(std::initializer_list<std::int32_t> starts)
    {
        for (std::int32_t start : starts) list.Append(Region(start, 10));
        // Keeps the setup appends out of what the tests compare.
        log.clear();
    }

    TMMCutList list;
    std::vector<std::string> log;
};

TEST_F(CutListTest, GrowsByFourThenEightThenSixteen)
{
    // From an empty list, 64 appends record each capacity seen right after it changed.
    std::vector<std::int32_t> capacities;
    for (int i = 0; i < 64; ++i) {
        const std::int32_t before = list.Capacity();
        list.Append(Region(i * 10, 10));
        if (list.Capacity() != before) capacities.push_back(list.Capacity());
    }
    // After 4, 8 and 16 the list grows by 16 at a time.
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{4, 8, 16, 32, 48, 64}));
}

TEST_F(CutListTest, AddSortsByStartAndRefusesStartsInsideRegions)
{
    struct Case {
        std::int32_t start;
        bool added;
    };
    Fill({100, 300});  // covers 100..109 and 300..309
    const Case cases[] = {
        {200, true},   // between the two
        {0, true},     // before the first
        {500, true},   // after the last
        {105, false},  // inside 100..109
        {100, false},  // the first sample of a region
        {309, false},  // the last sample of a region
        {110, true},   // just after a region ends
        {299, true},   // just before a region starts
    };
    // Add answers whether it stored the record; a start equal to a region's first or last sample
    // counts as inside, while 110 and 299 only touch a region and are taken.
    for (const Case& c : cases) EXPECT_EQ(list.Add(Region(c.start, 10)), c.added) << c.start;
    // The accepted starts come out sorted whatever order they were added in, and touching regions
    // stay separate records.
    EXPECT_EQ(Starts(list), (std::vector<std::int32_t>{0, 100, 110, 200, 299, 300, 500}));
}

TEST_F(CutListTest, AddCopiesTheWholeRecord)
{
    ASSERT_TRUE(list.Add(Region(7, 3, 42)));
    const TMMCutRegion& stored = *list.Items(0);
    EXPECT_EQ(stored.RegionStart, 7);
    EXPECT_EQ(stored.RegionStartBytes, 28);
    EXPECT_EQ(stored.RegionLength, 3);
    EXPECT_EQ(stored.RegionLengthBytes, 12);
    EXPECT_EQ(stored.RegionReserved, 42);
}

TEST_F(CutListTest, RefusedAddChangesNothingAndSendsNoNotice)
{
    Fill({100});
    // 101 lies inside 100..109: Add refuses before touching the list, so neither a record nor a
    // notice appears.
    EXPECT_FALSE(list.Add(Region(101, 5)));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(log.empty());
}

TEST_F(CutListTest, IndexAfterAndRegionAt)
{
    struct Case {
        std::int32_t pos;
        std::int32_t indexAfter;
        std::int32_t regionAt;
    };
    // On an empty list IndexAfter gives -1, not the 0 a position before the first region gives on
    // a filled list.
    EXPECT_EQ(list.IndexAfter(0), -1);
    EXPECT_EQ(list.RegionAt(0), -1);
    Fill({10, 30, 50, 70, 90});  // each 10 long
    // IndexAfter counts the regions starting at or before the position: 55 has 10, 30 and 50 at or
    // before it, so 3. RegionAt gives the index whose start..start+9 holds the position, and -1 in
    // the gaps and below zero.
    const Case cases[] = {
        {0, 0, -1},  {9, 0, -1},  {10, 1, 0}, {19, 1, 0}, {20, 1, -1},  {30, 2, 1},  {55, 3, 2},
        {69, 3, -1}, {89, 4, -1}, {90, 5, 4}, {99, 5, 4}, {100, 5, -1}, {-5, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.IndexAfter(c.pos), c.indexAfter) << c.pos;
        EXPECT_EQ(list.RegionAt(c.pos), c.regionAt) << c.pos;
        // IsFree must agree with RegionAt in every case.
        EXPECT_EQ(list.IsFree(c.pos), c.regionAt == -1) << c.pos;
    }
}

TEST_F(CutListTest, RegionReachingPastTheIntegerRangeStillCoversItsTail)
{
    // The region runs past INT32_MAX; the end test must not wrap, or INT32_MAX would read as free.
    list.Append(Region(INT32_MAX - 5, 100));
    EXPECT_EQ(list.RegionAt(INT32_MAX), 0);
    // One sample below the start lies outside.
    EXPECT_EQ(list.RegionAt(INT32_MAX - 6), -1);
}

TEST_F(CutListTest, IndexErrorsNameTheOffendingValueAndChangeNothing)
{
    Fill({10, 20});
    const std::int32_t capacity = list.Capacity();
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // Each call must raise vcl::EListError naming the offending value and leave contents, capacity
    // and log as they were. Insert accepts Count itself, so only 3 fails for two records;
    // SetCapacity also refuses a value below Count.
    const Case cases[] = {
        {"Items(-1)", [&] { list.Items(-1); }, "List index out of bounds (-1)"},
        {"Items(Count)", [&] { list.Items(2); }, "List index out of bounds (2)"},
        {"Insert(-1)", [&] { list.Insert(-1, Region(0, 1)); }, "List index out of bounds (-1)"},
        {"Insert(Count + 1)", [&] { list.Insert(3, Region(0, 1)); }, "List index out of bounds (3)"},
        {"SetCount(-1)", [&] { list.SetCount(-1); }, "List index out of bounds (-1)"},
        {"SetCount(too many)", [&] { list.SetCount(134217728); }, "List index out of bounds (134217728)"},
        {"SetCapacity(< Count)", [&] { list.SetCapacity(1); }, "List index out of bounds (1)"},
        {"SetCapacity(too many)", [&] { list.SetCapacity(134217728); }, "List index out of bounds (134217728)"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only when the call returned normally.
            ADD_FAILURE() << c.what << " raised nothing";
        } catch (const vcl::EListError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
        EXPECT_EQ(Starts(list), (std::vector<std::int32_t>{10, 20})) << c.what;
        EXPECT_EQ(list.Capacity(), capacity) << c.what;
    }
    EXPECT_TRUE(log.empty());
}

TEST_F(CutListTest, InsertMovesLaterRecordsUp)
{
    Fill({10, 30});
    // Index 1 puts 20 between 10 and 30; index 4 equals Count at that point, so 40 goes to the
    // end.
    list.Insert(1, Region(20, 1));
    list.Insert(0, Region(5, 1));
    list.Insert(4, Region(40, 1));
    EXPECT_EQ(Starts(list), (std::vector<std::int32_t>{5, 10, 20, 30, 40}));
    // The inserted record, of length 1, sits at 2; the old 30, of length 10, moved to 3.
    EXPECT_EQ(list.Items(2)->RegionLength, 1);
    EXPECT_EQ(list.Items(3)->RegionLength, 10);
}

TEST_F(CutListTest, AppendOfAnItemOfTheListItselfSurvivesGrowing)
{
    Fill({1, 2, 3, 4});  // full at capacity 4
    // The list is full at capacity 4 and the argument points into its own storage, so the record
    // must be taken before the storage grows.
    list.Append(*list.Items(0));
    EXPECT_EQ(Starts(list), (std::vector<std::int32_t>{1, 2, 3, 4, 1}));
}

TEST_F(CutListTest, SetCountZeroFillsNewRecordsAndSendsNoNotice)
{
    Fill({10});
    list.SetCount(0);
    list.SetCount(3);  // the old record's memory comes back zeroed
    for (std::int32_t i = 0; i < 3; ++i) {
        const TMMCutRegion& region = *list.Items(i);
        EXPECT_EQ(region.RegionStart, 0);
        EXPECT_EQ(region.RegionLength, 0);
        EXPECT_EQ(region.RegionReserved, 0);
    }
    // SetCount sends no notice, unlike Append, Insert, Add and Clear.
    EXPECT_TRUE(log.empty());
}

TEST_F(CutListTest, EditsAreBracketedByChangeNotices)
{
    list.Append(Region(1, 1));
    list.Insert(0, Region(0, 1));
    EXPECT_TRUE(list.Add(Region(5, 1)));
    // Clear also gives up the storage: capacity falls to 0, checked below.
    list.Clear();
    // Four edits, four change/changed pairs, each pair around its edit.
    EXPECT_EQ(log, (std::vector<std::string>{"change", "changed", "change", "changed", "change", "changed", "change",
                                             "changed"}));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
}

TEST_F(CutListTest, AssignCopiesOrderAndOverlapsWithOneNotice)
{
    TMMCutList source;
    source.Append(Region(50, 10));
    source.Append(Region(10, 100));  // out of order and overlapping: kept as is
    source.Append(Region(20, 5, 9));
    Fill({1, 2});
    // Assign takes the records one for one, without Add's sorting or overlap check, and with one
    // notice pair for the whole copy.
    list.Assign(&source);
    EXPECT_EQ(Starts(list), (std::vector<std::int32_t>{50, 10, 20}));
    EXPECT_EQ(list.Items(2)->RegionReserved, 9);
    EXPECT_EQ(log, (std::vector<std::string>{"change", "changed"}));
}

TEST_F(CutListTest, AssignOfNoneEmptiesAndOfItselfDoesNothing)
{
    Fill({1, 2});
    // Assigning the list to itself changes nothing and sends no notice.
    list.Assign(&list);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_TRUE(log.empty());
    // nullptr empties the list and is announced like any edit.
    list.Assign(nullptr);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"change", "changed"}));
}

TEST_F(CutListTest, AssignOfAnotherKindIsAConversionError)
{
    class Other : public vcl::TPersistent {};
    Other other;
    Fill({1});
    // A source of another class raises vcl::EConvertError and leaves the record in place.
    EXPECT_THROW(list.Assign(&other), vcl::EConvertError);
    EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace mm
