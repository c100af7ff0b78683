/*
 * Checks the wave-format record helpers: the stored size of a record, copies that own their
 * memory, byte-wise equality, and conversions between bytes, samples and milliseconds in 32-bit,
 * 64-bit and wide forms. It also checks the texts that name a tag and describe a format.
 * Conversion, tag and description cases are tables run as parameterized suites, each row named by
 * a PrintTo overload. The text tests run under a fixture that drops the compression manager, fixes
 * the regional separators, and clears those overrides afterwards.
 */
#include "engine/format/wave_format.h"

#include "engine/format/acm_binding.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

namespace {

using mm::WAVEFORMATEX;

// Fields are taken in record order and none is derived, so a test can build inconsistent or
// damaged records, such as one with a zero rate.
WAVEFORMATEX Format(win::WORD tag, win::WORD channels, win::DWORD rate, win::DWORD avgBytes, win::WORD blockAlign,
                    win::WORD bits, win::WORD extra = 0)
{
    return WAVEFORMATEX{tag, channels, rate, avgBytes, blockAlign, bits, extra};
}

// 44100 frames × 4 bytes = 176400 bytes a second.
const WAVEFORMATEX CdStereo = Format(1, 2, 44100, 176400, 4, 16);

// The built-in texts must not depend on whatever compression manager or
// regional settings the machine has.
class WaveFormatTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        mm::ReleaseCompressionManager();
        win::SetProfileStringOverride("Intl", "sList", ",");
        win::SetProfileStringOverride("Intl", "sDecimal", ".");
    }
    // Clearing the overrides keeps one test's separators out of the next test.
    void TearDown() override { win::ClearProfileStringOverrides(); }
};

TEST(WaveFormatSize, PcmIgnoresExtraSizeOthersAddIt)
{
    EXPECT_EQ(mm::WaveFormatSize(nullptr), 0);
    const WAVEFORMATEX pcm = Format(1, 2, 44100, 176400, 4, 16, 22);
    // A PCM record counts as the 18-byte head whatever cbSize says; other tags add cbSize, so 18 +
    // 32 = 50.
    EXPECT_EQ(mm::WaveFormatSize(&pcm), 18);
    const WAVEFORMATEX adpcm = Format(2, 1, 22050, 11155, 512, 4, 32);
    EXPECT_EQ(mm::WaveFormatSize(&adpcm), 50);
}

TEST(CopyWaveFormat, PcmCopyHasNoExtraSize)
{
    const WAVEFORMATEX pcm = Format(1, 2, 44100, 176400, 4, 16, 22);
    mm::TWaveFormatCopy copy = mm::CopyWaveFormat(&pcm);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), &pcm);
    EXPECT_EQ(copy->cbSize, 0);
    // The first 16 bytes are every field before cbSize, so the extra size is the only difference
    // from the source.
    EXPECT_EQ(std::memcmp(copy.get(), &pcm, 16), 0);
    EXPECT_EQ(mm::CopyWaveFormat(nullptr), nullptr);
}

TEST(CopyWaveFormat, CompressedCopyTakesAllStoredBytes)
{
    std::vector<unsigned char> record(50);
    const WAVEFORMATEX head = Format(2, 1, 22050, 11155, 512, 4, 32);
    std::memcpy(record.data(), &head, sizeof head);
    // Each extra byte holds its own offset, so a shifted or short copy shows in the 50-byte
    // compare.
    for (std::size_t i = sizeof head; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i);
    const auto* source = reinterpret_cast<const WAVEFORMATEX*>(record.data());

    mm::TWaveFormatCopy copy = mm::CopyWaveFormat(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy.get(), record.data(), 50), 0);
    EXPECT_TRUE(mm::WaveFormatsEqual(copy.get(), source));

    record[49] ^= 0xFF;  // a differing extra byte makes the records differ
    EXPECT_FALSE(mm::WaveFormatsEqual(copy.get(), source));
}

TEST(CopyWaveFormat, ReleasedCopyIsFreedByFreeWaveFormat)
{
    // After release() the caller owns the raw record and must hand it to FreeWaveFormat, which
    // also accepts null.
    WAVEFORMATEX* raw = mm::CopyWaveFormat(&CdStereo).release();
    EXPECT_TRUE(mm::WaveFormatsEqual(raw, &CdStereo));
    mm::FreeWaveFormat(raw);
    mm::FreeWaveFormat(nullptr);
}

