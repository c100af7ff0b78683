// Bad input and failing parts under the player: damaged or truncated data,
// format records nobody decodes, a decoder that stalls or fails, no device.
// Each ends with a clear error or a clean end, always with OnStop, and the
// device never receives bytes that no decoder produced.
#include "engine/transport/wave_player.h"

#include "tests/engine/convert/acm_fake_manager.h"
#include "tests/engine/transport/wave_player_fixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace mm;
using namespace mm::testing;

struct Outcome {
    std::string error;         // the message SetFileName or Start raised; empty when none did
    bool refusedFile = false;  // SetFileName raised: nothing was started
    bool ended = false;        // OnStop came and the player is closed
};

// Each kind of compressed file, as sox or ffmpeg encodes it.
constexpr const char* CompressedKinds[] = {"sox:ms-adpcm", "sox:ima-adpcm", "sox:gsm-full-rate",
                                           "ffmpeg:-c:a libmp3lame -b:a 64k"};

class PlayerBadInput : public PlayerTest {
protected:
    // Starts and waits for the player to close again; never hangs the test.
    Outcome Attempt(const std::string& file)
    {
        Outcome outcome;
        try {
            outcome.refusedFile = true;
            player->SetFileName(file);
            outcome.refusedFile = false;
            player->Start();
        } catch (const vcl::Exception& error) {
            outcome.error = error.Message().empty() ? "(empty message)" : error.Message();
        }
        outcome.ended = vcl::testing::PumpUntil(
            [&] { return player->State() == dsClosed && log.Count("stop") >= log.Count("start"); },
            std::chrono::seconds(20));
        EXPECT_LE(log.Count("stop"), 1u);
        if (log.Count("start") == 1) {
            EXPECT_EQ(log.Count("stop"), 1u);
        }
        return outcome;
    }

    // `file` with `count` bytes from `at` on (in its data chunk) overwritten
    // by random bytes.
    std::string Damaged(const std::string& file, double at, std::size_t count)
    {
        Bytes bytes = ReadFile(file);
        const auto data = FindChunk(bytes, "data");
        EXPECT_TRUE(data.has_value());
        std::mt19937 random(7);
        const std::size_t from = data->dataOffset + static_cast<std::size_t>(data->size * at);
        for (std::size_t i = from; i < std::min(from + count, bytes.size()); ++i)
            bytes[i] = static_cast<unsigned char>(random());
        return WriteFixture("damaged-" + std::filesystem::path(file).filename().string(), bytes);
    }

    // `file` cut at `at` of its data chunk, which still claims its full size.
    std::string Truncated(const std::string& file, double at)
    {
        Bytes bytes = ReadFile(file);
        const auto data = FindChunk(bytes, "data");
        EXPECT_TRUE(data.has_value());
        bytes.resize(data->dataOffset + static_cast<std::size_t>(data->size * at) + 1);
        return WriteFixture("cut-" + std::filesystem::path(file).filename().string(), bytes);
    }
};

// ---- damaged and truncated files -------------------------------------------------------------

TEST_F(PlayerBadInput, ATruncatedPcmFilePlaysWhatItHoldsAsFfmpegReadsIt)
{
    const std::string cut = Truncated(MakeTone("tone.wav", 22050, 2, 16), 0.5);
    const Outcome outcome = Attempt(cut);
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(Played(), FfmpegDecodeRaw(cut, 16));
}

// Cut at 60 % of the data (the chunk still claims it all), or damaged at
// 40 % by 3000 random bytes.
TEST_F(PlayerBadInput, TruncatedOrDamagedCompressedFilesEndCleanly)
{
    const std::string tone = MakeTone("tone.wav", 22050, 2, 16);
    for (const char* encoder : CompressedKinds) {
        const std::string encoded = Encode(tone, "coded.wav", encoder);
        const double whole = double(FfmpegDecodeRaw(encoded, 16).size());
        for (const bool truncated : {true, false}) {
            SCOPED_TRACE(std::string(encoder) + (truncated ? ", truncated" : ", damaged"));
            MakePlayer();
            log.Clear();
            const std::size_t before = speaker->Played().size();
            const Outcome outcome = Attempt(truncated ? Truncated(encoded, 0.6) : Damaged(encoded, 0.4, 3000));
            EXPECT_FALSE(outcome.refusedFile);
            EXPECT_TRUE(outcome.ended);
            EXPECT_EQ(log.Count("stop"), 1u);
            const double played = double(speaker->Played().size() - before);
            if (truncated) {
                // About the first 60 % of the sound.
                EXPECT_EQ(outcome.error, "");
                EXPECT_GT(played, 0.5 * whole);
                EXPECT_LT(played, 0.7 * whole);
            } else {
                EXPECT_LT(played, 1.05 * whole);
            }
        }
    }
}

// ---- formats nobody decodes --------------------------------------------------------------------

