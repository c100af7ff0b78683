// The player's behaviour on a virtual output: starting, stopping, resuming,
// seeking, a new file while playing, the end of the file, AutoConvert, the
// events and their sender and thread, and positions in the file's units.
#include "engine/transport/wave_player.h"

#include "tests/engine/convert/acm_converter_fixtures.h"
#include "tests/engine/playback_fixtures.h"
#include "tests/engine/transport/wave_player_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace mm;
using namespace mm::testing;

std::string MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const vcl::Exception& error) {
        return error.Message().empty() ? "(empty message)" : error.Message();
    }
    return "";
}

class WavePlayerTest : public PlayerTest {
protected:
    // White noise from sox, 16-bit stereo 44100 Hz, and its data: a skipped,
    // repeated or shifted stretch shows.
    SoxWave MakeNoise(const std::string& name, std::size_t frames)
    {
        return MakeSoxWave(PathOf(name), frames, PathOf("scratch.raw"));
    }

    // A second output device that plays in real time, so that a playback
    // can be caught in the middle, and a new player on it.
    void UsePacedSpeaker()
    {
        if (!paced)
            paced = driver->AddDevice({.name = "Paced", .direction = win::wave::Direction::Output, .paced = true});
        speaker = paced;
        MakePlayer();
        player->SetDeviceID(1);
    }

    std::shared_ptr<win::wave::VirtualDevice> paced;

    Bytes DataOf(const SoxWave& wave) const { return ToBytes(wave.data); }

    static Bytes Tail(const Bytes& bytes, std::size_t from)
    {
        return Bytes(bytes.begin() + static_cast<long>(std::min(from, bytes.size())), bytes.end());
    }

    // Pumps the window thread meanwhile: played records come back there.
    bool WaitForPlayed(std::size_t bytes)
    {
        return vcl::testing::PumpUntil([&] { return speaker->Played().size() >= bytes; }, std::chrono::seconds(20));
    }
};

// ---- start and the end of the file ------------------------------------------------------

TEST_F(WavePlayerTest, StartWithoutDataDoesNothing)
{
    const std::string empty =
        WriteFixture("empty.wav", RiffForm(Join({Chunk("fmt ", FormatBytes(Pcm(2, 44100, 16))), Chunk("data", {})})));
    for (const std::string& name : {std::string(), empty}) {
        SCOPED_TRACE(name.empty() ? "no file" : "empty data chunk");
        MakePlayer();
        if (!name.empty()) player->SetFileName(name);
        log.Clear();
        player->Start();
        EXPECT_EQ(player->State(), dsClosed);
        EXPECT_TRUE(log.Events().empty());
        EXPECT_TRUE(speaker->Played().empty());
    }
}

TEST_F(WavePlayerTest, PlaysTheFileOnceAndReportsTheEndOnceOnTheWindowThread)
{
    const SoxWave file = MakeNoise("a.wav", 22050 + 77);
    // In real time: an unpaced device hands back the last records before
    // the window thread has seen them, and the output ends without them.
    UsePacedSpeaker();
    SinkStage sink;
    player->SetOutput(&sink);
    int outOfOrder = 0;
    onData = [&](PWaveHdr) {
        if (sink.pieces.size() != static_cast<std::size_t>(records.load() - 1)) ++outOfOrder;
    };
    player->SetFileName(file.path);
    PlayToTheEnd();
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"change", "start", "stop"}));
    EXPECT_EQ(stopThread, std::this_thread::get_id());
    EXPECT_EQ(stateAtStop, dsClosed);
    EXPECT_EQ(Played(), DataOf(file));
    // Every played record reached OnData, with the player as sender, and
    // then the player's Output.
    EXPECT_GT(records.load(), 1);
    EXPECT_EQ(foreignSenders.load(), 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(sink.received.size(), file.data.size());
    EXPECT_TRUE(sink.received == DataOf(file));
    // The end came once: a second playback brings exactly one more OnStop.
    PlayToTheEnd();
    EXPECT_EQ(log.Count("stop"), 2u);
    EXPECT_EQ(log.Count("start"), 2u);
    player->SetOutput(nullptr);
}

// The output catches what a handler of a played record raises and closes
// itself; the player's OnStop follows.
TEST_F(WavePlayerTest, AFailingOnDataHandlerEndsThePlaybackWithOnStop)
{
    const SoxWave file = MakeNoise("a.wav", 44100);
    onData = [&](PWaveHdr) {
        if (records.load() == 3) throw vcl::Exception("handler failed");
    };
    player->SetFileName(file.path);
    PlayToTheEnd();
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"change", "start", "stop"}));
    EXPECT_EQ(player->State(), dsClosed);
    EXPECT_LT(Played().size(), file.data.size());
    EXPECT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "handler failed.");  // the application adds the full stop
}

