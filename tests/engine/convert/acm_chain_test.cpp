// The conversion chain: planning over our manager, and the carrying,
// flushing, resetting and failure rules over a fake one.
#include "engine/convert/acm_chain.h"
#include "engine/format/wave_format.h"

#include "tests/engine/chain_fakes.h"
#include "tests/engine/convert/acm_fake_manager.h"
#include "tests/engine/riff_fixtures.h"
#include "tests/platform/acm_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

using mm::PACMChain;
using mm::testing::Bytes;
using mm::testing::CodedFormat;
using mm::testing::FakeCoded;
using mm::testing::FakeManager;
using mm::testing::PcmFormat;
using win::WAVEFORMATEX;

// A GSM 6.10 record with its samples-per-block word behind it.
struct GsmRecord {
    // The struct is packed, so samplesPerBlock (320) directly follows the WAVEFORMATEX as its
    // extra bytes.
    WAVEFORMATEX format = CodedFormat(0x31, 1, 8000, 1625, 65, 0, 2);
    win::WORD samplesPerBlock = 320;
} __attribute__((packed));

// A 4-bit IMA ADPCM record with its samples-per-block word behind it.
struct ImaRecord {
    // samplesPerBlock is computed from the block align: (blockAlign − 4 × channels) × 2 / channels
    // + 1. For example, stereo with a block align of 1024 gives (1024 − 8) × 2 / 2 + 1 = 1017, and
    // a block align of 2048 gives 2041.
    ImaRecord(win::WORD channels, win::DWORD rate, win::DWORD bytesPerSecond, win::WORD blockAlign)
        : format(CodedFormat(0x11, channels, rate, bytesPerSecond, blockAlign, 4, 2)),
          samplesPerBlock(static_cast<win::WORD>((blockAlign - 4 * channels) * 2 / channels + 1))
    {
    }
    WAVEFORMATEX format;
    win::WORD samplesPerBlock;
} __attribute__((packed));

// Every test leaves our own manager bound for the next one.
class ChainTest : public ::testing::Test {
protected:
    void SetUp() override { mm::testing::UseOurManager(); }
    // The chain is destroyed before our manager is bound again, so a test that installed a fake or
    // hid the manager cannot affect the next test.
    void TearDown() override
    {
        mm::ACMDestroyChain(chain);
        mm::testing::UseOurManager();
    }
    PACMChain chain = nullptr;
};

// ---- planning over our manager ----

TEST_F(ChainTest, EqualFormatsNeedNoChain)
{
    const WAVEFORMATEX cd = PcmFormat(2, 44100, 16);
    WAVEFORMATEX sameButSize = cd;
    // The two formats now differ only in average bytes per second.
    sameButSize.nAvgBytesPerSec = 1;  // only tag, width, channels and rate count
    EXPECT_FALSE(mm::ACMFormatsDiffer(&cd, &sameButSize));
    // A null second format counts as no difference.
    EXPECT_FALSE(mm::ACMFormatsDiffer(&cd, nullptr));
    EXPECT_TRUE(mm::ACMCanConvert(&cd, &sameButSize, true));
    EXPECT_EQ(mm::ACMCreateChain(&cd, &sameButSize, nullptr, 8192, true), nullptr);
}

// Each case checks the stage count and that the chain's outer buffers are the first stage's source
// buffer and the last stage's destination buffer.
TEST_F(ChainTest, PlansOneStreamWhereOneCanDoItAndTwoThroughPcmWhereNot)
{
    GsmRecord gsm;
    const ImaRecord ima(2, 22050, 22311, 1024);
    struct {
        const char* what;
        const WAVEFORMATEX* source;
        WAVEFORMATEX destination;
        std::size_t stages;
    } cases[] = {
        {"PCM to smaller PCM", nullptr, PcmFormat(1, 11025, 8), 1},
        {"GSM to CD stereo, through its own PCM", &gsm.format, PcmFormat(2, 44100, 16), 2},
        {"GSM to its own PCM", &gsm.format, PcmFormat(1, 8000, 16), 1},
        {"IMA ADPCM to CD stereo", &ima.format, PcmFormat(2, 44100, 16), 2},
    };
    const WAVEFORMATEX cd = PcmFormat(2, 44100, 16);
    for (auto& c : cases) {
        const WAVEFORMATEX* source = c.source != nullptr ? c.source : &cd;
        EXPECT_TRUE(mm::ACMCanConvert(source, &c.destination, true)) << c.what;
        chain = mm::ACMCreateChain(source, &c.destination, nullptr, 8192, true);
        ASSERT_NE(chain, nullptr) << c.what;
        EXPECT_EQ(chain->Stages.size(), c.stages) << c.what;
        EXPECT_EQ(chain->SourceBuffer, chain->Stages.front()->SourceBuffer) << c.what;
        EXPECT_EQ(chain->OutputBuffer, chain->Stages.back()->DestinationBuffer) << c.what;
        // Destroying the chain sets the pointer to null. The loop relies on this, and TearDown
        // then gets null.
        mm::ACMDestroyChain(chain);
        EXPECT_EQ(chain, nullptr);
    }
}

