// Files whose samples are wider than 16 bits, as sox and ffmpeg write them:
// floating point under tag 3 (which names a 4-bit ADPCM as well) and the
// extensible layout of 24 and 32 bits. The player hands them to the
// compression manager, never to its own ADPCM stage, and the device receives
// ffmpeg's 16-bit decoding of each.
#include "tests/engine/transport/wave_player_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace mm {
namespace {

using namespace mm::testing;

const PlayerFileCase WideCases[] = {
    {"SoxFloatStereo44100", 44100, 2, 16, "sox:floating-point -b 32", INFINITY},
    {"SoxFloatMono22050", 22050, 1, 16, "sox:floating-point -b 32", INFINITY},
    {"FfmpegExtensibleFloat", 44100, 2, 16, "ffmpeg:-c:a pcm_f32le", INFINITY},
    {"SoxExtensible24Bit", 44100, 2, 16, "sox:signed-integer -b 24", INFINITY},
    {"FfmpegExtensible24Bit", 48000, 2, 16, "ffmpeg:-c:a pcm_s24le", INFINITY},
    {"SoxExtensible32Bit", 44100, 2, 16, "sox:signed-integer -b 32", INFINITY},
};

class PlayerWideSamples : public PlayerTest, public ::testing::WithParamInterface<PlayerFileCase> {};

INSTANTIATE_TEST_SUITE_P(Files, PlayerWideSamples, ::testing::ValuesIn(WideCases), PlayerCaseName);

TEST_P(PlayerWideSamples, TheDeviceReceivesFfmpegsDecoding)
{
    const PlayerFileCase& c = GetParam();
    const std::string file = MakeCaseFile(c);
    player->SetFileName(file);
    PlayToTheEnd();
    EXPECT_EQ(player->State(), dsClosed);
    const WAVEFORMATEX* device = player->WaveOut()->GetPWaveFormat();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->wFormatTag, win::WAVE_FORMAT_PCM);
    EXPECT_EQ(device->wBitsPerSample, 16);
    ExpectDecodedAsFfmpeg(file, *device, Played(), c.minSnrDb);
    EXPECT_EQ(boxes.Count(), 0u);
}

}  // namespace
}  // namespace mm