TEST_F(WavePlayerTest, SecondStartWhilePlayingDoesNothing)
{
    const SoxWave file = MakeNoise("a.wav", 44100);
    UsePacedSpeaker();
    player->SetFileName(file.path);
    player->Start();
    ASSERT_TRUE(WaitForPlayed(4096));
    player->Start();
    EXPECT_EQ(player->State(), dsOpen | dsStarted);
    ASSERT_TRUE(PumpUntilLogged("stop"));
    EXPECT_EQ(log.Count("start"), 1u);
    EXPECT_EQ(Played(), DataOf(file));
}

// A recording stopped before its first buffer leaves a file of a few
// samples, less than a millisecond: with TimeFormat in milliseconds the
// wave counts it empty and the stage reads nothing of it. The start must not
// return as if playing had begun, with no OnStop to follow: it fails, after
// OnStop, and the player is closed.
TEST_F(WavePlayerTest, AFileShorterThanAMillisecondEndsItsStartWithOnStop)
{
    const SoxWave file = MakeNoise("short.wav", 10);
    player->SetTimeFormat(tfMillisecond);
    player->SetFileName(file.path);
    ASSERT_EQ(player->Wave()->DataSize(), 0);
    log.Clear();
    EXPECT_NE(MessageOf([&] { player->Start(); }), "");
    EXPECT_EQ(log.Count("stop"), 1u);
    EXPECT_EQ(player->State(), dsClosed);
    // In samples the same file plays.
    player->SetTimeFormat(tfSample);
    PlayToTheEnd();
    EXPECT_EQ(Played(), DataOf(file));
}

// ---- stop, resume and reset ---------------------------------------------------------------

TEST_F(WavePlayerTest, StopInTheMiddleAndStartAgain)
{
    const SoxWave file = MakeNoise("a.wav", 44100 * 3);
    const Bytes data = DataOf(file);
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "ResetPosition" : "resume");
        MakePlayer();
        UsePacedSpeaker();
        player->SetTimeFormat(tfByte);
        player->SetResetPosition(reset);
        player->SetFileName(file.path);
        player->Start();
        const std::size_t before = speaker->Played().size();
        ASSERT_TRUE(WaitForPlayed(before + 44100));
        player->Stop();
        EXPECT_EQ(log.Count("stop"), 1u);
        EXPECT_EQ(player->State(), dsClosed);
        const std::int32_t stoppedAt = player->GetPosition();
        if (reset) {
            EXPECT_EQ(stoppedAt, 0);
        } else {
            // Where the device was when it stopped, in whole frames.
            const std::size_t played = speaker->Played().size() - before;
            EXPECT_GT(stoppedAt, 0);
            EXPECT_EQ(stoppedAt % 4, 0);
            EXPECT_NEAR(double(stoppedAt), double(played), 44100.0 * 4 * 0.1);
        }
        // The next playback, on the unpaced device, goes to the end from there.
        player->SetDeviceID(0);
        speaker = driver->Device(win::wave::Direction::Output, 0);
        const std::size_t unpacedBefore = speaker->Played().size();
        PlayToTheEnd();
        EXPECT_EQ(Tail(Played(), unpacedBefore), Tail(data, static_cast<std::size_t>(stoppedAt)));
        log.Clear();
    }
}

TEST_F(WavePlayerTest, AfterTheEndTheNextStartBeginsAtZero)
{
    const SoxWave file = MakeNoise("a.wav", 20000);
    player->SetTimeFormat(tfByte);
    player->SetResetPosition(false);
    player->SetFileName(file.path);
    PlayToTheEnd();
    EXPECT_EQ(player->GetPosition(), player->Wave()->DataSize());
    PlayToTheEnd();
    EXPECT_EQ(speaker->Played(), Repeated(file.data, 2));
}

TEST_F(WavePlayerTest, StopWhileNotPlayingFiresNothing)
{
    const SoxWave file = MakeNoise("a.wav", 1000);
    player->SetFileName(file.path);
    log.Clear();
    player->Stop();
    EXPECT_TRUE(log.Events().empty());
}

// ---- seeking --------------------------------------------------------------------------------