// An unknown tag is refused both by the query and by ACMCreateChain. PCM to IMA ADPCM is also
// refused when the last argument is false.
TEST_F(ChainTest, RefusesWhatNoStreamReaches)
{
    const WAVEFORMATEX unknown = CodedFormat(0x0099, 1, 8000, 1000, 1, 1);
    const WAVEFORMATEX toPcm = PcmFormat(1, 8000, 16);
    EXPECT_FALSE(mm::ACMCanConvert(&unknown, &toPcm, true));
    EXPECT_EQ(mm::ACMCreateChain(&unknown, &toPcm, nullptr, 8192, true), nullptr);
    const WAVEFORMATEX cd = PcmFormat(2, 44100, 16);
    const ImaRecord encoded(2, 44100, 44359, 2048);
    EXPECT_FALSE(mm::ACMCanConvert(&cd, &encoded.format, false));
}

// The suggestion for the GSM record is compared byte for byte with mono 8000 Hz 16-bit PCM. A PCM
// source keeps its rate and has its cbSize cleared. An unknown tag yields tag 0.
TEST_F(ChainTest, SuggestsPcmForASource)
{
    GsmRecord gsm;
    WAVEFORMATEX suggested{};
    mm::ACMSuggestPCMFormat(&gsm.format, &suggested);
    const WAVEFORMATEX expected = PcmFormat(1, 8000, 16);
    EXPECT_EQ(std::memcmp(&suggested, &expected, sizeof expected), 0);
    WAVEFORMATEX pcm = PcmFormat(2, 22050, 8);
    pcm.cbSize = 12;
    mm::ACMSuggestPCMFormat(&pcm, &suggested);
    EXPECT_EQ(suggested.nSamplesPerSec, 22050u);
    EXPECT_EQ(suggested.cbSize, 0);
    const WAVEFORMATEX unknown = CodedFormat(0x0099, 1, 8000, 1000, 1, 1);
    mm::ACMSuggestPCMFormat(&unknown, &suggested);
    EXPECT_EQ(suggested.wFormatTag, 0);
}

// For 8-bit PCM the block align equals the channel count, so the chunk is the largest multiple of
// the channel count that is not above the length. With 3 channels, 8192 becomes 8190 (3 × 2730).
// With 4 channels, a length of 3 gives a chunk of 0.
TEST_F(ChainTest, SourceChunkIsWholeBlocksWithinTheLength)
{
    struct {
        win::WORD channels;
        std::int32_t length;
        std::int32_t chunk;
    } cases[] = {{2, 8192, 8192}, {3, 8192, 8190}, {4, 3, 0}};  // 8-bit: block align = channels
    for (const auto& c : cases) {
        const WAVEFORMATEX source = PcmFormat(c.channels, 22050, 8);
        const WAVEFORMATEX destination = PcmFormat(c.channels, 44100, 8);
        chain = mm::ACMCreateChain(&source, &destination, nullptr, c.length, true);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->SourceChunk, c.chunk) << c.channels;
        EXPECT_EQ(chain->Stages.front()->SourceBufferSize, 4 * c.chunk);  // room for carried bytes
        EXPECT_TRUE(chain->OwnsSource);
        mm::ACMDestroyChain(chain);
    }
    std::vector<win::BYTE> callers(8192);
    const WAVEFORMATEX source = PcmFormat(2, 22050, 16);
    const WAVEFORMATEX destination = PcmFormat(2, 44100, 16);
    // A caller's buffer becomes the source buffer itself, and the chain does not own it.
    chain = mm::ACMCreateChain(&source, &destination, callers.data(), 8192, true);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->SourceBuffer, callers.data());
    EXPECT_FALSE(chain->OwnsSource);
}

