#include "platform/wave/open_device_phase.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace win::wave {
namespace {

using P = DevicePhase;

struct PhaseRow {
    P from;
    std::initializer_list<P> to;
};
using PhaseTable = std::array<PhaseRow, DevicePhaseCount>;

// A capture is started and stopped (a reset stops it too); it never pauses.
constexpr PhaseTable CaptureMoves{{
    {P::Stopped, {P::Running, P::Lost, P::Closing}},
    {P::Running, {P::Stopped, P::Lost, P::Closing}},
    {P::Paused, {}},
    {P::Lost, {P::Closing}},
    {P::Closing, {}},
}};

// Playback is paused and restarted; a reset leaves it as it is.
constexpr PhaseTable PlaybackMoves{{
    {P::Stopped, {}},
    {P::Running, {P::Paused, P::Lost, P::Closing}},
    {P::Paused, {P::Running, P::Lost, P::Closing}},
    {P::Lost, {P::Closing}},
    {P::Closing, {}},
}};

}  // namespace

DevicePhase FirstPhase(Direction direction) { return direction == Direction::Input ? P::Stopped : P::Running; }

bool DevicePhaseMoveAllowed(Direction direction, DevicePhase from, DevicePhase to)
{
    const PhaseTable& table = direction == Direction::Input ? CaptureMoves : PlaybackMoves;
    const auto& row = table[static_cast<std::size_t>(from)];
    return std::find(row.to.begin(), row.to.end(), to) != row.to.end();
}

const char* DevicePhaseName(DevicePhase phase)
{
    switch (phase) {
    case P::Stopped: return "Stopped";
    case P::Running: return "Running";
    case P::Paused: return "Paused";
    case P::Lost: return "Lost";
    case P::Closing: return "Closing";
    }
    return "?";
}

}  // namespace win::wave
