// Device components: the stages that drive a chain. When its device opens,
// closes, starts, pauses, restarts, stops, resets or loops, a device component
// calls the matching notification on itself (the inherited one), which walks
// its chain and tells every plain stage, then sets its own flags.
#pragma once

#include "engine/base/mm_types.h"
#include "engine/chain/dsp_component.h"
#include "engine/chain/mm_component.h"

#include <cstdint>
#include <string>

namespace mm {

class TMMCustomSoundComponent : public TMMDSPComponent {
public:
    using TMMDSPComponent::TMMDSPComponent;

    // The chain walks. Closed and Stopped first reach the next device
    // component downstream. The walk starts at the head of the chain, or at
    // this component when another device component lies upstream; it visits
    // every plain stage forward (for Opened handing each this component's
    // buffer size first) up to the next device component, which the other
    // six notices reach too, and ends with this component's own flags.
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Paused() override;
    void Restarted() override;
    void Stopped() override;
    void Reset() override;
    void Looped() override;

    // Accessors of the published NumBuffers, DeviceID, ProductName and
    // CallBackMode of the device components.
    virtual void SetNumBuffers(std::int32_t Value) = 0;
    virtual std::int32_t GetNumBuffers() const = 0;
    virtual void SetDeviceID(TMMDeviceId Value) = 0;
    virtual TMMDeviceId GetDeviceID() const = 0;
    virtual void SetProductName(const std::string& Value) = 0;
    virtual std::string GetProductName() const = 0;
    virtual void SetCallBackMode(TMMCBMode Value) = 0;
    virtual TMMCBMode GetCallBackMode() const = 0;

    // Set by the last Opened walk when another device component feeds this one.
    bool DeviceUpstream() const { return FDeviceUpstream; }

protected:
    bool FDeviceUpstream = false;

private:
    enum class TChainNotice { Opened, Closed, Started, Paused, Restarted, Stopped, Reset, Looped };

    void WalkChain(TChainNotice Notice);
    TMMDSPComponent* WalkStart(TChainNotice Notice);
    static void Deliver(TMMDSPComponent* Stage, TChainNotice Notice);
    void DeliverToSelf(TChainNotice Notice);
};

// The playback-device base: the device operations TMMWaveOut implements.
class TMMCustomWaveOutComponent : public TMMCustomSoundComponent {
public:
    using TMMCustomSoundComponent::TMMCustomSoundComponent;

    // Position in the component's TimeFormat units.
    virtual std::int64_t GetPosition() = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Requeue() = 0;
    virtual void Start() = 0;
    virtual void Pause() = 0;
    virtual void Restart() = 0;
    virtual void Stop() = 0;
};

// A device component is a TMMCustomSoundComponent or a descendant; every
// other stage is a plain stage.
inline bool IsDeviceComponent(const TMMDSPComponent* Stage)
{
    return dynamic_cast<const TMMCustomSoundComponent*>(Stage) != nullptr;
}

}  // namespace mm