// Output produced after a reset must match output from a fresh chain given the same data. This
// shows that no state from the first conversion survives the reset.
TEST_F(ChainTest, ResetLeavesOnlyNewData)
{
    const WAVEFORMATEX source = PcmFormat(2, 22050, 16);
    const WAVEFORMATEX destination = PcmFormat(2, 44100, 16);
    Bytes first = mm::testing::Pattern(4000, 1), second = mm::testing::Pattern(4000, 2);

    // Copies the data in, converts it, takes the output, marks it read, and then flushes until a
    // flush returns 0 or less. Each flush's output is appended from the start of OutputBuffer.
    auto convert = [&](const Bytes& data, Bytes& output) {
        std::memcpy(chain->SourceBuffer, data.data(), data.size());
        ASSERT_GE(mm::ACMChainConvert(chain, static_cast<std::int32_t>(data.size())), 0);
        output.insert(output.end(), chain->OutputBuffer, chain->OutputBuffer + chain->OutputCount);
        chain->OutputReadPosition = chain->OutputCount;
        while (mm::ACMChainFlush(chain, 0) > 0)
            output.insert(output.end(), chain->OutputBuffer, chain->OutputBuffer + chain->OutputCount);
    };
    chain = mm::ACMCreateChain(&source, &destination, nullptr, 8192, true);
    ASSERT_NE(chain, nullptr);
    std::memcpy(chain->SourceBuffer, first.data(), first.size());
    ASSERT_GT(mm::ACMChainConvert(chain, 4000), 0);
    EXPECT_TRUE(mm::ACMChainReset(chain));
    EXPECT_EQ(chain->OutputWaiting(), 0);  // undelivered output is dropped
    Bytes afterReset, fresh;
    convert(second, afterReset);
    mm::ACMDestroyChain(chain);

    // The pointer is reused for a second chain, which TearDown destroys.
    chain = mm::ACMCreateChain(&source, &destination, nullptr, 8192, true);
    convert(second, fresh);
    EXPECT_EQ(afterReset, fresh);
    EXPECT_FALSE(mm::ACMChainReset(nullptr));
}

// ---- carrying, flushing and failures over the fake manager ----

class FakeChainTest : public ChainTest {
protected:
    // This replaces ChainTest's SetUp, so our manager is not bound here. Stereo 8000 Hz 16-bit PCM
    // to the fake's coded format must plan as a single stage.
    void SetUp() override
    {
        FakeManager::Install();
        source = PcmFormat(2, 8000, 16);
        destination = FakeCoded(0x7777);
        chain = mm::ACMCreateChain(&source, &destination, nullptr, 8192, true);
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(chain->Stages.size(), 1u);
    }
    // Runs after the base teardown has destroyed the chain. The fake's counters must show no open
    // streams and no prepared headers left behind.
    void TearDown() override
    {
        ChainTest::TearDown();
        EXPECT_EQ(FakeManager::openStreams, 0);
        EXPECT_EQ(FakeManager::preparedHeaders, 0);
        EXPECT_EQ(FakeManager::badUnprepares, 0);  // lengths restored before unpreparing
    }

    std::int32_t Convert(const Bytes& data)
    {
        std::memcpy(chain->SourceBuffer, data.data(), data.size());
        const std::int32_t produced = mm::ACMChainConvert(chain, static_cast<std::int32_t>(data.size()));
        if (produced > 0) Take();
        return produced;
    }
    // Appends only the bytes between the read position and the output count, then marks them all
    // read.
    void Take()
    {
        output.insert(output.end(), chain->OutputBuffer + chain->OutputReadPosition,
                      chain->OutputBuffer + chain->OutputCount);
        chain->OutputReadPosition = chain->OutputCount;
    }

    WAVEFORMATEX source{}, destination{};
    Bytes output;
};

// The fake converts 8 of the 10 bytes and carries 2. The next 6 bytes follow those 2, making 8
// more bytes out and nothing carried. The joined output equals the original data.
TEST_F(FakeChainTest, CarriedBytesGoBeforeNewOnes)
{
    const Bytes data = mm::testing::Pattern(16);
    EXPECT_EQ(Convert(Bytes(data.begin(), data.begin() + 10)), 8);
    EXPECT_EQ(chain->Stages[0]->CarriedBytes, 2);
    EXPECT_TRUE(chain->MoreOutput);
    EXPECT_EQ(Convert(Bytes(data.begin() + 10, data.end())), 8);
    EXPECT_EQ(chain->Stages[0]->CarriedBytes, 0);
    EXPECT_FALSE(chain->MoreOutput);
    EXPECT_EQ(output, data);
}

