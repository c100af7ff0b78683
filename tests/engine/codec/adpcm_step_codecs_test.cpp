// The step-index codecs of tags 3 and 0x33/0x206: their difference tables,
// hand-made vectors for both block decoders and the sample step, and output
// that does not depend on how a stream is cut into calls.
#include "engine/codec/adpcm_tag3.h"
#include "engine/codec/adpcm_tag33.h"

#include "tests/engine/codec/adpcm_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace mm {
namespace {

using namespace mm::testing;

using BlockDecoder = std::uint32_t (*)(TADPCMState&, std::uint32_t, void*, const void*, std::uint32_t);
using SampleDecoder = std::int16_t (*)(TADPCMChannelState&, unsigned);

// Bundles one codec's mono and stereo block decoders and its single-sample step, so the tests
// below can run the same checks over both codecs in one loop.
struct Codec {
    const char* name;
    BlockDecoder mono;
    BlockDecoder stereo;
    SampleDecoder sample;
    // The tests read a value of 2 as meaning that the stereo decoder only decodes whole pairs of
    // bytes. Tag3 uses 1, so it decodes any byte count; Tag33 uses 2, so it leaves an odd last
    // byte undecoded.
    std::uint32_t stereoPairing;  // bytes a stereo call must be cut on
};

const Codec Tag3{"Tag3", tag3::DecodeADPCMBlockMono, tag3::DecodeADPCMBlockStereo, tag3::DecodeADPCMSample, 1};
const Codec Tag33{"Tag33", tag33::DecodeADPCMBlockMono, tag33::DecodeADPCMBlockStereo, tag33::DecodeADPCMSample, 2};

// Each source byte holds two nibbles and gives two 16-bit samples (4 output bytes). The room
// passed is exactly size × 4, and 8 more bytes of 0xA5 sit behind it as a canary. For example, 2
// source bytes get an 8-byte room in a 16-byte buffer, and the test then checks out[8].
Samples DecodeRun(BlockDecoder decoder, TADPCMState& state, const Bytes& source)
{
    Bytes out(source.size() * 4 + 8, 0xA5);
    const std::uint32_t written = decoder(state, static_cast<std::uint32_t>(source.size()), out.data(), source.data(),
                                          static_cast<std::uint32_t>(source.size() * 4));
    // Only the first canary byte is checked; a write that skips past it would go unnoticed.
    EXPECT_EQ(out[source.size() * 4], 0xA5) << "written past the room";
    out.resize(written);
    return ToSamples(out);
}

// Pins selected rows of both difference tables. Tag3's rows are unsigned and run past the 16-bit
// signed range in row 88 (61438). Tag33's rows are signed and saturate at 32767. The two tables
// already differ in row 0, magnitude 4 (8 against 7).
TEST(StepCodecTables, CheckRows)
{
    using Row3 = std::array<std::uint16_t, 8>;
    const auto& t3 = tag3::DifferenceTable();
    EXPECT_EQ(t3[0], (Row3{0, 2, 4, 6, 8, 10, 12, 13}));
    EXPECT_EQ(t3[1], (Row3{1, 3, 5, 7, 9, 11, 13, 15}));
    EXPECT_EQ(t3[8], (Row3{1, 5, 9, 13, 17, 21, 25, 29}));
    EXPECT_EQ(t3[40], (Row3{42, 126, 211, 295, 380, 464, 548, 633}));
    EXPECT_EQ(t3[87], (Row3{3724, 11172, 18621, 26070, 33518, 40967, 48416, 55864}));
    EXPECT_EQ(t3[88], (Row3{4096, 12288, 20479, 28671, 36863, 45055, 53246, 61438}));

    using Row33 = std::array<std::int16_t, 8>;
    const auto& t33 = tag33::DifferenceTable();
    EXPECT_EQ(t33[0], (Row33{0, 2, 4, 6, 7, 9, 11, 13}));
    EXPECT_EQ(t33[8], (Row33{2, 6, 10, 14, 18, 22, 26, 30}));
    EXPECT_EQ(t33[88], (Row33{4095, 12287, 20479, 28671, 32767, 32767, 32767, 32767}));
}

struct VectorCase {
    const char* name;
    const Codec* codec;
    bool stereo;
    Bytes source;
    Samples expected;
    std::array<std::int16_t, 2> indexAfter;  // channel 1, channel 2
};

void PrintTo(const VectorCase& c, std::ostream* out) { *out << c.name; }

class StepCodecVectors : public ::testing::TestWithParam<VectorCase> {};

// Starts from a zero-initialised state, so every channel begins at value 0 and step index 0.
TEST_P(StepCodecVectors, DecodeFromAZeroState)
{
    const VectorCase& c = GetParam();
    TADPCMState state{};
    EXPECT_EQ(DecodeRun(c.stereo ? c.codec->stereo : c.codec->mono, state, c.source), c.expected);
    EXPECT_EQ(state.Channel[0].StepIndex, c.indexAfter[0]);
    EXPECT_EQ(state.Channel[1].StepIndex, c.indexAfter[1]);
    // Stereo output interleaves the channels, so the last sample of channel 1 is the second from
    // the end. In mono it is the last sample.
    EXPECT_EQ(state.Channel[0].Value, c.expected[c.expected.size() - (c.stereo ? 2 : 1)]);
}

// In both mono cases the high nibble is decoded first. For example, with 0x12, code 1 at index 0
// gives 2, and then code 2 adds 4 to give 6.
INSTANTIATE_TEST_SUITE_P(Both, StepCodecVectors,
                         ::testing::Values(
                             // Index 0, then 2, then 1; the tables differ at (0, 4).
                             VectorCase{"Tag3Mono0x40", &Tag3, false, {0x40}, {8, 9}, {1, 0}},
                             VectorCase{"Tag33Mono0x40", &Tag33, false, {0x40}, {7, 8}, {1, 0}},
                             VectorCase{"Tag3Mono0x12", &Tag3, false, {0x12}, {2, 6}, {0, 0}},
                             VectorCase{"Tag33Mono0x12", &Tag33, false, {0x12}, {2, 6}, {0, 0}},
                             // Negative codes: code 9 is -(index 0, magnitude 1).
                             VectorCase{"Tag33MonoNegative", &Tag33, false, {0x99}, {-2, -4}, {0, 0}},
                             // Tag 3: the low nibble is channel 1.
                             VectorCase{"Tag3Stereo0x21", &Tag3, true, {0x21}, {2, 4}, {0, 0}},
                             // Tags 0x33/0x206: the second byte of a pair first, high nibble channel 1.
                             VectorCase{"Tag33StereoPair", &Tag33, true, {0x21, 0x43}, {7, 6, 12, 8}, {1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The channel starts with code word 5, step index 50 and value 32000. Magnitude 7 at row 50 adds a
// difference of 1642. Tag3 wraps: 32000 + 1642 − 65536 = −31894, and code 15 subtracts to 30358.
// Tag33 clamps at 32767. Both codecs move the index from 50 to 58.
TEST(StepCodecSample, WrapsInTag3AndClampsInTag33)
{
    struct Case {
        const Codec* codec;
        unsigned code;
        std::int16_t value;
    };
    for (const Case& c : {Case{&Tag3, 7, -31894}, Case{&Tag33, 7, 32767}, Case{&Tag3, 15, 30358}}) {
        TADPCMChannelState channel{5, 50, 32000};
        EXPECT_EQ(c.codec->sample(channel, c.code), c.value) << c.codec->name << " code " << c.code;
        EXPECT_EQ(channel.Value, c.value);
        EXPECT_EQ(channel.StepIndex, 58);
        EXPECT_EQ(channel.LastCode, 5) << "the sample step leaves the code word";
    }
}

// Starting from 0, adding 61438 modulo 65536 reads as −4098. Index 88 is already the top of the
// table, so it stays at 88.
TEST(StepCodecSample, Tag3AddsTopRowsModulo65536)
{
    // Row 88, magnitude 7 is the pattern 61438 (-4098 read as signed).
    TADPCMChannelState channel{0, 88, 0};
    EXPECT_EQ(tag3::DecodeADPCMSample(channel, 7), -4098);
    EXPECT_EQ(channel.StepIndex, 88);
}

// The starting indexes −5, 89 and 32767 lie outside the table. One step with code 3 must leave the
// index within [0, ADPCMMaxStepIndex].
TEST(StepCodecSample, AStrayStepIndexInTheStateStaysInTheTable)
{
    for (const Codec* codec : {&Tag3, &Tag33})
        for (const std::int16_t index : {std::int16_t{-5}, std::int16_t{89}, std::int16_t{32767}}) {
            TADPCMChannelState channel{0, index, 0};
            codec->sample(channel, 3);
            EXPECT_GE(channel.StepIndex, 0);
            EXPECT_LE(channel.StepIndex, ADPCMMaxStepIndex);
        }
}

// For {0x12, 0x3B}, mono stores 0x0B, the low nibble of the last byte, because that nibble is
// decoded last. The stereo decoders leave the seeded code words 111 and 222 as they are.
TEST(StepCodecBlocks, MonoKeepsTheLastCodeAndStereoLeavesTheCodeWords)
{
    for (const Codec* codec : {&Tag3, &Tag33}) {
        TADPCMState mono{};
        DecodeRun(codec->mono, mono, {0x12, 0x3B});
        EXPECT_EQ(mono.Channel[0].LastCode, 0x0B) << codec->name;

        TADPCMState stereo{{{111, 0, 0}, {222, 0, 0}}};
        DecodeRun(codec->stereo, stereo, {0x12, 0x3B});
        EXPECT_EQ(stereo.Channel[0].LastCode, 111) << codec->name;
        EXPECT_EQ(stereo.Channel[1].LastCode, 222) << codec->name;
    }
}

// The same state is reused across the two calls. With 4 source bytes and a 7-byte room, only one
// byte's 4 output bytes fit. A paired decoder needs 8 bytes for one pair, so it writes nothing.
TEST(StepCodecBlocks, EmptyInputAndShortRoomWriteNothingMore)
{
    for (const Codec* codec : {&Tag3, &Tag33})
        for (const BlockDecoder decoder : {codec->mono, codec->stereo}) {
            TADPCMState state{};
            Bytes out(16, 0xA5);
            const Bytes source(4, 0x77);
            EXPECT_EQ(decoder(state, 0, out.data(), source.data(), 16), 0u);
            // Room for one and a half bytes' worth: one byte (or, paired, none).
            const std::uint32_t written = decoder(state, 4, out.data(), source.data(), 7);
            const bool paired = decoder == codec->stereo && codec->stereoPairing == 2;
            EXPECT_EQ(written, paired ? 0u : 4u) << codec->name;
            EXPECT_EQ(out[7], 0xA5);
        }
}

TEST(StepCodecBlocks, Tag33StereoLeavesAnOddLastByteUndecoded)
{
    TADPCMState state{};
    Bytes out(12, 0xA5);
    const Bytes source{0x21, 0x43, 0x65};
    // Only the first pair is decoded: 2 bytes × 4 = 8 output bytes, with the canary at out[8].
    EXPECT_EQ(tag33::DecodeADPCMBlockStereo(state, 3, out.data(), source.data(), 12), 8u);
    EXPECT_EQ(out[8], 0xA5) << "the third byte has no partner yet";
}

// A stream decoded in one call and in calls of random lengths (whole pairs
// for the paired stereo decoder) gives the same samples.
TEST(StepCodecBlocks, OutputDoesNotDependOnHowTheStreamIsCut)
{
    // The fixed seed makes both the stream and the cut lengths the same on every run.
    std::mt19937 random(12345);
    Bytes stream(4096);
    for (unsigned char& byte : stream) byte = static_cast<unsigned char>(random());
    for (const Codec* codec : {&Tag3, &Tag33})
        for (const bool stereo : {false, true}) {
            const BlockDecoder decoder = stereo ? codec->stereo : codec->mono;
            TADPCMState whole{};
            const Samples expected = DecodeRun(decoder, whole, stream);
            for (int trial = 0; trial < 20; ++trial) {
                TADPCMState state{};
                Samples pieces;
                for (std::size_t at = 0; at < stream.size();) {
                    std::size_t length = 1 + random() % 700;
                    // Paired decoders get even lengths only. Because 4096 is even, the remaining
                    // count is always even and the min() below never makes a length odd.
                    if (stereo && codec->stereoPairing == 2) length += length % 2;
                    length = std::min(length, stream.size() - at);
                    const Samples piece = DecodeRun(
                        decoder, state,
                        Bytes(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + length)));
                    pieces.insert(pieces.end(), piece.begin(), piece.end());
                    at += length;
                }
                ASSERT_EQ(pieces, expected) << codec->name << (stereo ? " stereo" : " mono") << " trial " << trial;
                // Besides the samples, the final state must also match the single-call run.
                EXPECT_EQ(state.Channel[0].Value, whole.Channel[0].Value);
                EXPECT_EQ(state.Channel[1].StepIndex, whole.Channel[1].StepIndex);
            }
        }
}

}  // namespace
}  // namespace mm
