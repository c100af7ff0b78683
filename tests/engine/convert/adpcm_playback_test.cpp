// An ADPCM file played through the whole pulled chain: the wave-file stage
// reads it, the ADPCM stage decodes it and TMMWaveOut writes the PCM to a
// device, on the virtual driver and on an ALSA file-plugin PCM. What the
// device receives is libsndfile's decoding of the file; PCM input and a
// disabled stage reach the device as the file holds them, and a second start
// decodes from a zero codec state.
#include "engine/convert/adpcm_converter.h"

#include "engine/device/wave_out.h"
#include "engine/file/wave_file.h"
#include "tests/engine/codec/adpcm_fixtures.h"
#include "tests/engine/playback_fixtures.h"
#include "tests/platform/alsa_test_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace mm {
namespace {

using namespace mm::testing;

Bytes AsBytes(const ByteVector& bytes)
{
    Bytes out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

bool HaveMakers() { return HaveTool("sox") && HaveTool("sndfile-convert") && HaveTool("ffmpeg"); }

// Makes a test signal at `rate` with `channels` and encodes it with `command`.
std::string MakeTag2File(const std::string& folder, const std::string& command, win::DWORD rate, win::WORD channels,
                         const std::string& name)
{
    const std::string source = folder + "/source-" + name + ".wav";
    const std::string made = folder + "/" + name + ".wav";
    EXPECT_TRUE(MakeTestSignal(folder, rate, channels, source));
    EXPECT_EQ(RunTool(Substitute(command, source, made)).status, 0) << command;
    return made;
}

// `played` is libsndfile's decoding of the file at `path`, followed by no
// more than the rest of the last block: the chain plays the whole last block
// whatever the "fact" chunk counts, as the libsndfile here does too; the
// bound lets a libsndfile that stops at that count pass as well.
void ExpectLibsndfileSamples(const Bytes& played, const std::string& path, const std::string& scratch)
{
    const Samples expected = SndfileDecoding(path, scratch);
    ASSERT_FALSE(expected.empty()) << path;
    const Samples heard = ToSamples(played);
    ASSERT_GE(heard.size(), expected.size());
    const auto differs = std::mismatch(expected.begin(), expected.end(), heard.begin());
    EXPECT_TRUE(differs.first == expected.end())
        << "first difference at sample " << (differs.first - expected.begin()) << " of " << expected.size();
    const Tag2Format format(SplitWave(FileBytes(path)).format);
    EXPECT_LT(heard.size() - expected.size(),
              std::size_t{ADPCMTag2SamplesPerBlock(format.get())} * format.get()->nChannels);
}

struct Maker {
    const char* name;
    const char* command;
    win::DWORD rate;
    win::WORD channels;
};

void PrintTo(const Maker& maker, std::ostream* out) { *out << maker.name; }

// Mono and stereo from each maker, block lengths from 256 to 4096 bytes.
const Maker Makers[] = {
    {"SoxStereo", "sox -D {src} -e ms-adpcm {out}", 44100, 2},
    {"SoxMono", "sox -D {src} -e ms-adpcm {out}", 8000, 1},
    {"SndfileStereo", "sndfile-convert -ms-adpcm {src} {out}", 22050, 2},
    {"SndfileMono", "sndfile-convert -ms-adpcm {src} {out}", 11025, 1},
    {"FfmpegMono", "ffmpeg -v error -i {src} -c:a adpcm_ms -block_size 1024 -y {out}", 32000, 1},
    {"FfmpegStereo", "ffmpeg -v error -i {src} -c:a adpcm_ms -block_size 4096 -y {out}", 44100, 2},
};

// wave-file stage -> ADPCM stage -> TMMWaveOut on a virtual output device.
class ADPCMPlayback : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        if (!HaveMakers()) GTEST_SKIP() << "sox, sndfile-convert or ffmpeg is missing";
    }

    Bytes Heard() const { return AsBytes(speaker->Played()); }
};

class ADPCMPlaybackByMaker : public ADPCMPlayback, public ::testing::WithParamInterface<Maker> {};

