// The phase table of the device components: every move it allows and every
// one it refuses, made on a lifecycle walked into each phase, and the state
// flags each phase publishes.
#include "engine/device/device_lifecycle.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using namespace mm;
using P = TDevicePhase;

const P AllPhases[] = {P::Closed, P::Opening, P::Open, P::OpenPaused, P::Started, P::Paused, P::Stopping, P::Closing};

// The moves the components make, written out here apart from the table.
const std::set<std::pair<P, P>> Allowed = {
    {P::Closed, P::Opening},      {P::Opening, P::Open},   // the open notice
    {P::Opening, P::Closing},                              // a failed open closes the device
    {P::Opening, P::Closed},                               // a failed open that never reached the device
    {P::Open, P::OpenPaused},                              // a pause before the start
    {P::Open, P::Started},        {P::Open, P::Stopping},  // a start that failed with records out
    {P::Open, P::Closing},        {P::Open, P::Closed},    // no device left to close
    {P::OpenPaused, P::Paused},                            // a start while paused
    {P::OpenPaused, P::Stopping}, {P::OpenPaused, P::Closing}, {P::OpenPaused, P::Closed},
    {P::Started, P::Paused},      {P::Started, P::Stopping},   {P::Paused, P::Started},  // a restart
    {P::Paused, P::Stopping},     {P::Stopping, P::Open},                                // the stop completed
    {P::Closing, P::Closed},                                                             // the close notice
    {P::Closing, P::Open},                                                               // the close notice never came
};

// A way into each phase through allowed moves only.
std::vector<P> PathTo(P phase)
{
    switch (phase) {
    case P::Closed: return {};
    case P::Opening: return {P::Opening};
    case P::Open: return {P::Opening, P::Open};
    case P::OpenPaused: return {P::Opening, P::Open, P::OpenPaused};
    case P::Started: return {P::Opening, P::Open, P::Started};
    case P::Paused: return {P::Opening, P::Open, P::Started, P::Paused};
    case P::Stopping: return {P::Opening, P::Open, P::Started, P::Stopping};
    case P::Closing: return {P::Opening, P::Open, P::Closing};
    }
    return {};
}

TEST(DeviceLifecycle, EveryMoveIsAllowedOrRefusedAsTheTableSays)
{
    for (const P from : AllPhases) {
        for (const P to : AllPhases) {
            SCOPED_TRACE(std::string(DevicePhaseName(from)) + " -> " + DevicePhaseName(to));
            const bool allowed = Allowed.contains({from, to});
            EXPECT_EQ(DevicePhaseMoveAllowed(from, to), allowed);
            TDeviceLifecycle life;
            for (const P step : PathTo(from)) ASSERT_TRUE(life.MoveTo(step));
            ASSERT_EQ(life.Phase(), from);
            EXPECT_EQ(life.MoveTo(to), allowed);
            EXPECT_EQ(life.Phase(), allowed ? to : from) << "a refused move changed the phase";
        }
    }
}

TEST(DeviceLifecycle, AMoveFromOtherPhasesIsRefused)
{
    TDeviceLifecycle life;
    for (const P step : PathTo(P::Started)) ASSERT_TRUE(life.MoveTo(step));
    EXPECT_FALSE(life.MoveFrom({P::Open, P::Paused}, P::Stopping));
    EXPECT_EQ(life.Phase(), P::Started);
    EXPECT_TRUE(life.MoveFrom({P::Open, P::Started}, P::Stopping));
    EXPECT_EQ(life.Phase(), P::Stopping);
}

TEST(DeviceLifecycle, EachPhasePublishesItsStateFlags)
{
    const std::pair<P, TMMDeviceState> cases[] = {
        {P::Closed, dsClosed},
        {P::Opening, dsClosed},  // until the open notice
        {P::Open, dsOpen},
        {P::OpenPaused, dsOpen | dsPaused},
        {P::Started, dsOpen | dsStarted},
        {P::Paused, dsOpen | dsStarted | dsPaused},
        {P::Stopping, dsOpen | dsStarted},  // OnStop has not fired yet
        {P::Closing, dsOpen},               // until the close notice
    };
    for (const auto& [phase, state] : cases) EXPECT_EQ(DeviceStateOf(phase), state) << DevicePhaseName(phase);
}

}  // namespace