TEST(WaveFormatsEqual, ComparesStoredSizeAndBytes)
{
    const WAVEFORMATEX mono = Format(1, 1, 44100, 88200, 2, 16);
    EXPECT_TRUE(mm::WaveFormatsEqual(&CdStereo, &CdStereo));
    EXPECT_FALSE(mm::WaveFormatsEqual(&CdStereo, &mono));
    EXPECT_FALSE(mm::WaveFormatsEqual(&CdStereo, nullptr));
    // Two null records count as equal; a null and a record count as different.
    EXPECT_TRUE(mm::WaveFormatsEqual(nullptr, nullptr));
}

struct ConversionCase {
    const char* name;
    WAVEFORMATEX format;
    std::int32_t (*convert)(const WAVEFORMATEX*, std::int32_t);
    std::int32_t input;
    std::int32_t expected;
};

const WAVEFORMATEX Adpcm22k = Format(2, 1, 22050, 11155, 512, 4, 32);

// Results round to nearest: 2 bytes are 0.5 of a 4-byte frame and round up to 1, while 1 byte
// rounds to 0. Likewise 22 samples are 0.499 ms and 23 are 0.522 ms. ADPCM byte results are raised
// to whole 512-byte blocks: 100 ms is 1115.5 bytes, or 2.18 blocks, so it becomes 3 blocks, 1536
// bytes.
const ConversionCase ConversionCases[] = {
    {"one byte is no sample", CdStereo, mm::BytesToSamples, 1, 0},
    {"two bytes round up to a sample", CdStereo, mm::BytesToSamples, 2, 1},
    {"a second of bytes", CdStereo, mm::BytesToSamples, 176400, 44100},
    {"one sample is a block", CdStereo, mm::SamplesToBytes, 1, 4},
    {"no samples no bytes", CdStereo, mm::SamplesToBytes, 0, 0},
    {"one ms is 44 samples", CdStereo, mm::MillisecondsToSamples, 1, 44},
    {"one ms is 176 bytes", CdStereo, mm::MillisecondsToBytes, 1, 176},
    {"22 samples are 0 ms", CdStereo, mm::SamplesToMilliseconds, 22, 0},
    {"23 samples are 1 ms", CdStereo, mm::SamplesToMilliseconds, 23, 1},
    {"a second of bytes in ms", CdStereo, mm::BytesToMilliseconds, 176400, 1000},
    {"adpcm sample raised to a block", Adpcm22k, mm::SamplesToBytes, 1, 512},
    {"adpcm ms raised to a block", Adpcm22k, mm::MillisecondsToBytes, 100, 1536},
};

