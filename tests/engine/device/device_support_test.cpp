// The wrap rule of the devices' 32-bit sample counters, shared by the wave
// input and output: a step back of 0xFFFF or more is a wrap, a smaller one
// is not, and positions counted across wraps never step back; and which
// waits for a device hold the user's input.
#include "engine/device/device_support.h"

#include "tests/support/vcl_testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace mm;

// A wait that pumps the thread's messages for its device's notices holds the
// user's input for its whole length; the other waits pump no GUI events.
TEST(DeviceWaiter, OnlyAPumpingWaitHoldsTheUsersInput)
{
    const struct {
        TDeviceWaitPump pump;
        std::vector<bool> told;
    } cases[] = {
        {TDeviceWaitPump::Messages, {true, false}}, {TDeviceWaitPump::Sleep, {}}, {TDeviceWaitPump::OwnQueue, {}}};
    for (const auto& c : cases) {
        vcl::testing::UserInputHoldProbe probe;
        TDeviceWaiter waiter;
        int tests = 0;
        EXPECT_TRUE(waiter.WaitUntil([&] { return ++tests == 3; }, 10, c.pump));
        EXPECT_EQ(probe.told, c.told) << static_cast<int>(c.pump);
        EXPECT_EQ(probe.pumpsFree, 0);
    }
}

TEST(CounterWrap, OnlyALargeStepBackIsAWrap)
{
    struct Case {
        win::DWORD last;
        win::DWORD position;
        bool wrap;
    };
    const Case cases[] = {
        {0xFFFFFF00u, 0x100u, true},            // a full counter going round
        {0x20000u, 0x20000u - 0xFFFFu, true},   // exactly 0xFFFF back
        {0x20000u, 0x20000u - 0xFFFEu, false},  // one short of it
        {5000u, 4000u, false},                  // a small step back (a driver's jitter)
        {5000u, 6000u, false},                  // forward
        {0xFFFFFF00u, 0u, false},               // a reading of 0 tells nothing
        {0u, 0u, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsCounterWrap(c.last, c.position), c.wrap) << std::hex << c.last << " -> " << c.position;
}

TEST(CounterWrap, TheBaseIsTheCountersRangeSeenFromItsLastValue)
{
    EXPECT_EQ(CounterWrapBase(0xFFFFF000u), std::uint64_t{1} << 32);
    EXPECT_EQ(CounterWrapBase(0xFFFFFFFFu), std::uint64_t{1} << 32);
    // A device whose counter ends at 2^30 (bytes of 16-bit stereo counted
    // as frames) wraps at 2^30.
    EXPECT_EQ(CounterWrapBase(0x3FFFFF00u), std::uint64_t{1} << 30);
}

TEST(CounterWrap, PositionsCountOnAcrossWrapsAndNeverStepBack)
{
    TCounterWraps wraps;
    // Two rounds of the counter, read at uneven steps, with one small step
    // back that is not a wrap.
    const std::vector<win::DWORD> readings = {0xFFFFF000u, 0xFFFFFF00u, 0x200u, 0x1F0u,
                                              0x90000000u, 0xFFFFFFF0u, 0x10u};
    const std::vector<std::int64_t> expected = {0xFFFFF000ll,
                                                0xFFFFFF00ll,
                                                (1ll << 32) + 0x200,
                                                (1ll << 32) + 0x1F0,
                                                (1ll << 32) + 0x90000000ll,
                                                (1ll << 32) + 0xFFFFFFF0ll,
                                                (2ll << 32) + 0x10};
    for (std::size_t i = 0; i < readings.size(); ++i) {
        // Read before the update (a position asked between two records) and
        // after it give the same count.
        EXPECT_EQ(wraps.Extend(readings[i]), expected[i]) << i;
        wraps.Update(readings[i]);
        EXPECT_EQ(wraps.Extend(readings[i]), expected[i]) << i;
    }
    EXPECT_EQ(wraps.Count(), 2);
    wraps.Restart();
    EXPECT_EQ(wraps.Extend(0x100u), 0x100);
}

}  // namespace
