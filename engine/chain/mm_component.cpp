/*
 * Implements the component and thread bases and the two-way mapping between the special device
 * numbers and their names; both conversions look up the one table below, and a namespace-scope
 * initializer registers them with the integer-constant registry.
 */
#include "engine/chain/mm_component.h"

#include "platform/kernel.h"
#include "vcl/classes.h"

#include <array>

namespace mm {

void TMMComponent::SetDesigning(bool Value) { vcl::TComponent::SetDesigning(Value, true); }

bool TMMThreadEx::SetPriority(vcl::TThreadPriority Priority)
{
    return win::SetThreadPriority(Handle(), vcl::ThreadPriorityToPlatform(Priority)) != win::FALSE;
}

namespace {

// Any number outside these two entries makes both conversions answer false.
constexpr std::array<vcl::TIdentMapEntry, 2> DeviceIdNames{{
    {InvalidId, "InvalidId"},
    {MapperId, "MapperId"},
}};

// Stored forms read and write the special device numbers by name from the start.
const bool DeviceIdConstsRegistered = (RegisterDeviceIdConsts(), true);

}  // namespace

bool DeviceIdToIdent(std::int32_t DeviceId, std::string& Ident)
{
    return vcl::IntToIdent(DeviceId, Ident, DeviceIdNames);
}

bool IdentToDeviceId(const std::string& Ident, std::int32_t& DeviceId)
{
    return vcl::IdentToInt(Ident, DeviceId, DeviceIdNames);
}

void RegisterDeviceIdConsts() { vcl::RegisterIntegerConsts(DeviceIdTypeName, IdentToDeviceId, DeviceIdToIdent); }

}  // namespace mm