INSTANTIATE_TEST_SUITE_P(Makers, ADPCMPlaybackByMaker, ::testing::ValuesIn(Makers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ADPCMPlaybackByMaker, TheDeviceReceivesLibsndfilesDecodingInEveryMode)
{
    const Maker& maker = GetParam();
    const std::string path = MakeTag2File(folder.string(), maker.command, maker.rate, maker.channels, "made");
    for (const TMMCBMode mode : {cmWindow, cmThread}) {
        SCOPED_TRACE(mode == cmWindow ? "window" : "thread");
        AddSpeaker();
        MakeDecodingChain(path, mode);
        waveOut->SetDeviceID(waveOut->NumDevs() - 1);  // a fresh speaker for each mode
        const WAVEFORMATEX* format = waveOut->GetPWaveFormat();
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->wFormatTag, 1);
        EXPECT_EQ(format->nChannels, maker.channels);
        EXPECT_EQ(format->nSamplesPerSec, maker.rate);
        EXPECT_EQ(format->wBitsPerSample, 16);
        PlayToTheEnd();
        EXPECT_EQ(log.Count("error"), 0u);
        ExpectLibsndfileSamples(Heard(), path, PathOf("sndfile.wav"));
        waveOut->Close();
        EXPECT_EQ(waveOut->State(), dsClosed);
    }
}

// PCM input, and a disabled stage in front of any input, leave the data and
// the format as the file holds them. A disabled stage thus hands the device
// the file's ADPCM format, which a wave device refuses: nothing is heard.
TEST_F(ADPCMPlayback, PcmInputAndADisabledStagePassThroughUntouched)
{
    const SoxWave pcm = MakeFile("pcm.wav", 3 * 5120 + 77);
    const std::string adpcm = MakeTag2File(folder.string(), Makers[0].command, 44100, 2, "adpcm");
    struct Case {
        const char* name;
        std::string path;
        bool enabled;
        win::WORD tag;
    };
    const Case cases[] = {
        {"pcm", pcm.path, true, 1},
        {"pcm, disabled", pcm.path, false, 1},
        {"adpcm, disabled", adpcm, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddSpeaker();
        MakeChain(c.path);
        converter = std::make_unique<TMMADPCMConverter>(nullptr);
        converter->SetEnabled(c.enabled);
        converter->SetInput(reader.get());
        waveOut->SetInput(converter.get());
        waveOut->SetDeviceID(waveOut->NumDevs() - 1);
        EXPECT_TRUE(converter->CanConvert());
        EXPECT_TRUE(WaveFormatsEqual(waveOut->GetPWaveFormat(), reader->GetPWaveFormat()));
        EXPECT_EQ(reader->GetPWaveFormat()->wFormatTag, c.tag);
        if (c.tag != 1) {
            try {
                waveOut->Start();
                ADD_FAILURE() << "started";
            } catch (const EMMWaveOutError& e) {
                EXPECT_STREQ(e.what(), "WaveOutOpen:\n\rThe actual device can''t play this format");
            }
            EXPECT_TRUE(speaker->Played().empty());
            continue;
        }
        PlayToTheEnd();
        EXPECT_EQ(log.Count("error"), 0u);
        EXPECT_TRUE(speaker->Played() == pcm.data);
        waveOut->Close();
    }
}

// A tag-3 stream carries its codec state from the first byte to the last:
// a start after a stop in the middle of the file, and a second playback after
// the end, must decode from a zero state again to give the same samples.
TEST_F(ADPCMPlayback, EveryStartDecodesFromAZeroCodecState)
{
    const Bytes format = FormatBytes(StepFormat(3, 2, 22050));
    const Bytes data = RandomBytes(40000, 21);
    const Bytes file = RiffForm(Join({Chunk("fmt ", format), Chunk("data", data)}));
    std::ofstream(PathOf("tag3.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const Bytes decoded = DecodeWhole(data, format);
    MakeDecodingChain(PathOf("tag3.wav"));
    onPlayed = [this](int number, PWaveHdr) {
        if (number == 5) waveOut->Stop();  // completes by the stop message
    };
    PlayToTheEnd();
    const Bytes cut = Heard();
    ASSERT_GT(cut.size(), 0u);
    ASSERT_LT(cut.size(), decoded.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), decoded.begin()));
    onPlayed = nullptr;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const std::size_t before = Heard().size();
        PlayToTheEnd();
        const Bytes all = Heard();
        EXPECT_TRUE(Bytes(all.begin() + static_cast<long>(before), all.end()) == decoded);
    }
    EXPECT_EQ(log.Count("error"), 0u);
}

