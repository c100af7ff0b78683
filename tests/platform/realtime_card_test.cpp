// The project's real-time file sound card (scripts/alsa-realtime-sound-card.conf
// over its ALSA plugin), through ALSA's own arecord and aplay and through the
// wave functions: capture plays the file over and over and playback writes
// exactly what it is given, never faster than real time; the card keeps real
// time over a few seconds (the benchmark realtime_card_bench runs it for ten
// minutes); a card whose files or definition are wrong is not a device.
#include "tests/support/realtime_card.h"
#include "platform/wave_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class RealtimeCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(::testing::TempDir()) / "realtime-card-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        nv::testing::UseRealtimeCard(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // A tone of `seconds` as raw 16-bit stereo at 44100 Hz, made by sox.
    std::string Tone(const std::string& name, double seconds)
    {
        const fs::path path = folder / name;
        EXPECT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 -e signed -t raw '" + path.string() + "' synth " +
                        std::to_string(seconds) + " sine 200-2000 sine 330"),
                  0);
        return ReadAll(path);
    }

    // Runs an outside program in the folder, as a shell there would, and
    // gives the seconds it took.
    double Timed(const std::string& command)
    {
        const Clock::time_point started = Clock::now();
        EXPECT_EQ(Shell("cd '" + folder.string() + "' && " + command), 0) << command;
        return std::chrono::duration<double>(Clock::now() - started).count();
    }

    fs::path folder;
};

TEST_F(RealtimeCard, ArecordGetsTheFileOverAndOverNoFasterThanRealTime)
{
    const std::string source = Tone("capture.raw", 0.5);
    const fs::path recorded = folder / "recorded.raw";
    const double seconds = Timed("arecord -q -D default -f cd -t raw -s 44100 '" + recorded.string() + "'");
    EXPECT_GE(seconds, 1.0);
    EXPECT_EQ(ReadAll(recorded), source + source);
}

TEST_F(RealtimeCard, AplayGivesTheFileExactlyNoFasterThanRealTime)
{
    Tone("capture.raw", 0.1);
    const std::string source = Tone("source.raw", 1);
    const double seconds = Timed("aplay -q -D default -f cd -t raw '" + (folder / "source.raw").string() + "'");
    EXPECT_GE(seconds, 1.0);
    // aplay fills its last period with silence.
    const std::string played = ReadAll(folder / "playback.raw");
    ASSERT_GE(played.size(), source.size());
    EXPECT_EQ(played.substr(0, source.size()), source);
    EXPECT_EQ(played.find_first_not_of('\0', source.size()), std::string::npos);
}

// The short form of realtime_card_bench: a few seconds each way. The bound
// tells a card that keeps time from one that does not (an unpaced card is
// off by nearly the whole 2 s) on a loaded machine too, where this process
// may be scheduled late; the drift itself is measured by the bench.
TEST_F(RealtimeCard, KeepsRealTimeThroughTheWaveFunctions)
{
    constexpr double kBound = 0.5;
    Tone("capture.raw", 1);
    const nv::testing::RealtimeRun capture = nv::testing::MeasureCapture(2);
    ASSERT_TRUE(capture.complete);
    EXPECT_LT(std::abs(capture.drift), kBound) << capture.seconds << " s captured";
    const nv::testing::RealtimeRun playback = nv::testing::MeasurePlayback(2);
    ASSERT_TRUE(playback.complete);
    EXPECT_LT(std::abs(playback.drift), kBound) << playback.seconds << " s played";
}

// Without its capture file the card records nothing and is no recording
// device (the window says "No wave audio recording device found"); it
// still plays.
TEST_F(RealtimeCard, WithoutItsCaptureFileItIsOnlyAPlaybackDevice)
{
    EXPECT_EQ(win::waveInGetNumDevs(), 0u);
    EXPECT_EQ(win::waveOutGetNumDevs(), 1u);
}

// A definition with a field the card does not know, or without a file for
// the direction, opens in no direction that lacks it.
TEST_F(RealtimeCard, AWrongDefinitionIsNoDevice)
{
    struct Case {
        const char* fields;
        unsigned inputs, outputs;
    };
    // clang-format off
    const Case cases[] = {
        {"capture \"/dev/null\" playback \"/dev/null\" speed 2", 0, 0},
        {"playback \"/dev/null\"",                                0, 1},
        {"capture \"/dev/null\"",                                 1, 0},
        {"capture \"/no/such/file.raw\" playback \"/dev/null\"",  0, 1},
    };
    // clang-format on
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        const fs::path config = folder / ("card-" + std::to_string(++n) + ".conf");
        std::ofstream(config) << "pcm_type.nvrealtime { lib \"" << std::getenv("NV_REALTIME_CARD_MODULE")
                              << "\" }\npcm.default { type nvrealtime " << c.fields << " }\n";
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        EXPECT_EQ(win::waveInGetNumDevs(), c.inputs);
        EXPECT_EQ(win::waveOutGetNumDevs(), c.outputs);
    }
}

}  // namespace
