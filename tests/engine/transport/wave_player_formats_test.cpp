// What the player hands a device, for files of every kind it plays, against
// ffmpeg's own decoding (and resampling) of the same file: into a virtual
// output device and into ALSA's file plugin. PCM, A-law and mu-law decode
// exactly; the other kinds within a bound that a wrong decoder, a dropped or
// doubled buffer or swapped sides fail by far (each side carries its own
// tone).
#include "engine/transport/wave_player.h"

#include "tests/engine/transport/wave_player_fixtures.h"
#include "tests/platform/alsa_test_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace mm;
using namespace mm::testing;

constexpr double Exact = INFINITY;
// ffmpeg decodes these kinds for both sides of the comparison; what differs
// is the way to 16 bits. A wrong decoder, a lost or doubled buffer or
// swapped sides give less than 10 dB.
constexpr double LossyBound = 40.0;
// MP3 decodes to floating point; after other tests in the same process the
// manager's decoding has been seen as low as 36 dB from ffmpeg's.
constexpr double Mp3Bound = 25.0;
// ffmpeg's resampler and the manager's differ in their filters.
constexpr double ResampledBound = 40.0;
// Wide samples spread from mono at their own rate: ffmpeg's filters and the
// manager cut them to 16 bits in different places.
constexpr double WideLayoutBound = 80.0;

std::vector<PlayerFileCase> FileCases()
{
    std::vector<PlayerFileCase> cases;
    static std::vector<std::string> names;
    names.reserve(64);
    for (int bits : {8, 16})
        for (int channels : {1, 2})
            for (int rate : {8000, 11025, 22050, 44100, 48000}) {
                names.push_back("Pcm" + std::to_string(bits) + (channels == 1 ? "Mono" : "Stereo") +
                                std::to_string(rate));
                cases.push_back({names.back().c_str(), rate, channels, bits, "", Exact});
            }
    cases.push_back({"MsAdpcmMono22050", 22050, 1, 16, "sox:ms-adpcm", MsAdpcmBound});
    cases.push_back({"MsAdpcmStereo44100", 44100, 2, 16, "sox:ms-adpcm", MsAdpcmBound});
    cases.push_back({"ImaAdpcmStereo22050", 22050, 2, 16, "sox:ima-adpcm", LossyBound});
    cases.push_back({"Gsm610Mono8000", 8000, 1, 16, "sox:gsm-full-rate", LossyBound});
    cases.push_back({"ALawStereo8000", 8000, 2, 16, "sox:a-law", Exact});
    cases.push_back({"MuLawMono11025", 11025, 1, 16, "sox:u-law", Exact});
    cases.push_back({"Mp3Stereo44100", 44100, 2, 16, "ffmpeg:-c:a libmp3lame -b:a 128k", Mp3Bound});
    return cases;
}

// ---- into a virtual output ------------------------------------------------------------

class PlayerIntoVirtualOutput : public PlayerTest, public ::testing::WithParamInterface<PlayerFileCase> {};

TEST_P(PlayerIntoVirtualOutput, DeviceReceivesWhatFfmpegDecodes)
{
    const PlayerFileCase& c = GetParam();
    const std::string file = MakeCaseFile(c);
    player->SetFileName(file);
    PlayToTheEnd();
    EXPECT_EQ(log.Count("start"), 1u);
    EXPECT_EQ(log.Count("stop"), 1u);
    EXPECT_EQ(player->State(), dsClosed);
    const WAVEFORMATEX* device = player->WaveOut()->GetPWaveFormat();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->wFormatTag, win::WAVE_FORMAT_PCM);
    EXPECT_EQ(device->nChannels, c.channels);
    EXPECT_EQ(int(device->wBitsPerSample), c.encoder[0] ? 16 : c.bits);
    ExpectDecodedAsFfmpeg(file, *device, Played(), c.minSnrDb);
    EXPECT_EQ(boxes.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerIntoVirtualOutput, ::testing::ValuesIn(FileCases()), PlayerCaseName);

// The PCM converter aimed at a CD-stereo device: what it receives is
// resampled and spread to both sides as ffmpeg does it.
class PlayerResampling : public PlayerTest, public ::testing::WithParamInterface<PlayerFileCase> {};

