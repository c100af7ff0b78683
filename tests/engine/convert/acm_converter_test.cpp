// The ACM and PCM converter stages on both buffer paths, over our manager
// (judged against ffmpeg), over a fake one, and without a usable one.
#include "engine/convert/acm_converter.h"
#include "engine/convert/pcm_converter.h"

#include "tests/engine/chain_fakes.h"
#include "tests/engine/convert/acm_converter_fixtures.h"
#include "tests/engine/convert/acm_fake_manager.h"
#include "tests/platform/acm_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using mm::EMMConverterError;
using mm::TMMACMConverter;
using mm::TMMPCMConverter;
using mm::testing::Bytes;
using mm::testing::FakeManager;
using mm::testing::PcmFormat;
using mm::testing::PullAll;
using mm::testing::SinkStage;
using mm::testing::SourceStage;
using win::WAVEFORMATEX;

// source -> converter -> sink, opened and started as a device would.
template <typename Converter>
struct Line {
    // Links the converter between the two fixtures: the source sits upstream for the pull path and
    // the sink downstream for the push path, so the converter can be driven either way.
    Line()
    {
        converter.SetInput(&source);
        converter.SetOutput(&sink);
    }
    // Runs whether or not Run was called, since several tests only Feed, so Stopped and Closed
    // must be accepted on a stage that never opened; the links are cleared only after the stage is
    // stopped and closed.
    ~Line()
    {
        converter.Stopped();
        converter.Closed();
        converter.SetInput(nullptr);
        converter.SetOutput(nullptr);
    }
    // The data is stored before the format is set, and setting the source's format is what gives
    // the converter its input: tests read the converter's GetPWaveFormat right after Feed.
    void Feed(const WAVEFORMATEX* format, Bytes data)
    {
        source.data = std::move(data);
        source.SetPWaveFormat(format);
    }
    // Opened comes before Started, as a device does it; Opened is where a conversion that cannot
    // be done is refused with an EMMConverterError.
    void Run()
    {
        converter.Opened();
        converter.Started();
    }
    SourceStage source;
    Converter converter{nullptr};
    SinkStage sink;
};

// An empty string means the action threw no EMMConverterError; any other exception is not caught
// here and fails the test.
std::string MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EMMConverterError& error) {
        return error.Message();
    }
    return "";
}

class AcmConverterTest : public ::testing::Test {
protected:
    // Each test starts and ends with our manager bound, so a fake installed or a manager hidden in
    // one test never carries into the next.
    void SetUp() override { mm::testing::UseOurManager(); }
    void TearDown() override { mm::testing::UseOurManager(); }
};

// ---- formats ----

TEST_F(AcmConverterTest, PcmInputWithAutoConvertPassesThroughUnchanged)
{
    const WAVEFORMATEX cd = PcmFormat(2, 44100, 16);
    const Bytes data = mm::testing::Pattern(10000);
    Line<TMMPCMConverter> line;
    line.Feed(&cd, data);
    // With AutoConvert on and PCM input, the target is the input itself, so no chain is built and
    // both the pull and the push paths must hand the bytes on unchanged.
    EXPECT_FALSE(line.converter.NeedsConversion());
    EXPECT_TRUE(mm::WaveFormatsEqual(line.converter.GetPWaveFormat(), &cd));
    EXPECT_TRUE(mm::WaveFormatsEqual(line.sink.GetPWaveFormat(), &cd));
    line.Run();
    EXPECT_EQ(line.converter.Chain(), nullptr);
    EXPECT_EQ(PullAll(line.converter).output, data);

    // The push path: 1000 bytes handed to BufferReady must reach the sink as they are.
    mm::TMMWaveHdr pushed{};
    Bytes buffer = data;
    pushed.lpData = reinterpret_cast<char*>(buffer.data());
    pushed.dwBufferLength = pushed.dwBytesRecorded = 1000;
    line.converter.BufferReady(&pushed);
    EXPECT_EQ(line.sink.received, Bytes(data.begin(), data.begin() + 1000));
}