TEST_F(WavePlayerTest, SeekWhilePlayingGoesOnFromTheNewPositionWithoutEvents)
{
    const SoxWave file = MakeNoise("a.wav", 44100 * 3);
    const Bytes data = DataOf(file);
    UsePacedSpeaker();
    player->SetTimeFormat(tfByte);
    player->SetFileName(file.path);
    player->Start();
    ASSERT_TRUE(WaitForPlayed(20000));
    const std::int32_t target = 44100 * 4 * 2;  // two seconds in
    player->SetPosition(target);
    const std::int32_t right = player->GetPosition();
    EXPECT_GE(right, target);
    EXPECT_LT(right, target + 44100 * 4 / 5);
    EXPECT_EQ(player->State(), dsOpen | dsStarted);
    ASSERT_TRUE(PumpUntilLogged("stop"));
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"change", "start", "stop"}));
    const Bytes played = Played();
    const Bytes rest = Tail(data, target);
    ASSERT_GE(played.size(), rest.size());
    EXPECT_TRUE(Tail(played, played.size() - rest.size()) == rest) << "the playback did not go on from the seek";
}

// A seek into a compressed file restarts the decoders there: the playback
// ends as the file ends, with nothing lost or repeated after the seek.
TEST_F(WavePlayerTest, SeekWhilePlayingACompressedFile)
{
    const std::string tone = MakeTone("tone.wav", 22050, 2, 16, 3.0);
    for (const std::string encoding : {"ms-adpcm", "ima-adpcm"}) {
        SCOPED_TRACE(encoding);
        const std::string file = SoxEncode(tone, encoding + ".wav", encoding);
        UsePacedSpeaker();
        log.Clear();
        player->SetTimeFormat(tfMillisecond);
        player->SetFileName(file);
        const std::size_t before = speaker->Played().size();
        player->Start();
        ASSERT_TRUE(WaitForPlayed(before + 22050 * 4 / 5));
        const std::size_t atSeek = speaker->Played().size() - before;
        player->SetPosition(2000);
        EXPECT_GE(player->GetPosition(), 2000);
        EXPECT_LT(player->GetPosition(), 2200);
        ASSERT_TRUE(PumpUntilLogged("stop"));
        EXPECT_EQ(log.Events(), (std::vector<std::string>{"change", "start", "stop"}));
        // What came after the seek: the last second of the file, from about
        // the block the seek went into, and it ends as ffmpeg's decoding ends.
        const Bytes all = Played();
        const Bytes played(all.begin() + static_cast<long>(before), all.end());
        const double lastSecond = 22050.0 * 4;
        EXPECT_GT(double(played.size()), double(atSeek) + lastSecond - 2048 * 4);
        EXPECT_LT(double(played.size()), double(atSeek) + lastSecond + 2 * 44100 * 4 * 0.1 + 2048 * 4);
        const Bytes expected = FfmpegDecodeRaw(file, 16);
        const std::size_t half = 22050 * 4 / 2;
        ASSERT_GT(played.size(), half);
        EXPECT_GE(WorstChannelSnr(Tail(expected, expected.size() - half), Tail(played, played.size() - half), 2),
                  MsAdpcmBound);
    }
}

TEST_F(WavePlayerTest, SeekWhilePausedStaysPaused)
{
    const SoxWave file = MakeNoise("a.wav", 44100 * 2);
    UsePacedSpeaker();
    player->SetTimeFormat(tfByte);
    player->SetFileName(file.path);
    player->Start();
    ASSERT_TRUE(WaitForPlayed(8000));
    player->WaveOut()->Pause();
    EXPECT_EQ(log.Count("pause"), 1u);
    player->SetPosition(40000);
    EXPECT_EQ(player->State(), dsOpen | dsStarted | dsPaused);
    EXPECT_EQ(log.Count("pause"), 1u);
    EXPECT_EQ(log.Count("restart"), 0u);
    player->Stop();
    EXPECT_EQ(log.Count("stop"), 1u);
}

// Seeks while the device pulls records: in thread mode the worker reads the
// file while this thread moves it, in window mode the reads come between the
// seeks. Each seek goes in with the device paused, so the bytes played until
// then mark where the new place begins; from each mark on the device must
// receive the file's samples from that seek's place, and after the last one
// exactly what sox decodes of the file trimmed there. The device plays as
// fast as it can, but is held once it has played a few records past the
// mark, so that no seek comes too late.
class WavePlayerSeekTest : public WavePlayerTest, public ::testing::WithParamInterface<TMMCBMode> {
protected:
    void UseHeldSpeaker()
    {
        speaker = driver->AddDevice(
            {.name = "Held", .direction = win::wave::Direction::Output, .beforePlay = [this](std::uint64_t played) {
                 while (played >= holdAt.load()) std::this_thread::yield();
             }});
        MakePlayer();
        player->SetDeviceID(1);
    }