// Lets gtest name each row by its text in the test output.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesTheWorkedValue)
{
    const ConversionCase& c = GetParam();
    EXPECT_EQ(c.convert(&c.format, c.input), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(WaveFormat, Conversion, ::testing::ValuesIn(ConversionCases));

TEST(Conversion64, TruncatesAndRaisesToBlocks)
{
    EXPECT_EQ(mm::SamplesToBytes64(&CdStereo, 1), 4);
    // A day of samples, 44100 × 86400, gives 15240960000 bytes, which is past 32 bits.
    EXPECT_EQ(mm::SamplesToBytes64(&CdStereo, 44100LL * 3600 * 24), 176400LL * 3600 * 24);
    EXPECT_EQ(mm::SamplesToBytes64(&Adpcm22k, 1), 0);  // 0.506 truncates to 0: no block
    // 44099 samples are 999.98 ms and truncate to 999, where the 32-bit form would round to 1000.
    EXPECT_EQ(mm::SamplesToMilliseconds64(&CdStereo, 44099), 999);
    EXPECT_EQ(mm::SamplesToMilliseconds64(&CdStereo, 44100LL * 1000000), 1000000000LL);
}

// The wide conversions keep the rules of the 32-bit ones (rounding, whole
// blocks) and go on where those saturate: data of up to 4 GiB.
TEST(WideConversion, AgreesWithThe32BitRulesAndReachesFourGigabytes)
{
    using Wide = std::int64_t (*)(const WAVEFORMATEX*, std::int64_t);
    // Pairs each 32-bit conversion with its wide counterpart; the loop below skips table rows
    // whose conversion has no pair here.
    const std::pair<decltype(ConversionCase::convert), Wide> widened[] = {
        {&mm::BytesToSamples, &mm::WideBytesToSamples},
        {&mm::SamplesToBytes, &mm::WideSamplesToBytes},
        {&mm::BytesToMilliseconds, &mm::WideBytesToMilliseconds},
        {&mm::MillisecondsToBytes, &mm::WideMillisecondsToBytes},
    };
    // Reruns the shared table through the wide conversions, so both forms must give the same
    // worked values.
    for (const ConversionCase& c : ConversionCases)
        for (const auto& [narrow, wide] : widened)
            if (c.convert == narrow) {
                EXPECT_EQ(wide(&c.format, c.input), c.expected) << c.name;
            }
    // 24000000 ms × 176.4 bytes = 4233600000, which is above the int32 maximum of 2147483647 but
    // below 2^32.
    EXPECT_EQ(mm::WideMillisecondsToBytes(&CdStereo, 24000000), 4233600000LL);  // 6 h 40 min
    EXPECT_EQ(mm::WideBytesToMilliseconds(&CdStereo, 4233600000LL), 24000000);
    const WAVEFORMATEX mono8 = Format(1, 1, 8000, 8000, 1, 8);
    // 0xFFFFFFFC / 4 = 0x3FFFFFFF frames; 0xFFFFFFFC is the largest multiple of four below 2^32.
    EXPECT_EQ(mm::WideBytesToSamples(&CdStereo, 0xFFFFFFFCLL), 0x3FFFFFFFLL);
    EXPECT_EQ(mm::WideSamplesToBytes(&CdStereo, 0x3FFFFFFFLL), 0xFFFFFFFCLL);
    // At one byte a frame, the count passes through unchanged both ways.
    EXPECT_EQ(mm::WideBytesToSamples(&mono8, 0xF0000000LL), 0xF0000000LL);
    EXPECT_EQ(mm::WideSamplesToBytes(&mono8, 0xF0000000LL), 0xF0000000LL);
    EXPECT_EQ(mm::WideSamplesToBytes(&Adpcm22k, 1), 512);  // rounded, unlike SamplesToBytes64
    EXPECT_EQ(mm::WideBytesToSamples(&CdStereo, -2), -1);  // halves away from zero
    // 6 bytes are 1.5 frames and round to 2; -6 mirrors that to -2.
    EXPECT_EQ(mm::WideBytesToSamples(&CdStereo, 6), 2);
    EXPECT_EQ(mm::WideBytesToSamples(&CdStereo, -6), -2);
    // The product bytes × 44100 just within 64 bits, just past them, and
    // past them by as much again, where a wrapped product would look small.
    EXPECT_EQ(mm::WideBytesToSamples(&CdStereo, 209146758205323LL), 52286689551331LL);
    // 209146758205324 is exactly 52286689551331 frames, the same answer as one byte fewer, which
    // is 52286689551330.75 rounded.
    EXPECT_EQ(mm::WideBytesToSamples(&CdStereo, 209146758205324LL), 52286689551331LL);
    EXPECT_EQ(mm::WideBytesToSamples(&CdStereo, -209146758205325LL), -52286689551331LL);
    // 418293516410649 / 4 = 104573379102662.25, which rounds down.
    EXPECT_EQ(mm::WideBytesToSamples(&CdStereo, 418293516410649LL), 104573379102662LL);
    EXPECT_EQ(mm::WideBytesToSamples(&CdStereo, -418293516410649LL), -104573379102662LL);
    const WAVEFORMATEX zeroBytes = Format(1, 2, 44100, 0, 4, 16);
    const WAVEFORMATEX zeroAlign = Format(1, 2, 44100, 176400, 0, 16);
    // Zero average bytes or zero block alignment give 0, as a null record does, instead of
    // dividing by zero.
    EXPECT_EQ(mm::WideBytesToSamples(&zeroBytes, 1000), 0);
    EXPECT_EQ(mm::WideSamplesToBytes(&zeroAlign, 1000), 0);
    EXPECT_EQ(mm::WideBytesToSamples(nullptr, 1000), 0);
}

// A damaged record may hold 0 in any field a conversion divides by (or
// raises to whole blocks by): the conversion then answers 0.
TEST(DamagedRecord, ConversionsWithAZeroDivisorGiveZero)
{
    // Each record zeroes one divisor and keeps the rest of the CD stereo values.
    const WAVEFORMATEX zeroRate = Format(1, 2, 0, 176400, 4, 16);
    const WAVEFORMATEX zeroBytes = Format(1, 2, 44100, 0, 4, 16);
    const WAVEFORMATEX zeroAlign = Format(1, 2, 44100, 176400, 0, 16);
    using Convert = std::int32_t (*)(const WAVEFORMATEX*, std::int32_t);
    const struct {
        const WAVEFORMATEX* format;
        Convert convert;
        const char* name;
    } cases[] = {
        {&zeroRate, mm::SamplesToBytes, "SamplesToBytes, rate 0"},
        {&zeroRate, mm::SamplesToMilliseconds, "SamplesToMilliseconds, rate 0"},
        {&zeroBytes, mm::BytesToSamples, "BytesToSamples, avg 0"},
        {&zeroBytes, mm::BytesToMilliseconds, "BytesToMilliseconds, avg 0"},
        {&zeroAlign, mm::SamplesToBytes, "SamplesToBytes, align 0"},
        {&zeroAlign, mm::MillisecondsToBytes, "MillisecondsToBytes, align 0"},
        {nullptr, mm::BytesToSamples, "no record"},
    };
    // Every row converts 1000 and must answer 0.
    for (const auto& c : cases) EXPECT_EQ(c.convert(c.format, 1000), 0) << c.name;
    EXPECT_EQ(mm::SamplesToBytes64(&zeroRate, 1000), 0);
    EXPECT_EQ(mm::SamplesToMilliseconds64(&zeroRate, 1000), 0);
    EXPECT_EQ(mm::SamplesToBytes64(&zeroAlign, 1000), 0);
    EXPECT_EQ(mm::SamplesToBytes64(nullptr, 1000), 0);
}

struct TagNameCase {
    win::WORD tag;
    const char* name;
};

// Tags 0x0030 and 0x0209 both read "Dolby AC2"; tag 0 and 0x0099 read "Unknown".
const TagNameCase TagNameCases[] = {
    {0x0000, "Unknown"},
    {0x0001, "PCM"},
    {0x0002, "Windows's ADPCM"},
    {0x0011, "IMA ADPCM"},
    {0x0030, "Dolby AC2"},
    {0x0209, "Dolby AC2"},
    {0x0055, "MPEG Layer-3"},
    {0x1001, "Olivetti's ADPCM"},
    {0xFFFF, "*DEVELOPMENT ONLY TAG*"},
    {0x0099, "Unknown"},
};

void PrintTo(const TagNameCase& c, std::ostream* out) { *out << "tag " << std::hex << c.tag; }

class TagName : public ::testing::TestWithParam<TagNameCase> {};

TEST_P(TagName, FirstRowOfTheTagWins)
{
    // Only the tag matters here; the other fields are an arbitrary consistent mono 8-bit record.
    const WAVEFORMATEX format = Format(GetParam().tag, 1, 8000, 8000, 1, 8);
    std::string name;
    mm::FormatTagName(&format, name);
    EXPECT_EQ(name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(WaveFormat, TagName, ::testing::ValuesIn(TagNameCases));

TEST(TagName, ReplacedMakerNameKeepsItsLength)
{
    const WAVEFORMATEX format = Format(2, 1, 22050, 11155, 512, 4);
    std::string name;
    mm::FormatTagName(&format, name);
    // Only the length is pinned: 15 characters, the same as the table's name for tag 2.
    EXPECT_EQ(name.size(), 15u);
    // A null record overwrites the earlier name with "Unknown".
    mm::FormatTagName(nullptr, name);
    EXPECT_EQ(name, "Unknown");
}

struct DescriptionCase {
    WAVEFORMATEX format;
    const char* description;
};

// The rate prints as kHz with three decimals, so 44100 gives 44.100. Bits come from the average
// byte rate: 176400 × 8 / 44100 / 2 = 16, and ADPCM 11155 × 8 / 22050 / 1 = 4.05, shown as 4. A
// zero rate or channel count gives 0 bits. One channel reads Mono, two read Stereo, and more read
// "N Channels".
const DescriptionCase DescriptionCases[] = {
    {CdStereo, "44.100 kHz, 16 Bit, Stereo"},
    {Format(1, 1, 11025, 11025, 1, 8), "11.025 kHz, 8 Bit, Mono"},
    {Format(1, 1, 8000, 16000, 2, 16), "8.000 kHz, 16 Bit, Mono"},
    {Format(1, 2, 100000, 400000, 4, 16), "100.000 kHz, 16 Bit, Stereo"},
    {Format(1, 4, 48000, 384000, 8, 16), "48.000 kHz, 16 Bit, 4 Channels"},
    {Adpcm22k, "22.050 kHz, 4 Bit, Mono"},  // average bits, not wBitsPerSample
    // Damaged records: described as they are, without dividing by zero.
    {Format(1, 2, 0, 176400, 4, 16), "0.000 kHz, 0 Bit, Stereo"},
    {Format(1, 0, 44100, 176400, 4, 16), "44.100 kHz, 0 Bit, 0 Channels"},
    {Format(1, 0, 0, 0, 0, 0), "0.000 kHz, 0 Bit, 0 Channels"},
};

void PrintTo(const DescriptionCase& c, std::ostream* out) { *out << c.description; }

// Takes SetUp and TearDown from WaveFormatTexts, so each row runs with the fixed separators.
class Description : public WaveFormatTexts, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(Description, WithDefaultSeparators)
{
    std::string text;
    mm::FormatDescription(&GetParam().format, text);
    EXPECT_EQ(text, GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(WaveFormat, Description, ::testing::ValuesIn(DescriptionCases));

TEST_F(WaveFormatTexts, DescriptionUsesRegionalSeparators)
{
    win::SetProfileStringOverride("Intl", "sList", ";");
    win::SetProfileStringOverride("Intl", "sDecimal", ",");
    const WAVEFORMATEX mono = Format(1, 1, 22050, 44100, 2, 16);
    std::string text;
    mm::FormatDescription(&mono, text);
    EXPECT_EQ(text, "22,050 kHz; 16 Bit; Mono");
    EXPECT_EQ(mm::FormatListSeparator(), ";");
    EXPECT_EQ(mm::FormatDecimalSeparator(), ",");
}

TEST_F(WaveFormatTexts, MissingOrEmptySettingKeepsTheLastSeparator)
{
    win::SetProfileStringOverride("Intl", "sList", ";");
    win::SetProfileStringOverride("Intl", "sDecimal", ",");
    std::string text;
    // This call makes ";" and "," the last separators read, and the next call keeps them.
    mm::FormatDescription(&CdStereo, text);

    win::RemoveProfileStringOverride("Intl", "sList");
    win::SetProfileStringOverride("Intl", "sDecimal", "");
    // With sList missing and sDecimal empty, both settings are ignored.
    mm::FormatDescription(&CdStereo, text);
    EXPECT_EQ(text, "44,100 kHz; 16 Bit; Stereo");
}

TEST_F(WaveFormatTexts, MultiByteSeparatorStaysWhole)
{
    win::SetProfileStringOverride("Intl", "sDecimal", "\xD9\xAB");  // U+066B, the Arabic decimal separator
    std::string text;
    mm::FormatDescription(&CdStereo, text);
    // The literal is split because a hex escape runs on through hex digits, so "\xAB100" would be
    // read as one escape.
    EXPECT_EQ(text,
              "44\xD9\xAB"
              "100 kHz, 16 Bit, Stereo");
}

TEST_F(WaveFormatTexts, NoRecordIsUnknown)
{
    std::string text;
    mm::FormatDescription(nullptr, text);
    EXPECT_EQ(text, "Unknown");
}

TEST_F(WaveFormatTexts, WithoutManagerBothTextsAreBuiltIn)
{
    std::string name = "untouched", description = "untouched";
    // Without a record the call fails and leaves both strings as they were.
    EXPECT_FALSE(mm::GetFormatTexts(nullptr, name, description));
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(description, "untouched");

    // With no compression manager, both texts come from the built-in tables.
    ASSERT_TRUE(mm::GetFormatTexts(&CdStereo, name, description));
    EXPECT_EQ(name, "PCM");
    EXPECT_EQ(description, "44.100 kHz, 16 Bit, Stereo");
}

}  // namespace