TEST_F(AcmConverterTest, PcmTargetsFollowTheChosenMembers)
{
    const WAVEFORMATEX cd = PcmFormat(2, 44100, 16);
    // Each case names which members of the target come from the converter's settings (8-bit mono
    // by default, rate set to 22050) and which come from the input (16-bit stereo).
    struct {
        const char* what;
        bool autoConvert;
        mm::TMMRequiredParams required;
        bool withInput;
        WAVEFORMATEX target;
    } cases[] = {
        {"the rate alone", false, mm::rpSampleRate, true, PcmFormat(2, 22050, 16)},
        {"all members", false, mm::AllRequiredParams, true, PcmFormat(1, 22050, 8)},
        {"the input itself", true, mm::AllRequiredParams, true, cd},
        {"no input", false, mm::rpBits, false, PcmFormat(1, 22050, 8)},
    };
    // For example, "the rate alone" takes only 22050 from the converter and keeps 2 channels and
    // 16 bits from the input; without an input, every member comes from the converter even though
    // only rpBits is required.
    for (const auto& c : cases) {
        Line<TMMPCMConverter> line;
        line.converter.SetSampleRate(22050);
        line.converter.SetRequired(c.required);
        line.converter.SetAutoConvert(c.autoConvert);
        if (c.withInput) line.Feed(&cd, {});
        ASSERT_NE(line.converter.TargetFormat(), nullptr) << c.what;
        EXPECT_TRUE(mm::WaveFormatsEqual(line.converter.TargetFormat(), &c.target)) << c.what;
    }
    // PcmFormat derives the block from its members: 2 channels times 16 bits over 8 gives 4 bytes,
    // and 22050 frames times 4 gives 88200 bytes a second.
    const WAVEFORMATEX expected = PcmFormat(2, 22050, 16);
    EXPECT_EQ(expected.nBlockAlign, 4);
    EXPECT_EQ(expected.nAvgBytesPerSec, 88200u);
}

TEST_F(AcmConverterTest, PcmPropertiesKeepToTheirRanges)
{
    TMMPCMConverter converter(nullptr);
    EXPECT_TRUE(converter.AutoConvert());
    EXPECT_EQ(converter.BitLength(), mm::b8Bit);
    EXPECT_EQ(converter.Mode(), mm::mMono);
    EXPECT_EQ(converter.SampleRate(), 11025);
    EXPECT_EQ(converter.Required(), mm::AllRequiredParams);
    EXPECT_EQ(converter.Quality(), mm::cqLow);
    // Rates are clamped into 8000..88200: 100000 reads back as 88200 and 5000 as 8000.
    converter.SetSampleRate(100000);
    EXPECT_EQ(converter.SampleRate(), 88200);
    converter.SetSampleRate(5000);
    EXPECT_EQ(converter.SampleRate(), 8000);
    // The value 2 names no mode, so Mode still reads mMono.
    converter.SetMode(static_cast<mm::TMMMode>(2));
    EXPECT_EQ(converter.Mode(), mm::mMono);
}

TEST_F(AcmConverterTest, PcmConverterRefusesACompressedFormat)
{
    // Tag 0x11 with 512-byte blocks is a compressed format: the PCM converter refuses it as its
    // target, while the ACM converter takes it as the requested format.
    WAVEFORMATEX adpcm = PcmFormat(1, 22050, 4);
    adpcm.wFormatTag = 0x11;
    adpcm.nBlockAlign = 512;
    TMMPCMConverter pcm(nullptr);
    EXPECT_EQ(MessageOf([&] { pcm.SetPWaveFormat(&adpcm); }), "Invalid WaveFormat");
    TMMACMConverter acm(nullptr);
    EXPECT_EQ(MessageOf([&] { acm.SetPWaveFormat(&adpcm); }), "");
    EXPECT_TRUE(mm::WaveFormatsEqual(acm.RequestedFormat(), &adpcm));
}

