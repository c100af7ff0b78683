/*
 * Computes the per-buffer measures of the automatic split on silence: one channel's level from
 * 16-bit stereo PCM, the gates that decide when a buffer is measured and when it is tested, the
 * size checks against the minimum track and the wave-file limit, and the ring of recent levels. A
 * caller feeds each buffer's two levels to TLevelRing::Add, asks IsSilent once SplitTestRuns
 * holds, and calls Restart when a new track begins, so slots the previous track wrote stop
 * counting.
 */
#include "app/silence_split.h"

#include "app/track_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace nv {

namespace {

// One frame is a 16-bit left sample followed by a 16-bit right sample.
constexpr std::size_t kFrameBytes = 4;
// The local block the samples pass through: the most frames a 16-bit count
// can copy at once.
constexpr std::uint32_t kBlockFrames = 32767;
// The last frames of a buffer that are not summed.
constexpr std::uint32_t kUnsummedFrames = 3;

}  // namespace

void CopyStereoFrames(const void* Source, void* Dest, std::uint16_t Count)
{
    if (Count > 0) std::memcpy(Dest, Source, std::size_t{Count} * kFrameBytes);
}

double GetChannelLevel(const void* Data, bool Right, std::uint32_t Bytes)
{
    const std::uint32_t frames = Bytes / kFrameBytes;
    // Returning here also keeps the unsigned subtraction below from wrapping; 12 bytes are 3
    // frames and measure 0 without reading Data.
    if (frames <= kUnsummedFrames) return 0;
    std::uint32_t toSum = frames - kUnsummedFrames;
    // The block takes 32767 x 2 x 2 bytes, about 128 KiB, on the stack.
    std::int16_t block[kBlockFrames * 2];
    const auto* source = static_cast<const unsigned char*>(Data);
    std::int64_t sum = 0;
    while (toSum > 0) {
        const std::uint32_t count = std::min(toSum, kBlockFrames);
        // count never exceeds kBlockFrames, so narrowing it to 16 bits keeps its value.
        CopyStereoFrames(source, block, static_cast<std::uint16_t>(count));
        // The sample is widened to 32 bits before std::abs, so -32768 gives 32768 without
        // overflow.
        for (std::uint32_t frame = 0; frame < count; ++frame)
            sum += std::abs(std::int32_t{block[frame * 2 + (Right ? 1 : 0)]});
        source += std::size_t{count} * kFrameBytes;
        toSum -= count;
    }
    // The divisor counts all Bytes, the unsummed frames too: 16 bytes whose one summed frame has
    // magnitude 1000 give 1000 / 64 = 15.625.
    return static_cast<double>(sum) / (4.0 * Bytes);
}

double GetChannelLevel(const win::WAVEHDR& Buffer, bool Right)
{
    return GetChannelLevel(Buffer.lpData, Right, std::min(Buffer.dwBytesRecorded, Buffer.dwBufferLength));
}

bool SplitTestRuns(std::int64_t PositionMs, std::int32_t MinSec, bool AutoOn)
{
    // With MinSec 30 the test starts only past 30000 ms; 30000 itself is not tested.
    return AutoOn && PositionMs > std::int64_t{MinSec} * 1000;
}

bool SplitMeasureRuns(std::int64_t PositionMs, std::int32_t MinSec, std::int32_t Width, std::int64_t BufferMs,
                      bool AutoOn)
{
    // A negative Width counts as 0. With Width 10 and BufferMs 100, lead is 1100, so with MinSec
    // 30 measuring starts past 28900 ms.
    const std::int64_t lead = (std::int64_t{std::max(Width, 0)} + 1) * BufferMs;
    return AutoOn && PositionMs > std::int64_t{MinSec} * 1000 - lead;
}

std::int64_t BufferMs(std::uint32_t Bytes, std::uint32_t BytesPerSecond)
{
    if (BytesPerSecond == 0) return 0;
    // 4096 bytes at 176400 bytes per second: 4096000 / 176400 = 23.2, rounded up to 24.
    return (std::int64_t{Bytes} * 1000 + BytesPerSecond - 1) / BytesPerSecond;
}

bool SplitContinues(std::int32_t ShownKBytes, std::int32_t MinSec, std::int32_t KBFactor)
{
    const std::int64_t minimumMs = std::int64_t{MinSec} * 1000;
    if (minimumMs > INT32_MAX || minimumMs < INT32_MIN)  // beyond the estimate's range: no rounding matters
        return ShownKBytes > static_cast<double>(minimumMs) * KBFactor / 1024.0;
    // With MinSec 1 and factor 172 the estimate is 172000 / 1024 = 167.97, rounded to 168, so the
    // track must show 169 KB or more.
    return ShownKBytes > MSecToKBytes(static_cast<std::int32_t>(minimumMs), KBFactor);
}

bool NearsWaveSizeLimit(std::int64_t PositionMs, std::uint32_t BytesPerSecond)
{
    // The RIFF size field counts all but 8 bytes; the header before the data
    // and the "fact" chunk after it take 44 + 12.
    constexpr std::int64_t largestData = std::int64_t{0xFFFFFFFF} - 44 - 12;
    // largestData is 4294967239; less the margin, at 176400 bytes per second this is reached after
    // about 24342 seconds.
    return PositionMs * BytesPerSecond / 1000 >= largestData - SizeLimitMargin;
}

// The two arrays take about 640 KiB, allocated once here, so Add and IsSilent never allocate.
TLevelRing::TLevelRing() : FSlots(std::make_unique<TSlots>()) {}

void TLevelRing::Add(double Left, double Right, std::int32_t Width)
{
    ++FIndex;
    // With Width 5, the sixth Add wraps to slot 1; if Width shrinks below the current index, the
    // wrap happens at once, and a Width below 1 keeps writing slot 1.
    if (Width < FIndex || FIndex >= Slots) FIndex = 1;
    FSlots->levels[FIndex] = {Left, Right};
    FSlots->track[FIndex] = FTrack;
}

bool TLevelRing::IsSilent(std::int32_t Width, std::int32_t NoiseGate) const
{
    double sumLeft = 0;
    double sumRight = 0;
    for (std::int32_t slot = 1; slot <= std::min(Width, Slots); ++slot) {
        // A slot never written holds track 0 and FTrack starts at 1, so an empty ring is never
        // silent.
        if (FSlots->track[slot] != FTrack) return false;
        sumLeft += FSlots->levels[slot].first;
        sumRight += FSlots->levels[slot].second;
    }
    return NoiseGate > sumLeft && NoiseGate > sumRight;
}

void TLevelRing::Restart()
{
    // Slots keep their levels; the new track number alone stops them counting.
    FIndex = 0;
    ++FTrack;  // 32 bits of tracks: no recording wraps it
}

}  // namespace nv
