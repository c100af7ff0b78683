// The measures of the split on silence: a buffer's channel level (which
// frames count, what it is divided by, how far it reads) and the level ring
// with its silence test (stale slots, a width changed between buffers, the
// strict comparison on both channels).
#include "app/silence_split.h"
#include "app/track_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using nv::GetChannelLevel;
using nv::TLevelRing;

// Frames of 16-bit stereo with the given left and right samples.
std::vector<std::int16_t> Frames(std::size_t count, std::int16_t left, std::int16_t right)
{
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < count; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

struct LevelCase {
    const char* name;
    std::size_t frames;  // of a constant signal
    std::int16_t left;
    std::int16_t right;
    std::uint32_t bytes;  // the bytes measured
    double leftLevel;
    double rightLevel;
};

TEST(ChannelLevel, SumsAllButTheLastThreeFramesOverFourTimesTheBytes)
{
    const LevelCase cases[] = {
        {"recorder buffer", 2024, 1000, -2000, 8096, 2021 * 1000.0 / 32384, 2021 * 2000.0 / 32384},
        {"full scale is widened before its magnitude", 2024, -32768, 32767, 8096, 2021 * 32768.0 / 32384,
         2021 * 32767.0 / 32384},
        {"empty", 8, 500, 500, 0, 0, 0},
        {"one byte", 8, 500, 500, 1, 0, 0},
        {"three frames and three bytes", 8, 500, 500, 15, 0, 0},
        {"four frames sum the first", 8, 500, -700, 16, 500.0 / 64, 700.0 / 64},
        {"a partial frame counts in the divisor only", 8, 500, 500, 19, 500.0 / 76, 500.0 / 76},
        {"more frames than the local block holds", 40000, 300, 0, 160000, 39997 * 300.0 / 640000, 0},
        {"silence", 2024, 0, 0, 8096, 0, 0},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = Frames(c.frames, c.left, c.right);
        EXPECT_DOUBLE_EQ(GetChannelLevel(samples.data(), false, c.bytes), c.leftLevel);
        EXPECT_DOUBLE_EQ(GetChannelLevel(samples.data(), true, c.bytes), c.rightLevel);
    }
}

TEST(ChannelLevel, OnlyTheSummedFramesCount)
{
    // Loud samples in the last three frames and beyond the bytes measured.
    auto samples = Frames(16, 100, 100);
    for (std::size_t frame = 5; frame < 16; ++frame) samples[frame * 2] = samples[frame * 2 + 1] = 30000;
    EXPECT_DOUBLE_EQ(GetChannelLevel(samples.data(), false, 8 * 4), 5 * 100.0 / 128);
}

TEST(ChannelLevel, ABufferIsMeasuredNoFurtherThanItsLength)
{
    // A record that claims more bytes than it holds: what lies behind its
    // length (loud here) is not read.
    auto block = Frames(64, 1000, 1000);
    for (std::size_t frame = 16; frame < 64; ++frame) block[frame * 2] = block[frame * 2 + 1] = 32000;
    win::WAVEHDR header{};
    header.lpData = reinterpret_cast<char*>(block.data());
    header.dwBufferLength = 16 * 4;
    header.dwBytesRecorded = 64 * 4;
    EXPECT_DOUBLE_EQ(GetChannelLevel(header, false), 13 * 1000.0 / 256);
    header.dwBytesRecorded = 8 * 4;  // fewer recorded than it holds
    EXPECT_DOUBLE_EQ(GetChannelLevel(header, true), 5 * 1000.0 / 128);
}

TEST(CopyStereoFrames, CopiesExactlyCountFramesInOrder)
{
    const auto source = std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8};
    for (std::uint16_t count : {0, 1, 3}) {
        std::vector<std::int16_t> dest(8, -1);
        nv::CopyStereoFrames(source.data(), dest.data(), count);
        for (std::size_t i = 0; i < dest.size(); ++i)
            EXPECT_EQ(dest[i], i < count * 2u ? source[i] : -1) << "count " << count << " word " << i;
    }
}

// ---- when the test runs and whether a split goes on -----------------------------

