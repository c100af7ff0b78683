// The track list's texts: time text at every field boundary, the size
// estimate's rounding and range, track numbers, and the rename rules that
// keep a track inside its folder and never replace another file.
#include "app/track_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// One row: a duration in milliseconds and its text with and without the millisecond field.
struct TimeCase {
    std::int64_t ms;
    const char* with;
    const char* without;
};

TEST(TrackText, TimeTextAtFieldBoundaries)
{
    // Each row sits where a field appears or rolls over. 90061001 is one each of day, hour,
    // minute, second and millisecond: 86400000 + 3600000 + 60000 + 1000 + 1. The short form
    // truncates, so 59999 reads 0:59, not 1:00.
    const TimeCase cases[] = {
        {0, "0:00.000", "0:00"},
        {59999, "0:59.999", "0:59"},
        {60000, "1:00.000", "1:00"},
        {61001, "1:01.001", "1:01"},
        {3599999, "59:59.999", "59:59"},
        {3600000, "1:00:00.000", "1:00:00"},
        {86399999, "23:59:59.999", "23:59:59"},
        {86400000, "1:00:00:00.000", "1:00:00:00"},
        {90061001, "1:01:01:01.001", "1:01:01:01"},
    };
    for (const TimeCase& c : cases) {
        EXPECT_EQ(nv::TimeToText(c.ms, true), c.with) << c.ms;
        EXPECT_EQ(nv::TimeToTextMSec(c.ms), c.with) << c.ms;
        EXPECT_EQ(nv::TimeToText(c.ms, false), c.without) << c.ms;
    }
}

TEST(TrackText, SizeEstimateRoundsHalvesToEvenWithoutOverflow)
{
    // The halfway rows pin the rounding rule: 384 ms gives 64.5 KB, which rounds down to 64, while
    // 1152 ms gives 193.5, which rounds up to 194. Both land on the even neighbour.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 0},
        {1000, 168},
        {7000, 1176},
        {384, 64},               // 64.5 exactly: to the even neighbour
        {1152, 194},             // 193.5: up to the even neighbour
        {12500000, 2099609},     // the product passes 2^31
        {INT32_MAX, 360710144},  // the longest recording
    };
    for (auto [ms, kb] : cases) EXPECT_EQ(nv::MSecToKBytes(ms), kb) << ms;
}

TEST(TrackText, TrackNumbersHaveAtLeastTwoDigits)
{
    // Numbers below 100 are padded to two digits; 100 and above keep all their digits.
    EXPECT_EQ(nv::TrackFileName(1), "Track01.wav");
    EXPECT_EQ(nv::TrackFileName(99), "Track99.wav");
    EXPECT_EQ(nv::TrackNumberText(100), "100");
    EXPECT_EQ(nv::TrackFileName(100), "Track100.wav");
}

TEST(TrackText, TrackNamesStayInsideTheFolder)
{
    for (const char* good : {"MYSONG.WAV", "TRACK01.WAV", "A B.WAV", "\xc3\x85SA.WAV"})
        EXPECT_TRUE(nv::IsValidTrackFileName(good)) << good;
    // Rejected: empty names, dot and dot-dot, a name that is only the extension, any separator or
    // parent step, and control characters.
    for (const char* bad : {"", ".", "..", ".WAV", "../UP.WAV", "A/B.WAV", "A\nB.WAV", "A\tB.WAV", "\x7f.WAV"})
        EXPECT_FALSE(nv::IsValidTrackFileName(bad)) << bad;
}

class RenameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep each test's folder apart from other tests and from
        // concurrent runs.
        folder =
            std::filesystem::temp_directory_path() / ("nv-rename-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string Make(const std::string& name, const std::string& content)
    {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before the path is returned.
        std::ofstream(folder / name) << content;
        return (folder / name).string();
    }
    std::string Read(const std::string& name)
    {
        std::ifstream in(folder / name);
        // Reads the whole file; a missing file gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path folder;
};

TEST_F(RenameTest, NeverReplacesAnotherFile)
{
    const std::string from = Make("Track01.wav", "one");
    const std::string to = Make("MYSONG.WAV", "kept");
    // The call must fail and leave both files with their own contents.
    EXPECT_FALSE(nv::RenameWithoutReplacing(from, to));
    EXPECT_EQ(Read("Track01.wav"), "one");
    EXPECT_EQ(Read("MYSONG.WAV"), "kept");
}

TEST_F(RenameTest, ChangesCaseAndMoves)
{
    const std::string from = Make("Track01.wav", "one");
    const std::string to = (folder / "TRACK01.WAV").string();
    // A change of case alone counts as a move: afterwards the old name must be gone.
    EXPECT_TRUE(nv::RenameWithoutReplacing(from, to));
    EXPECT_EQ(Read("TRACK01.WAV"), "one");
    EXPECT_FALSE(std::filesystem::exists(from));
    // Renaming a file onto its own name succeeds, and a missing source fails.
    EXPECT_TRUE(nv::RenameWithoutReplacing(to, to));
    EXPECT_FALSE(nv::RenameWithoutReplacing((folder / "missing.wav").string(), (folder / "X.WAV").string()));
}

}  // namespace
