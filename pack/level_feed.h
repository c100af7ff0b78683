// TMMLevelFeed: the hand-over of peak levels from the thread that delivers
// sample buffers to the meters on the user-interface thread. The delivering
// side raises a channel's peak; the meter takes it (and so clears it) when it
// redraws. Lock-free and allocation-free on both sides.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace pack {

// A peak is the largest absolute sample of 16-bit PCM seen: 0..32768.
constexpr std::int32_t kFullScalePeak = 32768;

class TMMLevelFeed {
public:
    static constexpr int kChannels = 2;

    void Raise(int Channel, std::int32_t Peak)
    {
        std::atomic<std::int32_t>& slot = FPeaks[Channel];
        std::int32_t seen = slot.load(std::memory_order_relaxed);
        while (Peak > seen && !slot.compare_exchange_weak(seen, Peak, std::memory_order_relaxed)) {
        }
    }
    std::int32_t Take(int Channel) { return FPeaks[Channel].exchange(0, std::memory_order_relaxed); }

    // Whether buffers are flowing; the meters fall back to rest when not.
    void SetRunning(bool Value)
    {
        FRunning.store(Value, std::memory_order_relaxed);
        if (!Value)
            for (auto& peak : FPeaks) peak.store(0, std::memory_order_relaxed);
    }
    bool Running() const { return FRunning.load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<std::int32_t>, kChannels> FPeaks{};
    std::atomic<bool> FRunning{false};
};

}  // namespace pack
