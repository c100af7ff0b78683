// Files as sox, ffmpeg and libsndfile write them, played by the player into
// a virtual output device, against ffmpeg's 16-bit decoding of each: samples
// wider than 16 bits, and IMA ADPCM whose last block is padded or cut short.
#include "tests/engine/codec/adpcm_fixtures.h"
#include "tests/engine/playback_fixtures.h"
#include "tests/engine/transport/wave_player_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace mm {
namespace {

using namespace mm::testing;

// Floating point under tag 3 (which names a 4-bit ADPCM as well) and the
// extensible layout of 24 and 32 bits go to the compression manager, never
// to the player's own ADPCM stage.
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

// Extensible records whose subformat GUID is not a media subtype: the
// Ambisonic B-format PCM and float subtypes hold plain samples, which ffmpeg
// and libsndfile read as such; a GUID neither knows (or a zero one) is
// refused by ffmpeg, and by the player with a format error, nothing heard.
// Each file is sox's or ffmpeg's extensible one with its GUID replaced.
struct SubformatCase {
    const char* name;
    const char* encoder;     // writes an extensible record
    unsigned char guid[16];  // as stored in the file
    bool plays;
};

void PrintTo(const SubformatCase& c, std::ostream* out) { *out << c.name; }

const SubformatCase SubformatCases[] = {
    {"AmbisonicPcm24",
     "sox:signed-integer -b 24",
     {0x01, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0},
     true},
    {"AmbisonicFloat",
     "ffmpeg:-c:a pcm_f32le",
     {0x03, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0},
     true},
    {"UnknownGuid",
     "sox:signed-integer -b 24",
     {0x01, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC},
     false},
    {"ZeroGuid", "sox:signed-integer -b 24", {}, false},
    {"AmbisonicOtherTag",
     "sox:signed-integer -b 24",
     {0x02, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0},
     false},
};

class PlayerExtensibleSubformat : public PlayerTest, public ::testing::WithParamInterface<SubformatCase> {};

INSTANTIATE_TEST_SUITE_P(Guids, PlayerExtensibleSubformat, ::testing::ValuesIn(SubformatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PlayerExtensibleSubformat, PlaysAsFfmpegDecodesOrIsRefusedAsFfmpegRefuses)
{
    const SubformatCase& c = GetParam();
    const std::string made = Encode(MakeTone("tone.wav", 44100, 2, 16, 0.5), "made.wav", c.encoder);
    Bytes file = ReadFile(made);
    const auto fmt = FindChunk(file, "fmt ");
    ASSERT_TRUE(fmt && fmt->size >= 40 && (file[fmt->dataOffset] | file[fmt->dataOffset + 1] << 8) == 0xFFFE)
        << "not an extensible record";
    std::copy(std::begin(c.guid), std::end(c.guid), file.begin() + static_cast<long>(fmt->dataOffset + 24));
    const std::string path = WriteFixture("guid.wav", file);

    const ToolResult ffmpeg = RunTool("ffmpeg -v error -i " + Quote(path) + " -f s16le -");
    ASSERT_EQ(ffmpeg.status == 0 && !ffmpeg.output.empty(), c.plays) << "ffmpeg's reading differs from the case's";
    const ToolResult sndfile = RunTool("sndfile-info " + Quote(path));
    EXPECT_EQ(sndfile.output.find("Error") == std::string::npos, c.plays) << sndfile.output;

    std::string error;
    player->SetFileName(path);
    const std::size_t stops = log.Count("stop");
    try {
        player->Start();
    } catch (const vcl::Exception& raised) {
        error = raised.Message();
    }
    ASSERT_TRUE(PumpUntilLogged("stop", stops + 1)) << "no OnStop";
    if (c.plays) {
        EXPECT_EQ(error, "");
        ExpectDecodedAsFfmpeg(path, *player->WaveOut()->GetPWaveFormat(), Played(), INFINITY);
    } else {
        EXPECT_EQ(error, "WaveOutOpen:\n\rThe actual device can''t play this format");
        EXPECT_TRUE(Played().empty()) << Played().size() << " bytes heard";
    }
    EXPECT_EQ(player->State(), dsClosed);
}

// MP3 in a wave file with the block alignment ffmpeg writes (1152, the
// samples of a frame) and the ones other writers leave (1, 576): the data
// runs to the end of the chunk, not to a whole number of such blocks, and
// ffmpeg decodes every frame of it; so must the player. ffmpeg's decoder is
// the manager's too, so the lengths agree to the sample.
class PlayerMp3BlockAlign : public PlayerTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Aligns, PlayerMp3BlockAlign, ::testing::Values(1, 576, 1152),
                         [](const auto& info) { return "Align" + std::to_string(info.param); });

TEST_P(PlayerMp3BlockAlign, EveryFrameOfTheDataPlays)
{
    // A length whose data ends more than a frame (418 bytes at 128 kbit/s)
    // past a multiple of 576 bytes, so that whole blocks would lose frames.
    Bytes file;
    std::optional<ChunkSpan> fmt, data;
    for (const double seconds : {1.1, 1.2, 1.3, 1.4, 1.5}) {
        const std::string tone = MakeTone("tone.wav", 44100, 2, 16, seconds);
        file = ReadFile(Encode(tone, "mp3.wav", "ffmpeg:-c:a libmp3lame -b:a 128k"));
        fmt = FindChunk(file, "fmt ");
        data = FindChunk(file, "data");
        ASSERT_TRUE(fmt && data && (file[fmt->dataOffset] | file[fmt->dataOffset + 1] << 8) == 0x55);
        if (data->size % 576 > 420) break;
    }
    ASSERT_GT(data->size % 576, 420u) << "no length of the tone ends its data inside a block";
    file[fmt->dataOffset + 12] = static_cast<unsigned char>(GetParam());
    file[fmt->dataOffset + 13] = static_cast<unsigned char>(GetParam() >> 8);
    const std::string path = WriteFixture("aligned.wav", file);

    player->SetFileName(path);
    PlayToTheEnd();
    const Bytes expected = FfmpegDecodeRaw(path, 16);
    const Bytes heard = Played();
    EXPECT_EQ(heard.size(), expected.size()) << "frames lost or added at the end";
    EXPECT_GE(WorstChannelSnr(expected, heard, 2), 25.0);
    EXPECT_EQ(boxes.Count(), 0u);
}

// A tool's way of making {out} from {src}.
struct Maker {
    const char* name;
    const char* command;
};

void PrintTo(const Maker& maker, std::ostream* out) { *out << maker.name; }

// MS ADPCM with blocks longer than 4096 bytes or rates above 65535 Hz: the
// player decodes it with its own stage, exactly as sox does, not through the
// manager's decoder, which rounds otherwise on loud noise (sox's and
// libsndfile's files; on ffmpeg's own it happens to agree).
const Maker LargeMsAdpcmMakers[] = {
    {"FfmpegStereo8192", "ffmpeg -v error -i {src} -c:a adpcm_ms -block_size 8192 -y {out}"},
    {"SoxStereo96000", "sox {src} -r 96000 -e ms-adpcm {out}"},
    {"SndfileMono96000", "sox {src} -c 1 -r 96000 {out}.tmp.wav && sndfile-convert -ms-adpcm {out}.tmp.wav {out}"},
};

class PlayerLargeMsAdpcm : public PlayerTest, public ::testing::WithParamInterface<Maker> {};

INSTANTIATE_TEST_SUITE_P(Makers, PlayerLargeMsAdpcm, ::testing::ValuesIn(LargeMsAdpcmMakers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PlayerLargeMsAdpcm, TheDeviceHearsSoxsDecoding)
{
    const std::string source = PathOf("noise.wav");
    ASSERT_EQ(RunTool("sox -R -r 44100 -c 2 -n -b 16 " + Quote(source) + " synth 0.5 whitenoise vol 0.9").status, 0);
    const std::string made = PathOf("made.wav");
    ASSERT_EQ(RunTool(Substitute(GetParam().command, source, made)).status, 0);
    player->SetFileName(made);
    PlayToTheEnd();
    const Samples expected = SoxDecoding(made);
    ASSERT_FALSE(expected.empty());
    const Samples heard = ToSamples(Played());
    EXPECT_EQ(heard.size(), expected.size());
    EXPECT_TRUE(heard == expected) << "the device received other samples than sox decodes";
    EXPECT_EQ(boxes.Count(), 0u);
}

// IMA ADPCM from each maker: the compression manager decodes it, and the
// device hears ffmpeg's decoding, with a last block as made or cut short
// (nothing decoded from bytes that are not in the file).
const Maker ImaMakers[] = {
    {"SoxStereo", "sox {src} -e ima-adpcm {out}"},
    {"SoxMono", "sox {src} -c 1 -e ima-adpcm {out}"},
    {"SndfileStereo", "sndfile-convert -ima-adpcm {src} {out}"},
    {"FfmpegStereo", "ffmpeg -v error -i {src} -c:a adpcm_ima_wav -y {out}"},
    {"FfmpegMono", "ffmpeg -v error -i {src} -ac 1 -c:a adpcm_ima_wav -y {out}"},
};

class PlayerImaAdpcm : public PlayerTest, public ::testing::WithParamInterface<Maker> {};

INSTANTIATE_TEST_SUITE_P(Makers, PlayerImaAdpcm, ::testing::ValuesIn(ImaMakers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PlayerImaAdpcm, TheDeviceReceivesFfmpegsDecodingWhateverTheLastBlock)
{
    const std::string source = PathOf("source.wav");
    ASSERT_EQ(RunTool("sox -R -r 44100 -c 2 -n -b 16 " + Quote(source) + " synth 10001s whitenoise vol 0.5").status, 0);
    for (const LastBlock how : {LastBlock::AsMade, LastBlock::ChunkEndsInside, LastBlock::FileEndsInside}) {
        SCOPED_TRACE(LastBlockName(how));
        const std::string made = PathOf(std::string("ima-") + LastBlockName(how) + ".wav");
        ASSERT_EQ(RunTool(Substitute(GetParam().command, source, made)).status, 0);
        CutLastBlock(made, how);
        const std::size_t before = speaker->Played().size();
        player->SetFileName(made);
        PlayToTheEnd();
        const Bytes all = Played();
        const Bytes heard(all.begin() + static_cast<long>(before), all.end());
        const Bytes expected = FfmpegDecodeRaw(made, 16);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(heard.size(), expected.size());
        EXPECT_TRUE(heard == expected) << "the device received other samples than ffmpeg decodes";
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

}  // namespace
}  // namespace mm
