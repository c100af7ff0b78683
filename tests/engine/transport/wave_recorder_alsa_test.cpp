// The wave recorder on the ALSA driver: a capture PCM of ALSA's file plugin
// over a null PCM reads a raw file, and a recording of its length holds
// exactly its bytes, as sox reads the wave file back.
#include "engine/transport/wave_recorder.h"

#include "tests/engine/capture_fixtures.h"
#include "tests/platform/alsa_test_config.h"

#include <gtest/gtest.h>

namespace {

using namespace mm;
using namespace mm::testing;

// Bytes that never repeat within the file, so a skipped, repeated or shifted
// stretch shows.
ByteVector Noise(std::size_t bytes)
{
    ByteVector data(bytes);
    std::uint32_t state = 0x2468ACE1u;
    for (std::byte& b : data) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::byte>(state >> 24);
    }
    return data;
}

TEST(RecorderAlsa, ARecordingOfTheSourcesLengthHoldsExactlyItsBytesInEveryMode)
{
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "recorder-alsa-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string source = (folder / "source.raw").string();
    const ByteVector bytes = Noise(44100 * 4 * 3 + 1000 * 4);  // a little over three seconds
    WriteBytes(source, bytes);
    nv::test::AlsaTestConfig alsa({{.name = "nvmic", .infile = source, .description = "Test line in"}});

    for (const TMMCBMode mode : {cmWindow, cmThread}) {
        TMMWaveRecorder recorder(nullptr);
        ASSERT_EQ(recorder.WaveIn()->NumDevs(), 2);  // `default`, then the card
        recorder.SetDeviceID(1);
        EXPECT_EQ(recorder.ProductName(), "Test line in");
        recorder.SetMode(mStereo);
        recorder.SetBitLength(b16Bit);
        recorder.SetSampleRate(44100);
        recorder.SetBufferSize(8096);
        recorder.SetCallBackMode(mode);
        recorder.SetTimeFormat(tfByte);
        recorder.SetMaxRecordTime(static_cast<std::int32_t>(bytes.size()));
        int stops = 0;
        recorder.OnStop = [&](vcl::TObject*) { ++stops; };
        const std::string take = (folder / (mode == cmWindow ? "window.wav" : "thread.wav")).string();
        recorder.Wave()->SetFileName(take);
        recorder.Start();
        ASSERT_TRUE(vcl::testing::PumpUntil([&] { return stops == 1; }, std::chrono::seconds(20)));
        EXPECT_EQ(recorder.State(), dsClosed);
        EXPECT_TRUE(SndfileAccepts(take));
        const ByteVector recorded = SoxSamples(take, (folder / "scratch.raw").string());
        EXPECT_EQ(recorded.size(), bytes.size()) << (mode == cmWindow ? "window" : "thread");
        EXPECT_TRUE(recorded == bytes) << (mode == cmWindow ? "window" : "thread");
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