TEST(SplitRules, TheTestRunsOnlyStrictlyPastTheMinimumWithAutoOn)
{
    struct Case {
        std::int64_t positionMs;
        std::int32_t minSec;
        bool autoOn;
        bool runs;
    };
    const Case cases[] = {
        {7000, 7, true, false},  // exactly the minimum is not tested
        {7001, 7, true, true},
        {7001, 7, false, false},
        {0, 1, true, false},  // a stop pending: the position reads 0
        // A huge minimum held in 64 bits, not wrapped to a negative one.
        {46, INT32_MAX, true, false},
        {INT32_MAX, 2147484, true, false},
        {INT32_MAX, 2147483, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nv::SplitTestRuns(c.positionMs, c.minSec, c.autoOn), c.runs)
            << c.positionMs << " ms, minimum " << c.minSec << " s";
}

// The recorder's records, one after another from the start of a track: the
// first one tested finds the whole width already measured in this track, for
// every width and minimum the sliders give, and a pending stop (position 0)
// measures nothing.
TEST(SplitRules, TheRingIsFilledBeforeTheFirstTest)
{
    constexpr std::uint32_t recordBytes = 8096;
    constexpr std::uint32_t bytesPerSecond = 176400;
    const std::int64_t recordMs = nv::BufferMs(recordBytes, bytesPerSecond);
    EXPECT_EQ(recordMs, 46);  // 45.9 rounded up
    for (std::int32_t width = 2; width <= 20; ++width)
        for (std::int32_t minSec : {1, 2, 7, 180}) {
            int measured = 0;
            for (std::int64_t record = 1;; ++record) {
                const std::int64_t positionMs = record * recordBytes * 1000 / bytesPerSecond;
                if (nv::SplitTestRuns(positionMs, minSec, true)) break;
                measured += nv::SplitMeasureRuns(positionMs, minSec, width, recordMs, true);
            }
            EXPECT_GE(measured, width) << "width " << width << ", minimum " << minSec << " s";
            EXPECT_LE(measured, width + 2) << "width " << width << ", minimum " << minSec << " s";
            EXPECT_FALSE(nv::SplitMeasureRuns(0, minSec, width, recordMs, true));
            EXPECT_FALSE(nv::SplitMeasureRuns(minSec * 1000 + 1, minSec, width, recordMs, false));
        }
    EXPECT_EQ(nv::BufferMs(8096, 0), 0);  // no rate known: nothing before the minimum
    EXPECT_FALSE(nv::SplitMeasureRuns(7000, 7, 8, 0, true));
    EXPECT_TRUE(nv::SplitMeasureRuns(7001, 7, 8, 0, true));
    EXPECT_FALSE(nv::SplitMeasureRuns(46, INT32_MAX, 20, 46, true));  // a huge minimum, not wrapped
}

TEST(SplitRules, TheNextTrackStartsOnlyWhenTheShownSizeExceedsTheMinimum)
{
    struct Case {
        std::int32_t shownKBytes;
        std::int32_t minSec;
        bool continues;
    };
    const Case cases[] = {
        {1176, 7, false},  // 7000 ms is 1176 kB: equal is not more
        {1177, 7, true},  {0, 1, false},
        {169, 1, true},   {INT32_MAX, INT32_MAX, false},  // a huge minimum is never reached
    };
    for (const Case& c : cases)
        EXPECT_EQ(nv::SplitContinues(c.shownKBytes, c.minSec, nv::kDefaultKBFactor), c.continues)
            << c.shownKBytes << " kB, minimum " << c.minSec << " s";
}

TEST(SplitRules, ATrackSplitsAMegabyteBeforeTheLargestWaveFile)
{
    constexpr std::uint32_t bytesPerSecond = 176400;
    constexpr std::int64_t largestData = 0xFFFFFFFFll - 44 - 12;
    const auto msOf = [](std::int64_t bytes) { return bytes * 1000 / bytesPerSecond; };
    EXPECT_FALSE(nv::NearsWaveSizeLimit(0, bytesPerSecond));
    EXPECT_FALSE(nv::NearsWaveSizeLimit(msOf(largestData - nv::SizeLimitMargin) - 1, bytesPerSecond));
    EXPECT_TRUE(nv::NearsWaveSizeLimit(msOf(largestData - nv::SizeLimitMargin) + 1, bytesPerSecond));
    EXPECT_TRUE(nv::NearsWaveSizeLimit(msOf(largestData), bytesPerSecond));
    // 6 h 45 min of the recorder's format is still below it, 6 h 46 min not.
    EXPECT_FALSE(nv::NearsWaveSizeLimit((6 * 60 + 45) * 60000, bytesPerSecond));
    EXPECT_TRUE(nv::NearsWaveSizeLimit((6 * 60 + 46) * 60000, bytesPerSecond));
}

// ---- the ring -------------------------------------------------------------------

void AddMany(TLevelRing& ring, int count, double left, double right, int width)
{
    for (int i = 0; i < count; ++i) ring.Add(left, right, width);
}

struct SilenceCase {
    const char* name;
    double left;  // the one buffer added to a fresh ring
    double right;
    int width;
    int gate;
    bool silent;
};

TEST(LevelRing, SilentWhenTheWholeWidthIsBelowTheGateOnBothChannels)
{
    const SilenceCase cases[] = {
        {"both below", 5.0 / 8, 5.5 / 8, 8, 6, true},
        {"equal to the gate is not below it", 6.0 / 8, 1, 8, 6, false},
        {"right above", 1.0 / 8, 7.0 / 8, 8, 6, false},
        {"left above", 7.0 / 8, 1.0 / 8, 8, 6, false},
        {"a gate of 0 never finds silence", 0, 0, 8, 0, false},
        {"a width of 0 sums nothing", 50, 50, 0, 1, true},
    };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TLevelRing ring;
        AddMany(ring, c.width, c.left, c.right, c.width);
        EXPECT_EQ(ring.IsSilent(c.width, c.gate), c.silent);
    }
}

