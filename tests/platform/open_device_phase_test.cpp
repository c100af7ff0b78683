// The moves an open wave device's phase may make, per direction, as a full
// matrix: a move missing from the tables, or one they allow by mistake (a
// lost device that starts again, a playback that stops like a capture, a
// second close), shows as one cell.
#include "platform/wave/open_device_phase.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using win::wave::DevicePhase;
using win::wave::DevicePhaseCount;
using win::wave::DevicePhaseMoveAllowed;
using win::wave::DevicePhaseName;
using win::wave::Direction;
using win::wave::FirstPhase;

using Matrix = std::array<std::array<bool, DevicePhaseCount>, DevicePhaseCount>;

// Rows: from; columns: to, in the order Stopped, Running, Paused, Lost, Closing.
// clang-format off
constexpr Matrix kCapture{{
    /* Stopped */ {false, true,  false, true,  true },
    /* Running */ {true,  false, false, true,  true },
    /* Paused  */ {false, false, false, false, false},
    /* Lost    */ {false, false, false, false, true },
    /* Closing */ {false, false, false, false, false},
}};
constexpr Matrix kPlayback{{
    /* Stopped */ {false, false, false, false, false},
    /* Running */ {false, false, true,  true,  true },
    /* Paused  */ {false, true,  false, true,  true },
    /* Lost    */ {false, false, false, false, true },
    /* Closing */ {false, false, false, false, false},
}};
// clang-format on

struct DirectionCase {
    const char* name;
    Direction direction;
    DevicePhase first;
    const Matrix& moves;
};

class OpenDevicePhase : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(OpenDevicePhase, MovesAsTheMatrixSays)
{
    const DirectionCase& c = GetParam();
    for (int from = 0; from < DevicePhaseCount; ++from) {
        for (int to = 0; to < DevicePhaseCount; ++to) {
            const auto f = static_cast<DevicePhase>(from);
            const auto t = static_cast<DevicePhase>(to);
            EXPECT_EQ(DevicePhaseMoveAllowed(c.direction, f, t), c.moves[from][to])
                << c.name << ": " << DevicePhaseName(f) << " -> " << DevicePhaseName(t);
        }
    }
}

// Every phase a device can be in is reached from the one it opens in, and a
// close is reached from every one of them.
TEST_P(OpenDevicePhase, EveryReachablePhaseCanClose)
{
    const DirectionCase& c = GetParam();
    EXPECT_EQ(FirstPhase(c.direction), c.first);
    std::array<bool, DevicePhaseCount> reached{};
    reached[static_cast<int>(c.first)] = true;
    for (int round = 0; round < DevicePhaseCount; ++round)
        for (int from = 0; from < DevicePhaseCount; ++from)
            for (int to = 0; to < DevicePhaseCount; ++to)
                if (reached[from] &&
                    DevicePhaseMoveAllowed(c.direction, static_cast<DevicePhase>(from), static_cast<DevicePhase>(to)))
                    reached[to] = true;
    EXPECT_TRUE(reached[static_cast<int>(DevicePhase::Closing)]) << c.name;
    for (int phase = 0; phase < DevicePhaseCount; ++phase) {
        const auto p = static_cast<DevicePhase>(phase);
        if (!reached[phase] || p == DevicePhase::Closing) continue;
        EXPECT_TRUE(DevicePhaseMoveAllowed(c.direction, p, DevicePhase::Closing))
            << c.name << ": " << DevicePhaseName(p);
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, OpenDevicePhase,
                         ::testing::Values(DirectionCase{"capture", Direction::Input, DevicePhase::Stopped, kCapture},
                                           DirectionCase{"playback", Direction::Output, DevicePhase::Running,
                                                         kPlayback}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