TEST_F(PlayerBadInput, FormatRecordsNoDecoderTakesAreRefusedWithAClearError)
{
    WAVEFORMATEX unknown = FakeCoded(0x7777);
    WAVEFORMATEX imaBadBlock = Pcm(1, 22050, 4);  // IMA ADPCM with blocks too short for a header
    imaBadBlock.wFormatTag = 0x11;
    imaBadBlock.nBlockAlign = 2;
    imaBadBlock.nAvgBytesPerSec = 11025;
    WAVEFORMATEX mp3NoRate = Pcm(2, 0, 0);
    mp3NoRate.wFormatTag = 0x55;
    mp3NoRate.nBlockAlign = 1;
    struct {
        const char* what;
        WAVEFORMATEX format;
    } cases[] = {
        {"a tag nobody knows", unknown}, {"IMA ADPCM, 2-byte blocks", imaBadBlock}, {"MP3 at 0 Hz", mp3NoRate}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakePlayer();
        log.Clear();
        const std::string file = WriteFixture(
            "bad.wav", RiffForm(Join({Chunk("fmt ", FormatBytes(c.format)), Chunk("data", Pattern(20000))})));
        const std::size_t before = speaker->Played().size();
        const Outcome outcome = Attempt(file);
        EXPECT_NE(outcome.error, "");
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(log.Count("stop"), outcome.refusedFile ? 0u : 1u);
        EXPECT_EQ(speaker->Played().size(), before) << "undecoded bytes reached the device";
    }
}

// ---- a decoder that stalls or fails ---------------------------------------------------------

// The fake manager's streams copy whole blocks between two layouts that
// differ in their tag only; here it also suggests the PCM of that layout, so
// the player's PCM converter decodes the fake tag through it.
win::MMRESULT SuggestPcmOfTheSameLayout(win::HACMDRIVER, win::WAVEFORMATEX* source, win::WAVEFORMATEX* destination,
                                        win::DWORD, win::DWORD)
{
    *destination = *source;
    destination->wFormatTag = win::WAVE_FORMAT_PCM;
    destination->cbSize = 0;
    return win::MMSYSERR_NOERROR;
}

void InstallFakeDecoder()
{
    FakeManager::Install();
    mm::ReleaseCompressionManager();
    win::RegisterBuiltinModule(win::CompressionManagerModuleName,
                               {{"acmGetVersion", FakeManager::Entry(&FakeManager::GetVersion)},
                                {"acmFormatSuggest", FakeManager::Entry(&SuggestPcmOfTheSameLayout)},
                                {"acmStreamOpen", FakeManager::Entry(&FakeManager::Open)},
                                {"acmStreamClose", FakeManager::Entry(&FakeManager::Close)},
                                {"acmStreamSize", FakeManager::Entry(&FakeManager::Size)},
                                {"acmStreamConvert", FakeManager::Entry(&FakeManager::Convert)},
                                {"acmStreamPrepareHeader", FakeManager::Entry(&FakeManager::Prepare)},
                                {"acmStreamUnprepareHeader", FakeManager::Entry(&FakeManager::Unprepare)}});
    mm::BindCompressionManager();
}

TEST_F(PlayerBadInput, AStalledOrFailingDecoderEndsThePlaybackWithAnError)
{
    const Bytes data = Pattern(64000);
    const std::string file =
        WriteFixture("fake.wav", RiffForm(Join({Chunk("fmt ", FormatBytes(FakeCoded(0x7777))), Chunk("data", data)})));
    struct {
        const char* what;
        bool producesNothing, convertFails, works;
    } cases[] = {{"working", false, false, true}, {"stalled", true, false, false}, {"failing", false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFakeDecoder();
        FakeManager::producesNothing = c.producesNothing;
        FakeManager::convertFails = c.convertFails;
        MakePlayer();
        log.Clear();
        const std::size_t before = speaker->Played().size();
        const Outcome outcome = Attempt(file);
        EXPECT_TRUE(outcome.ended);
        const Bytes all = Played();
        const Bytes played(all.begin() + static_cast<long>(before), all.end());
        if (c.works) {
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(played, data);
        } else {
            EXPECT_EQ(outcome.error, "Unable to convert to destination format");
            EXPECT_TRUE(played.empty()) << "bytes no decoder produced reached the device";
        }
        player.reset();
        EXPECT_EQ(FakeManager::openStreams, 0);
        EXPECT_EQ(FakeManager::preparedHeaders, 0);
    }
    UseOurManager();
}

// ---- no device -------------------------------------------------------------------------------

TEST_F(PlayerBadInput, WithoutAnOutputDeviceStartFailsAfterOnStop)
{
    const std::string tone = MakeTone("tone.wav", 22050, 2, 16, 0.2);
    win::wave::ScopedVirtualDriver none;
    MakePlayer();
    log.Clear();
    const Outcome outcome = Attempt(tone);
    EXPECT_EQ(outcome.error, "No wave audio playing device found");
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"change", "stop"}));
}

}  // namespace