// Slots the track has not written (the zeros of a new ring, the levels of
// the track before) never count: until the width is written the ring is not
// silent, however quiet the track's own buffers.
TEST(LevelRing, OnlySlotsOfTheCurrentTrackCount)
{
    TLevelRing fresh;
    AddMany(fresh, 7, 0, 0, 8);
    EXPECT_FALSE(fresh.IsSilent(8, 25));
    fresh.Add(0, 0, 8);
    EXPECT_TRUE(fresh.IsSilent(8, 25));

    TLevelRing ring;
    AddMany(ring, 8, 0, 0, 8);  // the quiet gap at the end of a track
    EXPECT_TRUE(ring.IsSilent(8, 25));
    ring.Restart();
    EXPECT_EQ(ring.Index(), 0);
    ring.Add(0.5, 0.5, 8);  // a short pause in the next track
    EXPECT_EQ(ring.Index(), 1);
    EXPECT_EQ(ring.Slot(2), (TLevelRing::TLevels{0, 0}));  // kept, but not counted
    EXPECT_FALSE(ring.IsSilent(8, 25));
    AddMany(ring, 7, 1, 1, 8);
    EXPECT_TRUE(ring.IsSilent(8, 25));  // 0.5 + 7: all its own now
    EXPECT_FALSE(ring.IsSilent(8, 7));
}

TEST(LevelRing, TheIndexReturnsToOneAfterTheWidth)
{
    TLevelRing ring;
    AddMany(ring, 8, 1, 1, 8);
    EXPECT_EQ(ring.Index(), 8);
    ring.Add(2, 2, 8);
    EXPECT_EQ(ring.Index(), 1);
    EXPECT_EQ(ring.Slot(1), (TLevelRing::TLevels{2, 2}));
}

TEST(LevelRing, AWidthChangedDuringARecording)
{
    TLevelRing ring;
    AddMany(ring, 8, 1, 1, 8);
    // Lowered to 4: the next buffer goes into slot 1, slots 5..8 keep their
    // levels and no longer count.
    ring.Add(0, 0, 4);
    EXPECT_EQ(ring.Index(), 1);
    EXPECT_EQ(ring.Slot(8), (TLevelRing::TLevels{1, 1}));
    EXPECT_TRUE(ring.IsSilent(4, 4));  // 0 + 1 + 1 + 1
    EXPECT_FALSE(ring.IsSilent(4, 3));
    // Raised to 12: slots 9..12 were never written, so nothing is silent
    // until this track has written them.
    AddMany(ring, 3, 0, 0, 12);
    EXPECT_EQ(ring.Index(), 4);
    EXPECT_FALSE(ring.IsSilent(12, 100));
    AddMany(ring, 8, 0, 0, 12);
    EXPECT_EQ(ring.Index(), 12);
    EXPECT_TRUE(ring.IsSilent(12, 1));
    // Lowered below the index: the next buffer goes into slot 1.
    ring.Add(0, 0, 2);
    EXPECT_EQ(ring.Index(), 1);
}

TEST(LevelRing, AtTheLastSlotTheIndexReturnsToOne)
{
    TLevelRing ring;
    AddMany(ring, TLevelRing::Slots - 1, 0, 0, TLevelRing::Slots + 10);
    EXPECT_EQ(ring.Index(), TLevelRing::Slots - 1);
    ring.Add(3, 3, TLevelRing::Slots + 10);
    EXPECT_EQ(ring.Index(), 1);
    EXPECT_EQ(ring.Slot(1), (TLevelRing::TLevels{3, 3}));
    EXPECT_EQ(ring.Slot(TLevelRing::Slots), (TLevelRing::TLevels{0, 0}));
    // The last slot is never written, so a width past the ring is never silent.
    EXPECT_FALSE(ring.IsSilent(TLevelRing::Slots + 10, 4));
    EXPECT_TRUE(ring.IsSilent(TLevelRing::Slots - 1, 4));
}

}  // namespace
