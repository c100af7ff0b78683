// The playback component on the ALSA driver: a playback PCM of ALSA's file
// plugin over a null PCM writes what it is given to a raw file, which must
// hold exactly the data of the wave file played, as sox decodes it.
#include "engine/device/wave_out.h"

#include "tests/engine/playback_fixtures.h"
#include "tests/platform/alsa_test_config.h"

#include <gtest/gtest.h>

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
        {.name = "nvwindow", .direction = nv::test::AlsaPcmKind::Playback, .outfile = windowOut,
         .description = "Test speaker"},
        {.name = "nvthread", .direction = nv::test::AlsaPcmKind::Playback, .outfile = threadOut},
    });

    for (const TMMCBMode mode : {cmWindow, cmThread}) {
        SCOPED_TRACE(mode == cmWindow ? "window" : "thread");
        TMMWaveFile reader(nullptr);
        reader.Wave()->SetFileName(file.path);
        TMMWaveOut waveOut(nullptr);
        ASSERT_EQ(waveOut.NumDevs(), 2);
        waveOut.SetDeviceID(mode == cmWindow ? 0 : 1);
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

}  // namespace
