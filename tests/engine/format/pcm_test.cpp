/*
 * Checks the engine's PCM helpers: which PCM records it accepts, how MakePCMFormat derives block
 * alignment and byte rate, and how ConvertPCMBits turns 8-bit unsigned samples into 16-bit signed
 * ones and back, including in place and with odd or unhandled sizes.
 */
#include "engine/format/pcm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Builds the record through MakePCMFormat and only then overwrites the tag, so each tag case
// differs from a valid record in that one field.
win::WAVEFORMATEX Pcm(win::WORD bits, win::WORD channels, win::DWORD rate, win::WORD tag = 1)
{
    win::WAVEFORMATEX format{};
    mm::MakePCMFormat(&format, bits, channels, rate);
    format.wFormatTag = tag;
    return format;
}

struct ValidityCase {
    win::WAVEFORMATEX format;
    bool valid;
    const char* name;
};

// The rows pin the accepted ranges: rates 4000 to 100000 inclusive, 8 or 16 bits, 1 or 2 channels,
// and tag 1 only.
const ValidityCase ValidityCases[] = {
    {Pcm(16, 2, 44100), true, "CD stereo"},
    {Pcm(8, 1, 4000), true, "lowest rate"},
    {Pcm(16, 1, 100000), true, "highest rate"},
    {Pcm(16, 2, 3999), false, "below the lowest rate"},
    {Pcm(16, 2, 100001), false, "above the highest rate"},
    {Pcm(24, 2, 44100), false, "24 bits"},
    {Pcm(16, 3, 44100), false, "3 channels"},
    {Pcm(16, 0, 44100), false, "no channels"},
    {Pcm(16, 2, 44100, 2), false, "tag 2"},
    {Pcm(16, 2, 44100, 0), false, "tag 0"},
};

TEST(IsValidPCMFormat, AcceptsOnlyWhatTheEngineHandles)
{
    for (const ValidityCase& c : ValidityCases) EXPECT_EQ(mm::IsValidPCMFormat(&c.format), c.valid) << c.name;
    EXPECT_FALSE(mm::IsValidPCMFormat(nullptr));
}

TEST(MakePCMFormat, FillsTheDerivedFields)
{
    win::WAVEFORMATEX format;
    // The non-zero fill shows any field that MakePCMFormat leaves unwritten, cbSize included.
    std::memset(&format, 0xAB, sizeof format);
    EXPECT_EQ(mm::MakePCMFormat(&format, 16, 2, 44100), &format);
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    // 2 channels × 16 bits / 8 = 4 bytes a frame, and 44100 × 4 = 176400 bytes a second.
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(format.cbSize, 0);

    mm::MakePCMFormat(&format, 8, 1, 11025);
    EXPECT_EQ(format.nBlockAlign, 1);
    EXPECT_EQ(format.nAvgBytesPerSec, 11025u);

    mm::MakePCMFormat(&format, 12, 1, 8000);  // taken as it comes: 12 bits shift to one byte
    EXPECT_EQ(format.nBlockAlign, 1);
    EXPECT_EQ(mm::MakePCMFormat(nullptr, 16, 2, 44100), nullptr);
}

