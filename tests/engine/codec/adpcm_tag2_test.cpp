// The tag-2 block decoder: files made by sox, libsndfile and ffmpeg decode
// as libsndfile and sox decode them; hand-made blocks pin the header, the
// nibble order, the delta rule, 8-bit output and the failures; the decoder
// never writes past the room it is given.
#include "engine/codec/adpcm_tag2.h"

#include "tests/engine/codec/adpcm_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace mm {
namespace {

using namespace mm::testing;

const win::WAVEFORMATEX Pcm16 = Pcm(1, 22050, 16);
const win::WAVEFORMATEX Pcm8 = Pcm(1, 22050, 8);

// Decodes into room for `frames` frames plus a canary behind it.
Samples Decode16(const Tag2Format& format, const Bytes& source, std::uint32_t room, std::uint32_t* written = nullptr)
{
    Bytes out(room + 16, 0xA5);
    const std::uint32_t bytes = DecodeADPCMTag2Blocks(format.get(), &Pcm16, source.data(),
                                                      static_cast<std::uint32_t>(source.size()), out.data(), room);
    for (std::size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "written past the room at " << i;
    if (written) *written = bytes;
    out.resize(bytes);
    return ToSamples(out);
}

Samples Decode16(const Tag2Format& format, const Bytes& source)
{
    return Decode16(format, source, static_cast<std::uint32_t>(source.size()) * 8 + 64);
}

// --- Files made by outside encoders -------------------------------------

class MadeByEncoders : public RiffFileTest, public ::testing::WithParamInterface<Tag2Maker> {};

TEST_P(MadeByEncoders, DecodeAsLibsndfileAndSoxDo)
{
    const Tag2Maker& maker = GetParam();
    for (const char* tool : {"sox", "sndfile-convert", "ffmpeg", maker.tool})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    const std::string source = PathOf("source.wav");
    const std::string made = PathOf("made.wav");
    ASSERT_TRUE(MakeTestSignal(folder.string(), maker.rate, maker.channels, source));
    ASSERT_EQ(RunTool(Substitute(maker.command, source, made)).status, 0) << maker.command;

    const WaveParts parts = SplitWave(FileBytes(made));
    const Tag2Format format(parts.format);
    ASSERT_TRUE(IsValidADPCMTag2Format(format.get()));
    ASSERT_EQ(format.get()->nBlockAlign, ADPCMTag2BlockLength(format.get())) << "the maker's own geometry";
    const Samples ours = Decode16(format, parts.data);

    const Samples sndfile = SndfileDecoding(made, PathOf("sndfile.wav"));
    ASSERT_FALSE(sndfile.empty());
    ASSERT_EQ(ours.size(), sndfile.size());
    EXPECT_TRUE(ours == sndfile) << "first difference at sample "
                                 << std::mismatch(ours.begin(), ours.end(), sndfile.begin()).first - ours.begin();
    EXPECT_TRUE(ours == SoxDecoding(made));

    // ffmpeg's own decoder agrees on its own files only. On files of sox and
    // libsndfile its predictions drift from theirs by a few steps inside a
    // block (each block starts again from its seeds): at most 1/32 of full
    // scale here.
    const Samples ffmpeg = FfmpegDecoding(made);
    ASSERT_EQ(ffmpeg.size(), ours.size());
    int largest = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const int difference = std::abs(ours[i] - ffmpeg[i]);
        largest = std::max(largest, difference);
        differing += difference != 0;
    }
    RecordProperty("ffmpeg_max_difference", largest);
    RecordProperty("ffmpeg_differing_samples", static_cast<int>(differing));
    if (std::string(maker.tool) == "ffmpeg")
        EXPECT_EQ(largest, 0);
    else
        EXPECT_LE(largest, 1024) << differing << " of " << ours.size() << " samples differ";
}

INSTANTIATE_TEST_SUITE_P(
    Tag2, MadeByEncoders,
    ::testing::Values(
        Tag2Maker{"SoxMono8000", "sox", "sox -D {src} -e ms-adpcm {out}", 8000, 1},
        Tag2Maker{"SoxStereo22050", "sox", "sox -D {src} -e ms-adpcm {out}", 22050, 2},
        Tag2Maker{"SoxStereo44100", "sox", "sox -D {src} -e ms-adpcm {out}", 44100, 2},
        Tag2Maker{"SndfileMono11025", "sndfile-convert", "sndfile-convert -ms-adpcm {src} {out}", 11025, 1},
        Tag2Maker{"SndfileStereo22050", "sndfile-convert", "sndfile-convert -ms-adpcm {src} {out}", 22050, 2},
        Tag2Maker{"SndfileStereo44100", "sndfile-convert", "sndfile-convert -ms-adpcm {src} {out}", 44100, 2},
        Tag2Maker{"FfmpegMonoBlock256", "ffmpeg", "ffmpeg -v error -i {src} -c:a adpcm_ms -block_size 256 -y {out}",
                  22050, 1},
        Tag2Maker{"FfmpegMonoBlock1024", "ffmpeg", "ffmpeg -v error -i {src} -c:a adpcm_ms -y {out}", 44100, 1},
        Tag2Maker{"FfmpegStereoBlock512", "ffmpeg", "ffmpeg -v error -i {src} -c:a adpcm_ms -block_size 512 -y {out}",
                  32000, 2},
        Tag2Maker{"FfmpegStereoBlock4096", "ffmpeg", "ffmpeg -v error -i {src} -c:a adpcm_ms -block_size 4096 -y {out}",
                  44100, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Hand-made blocks ----------------------------------------------------

struct BlockCase {
    const char* name;
    win::WORD channels;
    win::WORD samplesPerBlock;
    Bytes source;
    Samples expected;  // 16-bit output; an empty list means the call answers 0
};

void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }

class HandMadeBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(HandMadeBlocks, DecodeToTheExpectedSamples)
{
    const BlockCase& c = GetParam();
    const Tag2Format format(c.channels, c.samplesPerBlock);
    std::uint32_t written = 99;
    const Samples out = Decode16(format, c.source, 4096, &written);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(written, c.expected.size() * 2);
}

const BlockHeader Quiet{0, 16, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Tag2, HandMadeBlocks,
    ::testing::Values(
        // A header alone gives its two seed frames, the older sample first.
        BlockCase{"HeaderOnlyMono", 1, 2, Tag2Header({{0, 16, 100, -50}}), {-50, 100}},
        BlockCase{"HeaderOnlyStereo", 2, 2, Tag2Header({{0, 16, 100, -50}, {1, 20, 7, 8}}), {-50, 8, 100, 7}},
        BlockCase{"ShorterThanAHeader", 1, 2, Bytes(6, 0), {}},
        // Predictor 1 (512, -256) from seeds 100/50 is 150; code 2 adds 2 x 16.
        BlockCase{"MonoCodeHighNibbleFirst", 1, 4, Join({Tag2Header({{1, 16, 100, 50}}), {0x20}}), {50, 100, 182, 264}},
        // The high nibble is channel 1 (code 1), the low nibble channel 2 (code -1).
        BlockCase{
            "StereoHighNibbleIsChannel1", 2, 3, Join({Tag2Header({Quiet, Quiet}), {0x1F}}), {0, 0, 0, 0, 16, -16}},
        // 12000 x 768 / 256 = 36000 does not fit 16 bits: the delta falls to 16.
        BlockCase{
            "DeltaOverflowFallsTo16", 1, 4, Join({Tag2Header({{0, 12000, 0, 0}}), {0x81}}), {0, 0, -32768, -32752}},
        // 32767 x 768 / 256 = 98301 keeps its low 16 bits: 32765.
        BlockCase{"DeltaKeepsItsLow16Bits", 1, 4, Join({Tag2Header({{0, 32767, 0, 0}}), {0x81}}), {0, 0, -32768, -3}},
        // Codes 7 from 32000 and -8 from -32000 clamp at the ends.
        BlockCase{"PredictionClamps",
                  2,
                  3,
                  Join({Tag2Header({{0, 4000, 32000, 0}, {0, 4000, -32000, 0}}), {0x78}}),
                  {0, 0, 32000, -32000, 32767, -32768}},
        // W - 2 odd: the last byte's low nibble is unused and the next block
        // begins with the following byte.
        BlockCase{"OddCodeCountMono",
                  1,
                  3,
                  Join({Tag2Header({Quiet}), {0x1F}, Tag2Header({{0, 16, 5, 6}}), {0x20}}),
                  {0, 0, 16, 6, 5, 37}},
        // A block cut short still gives its frames; nothing is kept.
        BlockCase{"PartialBlockGivesItsFrames", 1, 10, Join({Tag2Header({Quiet}), {0x11}}), {0, 0, 16, 32}},
        // Predictor 7 lies outside the pairs: the whole call answers 0, also
        // for the good block before it.
        BlockCase{
            "PredictorOutOfRangeFailsTheCall", 1, 2, Join({Tag2Header({Quiet}), Tag2Header({{7, 16, 0, 0}})}), {}},
        BlockCase{"PredictorOutOfRangeInChannel2", 2, 2, Tag2Header({Quiet, {200, 16, 0, 0}}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tag2Decoder, EightBitOutputTruncatesTowardZero)
{
    // Seeds hold the values; each header-only block gives two of them.
    const Tag2Format format(1, 2);
    const Bytes source = Join({Tag2Header({{0, 16, -255, -256}}), Tag2Header({{0, 16, 32767, -1}}),
                               Tag2Header({{0, 16, 255, -32768}}), Tag2Header({{0, 16, 256, 0}})});
    Bytes out(8, 0);
    ASSERT_EQ(DecodeADPCMTag2Blocks(format.get(), &Pcm8, source.data(), static_cast<std::uint32_t>(source.size()),
                                    out.data(), static_cast<std::uint32_t>(out.size())),
              8u);
    EXPECT_EQ(out, (Bytes{127, 128, 128, 255, 0, 128, 128, 129}));
}

TEST(Tag2Decoder, NeverWritesPastItsRoom)
{
    // Two stereo blocks of 20 frames each would need 160 bytes.
    const Tag2Format format(2, 20);
    const Bytes block = Join({Tag2Header({Quiet, Quiet}), Pattern(18)});
    const Bytes source = Join({block, block});
    for (const std::uint32_t room : {0u, 3u, 4u, 7u, 8u, 9u, 79u, 80u, 81u, 159u, 160u, 4096u}) {
        std::uint32_t written = 0;
        Decode16(format, source, room, &written);
        EXPECT_LE(written, room);
        EXPECT_EQ(written % 4, 0u);
        if (room % 80 == 0 || room > 160) {
            EXPECT_EQ(written, std::min(room, 160u)) << "whole blocks fit";
        }
    }
}

TEST(Tag2Decoder, RecordsWithFewerThanTwoSamplesPerBlockStayInTheirRoom)
{
    for (const win::WORD samplesPerBlock : {0, 1}) {
        const Tag2Format format(1, samplesPerBlock, 256);
        const Bytes source = Pattern(512);
        std::uint32_t written = 0;
        Decode16(format, source, 64, &written);
        EXPECT_LE(written, 64u);
    }
}

// --- The format record ---------------------------------------------------

TEST(Tag2Format, ValidityAndBlockGeometry)
{
    struct Case {
        const char* name;
        void (*change)(Tag2Format&);
        bool valid;
    };
    const Case cases[] = {
        {"standard", [](Tag2Format&) {}, true},
        {"tag 0x11", [](Tag2Format& f) { f.Record()->wFormatTag = 0x11; }, false},
        {"3 bits", [](Tag2Format& f) { f.Record()->wBitsPerSample = 3; }, false},
        {"no channels", [](Tag2Format& f) { f.Record()->nChannels = 0; }, false},
        {"3 channels", [](Tag2Format& f) { f.Record()->nChannels = 3; }, false},
        {"6 pairs", [](Tag2Format& f) { f.SetWord(20, 6); }, false},
        {"a changed pair", [](Tag2Format& f) { f.SetWord(22 + 4 * 3, 193); }, false},
        // The pairs would lie past the stored record.
        {"cbSize short of the pairs", [](Tag2Format& f) { f.Record()->cbSize = 30; }, false},
        // Neither the geometry nor the rate is looked at.
        {"any block align", [](Tag2Format& f) { f.Record()->nBlockAlign = 1; }, true},
        {"rate 0", [](Tag2Format& f) { f.Record()->nSamplesPerSec = 0; }, true},
    };
    for (const Case& c : cases) {
        Tag2Format format(2, 500);
        c.change(format);
        EXPECT_EQ(IsValidADPCMTag2Format(format.get()), c.valid) << c.name;
    }
    EXPECT_FALSE(IsValidADPCMTag2Format(nullptr));
}

TEST(Tag2Format, BlockLengthFollowsSamplesPerBlock)
{
    EXPECT_EQ(ADPCMTag2BlockLength(Tag2Format(2, 2036).get()), 2048u);
    EXPECT_EQ(ADPCMTag2BlockLength(Tag2Format(1, 500).get()), 256u);
    EXPECT_EQ(ADPCMTag2BlockLength(Tag2Format(1, 3).get()), 8u);  // one code, in a byte of its own
    EXPECT_EQ(ADPCMTag2BlockLength(Tag2Format(1, 2).get()), 7u);
    EXPECT_EQ(ADPCMTag2BlockLength(Tag2Format(1, 1).get()), 0u);
}

}  // namespace
}  // namespace mm