TEST_P(PlayerResampling, DeviceReceivesWhatFfmpegResamples)
{
    const PlayerFileCase& c = GetParam();
    const std::string file = MakeCaseFile(c);
    TMMPCMConverter* pcm = player->PCMConverter();
    pcm->SetAutoConvert(false);
    pcm->SetSampleRate(44100);
    pcm->SetBitLength(b16Bit);
    pcm->SetMode(mStereo);
    player->SetFileName(file);
    PlayToTheEnd();
    const WAVEFORMATEX* device = player->WaveOut()->GetPWaveFormat();
    ASSERT_NE(device, nullptr);
    const WAVEFORMATEX cd = Pcm(2, 44100, 16);
    EXPECT_TRUE(WaveFormatsEqual(device, &cd));
    // A mono file goes to both sides at its full level, as a copy.
    const std::string spread = c.channels == 1 ? "-af 'pan=stereo|c0=c0|c1=c0' " : "-ac 2 ";
    ExpectDecodedAsFfmpeg(file, *device, Played(), c.minSnrDb, spread + "-ar 44100");
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayerResampling,
    ::testing::Values(PlayerFileCase{"Pcm16Mono22050", 22050, 1, 16, "", ResampledBound},
                      PlayerFileCase{"Pcm8Stereo11025", 11025, 2, 8, "", ResampledBound},
                      PlayerFileCase{"Gsm610Mono8000", 8000, 1, 16, "sox:gsm-full-rate", ResampledBound},
                      PlayerFileCase{"ImaAdpcmMono11025", 11025, 1, 16, "sox:ima-adpcm", ResampledBound},
                      // 24 bits in the plain record (libsndfile's) and the
                      // extensible one (sox's), with the layout or the rate changed too
                      PlayerFileCase{"Pcm24Mono44100", 44100, 1, 24, "sndfile:-pcm24", WideLayoutBound},
                      PlayerFileCase{"Pcm24Stereo22050", 22050, 2, 24, "sndfile:-pcm24", ResampledBound},
                      PlayerFileCase{"Extensible24Mono44100", 44100, 1, 24, "", WideLayoutBound},
                      PlayerFileCase{"Pcm32Mono22050", 22050, 1, 32, "sndfile:-pcm32", ResampledBound}),
    PlayerCaseName);

// ---- into ALSA's file plugin ----------------------------------------------------------

class PlayerIntoAlsa : public PlayerFilesTest, public ::testing::WithParamInterface<PlayerFileCase> {
protected:
    // Plays `file` to its end into the file plugin; the bytes it wrote and
    // the device's format.
    Bytes PlayIntoAlsa(const std::string& file, WAVEFORMATEX& device)
    {
        const std::string written = PathOf("speaker.raw");
        nv::test::AlsaTestConfig alsa({
            {.name = "nvspeaker", .direction = nv::test::AlsaPcmKind::Playback, .outfile = written},
        });
        TMMWavePlayer player(nullptr);
        EXPECT_EQ(player.WaveOut()->NumDevs(), 2);  // `default`, then the card: both write the file
        player.SetDeviceID(0);
        player.SetBufferSize(8192);
        int stops = 0;
        player.OnStop = [&](vcl::TObject*) { ++stops; };
        player.SetFileName(file);
        player.Start();
        EXPECT_TRUE(vcl::testing::PumpUntil([&] { return stops == 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(player.State(), dsClosed);
        const WAVEFORMATEX* format = player.WaveOut()->GetPWaveFormat();
        EXPECT_NE(format, nullptr);
        device = format ? *format : WAVEFORMATEX{};
        return ReadFile(written);
    }
};

TEST_P(PlayerIntoAlsa, RawFileHoldsWhatFfmpegDecodes)
{
    const PlayerFileCase& c = GetParam();
    const std::string file = MakeCaseFile(c);
    WAVEFORMATEX device{};
    const Bytes written = PlayIntoAlsa(file, device);
    ASSERT_NE(device.nBlockAlign, 0);
    ExpectDecodedAsFfmpeg(file, device, written, c.minSnrDb);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerIntoAlsa, ::testing::ValuesIn(FileCases()), PlayerCaseName);

// Long ADPCM files play to their last block. The reader turns samples into
// bytes through the byte rate the samples per block give; that rate is not a
// whole number, and one rounded down stops the reader whole blocks early in
// long files. Small blocks and rates chosen so that the rate's fraction is
// nearly 1 make 40 seconds lose a block where hours of a common file would.
class PlayerLongAdpcm : public PlayerIntoAlsa {};

TEST_P(PlayerLongAdpcm, PlaysEveryBlockFfmpegDecodes)
{
    const PlayerFileCase& c = GetParam();
    const std::string file = MakeCaseFile(c, 40.0);
    WAVEFORMATEX device{};
    const Bytes written = PlayIntoAlsa(file, device);
    ASSERT_NE(device.nBlockAlign, 0);
    const Bytes expected = FfmpegDecodeRaw(file, device.wBitsPerSample);
    // The length exactly: the bound of the other files allows a block or two.
    EXPECT_EQ(written.size() / device.nBlockAlign, expected.size() / device.nBlockAlign);
    ExpectDecodedAsFfmpeg(file, device, written, c.minSnrDb);
}

// IMA ADPCM goes through the compression manager, MS ADPCM through the
// engine's own decoder; both read their bytes through the same reader.
INSTANTIATE_TEST_SUITE_P(
    Files, PlayerLongAdpcm,
    ::testing::Values(
        // 8053 × 32 / 57 samples per block = 4520.98 bytes a second
        PlayerFileCase{"ImaAdpcmMono8053", 8053, 1, 16, "ffmpeg:-c:a adpcm_ima_wav -block_size 32", Exact},
        // 8003 × 32 / 52 samples per block = 4924.92 bytes a second
        PlayerFileCase{"MsAdpcmMono8003", 8003, 1, 16, "ffmpeg:-c:a adpcm_ms -block_size 32", MsAdpcmBound}),
    PlayerCaseName);

}  // namespace