std::vector<unsigned char> Samples16(std::initializer_list<std::int16_t> samples)
{
    std::vector<unsigned char> bytes;
    for (std::int16_t s : samples) {
        // Shifting the unsigned copy keeps sign extension out of the high byte.
        const auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    return bytes;
}

std::int16_t Sample16At(const std::vector<unsigned char>& bytes, std::size_t index)
{
    // The cast to int16_t turns values of 0x8000 and above back into negatives.
    return static_cast<std::int16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

TEST(ConvertPCMBits, NarrowsSixteenToEightTruncatingTowardZero)
{
    const struct {
        std::int16_t in;
        unsigned char out;
    } cases[] = {{32767, 255}, {-32768, 0}, {-256, 127}, {-255, 128}, {-1, 128},
                 {0, 128},     {255, 128},  {256, 129},  {-257, 127}, {12800, 178}};
    for (const auto& c : cases) {
        const auto source = Samples16({c.in});
        unsigned char out = 0xEE;
        EXPECT_EQ(mm::ConvertPCMBits(8, &out, 16, 2, source.data()), 1u);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(ConvertPCMBits, WidensEightToSixteen)
{
    const struct {
        unsigned char in;
        std::int16_t out;
    } cases[] = {{0, -32768}, {1, -32512}, {127, -256}, {128, 0}, {129, 256}, {255, 32512}};
    for (const auto& c : cases) {
        std::vector<unsigned char> out(2);
        EXPECT_EQ(mm::ConvertPCMBits(16, out.data(), 8, 1, &c.in), 2u);
        EXPECT_EQ(Sample16At(out, 0), c.out) << int(c.in);
    }
}

TEST(ConvertPCMBits, EqualWidthsCopyTheByteCount)
{
    const std::vector<unsigned char> source = {1, 2, 3, 4, 5};
    std::vector<unsigned char> out(5);
    EXPECT_EQ(mm::ConvertPCMBits(16, out.data(), 16, 5, source.data()), 5u);
    EXPECT_EQ(out, source);
    // A plain copy returns the byte count even when it is odd, because no sample is split.
    EXPECT_EQ(mm::ConvertPCMBits(8, out.data(), 8, 3, source.data()), 3u);
}

TEST(ConvertPCMBits, OddByteCountConvertsWholeSamples)
{
    std::vector<unsigned char> source(8193, 0);
    std::vector<unsigned char> out(4097, 0xEE);
    // 8193 bytes hold 4096 whole 16-bit samples; the odd byte is dropped, and zero samples become
    // 128.
    EXPECT_EQ(mm::ConvertPCMBits(8, out.data(), 16, 8193, source.data()), 4096u);
    EXPECT_EQ(out[4095], 128);
    EXPECT_EQ(out[4096], 0xEE);  // nothing written behind the last whole sample
}

TEST(ConvertPCMBits, NarrowsInPlace)
{
    auto buffer = Samples16({32767, -32768, 256, -1});
    // Output byte i lies at or before its source bytes 2i and 2i + 1, so narrowing can share one
    // buffer.
    EXPECT_EQ(mm::ConvertPCMBits(8, buffer.data(), 16, 8, buffer.data()), 4u);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 4),
              (std::vector<unsigned char>{255, 0, 129, 128}));
}

TEST(ConvertPCMBits, WidensInPlaceWhenTheBufferHasRoom)
{
    std::vector<unsigned char> buffer = {0, 128, 255, 129, 0, 0, 0, 0};
    // This passes only if each source byte is read before an output pair overwrites it; writing
    // sample 0 front to back into bytes 0 and 1 would destroy source byte 1 first.
    EXPECT_EQ(mm::ConvertPCMBits(16, buffer.data(), 8, 4, buffer.data()), 8u);
    EXPECT_EQ(Sample16At(buffer, 0), -32768);
    EXPECT_EQ(Sample16At(buffer, 1), 0);
    EXPECT_EQ(Sample16At(buffer, 2), 32512);
    EXPECT_EQ(Sample16At(buffer, 3), 256);
}

// Widths other than 8 and 16 have no conversion (and 0 bits would divide by
// zero): nothing is written.
TEST(ConvertPCMBits, UnhandledWidthsConvertNothing)
{
    const std::vector<unsigned char> source(6, 0x11);
    std::vector<unsigned char> out(6, 0xEE);
    EXPECT_EQ(mm::ConvertPCMBits(16, out.data(), 24, 6, source.data()), 0u);
    EXPECT_EQ(mm::ConvertPCMBits(8, out.data(), 0, 6, source.data()), 0u);
    EXPECT_EQ(mm::ConvertPCMBits(0, out.data(), 16, 6, source.data()), 0u);
    EXPECT_EQ(out, std::vector<unsigned char>(6, 0xEE));
}

}  // namespace
