// The playback component on the ALSA driver: a playback PCM of ALSA's file
// plugin over a null PCM writes what it is given to a raw file, which must
// hold exactly the data of the wave file played, as sox decodes it, also
// when the playback is paused and restarted on the way.
#include "engine/device/wave_out.h"

#include "tests/engine/playback_fixtures.h"
#include "tests/platform/alsa_test_config.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace mm;
using namespace mm::testing;

TEST(WaveOutAlsa, TheRawFileWrittenHoldsExactlyTheFilesDataInEveryMode)
{
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "waveout-alsa-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    // Longer than the ring many times over, ending inside a record.
    const SoxWave file = MakeSoxWave((folder / "a.wav").string(), 44100 * 2 + 333, (folder / "s.raw").string());
    ASSERT_FALSE(file.data.empty());
    const std::string windowOut = (folder / "window.raw").string();
    const std::string threadOut = (folder / "thread.raw").string();
    nv::test::AlsaTestConfig alsa({
        {.name = "nvwindow",
         .direction = nv::test::AlsaPcmKind::Playback,
         .outfile = windowOut,
         .description = "Test speaker"},
        {.name = "nvthread", .direction = nv::test::AlsaPcmKind::Playback, .outfile = threadOut},
    });

    for (const TMMCBMode mode : {cmWindow, cmThread}) {
        SCOPED_TRACE(mode == cmWindow ? "window" : "thread");
        TMMWaveFile reader(nullptr);
        reader.Wave()->SetFileName(file.path);
        TMMWaveOut waveOut(nullptr);
        ASSERT_EQ(waveOut.NumDevs(), 3);  // `default`, then the two cards
        waveOut.SetDeviceID(mode == cmWindow ? 1 : 2);
        if (mode == cmWindow) {
            EXPECT_EQ(waveOut.GetProductName(), "Test speaker");
        }
        waveOut.SetCallBackMode(mode);
        waveOut.SetBufferSize(8192);
        int stops = 0, errors = 0;
        waveOut.OnStop = [&](vcl::TObject*) { ++stops; };
        waveOut.OnError = [&](vcl::TObject*) { ++errors; };
        waveOut.SetInput(&reader);
        waveOut.Start();
        ASSERT_TRUE(vcl::testing::PumpUntil([&] { return stops == 1; }, std::chrono::seconds(20)));
        waveOut.Close();
        EXPECT_EQ(waveOut.State(), dsClosed);
        EXPECT_EQ(errors, 0);
        const ByteVector written = ReadBytes(mode == cmWindow ? windowOut : threadOut);
        EXPECT_EQ(written.size(), file.data.size());
        EXPECT_TRUE(written == file.data);
    }
    std::filesystem::remove_all(folder);
}

// Paused from a played record's handler: while paused nothing reaches the
// raw file and the position stands still; after the restart the position
// goes on from there and the file holds the data once, nothing dropped or
// repeated across the pause.
TEST(WaveOutAlsa, PauseAndRestartKeepThePositionInEveryMode)
{
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "waveout-alsa-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    const SoxWave file = MakeSoxWave((folder / "a.wav").string(), 44100 + 77, (folder / "s.raw").string());
    ASSERT_FALSE(file.data.empty());
    const std::string windowOut = (folder / "window.raw").string();
    const std::string threadOut = (folder / "thread.raw").string();
    nv::test::AlsaTestConfig alsa({
        {.name = "nvwindow", .direction = nv::test::AlsaPcmKind::Playback, .outfile = windowOut},
        {.name = "nvthread", .direction = nv::test::AlsaPcmKind::Playback, .outfile = threadOut},
    });
    const auto fileSize = [](const std::string& path) {
        std::error_code ignored;
        return std::filesystem::file_size(path, ignored);
    };

    for (const TMMCBMode mode : {cmWindow, cmThread}) {
        SCOPED_TRACE(mode == cmWindow ? "window" : "thread");
        const std::string& out = mode == cmWindow ? windowOut : threadOut;
        TMMWaveFile reader(nullptr);
        reader.Wave()->SetFileName(file.path);
        TMMWaveOut waveOut(nullptr);
        waveOut.SetDeviceID(mode == cmWindow ? 1 : 2);  // device 0 is `default`
        waveOut.SetCallBackMode(mode);
        waveOut.SetTimeFormat(tfSample);
        std::atomic<int> played{0}, stops{0}, errors{0}, pauses{0};
        waveOut.OnStop = [&](vcl::TObject*) { ++stops; };
        waveOut.OnError = [&](vcl::TObject*) { ++errors; };
        waveOut.OnPause = [&](vcl::TObject*) { ++pauses; };
        waveOut.SetOnBufferReady([&](vcl::TObject*, PWaveHdr) {
            if (++played == 5) waveOut.Pause();
        });
        waveOut.SetInput(&reader);
        waveOut.Start();
        ASSERT_TRUE(vcl::testing::PumpUntil([&] { return pauses.load() == 1; }, std::chrono::seconds(20)));
        const std::int64_t atPause = waveOut.GetPosition();
        const auto writtenAtPause = fileSize(out);
        const int playedAtPause = played.load();
        EXPECT_GT(atPause, 0);
        EXPECT_LT(static_cast<std::size_t>(atPause) * 4, file.data.size()) << "paused only at the end";
        // A tenth of a second paused; the device may hand back what it had
        // written, but takes nothing new.
        vcl::testing::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(waveOut.GetPosition(), atPause);
        EXPECT_EQ(fileSize(out), writtenAtPause);
        EXPECT_LE(played.load(), playedAtPause + 10);
        EXPECT_EQ(stops.load(), 0);
        EXPECT_EQ(waveOut.State(), dsOpen | dsStarted | dsPaused);

        waveOut.Restart();
        EXPECT_GE(waveOut.GetPosition(), atPause);
        ASSERT_TRUE(vcl::testing::PumpUntil([&] { return stops.load() == 1; }, std::chrono::seconds(20)));
        waveOut.Close();
        EXPECT_EQ(errors.load(), 0);
        const ByteVector written = ReadBytes(out);
        EXPECT_EQ(written.size(), file.data.size());
        EXPECT_TRUE(written == file.data);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