    std::atomic<std::uint64_t> holdAt{UINT64_MAX};
};

INSTANTIATE_TEST_SUITE_P(Modes, WavePlayerSeekTest, ::testing::Values(cmWindow, cmThread),
                         [](const ::testing::TestParamInfo<TMMCBMode>& info) {
                             return info.param == cmWindow ? std::string("Window") : std::string("Thread");
                         });

TEST_P(WavePlayerSeekTest, SeeksWhileTheDevicePullsPlayExactlyFromTheNewPlace)
{
    constexpr std::int32_t Frames = 44100 * 10;
    constexpr std::size_t FrameBytes = 4;
    constexpr std::size_t RingBytes = 10 * 2048;
    const SoxWave file = MakeNoise("a.wav", Frames);
    const Bytes data = DataOf(file);
    UseHeldSpeaker();
    player->SetCallBackMode(GetParam());
    player->SetTimeFormat(tfSample);
    player->SetFileName(file.path);
    struct Seek {
        std::size_t mark;  // bytes played before it
        std::int32_t frame;
    };
    std::vector<Seek> seeks;
    std::mt19937 random(17);
    // Never past the middle: each seek leaves far more to play than the
    // device gets through before the next one.
    std::uniform_int_distribution<std::int32_t> place(0, Frames / 2);
    // The race is the worker's; a window seeks between its own reads.
    const int count = GetParam() == cmThread ? 150 : 20;
    holdAt = RingBytes + 4 * 2048;
    player->Start();
    for (int i = 0; i < count; ++i) {
        // The ring played and some records pulled again since the last seek.
        ASSERT_TRUE(WaitForPlayed(holdAt.load())) << "seek " << i;
        ASSERT_EQ(player->State(), dsOpen | dsStarted) << "the playback ended before seek " << i;
        holdAt = UINT64_MAX;
        player->WaveOut()->Pause();
        seeks.push_back({speaker->PlayedBytes(), place(random)});
        holdAt = seeks.back().mark + RingBytes + 4 * 2048;
        player->SetPosition(seeks.back().frame);
        player->WaveOut()->Restart();
    }
    holdAt = UINT64_MAX;
    ASSERT_TRUE(PumpUntilLogged("stop"));
    const Bytes played = Played();
    ASSERT_TRUE(Bytes(played.begin(), played.begin() + static_cast<long>(seeks[0].mark)) ==
                Bytes(data.begin(), data.begin() + static_cast<long>(seeks[0].mark)))
        << "the start of the file";
    for (std::size_t i = 0; i + 1 < seeks.size(); ++i) {
        const std::size_t length = seeks[i + 1].mark - seeks[i].mark;
        const auto from = data.begin() + static_cast<long>(seeks[i].frame * FrameBytes);
        ASSERT_TRUE(Bytes(played.begin() + static_cast<long>(seeks[i].mark),
                          played.begin() + static_cast<long>(seeks[i + 1].mark)) ==
                    Bytes(from, from + static_cast<long>(length)))
            << "after seek " << i << " to frame " << seeks[i].frame;
    }
    const std::string trimmed = PathOf("trimmed.raw");
    ASSERT_EQ(RunTool("sox " + Quote(file.path) + " -t raw " + Quote(trimmed) + " trim " +
                      std::to_string(seeks.back().frame) + "s")
                  .status,
              0);
    EXPECT_TRUE(Tail(played, seeks.back().mark) == ToBytes(ReadBytes(trimmed)))
        << "after the last seek, to frame " << seeks.back().frame;
    EXPECT_EQ(boxes.Count(), 0u);
}

// A seek once the file's last records are on their way, once the end of the
// data has been found and its stop is still to be carried out, and right
// after that stop: the position reads the seek's target (plus what the
// device played since), and the device goes on from there to the end,
// exactly what sox decodes of the file trimmed there. On the unpaced device
// the playback is held a few records short of the end until the seek; on the
// paced one it reaches each moment in real time.
enum class SeekMoment { LastRecords, EndPosted, AfterStop };

struct EndSeekCase {
    const char* name;
    TMMCBMode mode;
    bool paced;
    SeekMoment moment;
};

void PrintTo(const EndSeekCase& c, std::ostream* os) { *os << c.name; }

class WavePlayerEndSeekTest : public WavePlayerTest, public ::testing::WithParamInterface<EndSeekCase> {
protected:
    void TearDown() override
    {
        holdAt = UINT64_MAX;  // a failed step leaves no device held
        WavePlayerTest::TearDown();
    }

