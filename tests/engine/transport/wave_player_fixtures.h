// Helpers for the player tests: files made by sox and ffmpeg, ffmpeg's own
// decoding of them as the bytes a device must receive, and a player whose
// events are logged, playing into a virtual output device.
#pragma once

#include "engine/transport/wave_player.h"

#include "tests/engine/capture_fixtures.h"
#include "tests/engine/convert/acm_fake_manager.h"
#include "tests/platform/acm_test_support.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mm::testing {

// How a test file is made from a tone of sox's: `encoder` is empty for PCM,
// "sox:<encoding>", "ffmpeg:<codec options>" or "sndfile:<sndfile-convert
// options>".
struct PlayerFileCase {
    const char* name;
    int rate, channels, bits;
    const char* encoder;
    // The least SNR per channel against ffmpeg's decoding; INFINITY: exact.
    double minSnrDb;
};

// The engine's MS ADPCM decoder and ffmpeg's differ by a few steps; a wrong
// decoder, a lost block or swapped sides stay far below.
inline constexpr double MsAdpcmBound = 45.0;

inline std::string PlayerCaseName(const ::testing::TestParamInfo<PlayerFileCase>& info) { return info.param.name; }

// ffmpeg's decoding of `path`, resampled with `options` (-ar, -ac), as raw
// samples of `bits` (8: unsigned, 16: signed little-endian).
inline Bytes FfmpegDecodeRaw(const std::string& path, int bits, const std::string& options = "")
{
    const std::string codec = bits == 8 ? "-f u8 -acodec pcm_u8" : "-f s16le -acodec pcm_s16le";
    const ToolResult decoded = RunTool("ffmpeg -v error -i " + Quote(path) + " " + options + " " + codec + " -");
    EXPECT_EQ(decoded.status, 0) << path;
    return Bytes(decoded.output.begin(), decoded.output.end());
}

inline Bytes ToBytes(const std::vector<std::byte>& played)
{
    Bytes bytes;
    bytes.reserve(played.size());
    for (const std::byte b : played) bytes.push_back(std::to_integer<unsigned char>(b));
    return bytes;
}

// Each channel of the 16-bit `actual` against `expected`, over the shorter
// length: the smallest SNR in dB.
inline double WorstChannelSnr(const Bytes& expected, const Bytes& actual, int channels)
{
    const auto want = Samples16(expected);
    const auto got = Samples16(actual);
    double worst = INFINITY;
    for (int side = 0; side < channels; ++side)
        worst = std::min(worst, SnrDb(Channel(want, channels, side), Channel(got, channels, side)));
    return worst;
}

// Tone files made by sox (two tones, one per side, so that a swap shows)
// and encoded as a case says.
class PlayerFilesTest : public AcmFixtureTest {
protected:
    void SetUp() override
    {
        AcmFixtureTest::SetUp();
        UseOurManager();
    }
    void TearDown() override
    {
        UseOurManager();
        AcmFixtureTest::TearDown();
    }

    std::string MakeCaseFile(const PlayerFileCase& c, double seconds = 0.5)
    {
        const std::string tone = MakeTone(std::string(c.name) + "-tone.wav", c.rate, c.channels, c.bits, seconds);
        return c.encoder[0] ? Encode(tone, std::string(c.name) + ".wav", c.encoder) : tone;
    }

    // `source` encoded by sox ("sox:<encoding>"), ffmpeg ("ffmpeg:<codec
    // options>") or libsndfile ("sndfile:<options>", which writes wide PCM in
    // the plain record where the other two write the extensible one).
    std::string Encode(const std::string& source, const std::string& name, const std::string& encoder)
    {
        if (encoder.rfind("sox:", 0) == 0) return SoxEncode(source, name, encoder.substr(4));
        if (encoder.rfind("ffmpeg:", 0) == 0) return FfmpegEncode(source, name, encoder.substr(7));
        const std::string path = PathOf(name);
        EXPECT_EQ(RunTool("sndfile-convert " + encoder.substr(8) + " " + Quote(source) + " " + Quote(path)).status, 0)
            << name;
        return path;
    }