// A stream that takes little of each call leaves carried bytes that overlap
// the place they move to, and new input that would cover them.
TEST_F(FakeChainTest, LargeCarriesKeepTheirOrder)
{
    const Bytes data = mm::testing::Pattern(4 * 8192, 3);
    // With each call limited to 100 bytes, the carried bytes grow by 8092 per call. Lifting the
    // limit and flushing then drains them all in order.
    FakeManager::consumeLimit = 100;
    for (int piece = 0; piece < 4; ++piece)
        EXPECT_EQ(Convert(Bytes(data.begin() + piece * 8192, data.begin() + (piece + 1) * 8192)), 100) << piece;
    FakeManager::consumeLimit = 0xFFFFFFFF;
    while (mm::ACMChainFlush(chain, 0) > 0) Take();
    EXPECT_EQ(output, data);
}

TEST_F(FakeChainTest, InputThatWouldCoverCarriedBytesFails)
{
    // Nothing is consumed, so every chunk is carried. Four 8192-byte chunks fill the 4 × chunk
    // room (32768 bytes), and a fifth call returns −1.
    FakeManager::consumeLimit = 0;
    const Bytes data = mm::testing::Pattern(8192);
    for (int piece = 0; piece < 4; ++piece) EXPECT_EQ(Convert(data), 0);
    EXPECT_EQ(Convert(data), -1);  // a fifth chunk no longer fits beside four carried
}

// The stream takes input and returns nothing, which gives 0 and sets Stalled without MoreOutput.
// The next normal conversion clears Stalled.
TEST_F(FakeChainTest, StalledWhenAStreamTakesInputAndGivesNothing)
{
    FakeManager::producesNothing = true;
    EXPECT_EQ(Convert(mm::testing::Pattern(64)), 0);
    EXPECT_TRUE(chain->Stalled);
    EXPECT_FALSE(chain->MoreOutput);
    FakeManager::producesNothing = false;
    EXPECT_EQ(Convert(mm::testing::Pattern(64)), 64);
    EXPECT_FALSE(chain->Stalled);
}

// The failed call returns −1 and leaves the output count from the earlier call (64). A flush while
// the fake still fails also returns −1.
TEST_F(FakeChainTest, FailedConversionLeavesTheOutputCount)
{
    ASSERT_EQ(Convert(mm::testing::Pattern(64)), 64);
    FakeManager::convertFails = true;
    EXPECT_EQ(Convert(mm::testing::Pattern(64)), -1);
    EXPECT_EQ(chain->OutputCount, 64);
    EXPECT_EQ(mm::ACMChainFlush(chain, 0), -1);
}

TEST_F(FakeChainTest, AStreamThatNeverSaysDoneFailsInsteadOfHanging)
{
    FakeManager::setsDone = false;
    EXPECT_EQ(Convert(mm::testing::Pattern(64)), -1);
}

// The flush passes only the 2 carried bytes to the stream, and its last convert carries the END
// flag.
TEST_F(FakeChainTest, FlushConvertsCarriedBytesOnly)
{
    const Bytes data = mm::testing::Pattern(10);
    EXPECT_EQ(Convert(data), 8);
    FakeManager::convertLengths.clear();
    EXPECT_EQ(mm::ACMChainFlush(chain, 0), 2);
    EXPECT_EQ(FakeManager::convertLengths, std::vector<win::DWORD>{2});
    Take();
    EXPECT_EQ(output, data);
    EXPECT_EQ(FakeManager::convertFlags.back(), win::ACM_STREAMCONVERTF_END);
}

// A partial block the end of the stream does not take is never converted:
// the flushed chain drops it rather than promise more output.
TEST_F(FakeChainTest, FlushDropsWhatTheEndOfTheStreamLeaves)
{
    // When the end of the stream refuses the partial block, the flush returns 0 and clears both
    // MoreOutput and the carried bytes.
    FakeManager::endTakesPartialBlocks = false;
    EXPECT_EQ(Convert(mm::testing::Pattern(10)), 8);
    EXPECT_TRUE(chain->MoreOutput);
    EXPECT_EQ(mm::ACMChainFlush(chain, 0), 0);
    EXPECT_FALSE(chain->MoreOutput);
    EXPECT_EQ(chain->Stages[0]->CarriedBytes, 0);
}