    // The end of the data has posted its stop to the output's window; the
    // window's done notices are handled meanwhile, that one is not.
    bool PumpUntilEndPosted()
    {
        const win::HWND window = player->WaveOut()->NotifyHandle();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            win::MSG message;
            if (win::PeekMessageA(&message, window, MM_WOM_STOP, MM_WOM_STOP, win::PM_NOREMOVE)) return true;
            if (win::PeekMessageA(&message, window, win::MM_WOM_DONE, win::MM_WOM_DONE, win::PM_REMOVE))
                win::DispatchMessageA(&message);
            else
                win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 2, win::QS_ALLINPUT);
        }
        return false;
    }

    std::atomic<std::uint64_t> holdAt{UINT64_MAX};
};

TEST_P(WavePlayerEndSeekTest, GoesOnFromTheNewPosition)
{
    const EndSeekCase& c = GetParam();
    constexpr std::int32_t Frames = 22050;
    constexpr std::size_t FrameBytes = 4;
    constexpr std::int32_t Target = 5000;
    const SoxWave file = MakeNoise("a.wav", Frames);
    const Bytes data = DataOf(file);
    speaker = driver->AddDevice({.name = "Held",
                                 .direction = win::wave::Direction::Output,
                                 .paced = c.paced,
                                 .beforePlay = [this](std::uint64_t played) {
                                     while (played >= holdAt.load()) std::this_thread::yield();
                                 }});
    MakePlayer();
    player->SetDeviceID(1);
    player->SetCallBackMode(c.mode);
    player->SetTimeFormat(tfSample);
    player->SetFileName(file.path);
    // Four records short of the end, the rest of the file is in the ring.
    const std::size_t lastRecords = data.size() - 4 * 2048;
    if (c.moment == SeekMoment::LastRecords && !c.paced) holdAt = lastRecords;
    player->Start();
    switch (c.moment) {
    case SeekMoment::LastRecords: ASSERT_TRUE(WaitForPlayed(lastRecords)); break;
    case SeekMoment::EndPosted: ASSERT_TRUE(PumpUntilEndPosted()); break;
    case SeekMoment::AfterStop: ASSERT_TRUE(PumpUntilLogged("stop")); break;
    }
    const std::size_t before = speaker->PlayedBytes();
    log.Clear();
    holdAt = UINT64_MAX;
    player->SetPosition(Target);
    const std::int32_t position = player->GetPosition();
    EXPECT_GE(position, Target) << "right after the seek";
    EXPECT_LE(position, Frames) << "right after the seek";
    if (c.moment == SeekMoment::AfterStop) {
        EXPECT_EQ(position, Target);
        player->Start();
    }
    ASSERT_TRUE(PumpUntilLogged("stop"));
    EXPECT_EQ(log.Count("stop"), 1u);

    const std::string trimmed = PathOf("trimmed.raw");
    ASSERT_EQ(RunTool("sox " + Quote(file.path) + " -t raw " + Quote(trimmed) + " trim " + std::to_string(Target) + "s")
                  .status,
              0);
    const Bytes expected = ToBytes(ReadBytes(trimmed));
    ASSERT_EQ(expected.size(), (Frames - Target) * FrameBytes);
    // What the device played up to the seek, and then the file from the
    // seek's target to its end.
    const Bytes played = Played();
    ASSERT_GE(played.size(), before + expected.size()) << "the playback did not go on from the seek's target";
    const std::size_t seekAt = played.size() - expected.size();
    ASSERT_LE(seekAt, data.size());
    EXPECT_TRUE(Bytes(played.begin(), played.begin() + static_cast<long>(seekAt)) ==
                Bytes(data.begin(), data.begin() + static_cast<long>(seekAt)));
    EXPECT_TRUE(Tail(played, seekAt) == expected);
    EXPECT_EQ(boxes.Count(), 0u);
}

