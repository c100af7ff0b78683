// The ADPCM converter stage: the target format it offers for each input,
// its refusal of what it cannot decode, and the pull path: chunking, the
// delivery of decoded data across pulls, MoreBuffers, restarts, resets and
// loop restarts, and output that does not depend on how the Input cuts its
// data. Decode failures are reported, never played as noise.
#include "engine/convert/adpcm_converter.h"

#include "engine/codec/adpcm_tag2.h"
#include "engine/codec/adpcm_tag3.h"
#include "engine/codec/adpcm_tag33.h"
#include "engine/format/pcm.h"
#include "tests/engine/chain_fakes.h"
#include "tests/engine/codec/adpcm_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace mm {
namespace {

using namespace mm::testing;

// One buffer record with exactly its sample room behind it.
class Buffer {
public:
    // FBlock holds the record header followed by room sample bytes. FBlock is declared before
    // FHeader, so it is built first, and FHeader's initialiser can read FBlock.data().
    explicit Buffer(win::DWORD room) : FBlock(WaveHdrSize() + room), FHeader(InitWaveHdr(FBlock.data(), room))
    {
        // The loop fields start at zero. The Supplier marks a loop restart by setting
        // dwLoopRestart to -1, and the loop test counts records whose dwLoopRestart is nonzero, so
        // a leftover value would count as a restart.
        FHeader->dwLooping = FHeader->dwLoopCount = FHeader->dwLoopsLeft = FHeader->dwLoopRestart = 0;
    }
    PWaveHdr get() const { return FHeader; }
    PWaveHdr operator->() const { return FHeader; }
    // Copies only the dwBytesRecorded bytes the stage wrote, not the whole room, so tests compare
    // exactly what was delivered.
    Bytes Recorded() const
    {
        const auto* data = reinterpret_cast<const unsigned char*>(FHeader->lpData);
        return Bytes(data, data + FHeader->dwBytesRecorded);
    }

private:
    std::vector<unsigned char> FBlock;
    PWaveHdr FHeader;
};

// The head of a chain: serves its bytes in pieces `cut` chooses (at most the
// room asked for), says MoreBuffers while bytes remain, and, while loops are
// left, starts again at the end and marks the record's loop restart.
class Supplier : public TMMDSPComponent {
public:
    explicit Supplier(Bytes data) : TMMDSPComponent(nullptr), data(std::move(data)) { ExposeLinks(false, true); }

    // more is only ever set to true here, never to false, so the caller's starting value stands
    // when the data is used up and no loops are left. Example: 1000 bytes, a room of 1500 and no
    // cut give one piece of 1000. That leaves at == size, so more stays as passed in.
    void BufferLoad(PWaveHdr header, bool& more) override
    {
        ++pulls;
        asked.push_back(header->dwBufferLength);
        std::size_t piece = cut ? cut(header->dwBufferLength) : header->dwBufferLength;
        // The piece never exceeds the room or the bytes left. At the end of the data it is 0, and
        // that empty pull is what ends a moreAtTheEnd stream.
        piece = std::min<std::size_t>({piece, header->dwBufferLength, data.size() - at});
        std::copy_n(data.begin() + static_cast<long>(at), piece, header->lpData);
        header->dwBytesRecorded = static_cast<win::DWORD>(piece);
        at += piece;
        // With moreAtTheEnd, the pull that carries the last bytes still says more. The next pull
        // gets piece 0 and falls through to the loop or end branch.
        if (at < data.size() || (piece > 0 && moreAtTheEnd)) {
            more = true;
        } else if (loops > 0) {
            --loops;
            at = 0;
            header->dwLoopRestart = -1;
            more = true;
        }
    }
    // Rewinds to rewindTo, which is 0 unless a test sets it. Loops left and the pull counters are
    // untouched.
    void Reset() override { at = rewindTo; }