// Without a manager, or with one older than 2.00: equal formats pass,
// differing ones are refused when the stage opens.
TEST_F(AcmConverterTest, WithoutAUsableManagerOnlyEqualFormatsPass)
{
    const WAVEFORMATEX half = PcmFormat(2, 22050, 16);
    // The same checks run twice: once with no manager registered, once with ours answering version
    // 1.00.
    for (auto install : {&mm::testing::HideManager, &mm::testing::UseOurManagerReportingVersionOne}) {
        install();
        {
            Line<TMMPCMConverter> line;
            // With AutoConvert off, 22050 Hz input is asked to become 44100 Hz, so a conversion is
            // needed that no manager can supply; the output format falls back to the input's and
            // the refusal only comes when the stage opens.
            line.converter.SetAutoConvert(false);
            line.converter.SetSampleRate(44100);
            line.converter.SetBitLength(mm::b16Bit);
            line.converter.SetMode(mm::mStereo);
            line.Feed(&half, mm::testing::Pattern(100));
            EXPECT_TRUE(line.converter.NeedsConversion());
            EXPECT_FALSE(line.converter.CanConvert());
            EXPECT_TRUE(mm::WaveFormatsEqual(line.converter.GetPWaveFormat(), &half));
            EXPECT_EQ(MessageOf([&] { line.converter.Opened(); }), "Unable to convert to destination format");
            EXPECT_FALSE(line.converter.ConverterOpen());
        }
        // The block above has ended, so its stage is already torn down; with AutoConvert on, the
        // target equals the input, so this one runs without a manager and passes the bytes
        // through.
        Line<TMMPCMConverter> same;
        same.Feed(&half, mm::testing::Pattern(100));
        EXPECT_EQ(MessageOf([&] { same.Run(); }), "");
        EXPECT_EQ(PullAll(same.converter).output, mm::testing::Pattern(100));
    }
}

// cqHigh admits drivers that are not realtime in planning and in the stream
// the stage opens; cqLow asks for realtime ones only.
TEST_F(AcmConverterTest, QualityChoosesWhetherDriversMustBeRealtime)
{
    const WAVEFORMATEX input = PcmFormat(2, 8000, 16);
    // FakeCoded's default layout (2 channels, 8000 Hz, 16 bits, 4-byte blocks) matches this input,
    // so the fake joins the two formats despite their tags.
    const WAVEFORMATEX target = mm::testing::FakeCoded(0x7777);
    for (const auto quality : {mm::cqHigh, mm::cqLow}) {
        // Installing again resets openFlags, so each quality is judged only by its own queries and
        // opens.
        FakeManager::Install();
        {
            Line<TMMACMConverter> line;
            line.converter.SetQuality(quality);
            line.Feed(&input, mm::testing::Pattern(64));
            line.converter.SetPWaveFormat(&target);
            line.Run();
            ASSERT_NE(line.converter.Chain(), nullptr);
        }
        ASSERT_FALSE(FakeManager::openFlags.empty());
        // Every recorded query and open must carry the non-realtime flag exactly when the quality
        // is cqHigh.
        for (const win::DWORD flags : FakeManager::openFlags)
            EXPECT_EQ((flags & win::ACM_STREAMOPENF_NONREALTIME) != 0, quality == mm::cqHigh) << flags;
    }
}

// ---- the pull path over our manager, against ffmpeg ----

struct StageCase {
    const char* name;
    int rate, channels, bits;
    // The prefix picks the tool and is stripped before the rest is passed on as its options.
    const char* encoder;  // "", "sox:<encoding>" or "ffmpeg:<options>"
};

// Files made by the outside tools, converted over our manager.
class ConverterFiles : public mm::testing::AcmFixtureTest {
protected:
    void SetUp() override
    {
        // The fixture is set up first, then our manager is bound; TearDown undoes this in reverse
        // order.
        AcmFixtureTest::SetUp();
        mm::testing::UseOurManager();
    }
    void TearDown() override
    {
        mm::testing::UseOurManager();
        AcmFixtureTest::TearDown();
    }
};

class ConverterPlayback : public ConverterFiles, public ::testing::WithParamInterface<StageCase> {
protected:
    std::string MakeFile(const StageCase& c)
    {
        const std::string tone = MakeTone("tone.wav", c.rate, c.channels, c.bits);
        const std::string encoder = c.encoder;
        if (encoder.empty()) return tone;
        // rfind from position 0 is a starts-with test; any encoder not starting with "sox:" is
        // taken to start with the 7-character "ffmpeg:".
        return encoder.rfind("sox:", 0) == 0 ? SoxEncode(tone, "coded.wav", encoder.substr(4))
                                             : FfmpegEncode(tone, "coded.wav", encoder.substr(7));
    }
};