// clang-format off
const EndSeekCase EndSeekCases[] = {
    {"LastRecords_Window",        cmWindow, false, SeekMoment::LastRecords},
    {"LastRecords_Thread",        cmThread, false, SeekMoment::LastRecords},
    {"EndPosted_Window",          cmWindow, false, SeekMoment::EndPosted},
    {"EndPosted_Thread",          cmThread, false, SeekMoment::EndPosted},
    {"AfterStop_Window",          cmWindow, false, SeekMoment::AfterStop},
    {"AfterStop_Thread",          cmThread, false, SeekMoment::AfterStop},
    {"LastRecords_Window_Paced",  cmWindow, true,  SeekMoment::LastRecords},
    {"LastRecords_Thread_Paced",  cmThread, true,  SeekMoment::LastRecords},
    {"EndPosted_Window_Paced",    cmWindow, true,  SeekMoment::EndPosted},
    {"EndPosted_Thread_Paced",    cmThread, true,  SeekMoment::EndPosted},
    {"AfterStop_Window_Paced",    cmWindow, true,  SeekMoment::AfterStop},
    {"AfterStop_Thread_Paced",    cmThread, true,  SeekMoment::AfterStop},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Moments, WavePlayerEndSeekTest, ::testing::ValuesIn(EndSeekCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- one way down for a stop ---------------------------------------------------------

// Each way a playback stops, in window and thread mode on a paced device:
// the wave output is entered from outside as often as the way asks (a stop
// is one entry, a seek its pause, requeue and restart), carries the stop out
// in at most one run of its own (the stop message, a failed handler), and
// never has two of them under way at once. The player's OnStop comes once,
// with the device closed.
class WavePlayerStopPathTest;

struct PlayerStopPath {
    const char* name;
    std::function<void(WavePlayerStopPathTest&)> prepare;  // before the start
    std::function<void(WavePlayerStopPathTest&)> end;      // a few records into the playback
    int entries;
    int runs;
};

void PrintTo(const PlayerStopPath& path, std::ostream* os) { *os << path.name; }

class WavePlayerStopPathTest : public WavePlayerTest,
                               public ::testing::WithParamInterface<std::tuple<PlayerStopPath, TMMCBMode>> {
public:
    static constexpr std::int32_t Frames = 11025;
    TMMWavePlayer& Player() { return *player; }
    win::wave::VirtualDevice& Speaker() { return *speaker; }
    void StopOnceFromOnData()
    {
        onData = [this](PWaveHdr) {
            if (!stopAsked.exchange(true)) player->Stop();
        };
    }
    std::string Path(const std::string& name) const { return PathOf(name); }
    std::atomic<bool> stopAsked{false};
};

TEST_P(WavePlayerStopPathTest, EntersTheWaveOutOnceWithoutNesting)
{
    const auto& [path, mode] = GetParam();
    const SoxWave file = MakeNoise("a.wav", Frames);
    MakeNoise("b.wav", Frames);
    UsePacedSpeaker();
    player->SetCallBackMode(mode);
    player->SetTimeFormat(tfSample);
    player->SetFileName(file.path);
    if (path.prepare) path.prepare(*this);
    player->Start();
    // The stop message and every request come on this thread, after this.
    TDeviceEntries& entries = player->WaveOut()->Entries();
    entries.Clear();
    log.Clear();
    if (path.end) {
        ASSERT_TRUE(WaitForPlayed(3 * 2048));
        path.end(*this);
    }
    ASSERT_TRUE(PumpUntilLogged("stop"));
    // Anything posted late would come now.
    vcl::testing::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(entries.Entries(), path.entries) << "entries from outside";
    EXPECT_EQ(entries.Runs(), path.runs) << "runs of its own";
    EXPECT_EQ(entries.MostAtOnce(), 1) << "entries nested";
    EXPECT_EQ(log.Count("stop"), 1u);
    EXPECT_EQ(stateAtStop, dsClosed);
    EXPECT_EQ(player->State(), dsClosed);
    EXPECT_EQ(speaker->OpenCount(), 0);
    // What was played is the file's beginning, nothing repeated or skipped.
    const Bytes played = Played();
    const Bytes data = DataOf(file);
    ASSERT_LE(played.size(), data.size());
    EXPECT_TRUE(played == Bytes(data.begin(), data.begin() + static_cast<long>(played.size())));
}

// clang-format off
const PlayerStopPath PlayerStopPaths[] = {
    {"OwnersStop", nullptr, [](WavePlayerStopPathTest& t) { t.Player().Stop(); }, 1, 0},
    {"StopFromOnData", [](WavePlayerStopPathTest& t) { t.StopOnceFromOnData(); }, nullptr, 1, 1},
    {"CloseOfTheWaveOut", nullptr, [](WavePlayerStopPathTest& t) { t.Player().WaveOut()->Close(); }, 1, 0},
    {"NewFileName", nullptr, [](WavePlayerStopPathTest& t) { t.Player().SetFileName(t.Path("b.wav")); }, 1, 0},
    {"EndOfTheFile", nullptr, nullptr, 0, 1},
    {"SeekToTheEnd", nullptr, [](WavePlayerStopPathTest& t) {
         t.Player().SetPosition(WavePlayerStopPathTest::Frames); }, 3, 0},
    {"LostDevice", [](WavePlayerStopPathTest& t) { t.Speaker().LoseAfterBytes(5 * 2048); }, nullptr, 0, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Paths, WavePlayerStopPathTest,
                         ::testing::Combine(::testing::ValuesIn(PlayerStopPaths),
                                            ::testing::Values(cmWindow, cmThread)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == cmWindow ? "_Window" : "_Thread");
                         });

// A seek made while the output is open but not yet started, in milliseconds
// as the recorder window counts: from its OnStart, or after opening the
// output by hand. The playback runs from there to the end, exactly what sox
// decodes of the file trimmed at that place, and is not left paused.
TEST_F(WavePlayerTest, ASeekBeforeTheDeviceStartsIsWherePlaybackBegins)
{
    struct Case {
        const char* what;
        bool fromOnStart;  // else after WaveOut()->Open()
        std::int32_t milliseconds;
    };
    // clang-format off
    const Case cases[] = {
        {"from OnStart",         true,  1500},
        {"after opening by hand", false,  700},
    };
    // clang-format on
    const SoxWave file = MakeNoise("a.wav", 44100 * 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakePlayer();
        player->SetTimeFormat(tfMillisecond);
        player->SetFileName(file.path);
        std::int32_t positionAtStart = -1;
        if (c.fromOnStart) {
            player->OnStart = [&](vcl::TObject* sender) {
                Log("start", sender);
                player->SetPosition(c.milliseconds);
            };
        } else {
            player->WaveOut()->Open();
            player->SetPosition(c.milliseconds);
        }
        player->WaveOut()->OnStart = [&](vcl::TObject*) { positionAtStart = player->GetPosition(); };
        log.Clear();
        const std::size_t before = speaker->Played().size();
        PlayToTheEnd();
        // The device may have played a little by the time its OnStart runs.
        EXPECT_GE(positionAtStart, c.milliseconds);
        EXPECT_LT(positionAtStart, 2000);
        EXPECT_EQ(log.Count("pause"), 0u);
        const std::string trimmed = PathOf("trimmed.raw");
        ASSERT_EQ(RunTool("sox " + Quote(file.path) + " -t raw " + Quote(trimmed) + " trim " +
                          std::to_string(44100 * c.milliseconds / 1000) + "s")
                      .status,
                  0);
        EXPECT_TRUE(Tail(Played(), before) == ToBytes(ReadBytes(trimmed)))
            << "played " << Played().size() - before << " bytes";
    }
}

// ---- a new file -----------------------------------------------------------------------------

TEST_F(WavePlayerTest, NewFileWhilePlayingStopsThenChanges)
{
    const SoxWave first = MakeNoise("a.wav", 44100 * 3);
    const SoxWave second = MakeNoise("b.wav", 30000);
    UsePacedSpeaker();
    player->SetFileName(first.path);
    player->Start();
    ASSERT_TRUE(WaitForPlayed(8000));
    log.Clear();
    player->SetFileName(second.path);
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"stop", "change"}));
    EXPECT_EQ(player->State(), dsClosed);
    // The same name again changes nothing.
    player->SetFileName(second.path);
    EXPECT_EQ(log.Count("change"), 1u);
    const std::size_t before = speaker->Played().size();
    player->Start();
    ASSERT_TRUE(PumpUntilLogged("stop", 2));
    EXPECT_EQ(Tail(Played(), before), DataOf(second));
}