    Bytes data;
    std::size_t at = 0;
    std::size_t rewindTo = 0;
    int loops = 0;
    bool moreAtTheEnd = false;  // says MoreBuffers with the last bytes too; the next pull gets none
    // pulls counts calls, and asked records each requested dwBufferLength. Tests use them to check
    // when the converter reaches upstream and in what chunk sizes.
    int pulls = 0;
    std::vector<win::DWORD> asked;
    // An empty cut means each pull asks for the whole room.
    std::function<std::size_t(std::size_t)> cut;
};

// Places the converter between a Supplier at the head and a TestStage below it, so tests can see
// both the converter's target format and the format handed downstream.
class ConverterTest : public ::testing::Test {
protected:
    // Each call builds a fresh Supplier, so cuts, loops and positions from an earlier pass are
    // gone. Reassigning the unique_ptr destroys the previous Supplier before the converter is
    // linked to the new one.
    void Link(const Bytes& data, const Bytes& format)
    {
        supplier = std::make_unique<Supplier>(data);
        converter.SetInput(supplier.get());
        converter.SetOutput(&below);
        supplier->SetPWaveFormat(reinterpret_cast<const win::WAVEFORMATEX*>(format.data()));
    }
    void Link(const Bytes& data, const win::WAVEFORMATEX& format) { Link(data, FormatBytes(format)); }
    // Opened comes before Started, as a device would call them. Opened is where an undecodable
    // input is refused.
    void Start()
    {
        converter.Opened();
        converter.Started();
    }
    // Pulls one record of `room` bytes, MoreBuffers False beforehand.
    Bytes Pull(win::DWORD room, bool* more = nullptr)
    {
        Buffer buffer(room);
        bool m = false;
        converter.BufferLoad(buffer.get(), m);
        if (more) *more = m;
        return buffer.Recorded();
    }
    // Pulls until MoreBuffers goes False (or nothing comes).
    Bytes PullAll(win::DWORD room = 3000)
    {
        Bytes all;
        for (int i = 0; i < 100000; ++i) {
            bool more = false;
            const Bytes got = Pull(room, &more);
            all.insert(all.end(), got.begin(), got.end());
            if (!more || got.empty()) break;
        }
        return all;
    }

