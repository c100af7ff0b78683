// Small stages for the buffer-chain tests: a plain stage that publishes both
// links, one that publishes chosen links, and a fake device component. Each
// appends what it is told to a shared log as "<name>.<what>".
#pragma once

#include "engine/chain/buffer_pool.h"
#include "engine/chain/sound_component.h"

#include <string>
#include <vector>

namespace mm::testing {

using ChainLog = std::vector<std::string>;

// For 2 channels, 44100 Hz and 16 bits this gives nBlockAlign 2·16/8 = 4 and nAvgBytesPerSec
// 44100·4 = 176400. cbSize stays 0.
inline WAVEFORMATEX PcmFormat(win::WORD channels, win::DWORD rate, win::WORD bits)
{
    WAVEFORMATEX format{};
    format.wFormatTag = win::WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<win::WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

// Logs the chain notices and buffer-size changes it receives.
class TestStage : public TMMDSPComponent {
public:
    // The two flags choose which links ExposeLinks publishes. Passing false for the Input makes a
    // stage like the recorder or the player.
    TestStage(std::string name, ChainLog* log, bool exposesInput = true, bool exposesOutput = true,
              vcl::TComponent* owner = nullptr)
        : TMMDSPComponent(owner), name(std::move(name)), log(log)
    {
        ExposeLinks(exposesInput, exposesOutput);
    }

    // clang-format off
    void Opened() override { Note("Opened"); TMMDSPComponent::Opened(); }
    // Each notice logs before the base class runs, so the log shows the order in which stages are
    // reached. The base call keeps the walk and the flags working.
    void Closed() override { Note("Closed"); TMMDSPComponent::Closed(); }
    void Started() override { Note("Started"); TMMDSPComponent::Started(); }
    void Paused() override { Note("Paused"); TMMDSPComponent::Paused(); }
    void Restarted() override { Note("Restarted"); TMMDSPComponent::Restarted(); }
    void Stopped() override { Note("Stopped"); TMMDSPComponent::Stopped(); }
    void Reset() override { Note("Reset"); TMMDSPComponent::Reset(); }
    void Looped() override { Note("Looped"); TMMDSPComponent::Looped(); }
    // clang-format on
    void SetBufferSize(std::int32_t value) override
    {
        // The requested value is logged before the base class aligns it to the format.
        Note("SetBufferSize(" + std::to_string(value) + ")");
        TMMDSPComponent::SetBufferSize(value);
    }

    // The recorder's and player's way of linking a stage to themselves.
    void AllowInputLink(bool value) { FAllowInputLink = value; }
    // This sets the base class's allowance flag directly, in the same way as AllowInputLink.
    void AllowOutputLink(bool value) { FAllowOutputLink = value; }
    // FBufferSize is read straight from the base class, so this is the size as the base class has
    // stored it.
    std::int32_t RequestedBufferSize() const { return FBufferSize; }

    std::string name;

protected:
    void Note(const std::string& what)
    {
        // Passing a null log turns logging off.
        if (log) log->push_back(name + "." + what);
    }

    ChainLog* log;
};

// A device component that publishes both links; its notices log, then walk.
class FakeDevice : public TMMCustomSoundComponent {
public:
    FakeDevice(std::string name, ChainLog* log, vcl::TComponent* owner = nullptr)
        : TMMCustomSoundComponent(owner), name(std::move(name)), log(log)
    {
        ExposeLinks(true, true);
    }

    // clang-format off
    void Opened() override { Note("Opened"); TMMCustomSoundComponent::Opened(); }
    void Closed() override { Note("Closed"); TMMCustomSoundComponent::Closed(); }
    void Started() override { Note("Started"); TMMCustomSoundComponent::Started(); }
    void Paused() override { Note("Paused"); TMMCustomSoundComponent::Paused(); }
    void Restarted() override { Note("Restarted"); TMMCustomSoundComponent::Restarted(); }
    void Stopped() override { Note("Stopped"); TMMCustomSoundComponent::Stopped(); }
    void Reset() override { Note("Reset"); TMMCustomSoundComponent::Reset(); }
    void Looped() override { Note("Looped"); TMMCustomSoundComponent::Looped(); }
    // clang-format on
    void SetBufferSize(std::int32_t value) override
    {
        Note("SetBufferSize(" + std::to_string(value) + ")");
        TMMCustomSoundComponent::SetBufferSize(value);
    }

    // The buffer count, device id and callback mode live in plain fields, so the fake needs no
    // hardware. The product name ignores writes.
    void SetNumBuffers(std::int32_t value) override { numBuffers = value; }
    std::int32_t GetNumBuffers() const override { return numBuffers; }
    void SetDeviceID(TMMDeviceId value) override { deviceId = value; }
    TMMDeviceId GetDeviceID() const override { return deviceId; }
    void SetProductName(const std::string&) override {}
    std::string GetProductName() const override { return "Fake device"; }
    void SetCallBackMode(TMMCBMode value) override { callBackMode = value; }
    TMMCBMode GetCallBackMode() const override { return callBackMode; }

    std::string name;
    std::int32_t numBuffers = 10;
    TMMDeviceId deviceId = 0;
    TMMCBMode callBackMode = cmWindow;

private:
    void Note(const std::string& what)
    {
        // Logs in the same "<name>.<what>" form as TestStage, and logs nothing when no log was
        // given.
        if (log) log->push_back(name + "." + what);
    }

    ChainLog* log;
};

}  // namespace mm::testing