// ---- AutoConvert -------------------------------------------------------------------------------

TEST_F(WavePlayerTest, AutoConvertOffRefusesAFileTheDeviceCannotPlay)
{
    const std::string tone = MakeTone("tone.wav", 22050, 1, 16, 0.5);
    const std::string ima = SoxEncode(tone, "ima.wav", "ima-adpcm");
    const std::string ms = SoxEncode(tone, "ms.wav", "ms-adpcm");
    const std::string refusal = "WaveOutOpen:\n\rThe actual device can''t play this format";
    AddSpeaker({.otherRates = false});  // PCM at the standard rates only
    for (const bool switchedAfterLoading : {false, true}) {
        for (const std::string& file : {ima, ms}) {
            SCOPED_TRACE(file + (switchedAfterLoading ? ", switched after loading" : ""));
            MakePlayer();
            player->SetDeviceID(1);
            const std::size_t before = speaker->Played().size();
            if (!switchedAfterLoading) player->SetAutoConvert(false);
            player->SetFileName(file);
            if (switchedAfterLoading) player->SetAutoConvert(false);
            log.Clear();
            EXPECT_EQ(MessageOf([&] { player->Start(); }), refusal);
            EXPECT_EQ(log.Events(), (std::vector<std::string>{"stop"}));
            EXPECT_EQ(player->State(), dsClosed);
            EXPECT_EQ(speaker->Played().size(), before);
            // Switched on again, it plays the file decoded.
            player->SetAutoConvert(true);
            PlayToTheEnd();
            EXPECT_EQ(player->WaveOut()->GetPWaveFormat()->wFormatTag, win::WAVE_FORMAT_PCM);
            EXPECT_GE(WorstChannelSnr(FfmpegDecodeRaw(file, 16), Tail(Played(), before), 1), MsAdpcmBound);
        }
    }
}