// A reset sends each stream one zero-length convert flagged with both START and END.
TEST_F(FakeChainTest, ResetRestartsEveryStreamWithNoInput)
{
    EXPECT_EQ(Convert(mm::testing::Pattern(10)), 8);
    FakeManager::convertFlags.clear();
    FakeManager::convertLengths.clear();
    ASSERT_TRUE(mm::ACMChainReset(chain));
    EXPECT_EQ(FakeManager::convertFlags,
              std::vector<win::DWORD>{win::ACM_STREAMCONVERTF_START | win::ACM_STREAMCONVERTF_END});
    EXPECT_EQ(FakeManager::convertLengths, std::vector<win::DWORD>{0});
    EXPECT_EQ(chain->Stages[0]->CarriedBytes, 0);
    EXPECT_FALSE(chain->MoreOutput);
}

TEST_F(FakeChainTest, PlansByQueriesAloneWhenNoIntermediateCanHelp)
{
    // PCM to a format of the same channels and rate that no stream reaches:
    // no suggestion is asked for.
    const WAVEFORMATEX pcm16 = PcmFormat(2, 8000, 16);
    const WAVEFORMATEX pcm8 = PcmFormat(2, 8000, 8);
    // The suggestion counter is reset here, so any suggestion asked for during planning would show
    // up.
    FakeManager::suggestions = 0;
    EXPECT_FALSE(mm::ACMCanConvert(&pcm16, &pcm8, true));
    EXPECT_EQ(FakeManager::suggestions, 0);
}

// ---- without a usable manager ----

TEST_F(ChainTest, NothingConvertsWithoutAManagerOrWithAnOldOne)
{
    GsmRecord gsm;
    const WAVEFORMATEX cd = PcmFormat(2, 44100, 16);
    const WAVEFORMATEX half = PcmFormat(2, 22050, 16);
    // A hidden manager and our manager reporting version one must behave the same way: no
    // planning, no coded suggestion, and a null chain converts to −1.
    for (auto install : {&mm::testing::HideManager, &mm::testing::UseOurManagerReportingVersionOne}) {
        install();
        EXPECT_FALSE(mm::ACMCanConvert(&cd, &half, true));
        EXPECT_EQ(mm::ACMCreateChain(&cd, &half, nullptr, 8192, true), nullptr);
        WAVEFORMATEX suggested = cd;
        mm::ACMSuggestPCMFormat(&gsm.format, &suggested);
        EXPECT_EQ(suggested.wFormatTag, 0);
        mm::ACMSuggestPCMFormat(&half, &suggested);
        EXPECT_EQ(suggested.nSamplesPerSec, 22050u);  // PCM needs no manager
        EXPECT_EQ(mm::ACMChainConvert(nullptr, 10), -1);
    }
}

// Format texts come from our manager while it is usable, and from the
// engine's own table and rules when it is hidden or too old.
TEST_F(ChainTest, FormatTextsFallBackToTheBuiltInTableWithoutAUsableManager)
{
    // The GSM name is the same in every case. Only its description and the WMA record's name
    // depend on whether the manager is usable.
    GsmRecord gsm;
    const WAVEFORMATEX wma = CodedFormat(0x0161, 2, 44100, 16000, 2973, 0);
    struct {
        void (*install)();
        const char *gsmDescription, *wmaName;
    } cases[] = {
        {&mm::testing::UseOurManager, "8.000 kHz, Mono, 13 kbit/s", "Windows Media Audio 2"},
        {&mm::testing::HideManager, "8.000 kHz, 1 Bit, Mono", "Unknown"},
        {&mm::testing::UseOurManagerReportingVersionOne, "8.000 kHz, 1 Bit, Mono", "Unknown"},
    };
    for (const auto& c : cases) {
        c.install();
        std::string name, description;
        ASSERT_TRUE(mm::GetFormatTexts(&gsm.format, name, description));
        EXPECT_EQ(name, "GSM 6.10");
        EXPECT_EQ(description, c.gsmDescription);
        ASSERT_TRUE(mm::GetFormatTexts(&wma, name, description));
        EXPECT_EQ(name, c.wmaName);
    }
}

}  // namespace