    ChainLog log;
    TMMADPCMConverter converter{nullptr};
    TestStage below{"below", &log};
    std::unique_ptr<Supplier> supplier;
};

// `blocks` tag-2 blocks with random headers (predictors 0..6) and codes.
Bytes Tag2Stream(const Tag2Format& format, int blocks, unsigned seed)
{
    // Each block is a 7-byte header per channel followed by code bytes. For Tag2Format(2, 2036),
    // nBlockAlign is 2048, so there are 2048 - 14 = 2034 code bytes. That is 2034 frames after the
    // two seed frames, at 4 bits per sample per channel.
    std::mt19937 random(seed);
    const win::WORD channels = format.get()->nChannels;
    const std::uint32_t codeBytes = ADPCMTag2BlockLength(format.get()) - 7u * channels;
    Bytes stream;
    for (int b = 0; b < blocks; ++b) {
        std::vector<BlockHeader> headers;
        for (int c = 0; c < channels; ++c)
            headers.push_back({static_cast<unsigned>(random() % 7), static_cast<std::int16_t>(16 + random() % 3000),
                               static_cast<std::int16_t>(random()), static_cast<std::int16_t>(random())});
        stream = Join({stream, Tag2Header(headers), RandomBytes(codeBytes, random())});
    }
    return stream;
}

// --- Formats --------------------------------------------------------------

TEST_F(ConverterTest, PcmInputPassesThrough)
{
    const Bytes data = Pattern(10000);
    Link(data, Pcm(2, 44100, 16));
    EXPECT_TRUE(converter.CanConvert());
    EXPECT_TRUE(WaveFormatsEqual(converter.GetPWaveFormat(), supplier->GetPWaveFormat()));
    EXPECT_TRUE(WaveFormatsEqual(below.GetPWaveFormat(), supplier->GetPWaveFormat()));
    Start();
    EXPECT_TRUE(PullAll(1000) == data);
    // A PCM input is not rechunked. The puller's 1000-byte room is what the Input is asked for.
    EXPECT_EQ(supplier->asked.front(), 1000u) << "the puller's own record goes upstream";
}

// A disabled stage hands on even tag 0x11, which an enabled stage refuses when opened (next test).
// SetEnabled(false) comes before Link in each pass.
TEST_F(ConverterTest, ADisabledStagePassesThroughAndNeverOpens)
{
    for (const win::WORD tag : {win::WORD{3}, win::WORD{0x11}}) {
        const Bytes data = Pattern(5000);
        converter.SetEnabled(false);
        Link(data, StepFormat(tag, 2));
        EXPECT_TRUE(converter.CanConvert());
        EXPECT_EQ(converter.GetPWaveFormat()->wFormatTag, tag);
        EXPECT_NO_THROW(Start());
        EXPECT_TRUE(PullAll(1000) == data) << tag;
        converter.Stopped();
        converter.Closed();
    }
}

// A refusal leaves the stage unopened and leaves its format equal to the Input's, rather than
// claiming PCM.
TEST_F(ConverterTest, AnUndecodableInputIsRefusedWhenItOpens)
{
    Link(Pattern(4096), StepFormat(0x11, 2));
    EXPECT_FALSE(converter.CanConvert());
    EXPECT_EQ(converter.GetPWaveFormat()->wFormatTag, 0x11) << "the format is left as it is";
    try {
        converter.Opened();
        FAIL() << "opened";
    } catch (const EMMADPCMError& error) {
        EXPECT_STREQ(error.what(), "Unable to convert to destination format");
    }
    EXPECT_FALSE(converter.IsOpened());
}

// target is read only when decodable is true. The refused cases leave it value-initialised.
struct TargetCase {
    const char* name;
    std::function<Bytes()> format;
    TMMBits bits;
    bool decodable;
    win::WAVEFORMATEX target;  // when decodable
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

// change edits the format record before it is stored, so a case can break a single field such as
// cbSize or a coefficient word.
Bytes Tag2Bytes(win::WORD channels, win::WORD samplesPerBlock, win::WORD align = 0, win::DWORD rate = 44100,
                const std::function<void(Tag2Format&)>& change = {})
{
    Tag2Format format(channels, samplesPerBlock, align, rate);
    if (change) change(format);
    return format.Stored();
}

class TargetFormats : public ConverterTest, public ::testing::WithParamInterface<TargetCase> {};

// The bit length is set before Link, so the target is computed with it. A refused input gives no
// TargetFormat, keeps the Input's format and throws on Opened.
TEST_P(TargetFormats, FollowTheInput)
{
    const TargetCase& c = GetParam();
    converter.SetBitLength(c.bits);
    Link(Bytes{}, c.format());
    EXPECT_EQ(converter.CanConvert(), c.decodable);
    if (c.decodable) {
        EXPECT_TRUE(WaveFormatsEqual(converter.GetPWaveFormat(), &c.target));
        EXPECT_TRUE(WaveFormatsEqual(below.GetPWaveFormat(), &c.target)) << "handed on downstream";
        EXPECT_NO_THROW(converter.Opened());
    } else {
        EXPECT_EQ(converter.TargetFormat(), nullptr);
        EXPECT_TRUE(WaveFormatsEqual(converter.GetPWaveFormat(), supplier->GetPWaveFormat()));
        EXPECT_THROW(converter.Opened(), EMMADPCMError);
    }
}

// Tag2 stereo with W 4084 gives (4084 - 2) * 2 / 2 + 14 = 4096 bytes, one whole chunk; W 4090
// gives 4102, just over. Tag 3 stereo at rate 0x40000000 needs 4 bytes a frame, a byte rate of
// 0x100000000, which does not fit a DWORD.
INSTANTIATE_TEST_SUITE_P(
    Converter, TargetFormats,
    ::testing::Values(
        TargetCase{"Tag2Stereo44100", [] { return Tag2Bytes(2, 2036); }, b16Bit, true, Pcm(2, 44100, 16)},
        TargetCase{"Tag2Mono8Bit", [] { return Tag2Bytes(1, 500, 0, 22050); }, b8Bit, true, Pcm(1, 22050, 8)},
        TargetCase{"Tag2Rate65535", [] { return Tag2Bytes(1, 500, 0, 65535); }, b16Bit, true, Pcm(1, 65535, 16)},
        TargetCase{"Tag3Stereo", [] { return FormatBytes(StepFormat(3, 2)); }, b16Bit, true, Pcm(2, 8000, 16)},
        TargetCase{"Tag33Mono8Bit", [] { return FormatBytes(StepFormat(0x33, 1)); }, b8Bit, true, Pcm(1, 8000, 8)},
        TargetCase{"Tag206Stereo", [] { return FormatBytes(StepFormat(0x206, 2, 11025)); }, b16Bit, true,
                   Pcm(2, 11025, 16)},
        // The bounds themselves are taken: two seed frames only, a block of a
        // whole chunk.
        TargetCase{"Tag2W2", [] { return Tag2Bytes(1, 2); }, b16Bit, true, Pcm(1, 44100, 16)},
        TargetCase{"Tag2BlockOfAWholeChunk", [] { return Tag2Bytes(2, 4084); }, b16Bit, true, Pcm(2, 44100, 16)},
        TargetCase{"Tag11", [] { return FormatBytes(StepFormat(0x11, 2)); }, b16Bit, false, {}},
        // Tag 2 blocks must be the blocks the decoder reads: a mono record with
        // align 256 and W 2 would decode 2340 bytes into a 64-byte buffer.
        TargetCase{"Tag2AlignDisagreesWithW", [] { return Tag2Bytes(1, 2, 256); }, b16Bit, false, {}},
        TargetCase{"Tag2WBelow2", [] { return Tag2Bytes(1, 1, 7); }, b16Bit, false, {}},
        // Blocks longer than a chunk and rates above 16 bits are decoded too,
        // at the file's own rate.
        TargetCase{"Tag2BlockLongerThanAChunk", [] { return Tag2Bytes(2, 4090); }, b16Bit, true, Pcm(2, 44100, 16)},
        TargetCase{"Tag2LongestBlock", [] { return Tag2Bytes(1, 65535); }, b16Bit, true, Pcm(1, 44100, 16)},
        TargetCase{"Tag2RateAbove16Bits", [] { return Tag2Bytes(1, 500, 0, 96000); }, b16Bit, true, Pcm(1, 96000, 16)},
        TargetCase{"Tag2CbSizeShortOfThePairs",
                   [] { return Tag2Bytes(1, 500, 0, 22050, [](Tag2Format& f) { f.Record()->cbSize = 20; }); },
                   b16Bit,
                   false,
                   {}},
        TargetCase{"Tag2NonStandardPairs",
                   [] { return Tag2Bytes(1, 500, 0, 22050, [](Tag2Format& f) { f.SetWord(26, 500); }); },
                   b16Bit,
                   false,
                   {}},
        // No target the chain would divide by zero with.
        TargetCase{"Tag2Rate0", [] { return Tag2Bytes(1, 500, 0, 0); }, b16Bit, false, {}},
        TargetCase{"Tag3NoChannels", [] { return FormatBytes(StepFormat(3, 0)); }, b16Bit, false, {}},
        TargetCase{"Tag33ThreeChannels", [] { return FormatBytes(StepFormat(0x33, 3)); }, b16Bit, false, {}},
        TargetCase{"Tag206Rate0", [] { return FormatBytes(StepFormat(0x206, 1, 0)); }, b16Bit, false, {}},
        TargetCase{
            "Tag3ByteRateOverflows", [] { return FormatBytes(StepFormat(3, 2, 0x40000000)); }, b16Bit, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// At 8 bits stereo the downstream block align is 1 * 2 = 2. A later SetPWaveFormat from outside is
// ignored, and the tag stays 1.
TEST_F(ConverterTest, BitLengthRecomputesTheTarget)
{
    Link(Bytes{}, StepFormat(3, 2));
    EXPECT_EQ(below.GetPWaveFormat()->wBitsPerSample, 16);
    converter.SetBitLength(b8Bit);
    EXPECT_EQ(converter.GetPWaveFormat()->wBitsPerSample, 8);
    EXPECT_EQ(below.GetPWaveFormat()->nBlockAlign, 2);
    converter.SetPWaveFormat(supplier->GetPWaveFormat());
    EXPECT_EQ(converter.GetPWaveFormat()->wFormatTag, 1) << "the stage's own format is not set from outside";
}

// --- Pulls ----------------------------------------------------------------

TEST_F(ConverterTest, Tag3StereoChunksGrowFourfoldOrTwofold)
{
    // Each tag-3 byte holds two 4-bit codes, so one 4096-byte chunk gives 8192 samples. That is
    // 16384 bytes at 16 bits or 8192 at 8 bits, which exactly fills the record.
    for (const TMMBits bits : {b16Bit, b8Bit}) {
        converter.SetBitLength(bits);
        Link(RandomBytes(3 * 4096, 1), StepFormat(3, 2));
        Start();
        const win::DWORD chunkOutput = bits == b16Bit ? 16384 : 8192;
        EXPECT_EQ(Pull(chunkOutput).size(), chunkOutput);
        EXPECT_EQ(supplier->asked, (std::vector<win::DWORD>{4096})) << "one chunk filled the record";
        converter.Stopped();
        converter.Closed();
    }
}

// Two 2048-byte blocks of 2036 stereo frames decode to 2 * 2036 * 4 = 16288 bytes per chunk. 20000
// bytes therefore need a second chunk, giving two requests of 4096.
TEST_F(ConverterTest, Tag2ChunksHoldWholeBlocks)
{
    const Tag2Format format(2, 2036);
    ASSERT_EQ(format.get()->nBlockAlign, 2048);
    const Bytes stream = Tag2Stream(format, 6, 2);
    Link(stream, format.Stored());
    Start();
    EXPECT_EQ(Pull(20000).size(), 20000u);
    EXPECT_EQ(supplier->asked, (std::vector<win::DWORD>{4096, 4096})) << "two blocks of 2036 frames per chunk";
}

// A block longer than 4096 bytes is one chunk of its own, decoded whole.
TEST_F(ConverterTest, Tag2BlocksLongerThanAChunkArePulledOneAtATime)
{
    // 8180 stereo frames make (8180 - 2) + 14 = 8192-byte blocks. Each request is one whole block,
    // and the reference decodes the whole stream in one call to compare byte for byte.
    const Tag2Format format(2, 8180);
    ASSERT_EQ(format.get()->nBlockAlign, 8192);
    const Bytes stream = Tag2Stream(format, 3, 2);
    Link(stream, format.Stored());
    Start();
    const Bytes pulled = Pull(3 * 8180 * 4);
    EXPECT_EQ(supplier->asked, (std::vector<win::DWORD>{8192, 8192, 8192}));
    Bytes expected(3 * 8180 * 4);
    const WAVEFORMATEX pcm = Pcm(2, 44100, 16);
    ASSERT_EQ(DecodeADPCMTag2Blocks(format.get(), &pcm, stream.data(), static_cast<std::uint32_t>(stream.size()),
                                    expected.data(), static_cast<std::uint32_t>(expected.size())),
              expected.size());
    EXPECT_TRUE(pulled == expected);
}

// Eight pulls of 2048 use up the 16384 bytes that one 4096-byte stereo chunk of tag 0x33 decodes
// to, with no new upstream pull. Only the ninth pull reaches the Input.
TEST_F(ConverterTest, DecodedDataIsDeliveredBeforeAnythingNewIsPulled)
{
    const Bytes stream = RandomBytes(2 * 4096, 3);
    Link(stream, StepFormat(0x33, 2));
    Start();
    const Bytes expected = DecodeWhole(stream, FormatBytes(StepFormat(0x33, 2)));
    Bytes played;
    for (int i = 0; i < 8; ++i) {
        bool more = false;
        const Bytes got = Pull(2048, &more);
        EXPECT_EQ(got.size(), 2048u);
        played.insert(played.end(), got.begin(), got.end());
        EXPECT_EQ(supplier->pulls, 1) << "pull " << i;
        EXPECT_TRUE(more);
    }
    bool more = false;
    Pull(2048, &more);
    EXPECT_EQ(supplier->pulls, 2);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin()));
}

// The Input reports its end on the first pull, but more stays true while decoded bytes wait. Here
// 4000 bytes come out as 1500, 1500 and 1000, and only the last of these records says no more.
TEST_F(ConverterTest, MoreBuffersHoldsWhileDecodedDataWaits)
{
    Link(RandomBytes(1000, 4), StepFormat(3, 1));  // 4000 bytes decoded, no more input
    Start();
    bool more = false;
    EXPECT_EQ(Pull(1500, &more).size(), 1500u);
    EXPECT_TRUE(more);
    EXPECT_EQ(Pull(1500, &more).size(), 1500u);
    EXPECT_TRUE(more);
    EXPECT_EQ(Pull(1500, &more).size(), 1000u);
    EXPECT_FALSE(more);
    EXPECT_TRUE(Pull(1500, &more).empty());
    EXPECT_FALSE(more);
}

// Stopped does not rewind the Supplier, so the test rewinds it by hand. Equal output after Started
// shows decoding restarts from a zero codec state rather than carrying over the earlier predictor.
TEST_F(ConverterTest, ARestartDecodesFromAZeroState)
{
    const Bytes stream = RandomBytes(6000, 5);
    Link(stream, StepFormat(3, 2));
    Start();
    const Bytes first = Pull(5000);
    converter.Stopped();
    supplier->at = 0;
    converter.Started();
    EXPECT_TRUE(Pull(5000) == first);
}

// Cuts an Input may make: whole chunks, odd pieces, single bytes, pieces
// around a block's length.
struct CutCase {
    const char* name;
    std::function<std::size_t(std::size_t)> cut;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

struct StreamCase {
    const char* name;
    std::function<Bytes()> format;
    std::function<Bytes(const Bytes& format)> stream;
    TMMBits bits;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

// Every stream is run under every cut, through the Cartesian product of the two value lists.
class CutIndependence : public ConverterTest, public ::testing::WithParamInterface<std::tuple<StreamCase, CutCase>> {};

TEST_P(CutIndependence, OutputIsTheWholeStreamDecoded)
{
    const auto& [streamCase, cutCase] = GetParam();
    const Bytes format = streamCase.format();
    const Bytes stream = streamCase.stream(format);
    converter.SetBitLength(streamCase.bits);
    Link(stream, format);
    supplier->cut = cutCase.cut;
    Start();
    // The odd room of 1777 keeps records from lining up with chunks or blocks, so delivery crosses
    // chunk boundaries.
    const Bytes played = PullAll(1777);
    const Bytes expected = DecodeWhole(stream, format, streamCase.bits);
    ASSERT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
}

// The Random cut keeps its generator in a shared_ptr, so copies of the std::function advance one
// sequence; its pieces lie in 1..room. OddPieces turns an even room into room - 1.
INSTANTIATE_TEST_SUITE_P(
    Converter, CutIndependence,
    ::testing::Combine(
        ::testing::Values(StreamCase{"Tag2Stereo", [] { return Tag2Format(2, 500).Stored(); },
                                     [](const Bytes& f) { return Tag2Stream(Tag2Format(f), 23, 7); }, b16Bit},
                          StreamCase{"Tag2MonoOddW8Bit", [] { return Tag2Format(1, 1001).Stored(); },
                                     [](const Bytes& f) { return Tag2Stream(Tag2Format(f), 9, 8); }, b8Bit},
                          StreamCase{"Tag2MonoSeedsOnly", [] { return Tag2Format(1, 2).Stored(); },
                                     [](const Bytes& f) { return Tag2Stream(Tag2Format(f), 1500, 21); }, b16Bit},
                          StreamCase{"Tag2StereoWholeChunkBlocks", [] { return Tag2Format(2, 4084).Stored(); },
                                     [](const Bytes& f) { return Tag2Stream(Tag2Format(f), 3, 22); }, b16Bit},
                          StreamCase{"Tag3Mono", [] { return FormatBytes(StepFormat(3, 1)); },
                                     [](const Bytes&) { return RandomBytes(10001, 9); }, b16Bit},
                          StreamCase{"Tag3Stereo8Bit", [] { return FormatBytes(StepFormat(3, 2)); },
                                     [](const Bytes&) { return RandomBytes(9999, 10); }, b8Bit},
                          StreamCase{"Tag33Stereo", [] { return FormatBytes(StepFormat(0x33, 2)); },
                                     [](const Bytes&) { return RandomBytes(10000, 11); }, b16Bit},
                          // The lone last byte of a stereo stream has no partner: it is
                          // never decoded, nor read past.
                          StreamCase{"Tag33StereoOddLength", [] { return FormatBytes(StepFormat(0x33, 2)); },
                                     [](const Bytes&) { return RandomBytes(10001, 23); }, b16Bit},
                          StreamCase{"Tag206Stereo", [] { return FormatBytes(StepFormat(0x206, 2)); },
                                     [](const Bytes&) { return RandomBytes(8192, 12); }, b16Bit}),
        ::testing::Values(CutCase{"WholeChunks", {}},
                          CutCase{"OddPieces", [](std::size_t room) { return room % 2 ? room : room - 1; }},
                          CutCase{"SingleBytes", [](std::size_t) { return std::size_t{1}; }},
                          CutCase{"Random", [random = std::make_shared<std::mt19937>(13)](
                                                std::size_t room) { return 1 + (*random)() % room; }})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// --- Failures, resets, loops ----------------------------------------------

TEST_F(ConverterTest, ADecodeFailureIsReportedAndNothingUndecodedFollows)
{
    // Three good blocks, then one whose predictor lies outside the pairs; the
    // Input hands out whole chunks, or pieces that end inside a block.
    const Tag2Format format(1, 500);
    // Mono blocks of W 500 are (500 - 2) / 2 + 7 = 256 bytes, and byte 0 of a block is the first
    // channel's predictor index. This makes the fourth block, bytes 768..1023 of the stream, the
    // bad one.
    Bytes bad = Tag2Stream(format, 1, 14);
    bad[0] = 7;
    const Bytes stream = Join({Tag2Stream(format, 3, 15), bad, Tag2Stream(format, 20, 16)});
    // Pieces of 1000 end inside the bad block at byte 1000 of 1024. Pieces of 4096 bring it in
    // whole with later blocks.
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1000}}) {
        Link(stream, format.Stored());
        supplier->cut = [piece](std::size_t) { return piece; };
        Start();
        try {
            PullAll(1000);
            ADD_FAILURE() << "no failure reported with pieces of " << piece;
        } catch (const EMMADPCMError& error) {
            EXPECT_STREQ(error.what(), "Unable to convert to destination format");
        }
        // After a failure the stage stops converting. It delivers nothing while still announcing
        // tag 1, so undecoded ADPCM never reaches a PCM consumer.
        EXPECT_FALSE(converter.CanConvert());
        bool more = true;
        EXPECT_TRUE(Pull(1000, &more).empty()) << "raw ADPCM under the PCM format";
        EXPECT_EQ(converter.GetPWaveFormat()->wFormatTag, 1);
        converter.Stopped();
        converter.Closed();
    }
}

TEST_F(ConverterTest, ABlockCutShortAtTheEndIsDecodedAsFarAsItGoes)
{
    // Two blocks and the head of a third; the Input finds its end only at
    // the pull after the last bytes.
    const Tag2Format format(2, 500);
    // Stereo W 500 blocks are 512 bytes. 1536 - 300 leaves 1236 bytes: two whole blocks and 212
    // bytes of the third. Pieces of 700 arrive as 700 and 536, then an empty pull ends the stream.
    const Bytes whole = Tag2Stream(format, 3, 20);
    const Bytes stream(whole.begin(), whole.end() - 300);
    Link(stream, format.Stored());
    supplier->moreAtTheEnd = true;
    supplier->cut = [](std::size_t) { return std::size_t{700}; };
    Start();
    const Bytes expected = DecodeWhole(stream, format.Stored());
    // More than 2 * 500 * 4 = 4000 bytes shows the cut-off third block adds decoded frames.
    ASSERT_GT(expected.size(), 2u * 500 * 4);
    EXPECT_TRUE(PullAll(5000) == expected);
}

TEST_F(ConverterTest, AResetAfterTheEndPullsFromTheInputAgain)
{
    const Bytes stream = RandomBytes(3000, 17);
    Link(stream, StepFormat(3, 1));
    Start();
    const Bytes first = PullAll(5000);
    // 3000 tag-3 mono bytes decode to 3000 * 2 * 2 = 12000 bytes.
    ASSERT_EQ(first.size(), 12000u);
    // A seek back to the start: the chain is reset, the Input rewinds.
    supplier->Reset();
    converter.Reset();
    bool more = false;
    const Bytes again = Pull(12000, &more);
    EXPECT_TRUE(again == first);
    EXPECT_FALSE(more);
}

// Only 1000 of a chunk's decoded bytes are taken before the reset. Getting the same 1000 again
// shows the rest was dropped and the codec state restarted rather than continued.
TEST_F(ConverterTest, AResetDropsUndeliveredDataAndTheCodecState)
{
    const Bytes stream = RandomBytes(4096 * 2, 18);
    Link(stream, StepFormat(0x33, 1));
    Start();
    const Bytes first = Pull(1000);
    supplier->Reset();
    converter.Reset();
    EXPECT_TRUE(Pull(1000) == first);
}

TEST_F(ConverterTest, ALoopRestartStartsTheStreamAfresh)
{
    // Two loops play the 5001-byte stream three times. The counts show each restart reaches the
    // puller's record exactly once, and each copy decodes from a fresh state.
    for (const win::WORD tag : {win::WORD{3}, win::WORD{0x33}}) {
        const Bytes stream = RandomBytes(5001, 19);
        Link(stream, StepFormat(tag, 2));
        supplier->loops = 2;
        Start();
        const Bytes once = DecodeWhole(stream, FormatBytes(StepFormat(tag, 2)));
        Bytes played;
        int restarts = 0;
        for (int i = 0; i < 1000; ++i) {
            Buffer buffer(3000);
            bool more = false;
            converter.BufferLoad(buffer.get(), more);
            const Bytes got = buffer.Recorded();
            played.insert(played.end(), got.begin(), got.end());
            restarts += buffer->dwLoopRestart != 0;
            if (!more) break;
        }
        EXPECT_EQ(restarts, 2) << tag;
        EXPECT_TRUE(played == Join({once, once, once})) << tag;
        converter.Stopped();
        converter.Closed();
    }
}

}  // namespace
}  // namespace mm