// What a player pulls for a CD-stereo device: decoded and resampled as ffmpeg
// does it, each side within a bound that a wrong decoder, a dropped or doubled
// buffer or swapped sides fail by far.
TEST_P(ConverterPlayback, PullsWhatFfmpegGivesForCdStereo)
{
    const StageCase& c = GetParam();
    const std::string file = MakeFile(c);
    const mm::testing::WaveData wave = LoadWave(file);
    Line<TMMPCMConverter> line;
    // The device format is 44100 Hz 16-bit stereo, whatever the file holds, so each case decodes,
    // resamples and widens mono to two sides as needed.
    line.converter.SetAutoConvert(false);
    line.converter.SetBitLength(mm::b16Bit);
    line.converter.SetMode(mm::mStereo);
    line.converter.SetSampleRate(44100);
    line.Feed(&wave.Format(), wave.data);
    ASSERT_TRUE(line.converter.CanConvert());
    line.Run();
    const mm::testing::PullResult pulled = PullAll(line.converter);
    // The pull must reach its end without ever handing out an empty buffer that still promises
    // more.
    EXPECT_TRUE(pulled.ended);
    EXPECT_EQ(pulled.emptyPromises, 0);

    const auto expected = FfmpegDecode(file, "-ar 44100");
    const auto actual = mm::testing::Samples16(pulled.output);
    // Resampled and lossy: other samples, the same number of frames.
    EXPECT_EQ(actual.size() / 2, expected.size() / c.channels);
    // At 44100 Hz nothing is resampled, so only decoding can differ and the bound is 90 dB;
    // resampled cases get 50 dB.
    const double bound = c.rate == 44100 ? 90.0 : 50.0;
    // Mono input is checked on both output sides against its one channel; stereo is checked side
    // by side, so swapped sides fail.
    for (int side = 0; side < 2; ++side)
        EXPECT_GE(mm::testing::SnrDb(mm::testing::Channel(expected, c.channels, c.channels == 1 ? 0 : side),
                                     mm::testing::Channel(actual, 2, side)),
                  bound)
            << "side " << side;
}

