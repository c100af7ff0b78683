// The measures behind the automatic split on silence: the level of one
// channel of a captured buffer of 16-bit stereo PCM, and the ring of the most
// recent buffer levels with its silence test. Nothing here allocates or
// locks: it runs for every captured buffer on the user-interface thread.
#pragma once

#include "platform/mmsystem.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace nv {

// Copies Count frames of two 16-bit words (left, right) from Source to Dest,
// in order; 0 copies nothing.
void CopyStereoFrames(const void* Source, void* Dest, std::uint16_t Count);

// The level of one channel (Right false: the left one) of Bytes bytes of
// 16-bit stereo PCM, left sample first in each frame: the sum of the
// magnitudes of that channel's samples over every frame but the last three,
// divided by 4 x Bytes. Fewer than four frames (under 16 bytes) measure 0.
// The samples pass through a fixed local block, so a buffer of any length is
// measured without reading outside it.
double GetChannelLevel(const void* Data, bool Right, std::uint32_t Bytes);
// The level of a captured buffer: its recorded bytes, never more than its
// length.
double GetChannelLevel(const win::WAVEHDR& Buffer, bool Right);

// Whether a captured buffer is tested for silence: automatic splitting is on
// and the recording's position is strictly past the minimum track length.
// The milliseconds are formed in 64 bits, so no minimum wraps around.
bool SplitTestRuns(std::int64_t PositionMs, std::int32_t MinSec, bool AutoOn);
// Whether a captured buffer is measured into the level ring: automatic
// splitting is on and the position is past the minimum less Width + 1 buffers
// of BufferMs each. So the ring is full of the track's own levels when the
// first test comes, and a short pause at the minimum is not taken for the
// silence the ring held before.
bool SplitMeasureRuns(std::int64_t PositionMs, std::int32_t MinSec, std::int32_t Width, std::int64_t BufferMs,
                      bool AutoOn);
// How long Bytes of sound at BytesPerSecond last, in whole milliseconds
// rounded up; 0 when the rate is unknown (0).
std::int64_t BufferMs(std::uint32_t Bytes, std::uint32_t BytesPerSecond);
// Whether a split starts the next track: the size the track shows exceeds
// the size of the minimum track length, strictly.
bool SplitContinues(std::int32_t ShownKBytes, std::int32_t MinSec, std::int32_t KBFactor);

// Whether a track of PositionMs of sound at BytesPerSecond comes within
// SizeLimitMargin of the largest data a wave file can hold. A split asked for
// there still writes the buffers on their way into the finished track; one
// forced by the limit itself would lose them.
constexpr std::int64_t SizeLimitMargin = 1 << 20;
bool NearsWaveSizeLimit(std::int64_t PositionMs, std::uint32_t BytesPerSecond);

// The most recent buffer levels, slots 1..Slots, each a (left, right) pair
// with the track that wrote it; zero at first and never cleared. Slots the
// current track has not written yet hold the levels of an earlier one (or
// none), and the silence test never counts them.
class TLevelRing {
public:
    static constexpr std::int32_t Slots = 32767;
    using TLevels = std::pair<double, double>;

    TLevelRing();

    // Writes the next slot; after slot Width (or the last slot) the index
    // returns to 1.
    void Add(double Left, double Right, std::int32_t Width);
    // Silent when NoiseGate exceeds the sum of slots 1..Width on both
    // channels, strictly (nothing is summed when Width is below 1). Never
    // silent while one of those slots holds no level of the current track:
    // the track has not yet been heard for the whole width.
    bool IsSilent(std::int32_t Width, std::int32_t NoiseGate) const;
    // A new track: the next Add writes slot 1 again; the slots keep their
    // levels, but no longer count until the new track writes them.
    void Restart();

    std::int32_t Index() const { return FIndex; }
    const TLevels& Slot(std::int32_t Index) const { return FSlots->levels[Index]; }

private:
    struct TSlots {
        std::array<TLevels, Slots + 1> levels;       // slot 0 unused
        std::array<std::uint32_t, Slots + 1> track;  // the track that wrote each slot; 0: none
    };
    std::unique_ptr<TSlots> FSlots;
    std::int32_t FIndex = 0;   // the slot written last; 0 before the first
    std::uint32_t FTrack = 1;  // the current track, counted from the ring's creation
};

}  // namespace nv
