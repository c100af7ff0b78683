#include "engine/device/device_lifecycle.h"

#include <algorithm>
#include <array>

namespace mm {

namespace {

using P = TDevicePhase;

struct TPhaseRow {
    P from;
    std::initializer_list<P> to;
};

// Every move a device component makes. Why each one exists:
//   Opening -> Closing   the open failed after the device was asked to open
//   Opening/Open/OpenPaused -> Closed   the device is gone already (never
//                        opened, or its close notice was missed before)
//   Open/OpenPaused -> Stopping   a start failed after records were written
//   Closing -> Open      the close notice never came: the state reads open
//                        and the next close ends it without the device
constexpr std::array<TPhaseRow, DevicePhaseCount> PhaseTable{{
    {P::Closed, {P::Opening}},
    {P::Opening, {P::Open, P::Closing, P::Closed}},
    {P::Open, {P::OpenPaused, P::Started, P::Stopping, P::Closing, P::Closed}},
    {P::OpenPaused, {P::Paused, P::Stopping, P::Closing, P::Closed}},
    {P::Started, {P::Paused, P::Stopping}},
    {P::Paused, {P::Started, P::Stopping}},
    {P::Stopping, {P::Open}},
    {P::Closing, {P::Closed, P::Open}},
}};

}  // namespace

bool DevicePhaseMoveAllowed(TDevicePhase From, TDevicePhase To)
{
    const auto& row = PhaseTable[static_cast<std::size_t>(From)];
    return std::find(row.to.begin(), row.to.end(), To) != row.to.end();
}

TMMDeviceState DeviceStateOf(TDevicePhase Phase)
{
    switch (Phase) {
    case P::Closed:
    case P::Opening: return dsClosed;
    case P::Open:
    case P::Closing: return dsOpen;
    case P::OpenPaused: return static_cast<TMMDeviceState>(dsOpen | dsPaused);
    case P::Started:
    case P::Stopping: return static_cast<TMMDeviceState>(dsOpen | dsStarted);
    case P::Paused: return static_cast<TMMDeviceState>(dsOpen | dsStarted | dsPaused);
    }
    return dsClosed;
}

const char* DevicePhaseName(TDevicePhase Phase)
{
    switch (Phase) {
    case P::Closed: return "Closed";
    case P::Opening: return "Opening";
    case P::Open: return "Open";
    case P::OpenPaused: return "OpenPaused";
    case P::Started: return "Started";
    case P::Paused: return "Paused";
    case P::Stopping: return "Stopping";
    case P::Closing: return "Closing";
    }
    return "?";
}

TDeviceEntries::TScope::TScope(TDeviceEntries& Entries, TKind Kind) : FEntries(Entries)
{
    ++(Kind == Entry ? FEntries.FEntries : FEntries.FRuns);
    const int underWay = ++FEntries.FUnderWay;
    int most = FEntries.FMostAtOnce.load();
    while (underWay > most && !FEntries.FMostAtOnce.compare_exchange_weak(most, underWay)) {
    }
}

void TDeviceEntries::Clear()
{
    FEntries = 0;
    FRuns = 0;
    FMostAtOnce = 0;
}

bool TDeviceLifecycle::IsAnyOf(std::initializer_list<TDevicePhase> Phases) const
{
    return std::find(Phases.begin(), Phases.end(), Phase()) != Phases.end();
}

bool TDeviceLifecycle::MoveTo(TDevicePhase To)
{
    TDeviceLock::TGuard guard(FLock);
    if (!DevicePhaseMoveAllowed(FPhase.load(), To)) return false;
    FPhase = To;
    return true;
}

bool TDeviceLifecycle::MoveFrom(std::initializer_list<TDevicePhase> From, TDevicePhase To)
{
    TDeviceLock::TGuard guard(FLock);
    return IsAnyOf(From) && MoveTo(To);
}

}  // namespace mm
