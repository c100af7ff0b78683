// TMMConnector: a chain stage that taps the buffers passing through it and
// feeds two level meters. It links below the stage set as its Input, passes
// every buffer on unchanged, and measures the peak of each channel: of 8-bit
// and 16-bit PCM as it is, of other formats after a conversion into 16-bit
// PCM (TMMLevelConversion); the meters move only while that chain is
// started. The measuring runs on whichever thread delivers the buffers (a
// device's worker thread among them): it hands its peaks to the meters
// through a lock-free feed and touches no widget.
#pragma once

#include "engine/chain/dsp_component.h"
#include "pack/level_conversion.h"
#include "pack/level_feed.h"

#include <atomic>

#include <memory>

namespace pack {

class TMMLevel;
class TMMLevelClock;

class TMMConnector : public mm::TMMDSPComponent {
public:
    explicit TMMConnector(vcl::TComponent* AOwner);
    ~TMMConnector() override;

    void SetInput(mm::TMMDSPComponent* Value) override;
    // Takes the format as its own and prepares the measuring for it.
    void SetPWaveFormat(const win::WAVEFORMATEX* Value) override;
    // Whether buffers of the current format move the meters.
    bool Measurable() const { return FConversion.Measurable(); }

    TMMLevel* Level1() const { return FLevel1; }
    TMMLevel* Level2() const { return FLevel2; }
    // The first meter shows the left channel (or the only one), the second
    // the right channel; both step on one redraw clock, so a frame of the
    // two is one paint.
    void SetLevel1(TMMLevel* Value);
    void SetLevel2(TMMLevel* Value);

    // Whether the connector keeps the meters moving while the application
    // is idle; kept for the window's settings, the meters redraw themselves.
    bool EnterIdle() const { return FEnterIdle; }
    void SetEnterIdle(bool Value) { FEnterIdle = Value; }

    const std::shared_ptr<TMMLevelFeed>& Feed() const { return FFeed; }

    void Started() override;
    void Restarted() override;
    void Paused() override;
    void Stopped() override;
    void Closed() override;
    void BufferReady(mm::PWaveHdr lpWaveHdr) override;

private:
    void Measure(const mm::PWaveHdr lpWaveHdr);

    // The meters' shared redraw clock, made with the first meter.
    TMMLevelClock* Clock();

    std::shared_ptr<TMMLevelFeed> FFeed = std::make_shared<TMMLevelFeed>();
    std::unique_ptr<TMMLevelClock> FClock;
    TMMLevelConversion FConversion;  // used by the delivering thread while buffers flow
    // Set by a start, taken by the delivering thread: the conversion drops
    // what it holds of the last stream before it measures the new one.
    std::atomic<bool> FRestartConversion{false};
    TMMLevel* FLevel1 = nullptr;
    TMMLevel* FLevel2 = nullptr;
    bool FEnterIdle = false;
};

}  // namespace pack
