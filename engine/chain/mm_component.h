// Bases of the engine's components and worker threads, and the device-number
// type of the device components.
#pragma once

#include "vcl/component.h"
#include "vcl/thread.h"

#include <cstdint>
#include <string>

namespace mm {

class TMMComponent : public vcl::TComponent {
public:
    explicit TMMComponent(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

    // Sets or clears the design-time state of this component and of every
    // component it owns. Overriders call the inherited operation.
    virtual void SetDesigning(bool Value);
};

class TMMNonVisualComponent : public TMMComponent {
public:
    using TMMComponent::TMMComponent;
};

class TMMThreadEx : public vcl::TThread {
public:
    using vcl::TThread::TThread;

    // Applies the priority to the running thread, mapped to the platform's
    // THREAD_PRIORITY_* values (tpIdle -15, tpLowest -2, tpLower -1, tpNormal 0,
    // tpHigher 1, tpHighest 2, tpTimeCritical 15); false when the platform
    // refuses it. Never raises.
    bool SetPriority(vcl::TThreadPriority Priority);
};

// Device number of a device component: 0 and up select a device by index.
using TMMDeviceId = std::int32_t;
inline constexpr TMMDeviceId MapperId = -1;   // the system's wave mapper (WAVE_MAPPER)
inline constexpr TMMDeviceId InvalidId = -2;  // a choice outside the devices present

// The name under which the conversions below are registered with the
// integer-constant registry (done when the engine starts).
inline constexpr const char* DeviceIdTypeName = "TMMDeviceId";

// "InvalidId" and "MapperId" for the two special values; false for any other.
bool DeviceIdToIdent(std::int32_t DeviceId, std::string& Ident);
// The two names, compared without regard to case; false for any other.
bool IdentToDeviceId(const std::string& Ident, std::int32_t& DeviceId);
// Registers both with vcl::RegisterIntegerConsts; start-up does it once, again is harmless.
void RegisterDeviceIdConsts();

}  // namespace mm