// A block that cannot be decoded in the middle of the file: the playback
// ends with the stage's error shown, the device has heard only samples
// decoded from the blocks before it, and a replay is refused as a whole.
TEST_F(ADPCMPlayback, ADamagedBlockEndsThePlaybackAndAReplayIsRefused)
{
    const std::string path = MakeTag2File(folder.string(), Makers[0].command, 44100, 2, "damaged");
    const Samples good = SndfileDecoding(path, PathOf("sndfile.wav"));
    Bytes bytes = FileBytes(path);
    const auto data = FindChunk(bytes, "data");
    ASSERT_TRUE(data);
    const win::WORD blockAlign = Tag2Format(SplitWave(bytes).format).get()->nBlockAlign;
    constexpr int DamagedBlock = 20;
    ASSERT_GT(data->size, (DamagedBlock + 2u) * blockAlign);
    bytes[data->dataOffset + DamagedBlock * blockAlign] = 7;  // the left channel's predictor index
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    MakeDecodingChain(path);
    waveOut->Start();
    ASSERT_TRUE(PumpUntilLogged("close"));
    ASSERT_TRUE(Pump([&] { return boxes.Count() > 0; }));
    EXPECT_TRUE(boxes.Last().text.starts_with(ADPCMConvertErrorText)) << boxes.Last().text;
    EXPECT_EQ(waveOut->State(), dsClosed);
    const Samples heard = ToSamples(Heard());
    const std::size_t blockSamples = ADPCMTag2SamplesPerBlock(reader->GetPWaveFormat()) * 2u;
    EXPECT_LE(heard.size(), DamagedBlock * blockSamples);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), good.begin())) << "played as noise";

    const std::size_t before = speaker->Played().size();
    EXPECT_THROW(waveOut->Start(), EMMADPCMError);
    EXPECT_EQ(waveOut->State(), dsClosed);
    EXPECT_EQ(speaker->Played().size(), before);
}

// The same chain into ALSA: playback PCMs of the file plugin over a null PCM
// write what they are given to raw files.
TEST(ADPCMPlaybackAlsa, TheRawFileWrittenHoldsLibsndfilesDecoding)
{
    if (!HaveMakers()) GTEST_SKIP() << "sox, sndfile-convert or ffmpeg is missing";
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "adpcm-alsa-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    const Maker& stereo = Makers[0];  // sox, 44100 Hz stereo
    const Maker& mono = Makers[4];    // ffmpeg, 32000 Hz mono
    nv::test::AlsaTestConfig alsa({
        {.name = "nvstereo", .direction = nv::test::AlsaPcmKind::Playback, .outfile = folder + "/stereo.raw"},
        {.name = "nvmono", .direction = nv::test::AlsaPcmKind::Playback, .outfile = folder + "/mono.raw"},
    });
    int device = 1;  // device 0 is `default`, the first card's output again
    for (const Maker* maker : {&stereo, &mono}) {
        SCOPED_TRACE(maker->name);
        const std::string path = MakeTag2File(folder, maker->command, maker->rate, maker->channels, maker->name);
        TMMWaveFile reader(nullptr);
        reader.Wave()->SetFileName(path);
        TMMADPCMConverter converter(nullptr);
        converter.SetInput(&reader);
        TMMWaveOut waveOut(nullptr);
        ASSERT_EQ(waveOut.NumDevs(), 3);
        waveOut.SetDeviceID(device);
        waveOut.SetCallBackMode(device == 1 ? cmWindow : cmThread);
        int stops = 0, errors = 0;
        waveOut.OnStop = [&](vcl::TObject*) { ++stops; };
        waveOut.OnError = [&](vcl::TObject*) { ++errors; };
        waveOut.SetInput(&converter);
        waveOut.Start();
        ASSERT_TRUE(vcl::testing::PumpUntil([&] { return stops == 1; }, std::chrono::seconds(20)));
        waveOut.Close();
        EXPECT_EQ(errors, 0);
        const std::string written = folder + (device == 1 ? "/stereo.raw" : "/mono.raw");
        ExpectLibsndfileSamples(FileBytes(written), path, folder + "/sndfile.wav");
        ++device;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mm