// Each instance is named after its case, for example Files/ConverterPlayback.Mp3/0 becomes ...Mp3.
INSTANTIATE_TEST_SUITE_P(Files, ConverterPlayback,
                         ::testing::Values(StageCase{"ImaAdpcm", 22050, 2, 16, "sox:ima-adpcm"},
                                           StageCase{"Gsm610", 8000, 1, 16, "sox:gsm-full-rate"},
                                           StageCase{"ALaw", 8000, 2, 16, "sox:a-law"},
                                           StageCase{"MuLaw", 11025, 1, 16, "sox:u-law"},
                                           StageCase{"Mp3", 44100, 2, 16, "ffmpeg:-c:a libmp3lame -b:a 128k"},
                                           StageCase{"Pcm8BitMono", 8000, 1, 8, ""},
                                           StageCase{"Pcm16BitStereo48k", 48000, 2, 16, ""}),
                         [](const ::testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

TEST_F(ConverterFiles, AutoConvertDecodesToThePcmOfTheFile)
{
    // AutoConvert is left on, so the IMA ADPCM file is decoded to 22050 Hz 16-bit stereo and must
    // match ffmpeg's decode sample for sample, pulled in 3000-byte buffers.
    const std::string file = SoxEncode(MakeTone("tone.wav", 22050, 2, 16), "ima.wav", "ima-adpcm");
    const mm::testing::WaveData wave = LoadWave(file);
    Line<TMMPCMConverter> line;
    line.Feed(&wave.Format(), wave.data);
    const WAVEFORMATEX decoded = PcmFormat(2, 22050, 16);
    EXPECT_TRUE(mm::WaveFormatsEqual(line.converter.GetPWaveFormat(), &decoded));
    line.Run();
    EXPECT_EQ(mm::testing::Samples16(PullAll(line.converter, 3000).output), FfmpegDecode(file));
}

// ---- the end of the input ----

// The last pull brings half a frame, which converts to nothing: the flush
// that follows must not hand the same bytes to the chain a second time.
TEST_F(AcmConverterTest, TheEndOfTheInputIsNotConvertedTwice)
{
    const WAVEFORMATEX cd = PcmFormat(2, 44100, 16);
    Line<TMMPCMConverter> line;
    line.converter.SetAutoConvert(false);
    line.converter.SetSampleRate(44100);
    // Input frames are 4 bytes and output frames 2, so the first 4000 bytes give 1000 frames, that
    // is 2000 bytes, and the last 2 bytes are half a frame.
    line.converter.SetMode(mm::mStereo);  // 8-bit stereo: one output frame per input frame
    line.Feed(&cd, mm::testing::Pattern(4002));
    // The pieces make the source hand out 4000 bytes and then the 2 stray ones in a second pull.
    line.source.pieces = {4000, 2};
    line.Run();
    const mm::testing::PullResult pulled = PullAll(line.converter);
    EXPECT_TRUE(pulled.ended);
    // Exactly 2000 bytes: any more would mean the stray bytes or the end of the input went through
    // the chain twice.
    EXPECT_EQ(pulled.output.size(), 2000u);
}

TEST_F(AcmConverterTest, AFlushedChainPromisesNothingItCannotGive)
{
    FakeManager::Install();
    // The ending conversion also drops a partial block here, so of the 10 bytes fed in 4-byte
    // blocks only 8 can ever come out.
    FakeManager::endTakesPartialBlocks = false;
    const WAVEFORMATEX pcm = PcmFormat(2, 8000, 16);
    const WAVEFORMATEX coded = mm::testing::FakeCoded(0x7777);
    Line<TMMACMConverter> line;
    line.Feed(&pcm, mm::testing::Pattern(10));
    line.converter.SetPWaveFormat(&coded);
    ASSERT_TRUE(line.converter.CanConvert());
    line.Run();
    const mm::testing::PullResult pulled = PullAll(line.converter);
    EXPECT_TRUE(pulled.ended);
    EXPECT_EQ(pulled.emptyPromises, 0);
    const Bytes fed = mm::testing::Pattern(10);
    // The fake copies blocks unchanged, so the output is the first 8 bytes fed, and the 2 left
    // over must not keep the pull promising more.
    EXPECT_EQ(pulled.output, Bytes(fed.begin(), fed.begin() + 8));
}

// Blocks larger than the usual conversion chunk still go through, one block
// a call, and the pulls end with the input.
TEST_F(AcmConverterTest, BlocksLargerThanAChunkAreConvertedWhole)
{
    FakeManager::Install();
    // Blocks of 12000 bytes, three of them, pulled in 5000-byte buffers, so each block is handed
    // out across several pulls.
    const WAVEFORMATEX input = mm::testing::FakeCoded(0x7776, 12000);
    const WAVEFORMATEX target = mm::testing::FakeCoded(0x7777, 12000);
    const Bytes data = mm::testing::Pattern(3 * 12000, 5);
    Line<TMMACMConverter> line;
    line.Feed(&input, data);
    line.converter.SetPWaveFormat(&target);
    ASSERT_TRUE(line.converter.CanConvert());
    line.Run();
    const mm::testing::PullResult pulled = PullAll(line.converter, 5000);
    EXPECT_TRUE(pulled.ended);
    EXPECT_EQ(pulled.emptyPromises, 0);
    EXPECT_EQ(pulled.output, data);
}

TEST_F(AcmConverterTest, ResetAfterTheEndReadsTheInputAgain)
{
    const WAVEFORMATEX half = PcmFormat(1, 22050, 16);
    Line<TMMPCMConverter> line;
    line.converter.SetAutoConvert(false);
    // With AutoConvert off, the input is converted to the default 11025 Hz 8-bit mono, so a real
    // chain runs.
    line.Feed(&half, mm::testing::Pattern(6000));
    line.Run();
    const Bytes first = PullAll(line.converter).output;
    ASSERT_FALSE(first.empty());
    // Once the end has been reached, further pulls give nothing.
    EXPECT_TRUE(PullAll(line.converter).output.empty());
    // The source is rewound before Reset; the converter must then read it from the start and give
    // the same bytes as the first run.
    line.source.position = 0;
    line.converter.Reset();
    EXPECT_EQ(PullAll(line.converter).output, first);
}

// ---- failures ----

TEST_F(AcmConverterTest, PullGivesUpAfterFiveConversionsWithoutOutput)
{
    FakeManager::Install();
    // Each conversion consumes its input but produces nothing, so the stage keeps pulling the
    // source until it gives up.
    FakeManager::producesNothing = true;
    const WAVEFORMATEX pcm = PcmFormat(2, 8000, 16);
    const WAVEFORMATEX coded = mm::testing::FakeCoded(0x7777);
    Line<TMMACMConverter> line;
    line.Feed(&pcm, mm::testing::Pattern(100000));
    line.converter.SetPWaveFormat(&coded);
    line.Run();
    EXPECT_EQ(MessageOf([&] { PullAll(line.converter); }), "Unable to convert to destination format");
    // Five source pulls show one pull per failed conversion, after which the stage stops offering
    // conversion.
    EXPECT_EQ(line.source.pulls, 5);
    EXPECT_FALSE(line.converter.CanConvert());
}

TEST_F(AcmConverterTest, PushPathConvertsInPiecesAndGivesUpOnAFailure)
{
    FakeManager::Install();
    const WAVEFORMATEX pcm = PcmFormat(2, 8000, 16);
    const WAVEFORMATEX coded = mm::testing::FakeCoded(0x7777);
    Line<TMMACMConverter> line;
    line.Feed(&pcm, {});
    line.converter.SetPWaveFormat(&coded);
    // A 1000-byte buffer size splits the 20000 pushed bytes into pieces of at most 1000 on their
    // way to the sink.
    line.converter.SetBufferSize(1000);
    line.Run();
    Bytes data = mm::testing::Pattern(20000);
    mm::TMMWaveHdr pushed{};
    pushed.lpData = reinterpret_cast<char*>(data.data());
    pushed.dwBufferLength = pushed.dwBytesRecorded = 20000;
    line.converter.BufferReady(&pushed);
    EXPECT_EQ(line.sink.received, data);
    for (win::DWORD piece : line.sink.pieces) EXPECT_LE(piece, 1000u);

    FakeManager::convertFails = true;
    line.sink.received.clear();
    // The failing push must deliver nothing: the sink is cleared first and must hold exactly one
    // copy of the data after the next push.
    EXPECT_EQ(MessageOf([&] { line.converter.BufferReady(&pushed); }), "Unable to convert to destination format");
    EXPECT_FALSE(line.converter.CanConvert());
    // Once conversion has failed, the stage passes pushed buffers on unconverted.
    line.converter.BufferReady(&pushed);  // now passed on unconverted
    EXPECT_EQ(line.sink.received, data);
}

// Data that no frame can be found in, or that is damaged or cut short, ends
// the pull with an error or a clean end.
TEST_F(ConverterFiles, BadDataEndsWithAnErrorOrACleanEnd)
{
    const std::string tone = MakeTone("tone.wav", 44100, 2, 16);
    for (const std::string& file :
         {FfmpegEncode(tone, "mp3.wav", "-c:a libmp3lame -b:a 64k"), SoxEncode(tone, "ima.wav", "ima-adpcm")}) {
        mm::testing::WaveData wave = LoadWave(file);
        // A fixed seed makes every damage the same on each run.
        std::mt19937 random(11);
        for (int damage = 0; damage < 3; ++damage) {
            mm::testing::WaveData bad = wave;
            // Damage 0 replaces every byte, damage 1 only the range from one third to one half,
            // and damage 2 cuts the data to half plus 3 bytes, so it ends inside a block.
            if (damage == 0)
                for (auto& byte : bad.data) byte = static_cast<unsigned char>(random());
            if (damage == 1)
                for (std::size_t i = bad.data.size() / 3; i < bad.data.size() / 2; ++i)
                    bad.data[i] = static_cast<unsigned char>(random());
            if (damage == 2) bad.data.resize(bad.data.size() / 2 + 3);
            Line<TMMPCMConverter> line;
            line.converter.SetAutoConvert(false);
            line.converter.SetBitLength(mm::b16Bit);
            line.converter.SetMode(mm::mStereo);
            line.converter.SetSampleRate(44100);
            line.Feed(&bad.Format(), bad.data);
            line.Run();
            mm::testing::PullResult pulled;
            // Either outcome is accepted; what fails is an error with another message, or a pull
            // that stops at PullAll's limit or after more than three empty promises.
            const std::string error = MessageOf([&] { pulled = PullAll(line.converter); });
            EXPECT_TRUE(error == "Unable to convert to destination format" ||
                        (pulled.ended && pulled.emptyPromises == 0))
                << file << " damage " << damage << ": " << error;
        }
    }
}

}  // namespace