    // Checks what a device received against ffmpeg's decoding of the file
    // in the format the device was opened with.
    static void ExpectDecodedAsFfmpeg(const std::string& file, const win::WAVEFORMATEX& device, const Bytes& received,
                                      double minSnrDb, const std::string& ffmpegOptions = "")
    {
        const Bytes expected = FfmpegDecodeRaw(file, device.wBitsPerSample, ffmpegOptions);
        ASSERT_FALSE(expected.empty());
        if (std::isinf(minSnrDb)) {
            EXPECT_EQ(received.size(), expected.size());
            EXPECT_TRUE(received == expected) << "the device received other bytes than ffmpeg decodes";
            return;
        }
        // Lossy kinds differ in their samples, never in their length: a block
        // lost or played twice shows here.
        EXPECT_EQ(received.size() / device.nBlockAlign, expected.size() / device.nBlockAlign)
            << "frames the device received against ffmpeg's decoding";
        EXPECT_GE(WorstChannelSnr(expected, received, device.nChannels), minSnrDb);
    }
};

// The player's events in the order they came, from any thread.
class PlayerEvents {
public:
    void Add(const std::string& event)
    {
        std::lock_guard guard(FLock);
        FEvents.push_back(event);
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard guard(FLock);
        return FEvents;
    }
    std::size_t Count(const std::string& event) const
    {
        std::lock_guard guard(FLock);
        return static_cast<std::size_t>(std::count(FEvents.begin(), FEvents.end(), event));
    }
    void Clear()
    {
        std::lock_guard guard(FLock);
        FEvents.clear();
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FEvents;
};

// A player on a virtual output device, its events logged.
class PlayerTest : public PlayerFilesTest {
protected:
    void SetUp() override
    {
        PlayerFilesTest::SetUp();
        if (IsSkipped()) return;
        MakePlayer();
    }
    void TearDown() override
    {
        player.reset();
        PlayerFilesTest::TearDown();
    }

    void AddSpeaker(win::wave::VirtualDeviceConfig config = {})
    {
        config.direction = win::wave::Direction::Output;
        speaker = driver->AddDevice(std::move(config));
    }

    // A new player on the first output device (a virtual one made here when
    // there is none yet).
    void MakePlayer()
    {
        if (!speaker) AddSpeaker();
        player.reset();
        player = std::make_unique<TMMWavePlayer>(nullptr);
        player->OnStart = [this](vcl::TObject* sender) { Log("start", sender); };
        player->OnStop = [this](vcl::TObject* sender) {
            stopThread = std::this_thread::get_id();
            stateAtStop = player->State();
            Log("stop", sender);
            if (onStop) onStop();
        };
        player->OnPause = [this](vcl::TObject* sender) { Log("pause", sender); };
        player->OnRestart = [this](vcl::TObject* sender) { Log("restart", sender); };
        player->OnChange = [this](vcl::TObject* sender) { Log("change", sender); };
        player->OnData = [this](vcl::TObject* sender, PWaveHdr header) {
            if (sender != player.get()) ++foreignSenders;
            ++records;
            if (onData) onData(header);
        };
    }

    void Log(const std::string& event, vcl::TObject* sender)
    {
        if (sender != player.get()) ++foreignSenders;
        log.Add(event);
    }

    bool PumpUntilLogged(const std::string& event, std::size_t count = 1, int milliseconds = 20000)
    {
        return vcl::testing::PumpUntil([&] { return log.Count(event) >= count; },
                                       std::chrono::milliseconds(milliseconds));
    }

    // Starts and waits for the OnStop of this playback.
    void PlayToTheEnd()
    {
        const std::size_t stops = log.Count("stop");
        player->Start();
        ASSERT_TRUE(PumpUntilLogged("stop", stops + 1)) << "no OnStop";
    }

    Bytes Played() const { return ToBytes(speaker->Played()); }

    win::wave::ScopedVirtualDriver driver;
    vcl::testing::MessageBoxRecorder boxes;
    std::shared_ptr<win::wave::VirtualDevice> speaker;
    std::unique_ptr<TMMWavePlayer> player;
    PlayerEvents log;
    std::atomic<int> records{0};
    std::atomic<int> foreignSenders{0};
    std::function<void(PWaveHdr)> onData;
    std::function<void()> onStop;
    std::thread::id stopThread;
    TMMDeviceState stateAtStop = 0;
};

}  // namespace mm::testing
