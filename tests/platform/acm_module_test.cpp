// Our compression manager, reached as the engine reaches it: by module name
// and entry-point names. Decoding and resampling are judged against ffmpeg's
// own decoding of the same files.
#include "platform/acm/acm_module.h"

#include "tests/platform/acm_test_support.h"

#include "platform/acm.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace win;
using mm::testing::Bytes;
using mm::testing::Channel;
using mm::testing::CodedFormat;
using mm::testing::SnrDb;
using mm::testing::WaveData;

// Table of the manager's entry points, filled by LoadManager from the module's exports; the tests
// call the manager only through these pointers, as the engine does.
struct Manager {
    ACMGETVERSIONPROC getVersion;
    ACMFORMATTAGDETAILSAPROC tagDetails;
    ACMFORMATDETAILSAPROC formatDetails;
    ACMFORMATSUGGESTPROC suggest;
    ACMSTREAMOPENPROC open;
    ACMSTREAMCLOSEPROC close;
    ACMSTREAMSIZEPROC size;
    ACMSTREAMCONVERTPROC convert;
    ACMSTREAMPREPAREHEADERPROC prepare;
    ACMSTREAMUNPREPAREHEADERPROC unprepare;
};

// Bind returns void because gtest's ASSERT_* macros may only be used in void functions. A missing
// export fails the test and returns from Bind alone, leaving that member null.
template <typename Proc>
void Bind(HMODULE module, Proc& proc, const char* name)
{
    proc = reinterpret_cast<Proc>(GetProcAddress(module, name));
    ASSERT_NE(proc, nullptr) << name;
}

// Every call registers the manager first and then loads it by the module name the engine asks for,
// so the entry points under test are the ones that name reaches.
Manager LoadManager()
{
    RegisterCompressionManager();
    HMODULE module = LoadLibraryA("msacm32.dll");
    EXPECT_NE(module, nullptr);
    Manager m{};
    Bind(module, m.getVersion, "acmGetVersion");
    Bind(module, m.tagDetails, "acmFormatTagDetailsA");
    Bind(module, m.formatDetails, "acmFormatDetailsA");
    Bind(module, m.suggest, "acmFormatSuggest");
    Bind(module, m.open, "acmStreamOpen");
    Bind(module, m.close, "acmStreamClose");
    Bind(module, m.size, "acmStreamSize");
    Bind(module, m.convert, "acmStreamConvert");
    Bind(module, m.prepare, "acmStreamPrepareHeader");
    Bind(module, m.unprepare, "acmStreamUnprepareHeader");
    return m;
}

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) { return mm::testing::Pcm(channels, rate, bits); }

// A record with only the fields a suggestion fixes.
WAVEFORMATEX Fixed(WORD tag, WORD channels = 0, DWORD rate = 0, WORD bits = 0)
{
    // Value-initialised, so cbSize, nAvgBytesPerSec, nBlockAlign and any field left at its default
    // stay zero; the flags of each suggestion case say which of the set fields the manager must
    // keep.
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    return format;
}

// Views a byte buffer as a format record. The buffer must hold at least a whole WAVEFORMATEX:
// ReadWave pads short fmt chunks to that size, and FormatBytes always yields it.
WAVEFORMATEX* Record(Bytes& format) { return reinterpret_cast<WAVEFORMATEX*>(format.data()); }