TEST_F(WavePlayerTest, AutoConvertCannotChangeWhilePlaying)
{
    const SoxWave file = MakeNoise("a.wav", 44100 * 2);
    UsePacedSpeaker();
    player->SetFileName(file.path);
    player->Start();
    EXPECT_EQ(MessageOf([&] { player->SetAutoConvert(false); }), "Change to property while device was open");
    EXPECT_TRUE(player->AutoConvert());
    EXPECT_TRUE(player->PCMConverter()->Enabled());
    EXPECT_TRUE(player->ADPCMConverter()->Enabled());
    EXPECT_EQ(MessageOf([&] { player->SetAutoConvert(true); }), "");
    player->Stop();
}

TEST_F(WavePlayerTest, APcmFileGoesThroughTheEnabledAdpcmStageUnchanged)
{
    const SoxWave file = MakeNoise("a.wav", 5000);
    player->SetFileName(file.path);
    EXPECT_TRUE(player->ADPCMConverter()->Enabled());
    PlayToTheEnd();
    EXPECT_EQ(Played(), DataOf(file));
}

// A file the engine's own decoder cannot take switches the ADPCM stage off;
// the next file, one it can take, must be decoded by it again. Without a
// compression manager nothing else could decode it.
TEST_F(WavePlayerTest, TheAdpcmStageDecodesAgainAfterAFileItCouldNot)
{
    const std::string tone = MakeTone("tone.wav", 22050, 2, 16, 0.5);
    const std::string ima = SoxEncode(tone, "ima.wav", "ima-adpcm");
    const std::string ms = SoxEncode(tone, "ms.wav", "ms-adpcm");
    HideManager();
    player->SetFileName(ima);
    EXPECT_FALSE(player->ADPCMConverter()->Enabled());
    player->SetFileName(ms);
    EXPECT_TRUE(player->ADPCMConverter()->Enabled());
    PlayToTheEnd();
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"change", "change", "start", "stop"}));
    EXPECT_GE(WorstChannelSnr(FfmpegDecodeRaw(ms, 16), Played(), 2), MsAdpcmBound);
}

// ---- positions in bytes of a compressed file ----------------------------------------------------

// The device counts PCM bytes, four for every byte of 4-bit ADPCM: the
// position in bytes must be the file's.
TEST_F(WavePlayerTest, BytePositionsOfACompressedFileAreTheFilesBytes)
{
    const std::string ms = SoxEncode(MakeTone("tone.wav", 22050, 1, 16, 3.0), "ms.wav", "ms-adpcm");
    UsePacedSpeaker();
    player->SetTimeFormat(tfByte);
    player->SetResetPosition(false);
    player->SetFileName(ms);
    const std::int32_t size = player->Wave()->DataSize();
    player->Start();
    ASSERT_TRUE(WaitForPlayed(22050 * 2));  // a second of PCM
    const std::int32_t playing = player->GetPosition();
    const double playedSamples = double(speaker->Played().size()) / 2;
    EXPECT_LT(playing, size);
    EXPECT_NEAR(double(player->Wave()->BytesToSamples(playing)), playedSamples, 22050 * 0.2);
    player->Stop();
    const std::int32_t stopped = player->GetPosition();
    EXPECT_LT(stopped, size);
    EXPECT_NEAR(double(player->Wave()->BytesToSamples(stopped)), playedSamples, 22050 * 0.3);
    // The next start resumes there: the rest of the file, not all of it.
    const std::size_t before = speaker->Played().size();
    player->Start();
    ASSERT_TRUE(PumpUntilLogged("stop", 2, 30000));
    const double resumedSamples = double(speaker->Played().size() - before) / 2;
    const double total = double(player->Wave()->BytesToSamples(size));
    EXPECT_NEAR(resumedSamples, total - player->Wave()->BytesToSamples(stopped), 2048);
}

}  // namespace