// A stream with one prepared header, driven the way a conversion chain
// drives it: whole chunks in, bytes the stream leaves are carried to the
// front of the next call, and END calls until nothing more comes.
class StreamRun {
public:
    // Opens the stream and prepares one header over both buffers. If open fails, only `opened`
    // records it: no buffers are made and `stream` stays null, so the destructor does nothing.
    StreamRun(const Manager& m, Bytes sourceFormat, const WAVEFORMATEX& destination, DWORD chunk)
        : m(m), source(std::move(sourceFormat)), destination(destination), chunk(chunk)
    {
        opened = m.open(&stream, nullptr, Record(source), &this->destination, nullptr, 0, 0, 0);
        if (opened != MMSYSERR_NOERROR) return;
        // Twice the chunk leaves room for bytes carried over from the previous call in front of a
        // full new chunk.
        sourceBuffer.resize(2 * chunk);
        DWORD room = 0;
        // The destination buffer is sized by the manager for a full source buffer, the largest
        // input any Step can pass.
        EXPECT_EQ(m.size(stream, 2 * chunk, &room, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        destinationBuffer.resize(room);
        header.cbStruct = sizeof header;
        header.pbSrc = sourceBuffer.data();
        header.cbSrcLength = static_cast<DWORD>(sourceBuffer.size());
        header.pbDst = destinationBuffer.data();
        header.cbDstLength = room;
        EXPECT_EQ(m.prepare(stream, &header, 0), MMSYSERR_NOERROR);
    }
    // Unprepare is refused unless the header again carries the lengths it was prepared with, so
    // both lengths are restored first. HeadersMustBePreparedAndUnpreparedWithTheirLengths shows
    // the refusal.
    ~StreamRun()
    {
        if (stream == nullptr) return;
        header.cbSrcLength = static_cast<DWORD>(sourceBuffer.size());
        header.cbDstLength = static_cast<DWORD>(destinationBuffer.size());
        EXPECT_EQ(m.unprepare(stream, &header, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(m.close(stream, 0), MMSYSERR_NOERROR);
    }

    // One call with `bytes` new bytes behind what is carried.
    MMRESULT Step(const unsigned char* bytes, DWORD count, DWORD flags, Bytes& output)
    {
        // Finish passes null with a count of zero, so the copy is skipped then; the new bytes land
        // right behind the carried ones.
        if (count > 0) std::memcpy(sourceBuffer.data() + carried, bytes, count);
        // Both lengths are set again on every call, to the bytes now waiting and to the whole
        // destination buffer.
        header.cbSrcLength = carried + count;
        header.cbDstLength = static_cast<DWORD>(destinationBuffer.size());
        const MMRESULT result = m.convert(stream, &header, flags);
        // Conversion is synchronous here: the header must be marked done once convert returns.
        EXPECT_TRUE(header.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
        EXPECT_LE(header.cbSrcLengthUsed, header.cbSrcLength);
        EXPECT_LE(header.cbDstLengthUsed, header.cbDstLength);
        output.insert(output.end(), destinationBuffer.begin(), destinationBuffer.begin() + header.cbDstLengthUsed);
        // Bytes the stream did not use, for example half a stereo 16-bit frame, are moved to the
        // front of the buffer so the next call sees them first.
        carried = header.cbSrcLength - header.cbSrcLengthUsed;
        std::memmove(sourceBuffer.data(), sourceBuffer.data() + header.cbSrcLengthUsed, carried);
        // Finish stops once an END call yields nothing.
        lastOutput = header.cbDstLengthUsed;
        return result;
    }

    Bytes ConvertAll(const Bytes& data)
    {
        Bytes output;
        for (std::size_t at = 0; at < data.size();) {
            // The last chunk is the remainder: 20000 bytes in chunks of 8192 are fed as 8192, 8192
            // and 3616.
            const DWORD count = static_cast<DWORD>(std::min<std::size_t>(chunk, data.size() - at));
            EXPECT_EQ(Step(data.data() + at, count, ACM_STREAMCONVERTF_BLOCKALIGN, output), MMSYSERR_NOERROR);
            at += count;
        }
        Finish(output);
        return output;
    }

    void Finish(Bytes& output)
    {
        // The cap of 100 END calls turns a stream that keeps giving output into a test failure
        // instead of an endless loop.
        for (int calls = 0; calls < 100; ++calls) {
            EXPECT_EQ(Step(nullptr, 0, ACM_STREAMCONVERTF_END, output), MMSYSERR_NOERROR);
            if (lastOutput == 0) return;
        }
        ADD_FAILURE() << "the end of the stream never stops giving output";
    }

    // Held by reference, so the Manager must outlive the run.
    const Manager& m;
    Bytes source;
    // A copy, because open takes a non-const pointer to the destination record.
    WAVEFORMATEX destination;
    DWORD chunk;
    HACMSTREAM stream = nullptr;
    MMRESULT opened = MMSYSERR_ERROR;
    Bytes sourceBuffer, destinationBuffer;
    ACMSTREAMHEADER header{};
    // Count of unused bytes at the front of sourceBuffer. Tests may set it to zero to drop them.
    DWORD carried = 0;
    DWORD lastOutput = 0;
};

class AcmModule : public mm::testing::AcmFixtureTest {
protected:
    void SetUp() override
    {
        // The base SetUp skips the test when sox or ffmpeg is missing; the manager is loaded after
        // it.
        AcmFixtureTest::SetUp();
        m = LoadManager();
    }

    Bytes Convert(const WaveData& wave, const WAVEFORMATEX& destination, DWORD chunk = 8192)
    {
        // On a failed open the run is left unconverted and an empty result is returned. Callers
        // that need output assert that it is not empty.
        StreamRun run(m, wave.format, destination, chunk);
        EXPECT_EQ(run.opened, MMSYSERR_NOERROR);
        if (run.opened != MMSYSERR_NOERROR) return {};
        return run.ConvertAll(wave.data);
    }

    MMRESULT Query(Bytes source, WAVEFORMATEX destination)
    {
        // With the query flag and no stream handle, open only reports whether this pair of formats
        // would open. The source is taken by value because Record needs a mutable buffer.
        return m.open(nullptr, nullptr, Record(source), &destination, nullptr, 0, 0, ACM_STREAMOPENF_QUERY);
    }

    Manager m{};
};

// Builds a format record with `extra` bytes behind it and cbSize set to their count. For GsmExtra
// that gives cbSize 2 and a record two bytes longer than WAVEFORMATEX.
Bytes FormatBytes(const WAVEFORMATEX& format, const Bytes& extra = {})
{
    WAVEFORMATEX copy = format;
    copy.cbSize = static_cast<WORD>(extra.size());
    Bytes record(sizeof copy + extra.size());
    std::memcpy(record.data(), &copy, sizeof copy);
    std::copy(extra.begin(), extra.end(), record.begin() + sizeof copy);
    return record;
}

// One 65-byte block holds 320 samples, so at 8000 Hz there are 25 blocks a second and 25 × 65 =
// 1625 bytes per second. Its cbSize is 0; FormatBytes adds the extra bytes where a stream needs
// them.
const WAVEFORMATEX Gsm8k = CodedFormat(0x31, 1, 8000, 1625, 65, 0);
const Bytes GsmExtra{0x40, 0x01};  // 320 samples per block

// ---- the module and its texts ----

TEST(AcmModuleEntry, IsFoundByTheEngineNameAndReportsVersionFour)
{
    const Manager m = LoadManager();
    EXPECT_EQ(m.getVersion(), 0x04000000u);
    // The module is also found among the loaded modules by the upper-case name, since module names
    // are matched without regard to case.
    EXPECT_NE(GetModuleHandleA("MSACM32.DLL"), nullptr);
}

TEST(AcmModuleEntry, NamesTagsAsTheRecorderDoesAndOthersAsTheDecoderLibrary)
{
    const Manager m = LoadManager();
    const struct {
        DWORD tag;
        const char* name;
    } cases[] = {
        {0x0001, "PCM"},      {0x0006, "CCITT A-Law"},  {0x0007, "CCITT mu-Law"},    {0x0011, "IMA ADPCM"},
        {0x0031, "GSM 6.10"}, {0x0055, "MPEG Layer-3"}, {0x0002, "Windows's ADPCM"}, {0x0161, "Windows Media Audio 2"}};
    for (const auto& c : cases) {
        ACMFORMATTAGDETAILSA details{};
        details.cbStruct = sizeof details;
        details.dwFormatTag = c.tag;
        ASSERT_EQ(m.tagDetails(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_NOERROR) << c.tag;
        EXPECT_STREQ(details.szFormatTag, c.name);
    }
    ACMFORMATTAGDETAILSA unknown{};
    unknown.cbStruct = sizeof unknown;
    unknown.dwFormatTag = 0x0099;
    // The same unknown tag yields INVALPARAM once cbStruct is too small, so the structure size is
    // checked before the tag is looked up.
    EXPECT_EQ(m.tagDetails(nullptr, &unknown, ACM_FORMATTAGDETAILSF_FORMATTAG), ACMERR_NOTPOSSIBLE);
    unknown.cbStruct = 12;
    EXPECT_EQ(m.tagDetails(nullptr, &unknown, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_INVALPARAM);
}

TEST(AcmModuleEntry, DescribesFormats)
{
    const Manager m = LoadManager();
    const struct {
        WAVEFORMATEX format;
        const char* text;
    } cases[] = {{Pcm(2, 44100, 16), "44.100 kHz, 16 Bit, Stereo"},
                 {Pcm(1, 11025, 8), "11.025 kHz, 8 Bit, Mono"},
                 {Gsm8k, "8.000 kHz, Mono, 13 kbit/s"},
                 {CodedFormat(0x11, 2, 22050, 22311, 1024, 4), "22.050 kHz, 4 Bit, Stereo"}};
    for (const auto& c : cases) {
        WAVEFORMATEX format = c.format;
        ACMFORMATDETAILSA details{};
        details.cbStruct = sizeof details;
        details.dwFormatTag = format.wFormatTag;
        details.pwfx = &format;
        details.cbwfx = sizeof format;
        // The record is passed with its own size and its tag repeated in dwFormatTag. The GSM
        // text's 13 kbit/s follows from 1625 bytes/s × 8 = 13000 bits/s.
        ASSERT_EQ(m.formatDetails(nullptr, &details, ACM_FORMATDETAILSF_FORMAT), MMSYSERR_NOERROR);
        EXPECT_STREQ(details.szFormat, c.text);
    }
}

// ---- suggestions and which streams open ----

TEST(AcmModuleEntry, SuggestsPcmWithinWhatOneStreamCanDo)
{
    const Manager m = LoadManager();
    const struct {
        const char* what;
        WAVEFORMATEX source;
        WAVEFORMATEX fixed;
        DWORD flags;
        MMRESULT result;
        WAVEFORMATEX suggested;
    } cases[] = {
        {"GSM decodes to its own rate and channels", Gsm8k, Fixed(1), ACM_FORMATSUGGESTF_WFORMATTAG, MMSYSERR_NOERROR,
         Pcm(1, 8000, 16)},
        {"a decoder does not resample",
         Gsm8k,
         Fixed(1, 2, 44100),
         ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC,
         ACMERR_NOTPOSSIBLE,
         {}},
        {"PCM takes any rate and channels", Pcm(2, 44100, 16), Fixed(0, 1, 11025),
         ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC, MMSYSERR_NOERROR, Pcm(1, 11025, 16)},
        {"8-bit PCM keeps its width", Pcm(1, 8000, 8), Fixed(0), 0, MMSYSERR_NOERROR, Pcm(1, 8000, 8)},
        {"a fixed width", Pcm(1, 8000, 16), Fixed(0, 0, 0, 8), ACM_FORMATSUGGESTF_WBITSPERSAMPLE, MMSYSERR_NOERROR,
         Pcm(1, 8000, 8)},
        {"no encoding", Pcm(1, 8000, 16), Fixed(0x11), ACM_FORMATSUGGESTF_WFORMATTAG, ACMERR_NOTPOSSIBLE, {}},
        {"an unknown tag",
         CodedFormat(0x0099, 1, 8000, 1000, 1, 1),
         Fixed(1),
         ACM_FORMATSUGGESTF_WFORMATTAG,
         ACMERR_NOTPOSSIBLE,
         {}},
    };
    for (const auto& c : cases) {
        WAVEFORMATEX source = c.source;
        WAVEFORMATEX suggestion = c.fixed;
        // The suggestion buffer starts as the fixed fields. On success the whole record, cbSize
        // and derived fields included, must equal what Pcm builds.
        EXPECT_EQ(m.suggest(nullptr, &source, &suggestion, sizeof suggestion, c.flags), c.result) << c.what;
        if (c.result == MMSYSERR_NOERROR) {
            EXPECT_EQ(std::memcmp(&suggestion, &c.suggested, sizeof suggestion), 0) << c.what;
        }
    }
}

TEST_F(AcmModule, OpensStreamsThatDecodeOrConvertPcmAndRefusesTheRest)
{
    const struct {
        const char* what;
        Bytes source;
        WAVEFORMATEX destination;
        MMRESULT result;
    } cases[] = {
        {"PCM to any PCM", FormatBytes(Pcm(1, 8000, 8)), Pcm(2, 44100, 16), MMSYSERR_NOERROR},
        {"GSM to its PCM", FormatBytes(Gsm8k, GsmExtra), Pcm(1, 8000, 16), MMSYSERR_NOERROR},
        {"GSM to 8-bit PCM", FormatBytes(Gsm8k, GsmExtra), Pcm(1, 8000, 8), MMSYSERR_NOERROR},
        {"GSM resampled", FormatBytes(Gsm8k, GsmExtra), Pcm(2, 44100, 16), ACMERR_NOTPOSSIBLE},
        {"encoding", FormatBytes(Pcm(1, 8000, 16)), Gsm8k, ACMERR_NOTPOSSIBLE},
        {"24-bit target", FormatBytes(Pcm(1, 8000, 16)), Pcm(1, 8000, 24), ACMERR_NOTPOSSIBLE},
        {"IMA ADPCM of 7 bits, which the decoder refuses",
         FormatBytes(CodedFormat(0x11, 1, 8000, 4055, 256, 7), {0xF9, 0x01}), Pcm(1, 8000, 16), ACMERR_NOTPOSSIBLE},
        {"no block alignment", FormatBytes(CodedFormat(0x11, 1, 8000, 4055, 0, 4), {0xF9, 0x01}), Pcm(1, 8000, 16),
         ACMERR_NOTPOSSIBLE},
        {"no channels", FormatBytes(CodedFormat(1, 0, 8000, 16000, 2, 16)), Pcm(1, 8000, 16), ACMERR_NOTPOSSIBLE},
        {"an unknown tag", FormatBytes(CodedFormat(0x0099, 1, 8000, 1000, 1, 1)), Pcm(1, 8000, 16), ACMERR_NOTPOSSIBLE},
    };
    // Each case only queries; no stream is created.
    for (const auto& c : cases) EXPECT_EQ(Query(c.source, c.destination), c.result) << c.what;

    Bytes source = FormatBytes(Pcm(1, 8000, 16));
    WAVEFORMATEX destination = Pcm(1, 8000, 16);
    HACMSTREAM stream = nullptr;
    WAVEFILTER filter{};
    // Asynchronous opening is refused as a bad flag, and any filter is refused as unsupported.
    // Afterwards the handle must still be null.
    EXPECT_EQ(m.open(&stream, nullptr, Record(source), &destination, nullptr, 0, 0, ACM_STREAMOPENF_ASYNC),
              MMSYSERR_INVALFLAG);
    EXPECT_EQ(m.open(&stream, nullptr, Record(source), &destination, &filter, 0, 0, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(stream, nullptr);
}

// ---- decoding against ffmpeg's own ----

struct DecodeCase {
    const char* name;
    int rate, channels;
    const char* encoder;  // "sox:<encoding>" or "ffmpeg:<options>"
    double minSnrDb;      // against ffmpeg's decoding; INFINITY: equal
};

class AcmDecoding : public AcmModule, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(AcmDecoding, GivesWhatFfmpegDecodes)
{
    const DecodeCase& c = GetParam();
    const std::string tone = MakeTone("tone.wav", c.rate, c.channels, 16);
    const std::string encoder = c.encoder;
    // rfind with position 0 tests for the prefix, which is then cut off: four characters for
    // "sox:", seven for "ffmpeg:".
    const std::string file = encoder.rfind("sox:", 0) == 0 ? SoxEncode(tone, "coded.wav", encoder.substr(4))
                                                           : FfmpegEncode(tone, "coded.wav", encoder.substr(7));
    const WaveData wave = LoadWave(file);
    ASSERT_FALSE(wave.data.empty());
    const auto expected = FfmpegDecode(file);
    // More than 1000 reference samples rules out comparing two nearly empty decodings.
    ASSERT_GT(expected.size(), 1000u);

    // Chunks of whole blocks and chunks that split blocks must agree.
    for (DWORD chunk : {DWORD{8192}, DWORD{1000}}) {
        // The target keeps the source's channels and rate, so only decoding is judged here. A
        // chunk of 1000 bytes splits GSM's 65-byte blocks, since 1000 = 15 × 65 + 25.
        const auto actual = mm::testing::Samples16(
            Convert(wave, Pcm(wave.Format().nChannels, wave.Format().nSamplesPerSec, 16), chunk));
        // Lossless cases must match ffmpeg sample for sample. The MP3 cases are judged per channel
        // by SNR, at least 90 dB.
        if (c.minSnrDb == INFINITY) {
            EXPECT_EQ(actual, expected) << c.name << " in chunks of " << chunk;
            continue;
        }
        {
            // Lossy: other samples, the same length (a frame lost or doubled shows).
            EXPECT_EQ(actual.size(), expected.size()) << c.name << " in chunks of " << chunk;
            for (int channel = 0; channel < c.channels; ++channel)
                EXPECT_GE(SnrDb(Channel(expected, c.channels, channel), Channel(actual, c.channels, channel)),
                          c.minSnrDb)
                    << c.name << " channel " << channel << " in chunks of " << chunk;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AcmDecoding,
                         ::testing::Values(DecodeCase{"ImaAdpcmStereo", 22050, 2, "sox:ima-adpcm", INFINITY},
                                           DecodeCase{"ImaAdpcmMono", 8000, 1, "ffmpeg:-c:a adpcm_ima_wav", INFINITY},
                                           DecodeCase{"Gsm610", 8000, 1, "sox:gsm-full-rate", INFINITY},
                                           DecodeCase{"ALaw", 8000, 2, "sox:a-law", INFINITY},
                                           DecodeCase{"MuLaw", 11025, 1, "sox:u-law", INFINITY},
                                           DecodeCase{"Mp3Stereo", 44100, 2, "ffmpeg:-c:a libmp3lame -b:a 128k", 90.0},
                                           DecodeCase{"Mp3Mono", 22050, 1, "ffmpeg:-c:a libmp3lame -b:a 32k", 90.0}),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- resampling PCM against ffmpeg's own ----

struct ResampleCase {
    int rate, channels, bits;
};

class AcmResampling : public AcmModule, public ::testing::WithParamInterface<ResampleCase> {};

// To 44100 Hz stereo 16 bit, as the player's device plays. Mono plays at full
// level on both sides, so each side is compared with ffmpeg's mono result.
TEST_P(AcmResampling, GivesWhatFfmpegResamplesToCdStereo)
{
    const ResampleCase& c = GetParam();
    const std::string tone = MakeTone("tone.wav", c.rate, c.channels, c.bits);
    const WaveData wave = LoadWave(tone);
    const auto expected = FfmpegDecode(tone, "-ar 44100");
    const auto actual = mm::testing::Samples16(Convert(wave, Pcm(2, 44100, 16)));

    // ffmpeg keeps the source's channels, so its frame count is samples divided by channels. The
    // output is stereo, so its frame count is half its samples; the two may differ by up to 64
    // frames.
    const std::size_t expectedFrames = expected.size() / static_cast<std::size_t>(c.channels);
    ASSERT_NEAR(double(actual.size() / 2), double(expectedFrames), 64.0);
    // Exact without resampling; otherwise within what two resampler set-ups
    // differ by, far above a dropped, doubled or swapped buffer (< 10 dB).
    const double bound = c.rate == 44100 ? INFINITY : (c.bits == 8 ? 30.0 : 50.0);
    for (int side = 0; side < 2; ++side) {
        // A mono source has only channel 0, which both output sides are compared against.
        const auto expectedSide = Channel(expected, c.channels, c.channels == 1 ? 0 : side);
        const auto actualSide = Channel(actual, 2, side);
        if (bound == INFINITY) {
            EXPECT_EQ(actualSide, expectedSide) << "side " << side;
        } else {
            EXPECT_GE(SnrDb(expectedSide, actualSide), bound) << "side " << side;
        }
    }
}

std::vector<ResampleCase> ResampleCases()
{
    std::vector<ResampleCase> cases;
    // Five rates × two channel counts × two widths make 20 cases.
    for (int rate : {8000, 11025, 22050, 44100, 48000})
        for (int channels : {1, 2})
            for (int bits : {8, 16}) cases.push_back({rate, channels, bits});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pcm, AcmResampling, ::testing::ValuesIn(ResampleCases()),
                         [](const ::testing::TestParamInfo<ResampleCase>& info) {
                             // Names a case like "8000Hz1ch8bit".
                             return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.channels) +
                                    "ch" + std::to_string(info.param.bits) + "bit";
                         });

// ---- the stream's own rules ----

TEST_F(AcmModule, StartForgetsWhatTheStreamHeldAndEndTakesAPartialFrame)
{
    // A 0.1 s stereo 16-bit tone at 22050 Hz is 2205 frames of 4 bytes, 8820 bytes, enough for
    // both steps.
    const WaveData wave = LoadWave(MakeTone("tone.wav", 22050, 2, 16, 0.1));
    StreamRun run(m, wave.format, Pcm(2, 44100, 16), 8192);
    ASSERT_EQ(run.opened, MMSYSERR_NOERROR);
    Bytes discarded, output;
    run.Step(wave.data.data(), 4000, ACM_STREAMCONVERTF_BLOCKALIGN, discarded);
    // The carried bytes of the discarded call are dropped here, so anything left from it could
    // only be state held inside the stream, which START must clear.
    run.carried = 0;
    // START: only the new data comes out, as from a fresh stream.
    run.Step(wave.data.data() + 4000, 4002, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START, output);
    EXPECT_EQ(run.carried, 2u);  // half a frame waits
    run.Finish(output);
    EXPECT_EQ(run.carried, 0u);  // the end takes it, converting nothing of it

    // The reference is a fresh stream given the same 4000 whole-frame bytes, which the output
    // after START must equal.
    StreamRun fresh(m, wave.format, Pcm(2, 44100, 16), 8192);
    Bytes expected;
    fresh.Step(wave.data.data() + 4000, 4000, ACM_STREAMCONVERTF_BLOCKALIGN, expected);
    fresh.Finish(expected);
    EXPECT_EQ(output, expected);
}

TEST_F(AcmModule, HeadersMustBePreparedAndUnpreparedWithTheirLengths)
{
    Bytes source = FormatBytes(Pcm(1, 8000, 16));
    WAVEFORMATEX destination = Pcm(1, 8000, 16);
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(m.open(&stream, nullptr, Record(source), &destination, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    Bytes in(100), out(400);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = in.data();
    header.cbSrcLength = 100;
    header.pbDst = out.data();
    header.cbDstLength = 400;
    // Converting before prepare is refused as unprepared.
    EXPECT_EQ(m.convert(stream, &header, 0), ACMERR_UNPREPARED);
    ASSERT_EQ(m.prepare(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_TRUE(header.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
    header.cbSrcLength = 101;
    // The header was prepared with 100 source bytes, so 101 is refused.
    EXPECT_EQ(m.convert(stream, &header, 0), MMSYSERR_INVALPARAM);  // more than prepared
    // The length is still 101, yet the unknown flag is what gets reported, so flags are checked
    // before lengths.
    EXPECT_EQ(m.convert(stream, &header, 0x1000), MMSYSERR_INVALFLAG);
    header.cbSrcLength = 50;
    // 50 bytes are 25 whole 16-bit mono samples, so block alignment leaves none of them unused.
    EXPECT_EQ(m.convert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(header.cbSrcLengthUsed, 50u);
    EXPECT_EQ(m.unprepare(stream, &header, 0), MMSYSERR_INVALPARAM);  // lengths not restored
    header.cbSrcLength = 100;
    EXPECT_EQ(m.unprepare(stream, &header, 0), MMSYSERR_NOERROR);
    // A second unprepare finds the header no longer prepared.
    EXPECT_EQ(m.unprepare(stream, &header, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(m.close(stream, 0), MMSYSERR_NOERROR);
}

// A destination size holds what the source bytes decode to, and stays near
// it: the chain allocates what the manager asks for.
TEST_F(AcmModule, SizesCoverWhatAConversionGivesAndStayNearIt)
{
    const WaveData gsm = LoadWave(SoxEncode(MakeTone("tone.wav", 8000, 1, 16), "gsm.wav", "gsm-full-rate"));
    WaveData mp3 = LoadWave(FfmpegEncode(MakeTone("cd.wav", 44100, 2, 16), "mp3.wav", "-c:a libmp3lame -b:a 128k"));
    // MPEG audio records made by other tools say 1 byte per block.
    Record(mp3.format)->nBlockAlign = 1;
    const struct {
        const char* name;
        Bytes source;
        WAVEFORMATEX destination;
        DWORD sourceBytes, decodedBytes;
    } cases[] = {
        {"GSM, 100 blocks", gsm.format, Pcm(1, 8000, 16), 65 * 100, 100 * 320 * 2},
        {"MP3 stored in blocks of 1 byte, 2 seconds", mp3.format, Pcm(2, 44100, 16), 32000, 2 * 44100 * 4},
    };
    // Each case is copied because open takes mutable pointers to both records.
    for (auto c : cases) {
        HACMSTREAM stream = nullptr;
        ASSERT_EQ(m.open(&stream, nullptr, Record(c.source), &c.destination, nullptr, 0, 0, 0), MMSYSERR_NOERROR)
            << c.name;
        DWORD size = 0;
        ASSERT_EQ(m.size(stream, c.sourceBytes, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR) << c.name;
        EXPECT_GE(size, c.decodedBytes) << c.name;
        EXPECT_LE(size, 4 * c.decodedBytes + 65536) << c.name;
        // 7 is not a valid size flag, so the call is refused.
        EXPECT_EQ(m.size(stream, 65, &size, 7), MMSYSERR_INVALFLAG);
        EXPECT_EQ(m.close(stream, 0), MMSYSERR_NOERROR);
    }
}

// ---- bad input ends cleanly ----

struct DamageCase {
    const char* name;
    const char* encoder;
    int rate, channels;
};

class AcmDamagedInput : public AcmModule, public ::testing::WithParamInterface<DamageCase> {};

// Damaged, truncated or random data: the conversion ends, gives no more than
// the intact file would, and what it gives of the intact start is right.
TEST_P(AcmDamagedInput, EndsCleanly)
{
    const DamageCase& c = GetParam();
    const std::string tone = MakeTone("tone.wav", c.rate, c.channels, 16);
    const std::string encoder = c.encoder;
    const std::string file = encoder.rfind("sox:", 0) == 0 ? SoxEncode(tone, "coded.wav", encoder.substr(4))
                                                           : FfmpegEncode(tone, "coded.wav", encoder.substr(7));
    const WaveData intact = LoadWave(file);
    const WAVEFORMATEX destination = Pcm(c.channels, c.rate, 16);
    const Bytes whole = Convert(intact, destination);
    ASSERT_FALSE(whole.empty());

    // A fixed seed makes the damage and the noise the same on every run.
    std::mt19937 random(7);
    WaveData damaged = intact;
    // Bytes from a third to half of the data are overwritten, so the first quarter of the output
    // comes from intact input and must equal the intact output exactly.
    for (std::size_t i = damaged.data.size() / 3; i < damaged.data.size() / 2; ++i)
        damaged.data[i] = static_cast<unsigned char>(random());
    const Bytes fromDamaged = Convert(damaged, destination);
    EXPECT_LE(fromDamaged.size(), whole.size() + 4 * 4608);
    const std::size_t intactPart = whole.size() / 4;
    ASSERT_GE(fromDamaged.size(), intactPart);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + static_cast<long>(intactPart), fromDamaged.begin()));

    WaveData truncated = intact;
    // Cut 7 bytes past the half, so the cut need not fall on a block boundary; the output must
    // come near half the intact output.
    truncated.data.resize(truncated.data.size() / 2 + 7);
    const Bytes fromTruncated = Convert(truncated, destination);
    EXPECT_NEAR(double(fromTruncated.size()), double(whole.size()) / 2, 4 * 4608.0);

    WaveData noise = intact;
    // The noise continues the same generator after the damage, so it differs from the damaged
    // bytes. Only its output length is bounded.
    for (auto& byte : noise.data) byte = static_cast<unsigned char>(random());
    EXPECT_LE(Convert(noise, destination).size(), whole.size() + 4 * 4608);
}

INSTANTIATE_TEST_SUITE_P(Formats, AcmDamagedInput,
                         ::testing::Values(DamageCase{"ImaAdpcm", "sox:ima-adpcm", 22050, 2},
                                           DamageCase{"Gsm610", "sox:gsm-full-rate", 8000, 1},
                                           DamageCase{"Mp3", "ffmpeg:-c:a libmp3lame -b:a 64k", 44100, 2}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
