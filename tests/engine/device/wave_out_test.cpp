// The playback component on the virtual driver: properties and their
// refusals, playback of a file through the wave-file stage byte for byte in
// the window and thread modes, the end of the data, looping, pause and
// restart, requeue after a seek, the position across a counter wrap, stops
// from inside a handler, notices left from an earlier start, and the faults.
#include "engine/device/wave_out.h"

#include "engine/base/engine_utils.h"
#include "engine/format/pcm.h"
#include "tests/engine/playback_fixtures.h"
#include "vcl/application.h"
#include "vcl/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <random>
#include <thread>

namespace {

using namespace mm;
using namespace mm::testing;
using namespace std::chrono_literals;

const std::string OpenRefusal = "Change to property while device was open";

// The ring of the default component: ten records of 2048 bytes.
constexpr std::size_t RingFrames = 10 * 2048 / 4;

class WaveOutTest : public PlaybackTest {
protected:
    // A failed check must not leave the worker spinning in its handler: the
    // close in the teardown would wait for it for ever.
    void TearDown() override
    {
        release = true;
        PlaybackTest::TearDown();
    }

    // The worker's handler of record 2 stays inside until `release` is set;
    // `inside` says it got there, `left` that it came out.
    void HoldTheWorkerInRecord2()
    {
        onPlayed = [this](int number, PWaveHdr) {
            if (number != 2) return;
            inside = true;
            while (!release.load()) std::this_thread::yield();
            left = true;
        };
    }

    std::atomic<bool> inside{false}, release{false}, left{false};
};

class WaveOutModeTest : public PlaybackTest, public ::testing::WithParamInterface<TMMCBMode> {};

INSTANTIATE_TEST_SUITE_P(Modes, WaveOutModeTest, ::testing::Values(cmWindow, cmThread),
                         [](const ::testing::TestParamInfo<TMMCBMode>& info) {
                             return info.param == cmWindow ? std::string("Window") : std::string("Thread");
                         });

// Waits for a condition while the calling thread's messages stay queued.
bool WaitWithoutPumping(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// ---- properties ---------------------------------------------------------------

TEST_F(WaveOutTest, NewComponentCarriesItsDefaults)
{
    AddSpeaker({.name = "Desk Speaker"});
    TMMWaveOut out(nullptr);
    EXPECT_EQ(out.NumDevs(), 1);
    EXPECT_EQ(out.GetDeviceID(), 0);
    EXPECT_EQ(out.GetProductName(), "Desk Speaker");
    EXPECT_EQ(out.State(), dsClosed);
    EXPECT_EQ(out.GetNumBuffers(), 10);
    EXPECT_EQ(out.GetBufferSize(), 2048);
    EXPECT_EQ(out.GetCallBackMode(), cmWindow);
    EXPECT_EQ(out.TimeFormat(), tfByte);
    EXPECT_FALSE(out.Looping());
    EXPECT_EQ(out.LoopCount(), 0);
    EXPECT_TRUE(out.ShowHourGlass());
    EXPECT_FALSE(out.Mapped());
    EXPECT_EQ(out.Priority(), vcl::tpHigher);
    EXPECT_EQ(out.GetPosition(), 0);
    EXPECT_EQ(GetWaveOutDeviceName(0), "Desk Speaker");
    EXPECT_EQ(GetWaveOutDeviceName(-1), "Virtual Sound Mapper");
    EXPECT_EQ(GetWaveOutDeviceName(1), "");
    EXPECT_EQ(GetWaveOutDeviceName(-2), "");
}

TEST_F(WaveOutTest, WithoutAnOutputDeviceNothingOpens)
{
    AddMic();  // an input device does not count
    TMMWaveOut out(nullptr);
    EXPECT_EQ(out.NumDevs(), 0);
    EXPECT_EQ(out.GetDeviceID(), InvalidId);
    EXPECT_EQ(out.GetProductName(), "No wave audio playing device found");
    const WAVEFORMATEX format = Stereo16();
    out.SetPWaveFormat(&format);
    EXPECT_THROW(
        {
            try {
                out.Open();
            } catch (const EMMWaveOutError& e) {
                EXPECT_STREQ(e.what(), "No wave audio playing device found");
                throw;
            }
        },
        EMMWaveOutError);
}

TEST_F(WaveOutTest, PropertySettersKeepTheirRules)
{
    AddSpeaker();
    AddSpeaker({.name = "Second"});
    TMMWaveOut out(nullptr);
    struct Case {
        std::int32_t set;
        std::int32_t expected;
    };
    for (const Case c : {Case{1, 10}, Case{0, 10}, Case{-3, 10}, Case{501, 500}, Case{2, 2}}) {
        out.SetNumBuffers(c.set);
        EXPECT_EQ(out.GetNumBuffers(), c.expected) << c.set;
    }
    out.SetBufferSize(10);
    EXPECT_EQ(out.GetBufferSize(), 32);
    for (const Case c : {Case{-1, -1}, Case{1, 1}, Case{2, InvalidId}, Case{-2, InvalidId}, Case{-7, InvalidId}}) {
        out.SetDeviceID(c.set);
        EXPECT_EQ(out.GetDeviceID(), c.expected) << c.set;
    }
    out.SetDeviceID(1);
    EXPECT_EQ(out.GetProductName(), "Second");
    out.SetLoopCount(3);
    out.SetLooping(true);
    EXPECT_EQ(out.LoopCount(), 3);
}

TEST_F(WaveOutTest, CallbackModeIsRefusedWithItsMessageBox)
{
    AddSpeaker();
    TMMWaveOut out(nullptr);
    out.SetCallBackMode(cmThread);
    out.SetCallBackMode(cmCallback);
    EXPECT_EQ(out.GetCallBackMode(), cmThread);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "TMMWaveOut");
    EXPECT_EQ(boxes.Last().text,
              "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under Windows 95");
    EXPECT_EQ(boxes.Last().flags, vcl::MB_OK);
}

TEST_F(WaveOutTest, DeviceSettingsAreRefusedWhileOpen)
{
    const SoxWave file = MakeFile("a.wav", 1000);
    MakeChain(file.path);
    waveOut->Open();
    ASSERT_EQ(waveOut->State(), dsOpen);
    const std::function<void()> changes[] = {
        [&] { waveOut->SetBufferSize(4096); }, [&] { waveOut->SetNumBuffers(4); }, [&] { waveOut->SetDeviceID(0); },
        [&] { waveOut->SetCallBackMode(cmWindow); },  // also for the mode it has
    };
    for (const auto& change : changes) {
        try {
            change();
            ADD_FAILURE() << "not refused";
        } catch (const EMMWaveOutError& e) {
            EXPECT_EQ(e.what(), OpenRefusal);
        }
    }
    EXPECT_EQ(log.Count("error"), 4u);
    EXPECT_EQ(waveOut->GetBufferSize(), 2048);
    EXPECT_EQ(waveOut->GetNumBuffers(), 10);
    waveOut->Close();
    EXPECT_EQ(waveOut->State(), dsClosed);
}

TEST_F(WaveOutTest, ANewFormatClosesAnOpenDevice)
{
    const SoxWave file = MakeFile("a.wav", 1000);
    MakeChain(file.path);
    waveOut->Open();
    ASSERT_EQ(waveOut->State(), dsOpen);
    const WAVEFORMATEX mono = Pcm(1, 22050, 16);
    waveOut->SetPWaveFormat(&mono);
    EXPECT_EQ(waveOut->State(), dsClosed);
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"open", "close"}));
}

// ---- playing a file -------------------------------------------------------------

// Files that end inside a record, on a record's end within the first ring,
// and well past the ring.
TEST_P(WaveOutModeTest, AFileReachesTheDeviceByteForByte)
{
    for (const std::size_t frames : {std::size_t{700}, std::size_t{3 * 512}, 5 * RingFrames + 123}) {
        SCOPED_TRACE(frames);
        speaker = driver->AddDevice({.direction = win::wave::Direction::Output});
        const std::size_t logged = log.Events().size();
        const SoxWave file = MakeFile("a.wav", frames);
        ASSERT_EQ(file.data.size(), frames * 4);
        MakeChain(file.path, GetParam());
        waveOut->SetDeviceID(waveOut->NumDevs() - 1);  // the speaker of this file
        PlayToTheEnd();
        EXPECT_EQ(stopThread, std::this_thread::get_id()) << "OnStop not on the hidden window's thread";
        EXPECT_EQ(stateAtStop, dsOpen);
        EXPECT_EQ(speaker->Played(), file.data);
        const std::vector<std::string> events = log.Events();
        EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<long>(logged), events.end()),
                  (std::vector<std::string>{"open", "start", "stop"}));
        EXPECT_EQ(waveOut->InFlightCount(), 0);
        waveOut->Close();
        EXPECT_EQ(waveOut->State(), dsClosed);
        EXPECT_FALSE(reader->FileOpen());
        played = 0;
    }
}

// An unpaced device plays every record before the first done notice is
// handled; the data must still end only when the file has ended, and every
// played record still goes down the chain.
TEST_P(WaveOutModeTest, AnUnpacedDeviceHearsTheWholeFileEveryTime)
{
    const SoxWave file = MakeFile("a.wav", 8 * RingFrames + 17);
    MakeChain(file.path, GetParam());
    for (int run = 1; run <= 15; ++run) {
        PlayToTheEnd();
        ASSERT_EQ(speaker->Played(), Repeated(file.data, run)) << "run " << run;
        ASSERT_EQ(passed, Repeated(file.data, run)) << "run " << run;
        EXPECT_EQ(log.Count("error"), 0u);
    }
}

// A handler that stalls while the last records of the file come back: they
// are all handed back before the first of them is handled, and each must
// still go down the chain before the data ends.
TEST_P(WaveOutModeTest, RecordsBackBeforeTheEndAllGoDownTheChain)
{
    const SoxWave file = MakeFile("a.wav", 3 * RingFrames + 99);
    MakeChain(file.path, GetParam());
    const int records = static_cast<int>((file.data.size() + 2047) / 2048);
    onPlayed = [&](int number, PWaveHdr) {
        if (number == records - 9) {
            ASSERT_TRUE(WaitWithoutPumping([&] { return waveOut->InFlightCount() == 0; }));
        }
    };
    PlayToTheEnd();
    EXPECT_EQ(speaker->Played(), file.data);
    EXPECT_EQ(passed, file.data);
    EXPECT_EQ(played.load(), records);
}

// A handler that stalls longer than the ring lasts: the device runs dry and
// waits, and the playback goes on to the end of the file.
TEST_P(WaveOutModeTest, AStalledBufferReadyHandlerDoesNotEndThePlayback)
{
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 4 * RingFrames);
    MakeChain(file.path, GetParam());
    onPlayed = [](int number, PWaveHdr) {
        if (number == 3) std::this_thread::sleep_for(300ms);  // the stall itself, not a wait for anything
    };
    PlayToTheEnd();
    EXPECT_EQ(speaker->Played(), file.data);
    EXPECT_EQ(passed, file.data);
}

// The handling thread is posted one done notice at a time: records that come
// back while it handles others are taken by the same run, with no notice left
// behind to pile up in its queue (which would grow it while playing).
TEST_P(WaveOutModeTest, NoOtherDoneNoticeWaitsWhileOneIsHandled)
{
    const SoxWave file = MakeFile("a.wav", 40 * RingFrames);
    MakeChain(file.path, GetParam());
    int waiting = 0;
    onPlayed = [&](int, PWaveHdr) {
        win::MSG message;
        if (win::PeekMessageA(&message, nullptr, win::MM_WOM_DONE, win::MM_WOM_DONE, win::PM_NOREMOVE)) ++waiting;
        std::this_thread::sleep_for(200us);  // a slow handler: records come back while it runs
    };
    PlayToTheEnd();
    EXPECT_EQ(speaker->Played(), file.data);
    EXPECT_EQ(waiting, 0);
}

TEST_P(WaveOutModeTest, EachPlayedRecordNamesTheNextOneToBeHeard)
{
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 3 * RingFrames);
    MakeChain(file.path, GetParam());
    std::vector<PWaveHdr> records, next;
    std::mutex lock;
    onPlayed = [&](int, PWaveHdr header) {
        std::lock_guard guard(lock);
        records.push_back(header);
        next.push_back(header->lpNextHdr);
    };
    PlayToTheEnd();
    ASSERT_EQ(records.size(), 3 * RingFrames * 4 / 2048);
    for (std::size_t i = 0; i + 1 < records.size(); ++i) EXPECT_EQ(next[i], records[i + 1]) << i;
}

TEST_P(WaveOutModeTest, LoopCountPlaysTheDataOneTimeMore)
{
    const SoxWave file = MakeFile("a.wav", 2 * RingFrames + 300);
    MakeChain(file.path, GetParam());
    waveOut->SetLooping(true);
    waveOut->SetLoopCount(2);
    PlayToTheEnd();
    EXPECT_EQ(speaker->Played(), Repeated(file.data, 3));
    EXPECT_EQ(log.Count("looping"), 2u);
}

TEST_F(WaveOutTest, ThePositionStartsAgainWhenTheSecondPassIsHeard)
{
    const SoxWave file = MakeFile("a.wav", 2 * RingFrames);
    MakeChain(file.path);
    waveOut->SetTimeFormat(tfSample);
    waveOut->SetLooping(true);
    waveOut->SetLoopCount(1);
    std::int64_t atLooping = -1;
    waveOut->OnLooping = [&](vcl::TObject*) { atLooping = waveOut->GetPosition(); };
    std::int64_t atStop = -1;
    onStop = [&] { atStop = waveOut->GetPosition(); };
    PlayToTheEnd();
    EXPECT_EQ(speaker->Played(), Repeated(file.data, 2));
    EXPECT_GE(atLooping, 0);
    EXPECT_LT(atLooping, static_cast<std::int64_t>(RingFrames)) << "counts from the loop's start";
    EXPECT_EQ(atStop, 0) << "the stop resets the device";
}

// ---- pause, restart, requeue ----------------------------------------------------

TEST_P(WaveOutModeTest, PauseAndRestartKeepThePosition)
{
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 44100 / 2);
    MakeChain(file.path, GetParam());
    waveOut->SetTimeFormat(tfSample);
    waveOut->Start();
    ASSERT_TRUE(Pump([&] { return waveOut->GetPosition() > 2000; }));
    waveOut->Pause();
    const std::int64_t paused = waveOut->GetPosition();
    const std::size_t heard = speaker->Played().size();
    Pump([] { return false; }, 100);  // a tenth of a second of silence
    EXPECT_EQ(waveOut->GetPosition(), paused);
    EXPECT_EQ(speaker->Played().size(), heard);
    EXPECT_EQ(waveOut->State(), dsOpen | dsStarted | dsPaused);
    waveOut->Restart();
    ASSERT_TRUE(Pump([&] { return waveOut->GetPosition() > paused; }));
    ASSERT_TRUE(PumpUntilLogged("stop"));
    EXPECT_EQ(speaker->Played(), file.data);
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"open", "start", "pause", "restart", "stop"}));
}

TEST_F(WaveOutTest, PausedBeforeTheStartNothingIsHeardUntilRestart)
{
    const SoxWave file = MakeFile("a.wav", 3 * RingFrames);
    MakeChain(file.path);
    waveOut->Pause();
    EXPECT_EQ(waveOut->State(), dsOpen | dsPaused);
    waveOut->Start();
    EXPECT_EQ(waveOut->State(), dsOpen | dsStarted | dsPaused);
    EXPECT_EQ(waveOut->QueuedCount(), 10);
    Pump([] { return false; }, 50);
    EXPECT_TRUE(speaker->Played().empty());
    waveOut->Restart();
    ASSERT_TRUE(PumpUntilLogged("stop"));
    EXPECT_EQ(speaker->Played(), file.data);
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"open", "pause", "start", "restart", "stop"}));
}

// A seek while paused: what the ring held is dropped, and the device hears
// the file from the new place.
TEST_P(WaveOutModeTest, RequeueAfterASeekPlaysFromTheNewPlace)
{
    const SoxWave file = MakeFile("a.wav", 4 * RingFrames);
    MakeChain(file.path, GetParam());
    waveOut->Pause();
    waveOut->Start();
    const std::int32_t seek = 3 * 2048 * 4 + 400;
    reader->Wave()->SetPosition(seek);
    waveOut->Requeue();
    EXPECT_EQ(waveOut->GetPosition(), 0);
    EXPECT_TRUE(speaker->Played().empty());
    waveOut->Restart();
    ASSERT_TRUE(PumpUntilLogged("stop"));
    EXPECT_EQ(speaker->Played(), ByteVector(file.data.begin() + seek, file.data.end()));
}

// A seek while playing: what was heard is a start of the file, then the file
// from the new place follows.
TEST_P(WaveOutModeTest, RequeueWhilePlayingDropsWhatWasNotHeard)
{
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 44100);
    MakeChain(file.path, GetParam());
    waveOut->SetTimeFormat(tfSample);
    waveOut->Start();
    // Played far enough that a position counted on from before the requeue
    // stands out from one begun anew, even when this thread is slow to look.
    ASSERT_TRUE(Pump([&] { return speaker->Played().size() > 32 * 2048; }));
    const std::int32_t seek = 30000 * 4;
    reader->Wave()->SetPosition(seek);
    waveOut->Requeue();
    EXPECT_LT(waveOut->GetPosition(), 8192);
    ASSERT_TRUE(PumpUntilLogged("stop"));
    const ByteVector heard = speaker->Played();
    const ByteVector tail(file.data.begin() + seek, file.data.end());
    ASSERT_GT(heard.size(), tail.size());
    const std::size_t head = heard.size() - tail.size();
    EXPECT_TRUE(ByteVector(heard.begin() + static_cast<long>(head), heard.end()) == tail);
    EXPECT_TRUE(ByteVector(heard.begin(), heard.begin() + static_cast<long>(head)) ==
                ByteVector(file.data.begin(), file.data.begin() + static_cast<long>(head)));
}

// ---- position -------------------------------------------------------------------

// In samples and in bytes (where 2^32 is passed long before the device's
// counter wraps, and again after it). A wrap shows only against a reading
// from before it, which the component takes as it handles a played record:
// the device is held short of its wrap until two records have been handled,
// however late a loaded machine lets the handling thread run.
TEST_P(WaveOutModeTest, ThePositionSurvivesAWrapOfTheDeviceCounter)
{
    constexpr win::DWORD Initial = 0xFFFFFFFFu - 3000;
    constexpr std::uint64_t HoldBeforeBytes = 2000 * 4;
    for (const TMMTimeFormats format : {tfSample, tfByte}) {
        SCOPED_TRACE(format == tfSample ? "samples" : "bytes");
        const std::int64_t unit = format == tfSample ? 1 : 4;
        std::vector<std::int64_t> positions;
        std::mutex lock;
        std::condition_variable handled;
        const auto hold = [&](std::uint64_t playedBytes) {
            if (playedBytes < HoldBeforeBytes) return;
            std::unique_lock guard(lock);
            handled.wait_for(guard, 30s, [&] { return positions.size() >= 2; });
        };
        AddSpeaker({.paced = true, .chunkMs = 5, .initialPosition = Initial, .beforePlay = hold});
        const SoxWave file = MakeFile("a.wav", 3 * RingFrames);
        MakeChain(file.path, GetParam());
        waveOut->SetDeviceID(waveOut->NumDevs() - 1);
        waveOut->SetTimeFormat(format);
        onPlayed = [&](int, PWaveHdr) {
            std::lock_guard guard(lock);
            positions.push_back(waveOut->GetPosition());
            handled.notify_all();
        };
        PlayToTheEnd();
        ASSERT_GE(positions.size(), 20u);  // notices waiting at the end of the data are dropped
        for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_GE(positions[i], positions[i - 1]) << i;
        EXPECT_GT(positions.back(), unit * 0xFFFFFFFF) << "the count goes on past the counter's wrap";
        EXPECT_LE(positions.back(), unit * (std::int64_t{Initial} + static_cast<std::int64_t>(3 * RingFrames)));
        EXPECT_EQ(speaker->Played(), file.data);
        waveOut->Close();
        played = 0;
    }
}

TEST_F(WaveOutTest, PositionUnits)
{
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 44100);
    MakeChain(file.path);
    waveOut->Pause();
    waveOut->Start();
    waveOut->Restart();
    ASSERT_TRUE(Pump([&] { return waveOut->GetPosition() > 8000; }));
    waveOut->Pause();
    waveOut->SetTimeFormat(tfSample);
    const std::int64_t samples = waveOut->GetPosition();
    waveOut->SetTimeFormat(tfByte);
    EXPECT_EQ(waveOut->GetPosition(), samples * 4);
    waveOut->SetTimeFormat(tfMillisecond);
    EXPECT_EQ(waveOut->GetPosition(), samples * 1000 / 44100);
    waveOut->Close();
    EXPECT_EQ(waveOut->GetPosition(), 0);
}

// A driver that gives the position in bytes only: it counts as the samples
// those bytes hold, in every unit. The unpumped window mode leaves the ring
// played out and waiting for its refill, so the paused position stays put.
TEST_F(WaveOutTest, APositionInBytesCountsTheSamplesItHolds)
{
    AddSpeaker({.positionInBytes = true});
    const SoxWave file = MakeFile("a.wav", 3 * RingFrames);
    MakeChain(file.path);
    waveOut->Start();
    ASSERT_TRUE(speaker->WaitForBytesPlayed(2048));
    waveOut->Pause();
    const auto bytes = static_cast<std::int64_t>(speaker->Played().size());
    const struct {
        TMMTimeFormats unit;
        std::int64_t expected;
    } cases[] = {{tfSample, bytes / 4}, {tfByte, bytes}, {tfMillisecond, bytes / 4 * 1000 / 44100}};
    for (const auto& c : cases) {
        waveOut->SetTimeFormat(c.unit);
        EXPECT_EQ(waveOut->GetPosition(), c.expected) << int(c.unit);
    }
    waveOut->Close();
}

// ---- stops asked for inside a handler ---------------------------------------------

TEST_P(WaveOutModeTest, AStopFromOnBufferReadyCompletesOnTheHiddenWindowsThread)
{
    const SoxWave file = MakeFile("a.wav", 4 * RingFrames);
    MakeChain(file.path, GetParam());
    TMMDeviceState stateAfterStop = 0;
    onPlayed = [&](int number, PWaveHdr) {
        if (number != 2) return;
        waveOut->Stop();
        stateAfterStop = waveOut->State();
        waveOut->Close();  // carried out after the stop
    };
    waveOut->Start();
    ASSERT_TRUE(PumpUntilLogged("close"));
    EXPECT_EQ(stateAfterStop, dsOpen | dsStarted);
    EXPECT_EQ(stopThread, std::this_thread::get_id());
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"open", "start", "stop", "close"}));
    EXPECT_EQ(played.load(), 2);
    EXPECT_EQ(waveOut->State(), dsClosed);
}

// A stop on the main thread while the worker is inside a handler waits for
// the handler and completes at once.
TEST_F(WaveOutTest, AStopOnTheMainThreadWaitsForTheWorkersHandler)
{
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 4 * RingFrames);
    MakeChain(file.path, cmThread);
    HoldTheWorkerInRecord2();
    waveOut->Start();
    ASSERT_TRUE(Pump([&] { return inside.load(); }));
    release = true;
    waveOut->Stop();
    EXPECT_EQ(waveOut->State(), dsOpen);
    EXPECT_EQ(log.Count("stop"), 1u);
    const std::size_t heard = speaker->Played().size();
    Pump([] { return false; }, 50);
    EXPECT_EQ(speaker->Played().size(), heard);
    EXPECT_EQ(log.Count("stop"), 1u) << "no second stop from a stop message";
    PlayToTheEnd();  // and it plays again
    EXPECT_EQ(speaker->Played().size(), heard + file.data.size());
}

// A close while the worker stays inside a handler past every wait of the
// close: the component says so once, then waits for the worker before it
// frees the events and the lock that the worker still uses.
TEST_F(WaveOutTest, ACloseWaitsForAWorkerHeldInAHandlerPastItsWait)
{
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 4 * RingFrames);
    MakeChain(file.path, cmThread);
    HoldTheWorkerInRecord2();
    waveOut->OnError = [&](vcl::TObject*) {
        log.Add("error");
        release = true;  // the stuck worker is reported: let it go
    };
    waveOut->Start();
    ASSERT_TRUE(Pump([&] { return inside.load(); }));
    waveOut->Close();
    const bool leftBeforeTheClosesEnd = left.load();
    release = true;
    EXPECT_TRUE(leftBeforeTheClosesEnd) << "the close returned with the worker still in its handler";
    EXPECT_EQ(log.Count("error"), 1u);
    EXPECT_EQ(log.Count("close"), 1u);
    EXPECT_EQ(waveOut->State(), dsClosed);
    ASSERT_TRUE(WaitWithoutPumping([&] { return left.load(); }));
}

// The owner destroys the component before the hidden window has handled the
// failed worker's stop message: the device still closes (the unlinking in
// the destructor completes the stop the worker left deferred).
TEST_F(WaveOutTest, DestroyedBeforeTheFailedWorkersStopMessageTheDeviceCloses)
{
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 4 * RingFrames);
    MakeChain(file.path, cmThread);
    onPlayed = [](int number, PWaveHdr) {
        if (number == 2) throw vcl::Exception("The handler failed");
    };
    waveOut->Start();
    ASSERT_TRUE(WaitWithoutPumping([] { return DSPThreadCount() == 0; }));
    win::MSG message;
    ASSERT_TRUE(win::PeekMessageA(&message, waveOut->NotifyHandle(), MM_WOM_STOP, MM_WOM_STOP, win::PM_NOREMOVE));
    waveOut.reset();
    EXPECT_EQ(speaker->OpenCount(), 0);
    EXPECT_EQ(boxes.Count(), 1u);
}

// ---- notices of an earlier start ----------------------------------------------------

// A stop and a new start while done notices of the first start still wait
// in the hidden window's queue: the records come from the pool again, in the
// same slots. Taken for the new start's, those notices would pass records
// down the chain before the device has played them.
TEST_F(WaveOutTest, NoticesOfAnEarlierStartAreNotTakenForTheNext)
{
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 3 * RingFrames + 99);
    MakeChain(file.path);
    std::atomic<int> unplayed{0};
    onPlayed = [&](int, PWaveHdr header) {
        if (!(std::atomic_ref<win::DWORD>(header->dwFlags).load() & win::WHDR_DONE)) ++unplayed;
    };
    waveOut->Start();
    // The ring is heard; its notices wait unhandled.
    ASSERT_TRUE(WaitWithoutPumping([&] { return speaker->Played().size() == RingFrames * 4; }));
    waveOut->Stop();
    waveOut->Start();  // the reader starts the file over
    ASSERT_TRUE(PumpUntilLogged("stop", 2));
    EXPECT_EQ(unplayed.load(), 0);
    ByteVector expected(file.data.begin(), file.data.begin() + RingFrames * 4);
    expected.insert(expected.end(), file.data.begin(), file.data.end());
    EXPECT_TRUE(speaker->Played() == expected);
    // The new start's 31 records, none twice; notices that wait when the data
    // ends are dropped, so a slow window thread may see fewer.
    EXPECT_LE(played.load(), 31);
    EXPECT_EQ(log.Count("error"), 0u);
}

// The same in thread mode, where the worker may hold done notices of the
// first start in its queue when the stop and the new start come, one right
// after the other: none of them passes a record of the new start down the
// chain before the device has played it.
TEST_F(WaveOutTest, AStopAndAStartAtOnceInThreadModeTakeNoOldNotice)
{
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 3 * RingFrames + 99);
    MakeChain(file.path, cmThread);
    std::atomic<int> unplayed{0};
    onPlayed = [&](int, PWaveHdr header) {
        if (!(std::atomic_ref<win::DWORD>(header->dwFlags).load() & win::WHDR_DONE)) ++unplayed;
    };
    ByteVector expected;
    for (int run = 1; run <= 5; ++run) {
        waveOut->Start();
        ASSERT_TRUE(WaitWithoutPumping([&] { return speaker->Played().size() >= expected.size() + run * 3000; }));
        waveOut->Stop();
        const std::size_t heard = speaker->Played().size() - expected.size();
        expected.insert(expected.end(), file.data.begin(), file.data.begin() + static_cast<long>(heard));
    }
    PlayToTheEnd();
    expected.insert(expected.end(), file.data.begin(), file.data.end());
    EXPECT_EQ(unplayed.load(), 0);
    EXPECT_TRUE(speaker->Played() == expected);
    EXPECT_EQ(log.Count("error"), 0u);
}

// An OnStop handler that starts again runs inside the stop message, while
// done notices of the ended start may still wait: the second playback hears
// the whole file again and takes none of them for its own.
TEST_P(WaveOutModeTest, AnOnStopHandlerMayPlayAgain)
{
    const SoxWave file = MakeFile("a.wav", 3 * RingFrames + 99);
    MakeChain(file.path, GetParam());
    int starts = 0;
    onStop = [&] {
        if (++starts < 3) waveOut->Start();
    };
    waveOut->Start();
    ASSERT_TRUE(PumpUntilLogged("stop", 3));
    EXPECT_TRUE(speaker->Played() == Repeated(file.data, 3));
    EXPECT_EQ(log.Count("error"), 0u);
    EXPECT_EQ(waveOut->State(), dsOpen);
    EXPECT_EQ(stopThread, std::this_thread::get_id());
}

// An unpaced device hands records back as fast as they are refilled: the
// hidden window's thread still takes its other messages between rings.
TEST_F(WaveOutTest, OtherMessagesOfTheWindowThreadGetTheirTurnWhilePlaying)
{
    const SoxWave file = MakeFile("a.wav", 20 * RingFrames);
    MakeChain(file.path);
    std::atomic<int> playedWhenHandled{-1};
    const win::HWND other = win::AllocateHWnd([&](win::TMessage& message) {
        if (message.Msg == win::WM_APP + 7) playedWhenHandled = played.load();
    });
    onPlayed = [&](int number, PWaveHdr) {
        if (number == 2) win::PostMessageA(other, win::WM_APP + 7, 0, 0);
    };
    PlayToTheEnd();
    win::DeallocateHWnd(other);
    EXPECT_EQ(speaker->Played(), file.data);
    ASSERT_GT(playedWhenHandled.load(), 0) << "not handled";
    EXPECT_LE(playedWhenHandled.load(), 2 + 2 * 10) << "waited for the whole file";
}

// ---- starting ------------------------------------------------------------------------

TEST_F(WaveOutTest, ASourceWithoutDataCannotStart)
{
    MakeChain(MakeFile("a.wav", 100).path);
    reader->Wave()->SetPosition(100 * 4);  // nothing left to read
    try {
        waveOut->Start();
        ADD_FAILURE() << "started";
    } catch (const EMMWaveOutError& e) {
        EXPECT_STREQ(e.what(), "WaveOutStart:\n\rUnable to start device");
    }
    EXPECT_EQ(waveOut->State(), dsClosed);
    EXPECT_FALSE(reader->IsStarted());
    EXPECT_FALSE(reader->FileOpen());
    // One failure, one OnError, before the exception.
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"open", "error", "stop", "close"}));
}

TEST_F(WaveOutTest, ALargeRingShowsTheHourglassDuringTheStart)
{
    const SoxWave file = MakeFile("a.wav", 2000);
    std::vector<vcl::TCursor> cursors;
    const vcl::TCursorHook previous =
        vcl::Screen->SetCursorHook([&](vcl::TCursor cursor) { cursors.push_back(cursor); });
    for (const std::int32_t size : {2048, 16384}) {
        cursors.clear();
        MakeChain(file.path);
        waveOut->SetBufferSize(size);
        PlayToTheEnd();
        if (size == 2048)
            EXPECT_EQ(cursors, (std::vector<vcl::TCursor>{vcl::crDefault}));
        else
            EXPECT_EQ(cursors, (std::vector<vcl::TCursor>{vcl::crHourGlass, vcl::crDefault}));
    }
    vcl::Screen->SetCursorHook(previous);
}

// A reused record keeps what its last use wrote into it; every load writes
// all four loop words, so a stage never sees a loop restart that is not there.
TEST_F(WaveOutTest, EveryLoadWritesAllFourLoopWords)
{
    const SoxWave file = MakeFile("a.wav", 2 * RingFrames);
    MakeChain(file.path);
    struct Words {
        std::int32_t looping, count, left, restart;
    };
    std::vector<Words> seen;
    bool scribble = true;
    waveOut->SetOnBufferLoad([&](vcl::TObject*, PWaveHdr header, bool&) {
        seen.push_back({header->dwLooping, header->dwLoopCount, header->dwLoopsLeft, header->dwLoopRestart});
    });
    // What a stage downstream of the loop words might leave in a record.
    waveOut->OnBufferFilled = [&](vcl::TObject*, PWaveHdr header) {
        if (scribble) {
            header->dwLoopCount = 7;
            header->dwLoopsLeft = 5;
            header->dwLoopRestart = -1;
        }
    };
    waveOut->SetLooping(true);
    waveOut->SetLoopCount(1);
    PlayToTheEnd();
    ASSERT_EQ(log.Count("error"), 0u);
    seen.clear();
    scribble = false;
    waveOut->SetLooping(false);
    PlayToTheEnd();
    ASSERT_FALSE(seen.empty());
    for (const Words& w : seen) {
        EXPECT_EQ(w.looping, 0);
        EXPECT_EQ(w.count, 0);
        EXPECT_EQ(w.left, 0);
        EXPECT_EQ(w.restart, 0);
    }
    EXPECT_EQ(speaker->Played().size(), 3 * file.data.size());
}

// A done notice more than the records out (a late notice after a requeue
// that stopped waiting) leaves the count at 0.
TEST_F(WaveOutTest, TheInFlightCountNeverGoesBelowZero)
{
    const SoxWave file = MakeFile("a.wav", 3 * RingFrames);
    MakeChain(file.path);
    waveOut->Pause();
    waveOut->Start();
    ASSERT_EQ(waveOut->InFlightCount(), 10);
    const auto instance = reinterpret_cast<win::DWORD_PTR>(waveOut.get());
    static TMMWaveHdr stray{};
    for (int i = 0; i < 12; ++i)
        WaveOutCallback(waveOut->DeviceHandle(), win::WOM_DONE, instance, reinterpret_cast<win::DWORD_PTR>(&stray), 0);
    EXPECT_EQ(waveOut->InFlightCount(), 0);
    // The count no longer tells the truth, but the playback still ends.
    waveOut->Restart();
    ASSERT_TRUE(PumpUntilLogged("stop"));
    EXPECT_EQ(log.Count("error"), 0u);
    EXPECT_GE(waveOut->InFlightCount(), 0);
}

// A component whose lock a test may hold, to keep the device's done
// notices from counting off.
class LockableWaveOut : public TMMWaveOut {
public:
    using TMMWaveOut::Lock;
    using TMMWaveOut::TMMWaveOut;
    using TMMWaveOut::Unlock;
};

// The records a requeue resets come back too late for its wait (their
// notices are held up behind the lock): the count is not forced, the late
// notices count themselves off, and the playback from the new place goes on
// to its end, for a requeue while paused and while playing.
TEST_P(WaveOutModeTest, ARequeueWhoseRecordsComeBackLateStillPlaysToTheEnd)
{
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        AddSpeaker({.paced = true, .chunkMs = 5});
        const SoxWave file = MakeFile("a.wav", 4 * RingFrames);
        MakeChain(file.path, GetParam());
        auto lockable = std::make_unique<LockableWaveOut>(nullptr);
        lockable->SetCallBackMode(GetParam());
        lockable->SetDeviceID(lockable->NumDevs() - 1);
        lockable->OnError = waveOut->OnError;
        lockable->OnStop = waveOut->OnStop;
        lockable->SetInput(reader.get());
        LockableWaveOut& out = *lockable;
        waveOut = std::move(lockable);
        if (paused) out.Pause();
        out.Start();
        const std::int32_t seek = 2 * 2048 * 4;
        reader->Wave()->SetPosition(seek);
        out.Lock();
        out.Requeue();  // its wait for the reset records runs out
        out.Unlock();
        if (paused) {
            EXPECT_TRUE(WaitWithoutPumping([&] { return out.InFlightCount() == out.QueuedCount(); }))
                << out.InFlightCount() << " counted for " << out.QueuedCount() << " records out";
            out.Restart();
        }
        ASSERT_TRUE(PumpUntilLogged("stop", paused ? 1 : 2)) << "the playback did not end";
        const ByteVector heard = speaker->Played();
        const ByteVector tail(file.data.begin() + seek, file.data.end());
        ASSERT_GE(heard.size(), tail.size());
        EXPECT_TRUE(ByteVector(heard.end() - static_cast<long>(tail.size()), heard.end()) == tail);
        EXPECT_EQ(log.Count("error"), 0u);
        waveOut->Close();
    }
}

// ---- faults --------------------------------------------------------------------------

struct Fault {
    const char* name;
    std::function<void(win::wave::VirtualDevice&)> inject;
    std::string text;             // the error's text, or its end after the failed step's name
    bool duringPlayback = false;  // raised while played records are handled, not by Start
    bool deviceLost = false;      // the failure is the incident of a lost device
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class WaveOutFaultTest : public PlaybackTest, public ::testing::WithParamInterface<std::tuple<Fault, TMMCBMode>> {};

const Fault Faults[] = {
    {"OpenRefused", [](auto& d) { d.RefuseOpen(win::MMSYSERR_ALLOCATED); },
     "WaveOutOpen:\n\rThe device is already in use by another program."},
    {"OpenNoticeNeverComes", [](auto& d) { d.SetOpenNoticeNeverComes(true); }, "WaveOutOpen:\n\rUnable to open device"},
    {"WriteFailsAtStart", [](auto& d) { d.FailAddBuffer(win::MMSYSERR_NOMEM, 3); },
     "WaveOutWrite:\n\rThere is not enough memory for this operation."},
    {"WriteFailsWhilePlaying", [](auto& d) { d.FailAddBuffer(win::MMSYSERR_NOMEM, 14); },
     "WaveOutWrite:\n\rThere is not enough memory for this operation.", true},
    // The first call that meets the lost device names its step: the position
    // or the write.
    {"DeviceLostWhilePlaying", [](auto& d) { d.LoseAfterBytes(12 * 2048); },
     ":\n\rNo device driver is present for this device.", true, true},
};

INSTANTIATE_TEST_SUITE_P(Faults, WaveOutFaultTest,
                         ::testing::Combine(::testing::ValuesIn(Faults), ::testing::Values(cmWindow, cmThread)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == cmWindow ? "Window" : "Thread");
                         });

TEST_P(WaveOutFaultTest, AFaultGivesItsTextLeavesTheDeviceClosedAndTheNextStartWorks)
{
    const auto& [fault, mode] = GetParam();
    const SoxWave file = MakeFile("a.wav", 4 * RingFrames);
    MakeChain(file.path, mode);
    fault.inject(*speaker);
    std::string reported;
    if (fault.duringPlayback) {
        waveOut->Start();
        ASSERT_TRUE(PumpUntilLogged("close"));
        ASSERT_TRUE(Pump([&] { return boxes.Count() > 0; }));
        reported = boxes.Last().text;
        EXPECT_TRUE(reported.starts_with("WaveOut") && reported.ends_with(fault.text)) << reported;
        EXPECT_EQ(boxes.Count(), 1u);
    } else {
        try {
            waveOut->Start();
            ADD_FAILURE() << "started";
        } catch (const EMMWaveOutError& e) {
            reported = e.what();
            EXPECT_EQ(reported, fault.text);
        }
    }
    // One failure, one OnError, before the failure reaches anyone else.
    EXPECT_EQ(log.Count("error"), 1u);
    EXPECT_LT(log.IndexOf("error"), log.IndexOf("close"));
    const std::optional<TIncident> incident = waveOut->LastIncident();
    if (fault.deviceLost) {
        ASSERT_TRUE(incident);
        EXPECT_EQ(incident->Kind, TIncidentKind::DeviceLost);
        EXPECT_EQ(incident->Text, reported);
    } else {
        EXPECT_FALSE(incident) << incident->Text;
    }
    EXPECT_EQ(waveOut->InFlightCount(), 0);
    EXPECT_EQ(waveOut->State(), dsClosed);
    EXPECT_FALSE(reader->FileOpen());
    EXPECT_FALSE(reader->IsStarted());

    // The fault gone, the same chain plays the whole file.
    speaker->RefuseOpen(win::MMSYSERR_NOERROR);
    speaker->SetOpenNoticeNeverComes(false);
    speaker->FailAddBuffer(win::MMSYSERR_NOERROR);
    speaker->Restore();
    const std::size_t before = speaker->Played().size();
    PlayToTheEnd();
    const ByteVector heard = speaker->Played();
    EXPECT_TRUE(ByteVector(heard.begin() + static_cast<long>(before), heard.end()) == file.data);
}

// What the owner hears of a playback from the device's side: nothing for an
// ordinary one; underruns the driver counted, as one incident when the
// playback stops (before OnStop, the playback complete); a lost device, as
// the incident of the failure that ends it. Each through one OnError, with
// every record back from the device.
struct PlaybackIncident {
    const char* name;
    std::function<void(win::wave::VirtualDevice&)> during;  // once the playback runs
    std::optional<TIncident> expected;                      // text: see the check
};

void PrintTo(const PlaybackIncident& incident, std::ostream* out) { *out << incident.name; }

class WaveOutIncidentTest : public PlaybackTest,
                            public ::testing::WithParamInterface<std::tuple<PlaybackIncident, TMMCBMode>> {};

const PlaybackIncident PlaybackIncidents[] = {
    {"None", [](auto&) {}, std::nullopt},
    {"Underruns", [](auto& d) { d.Underrun(2); }, TIncident{TIncidentKind::Underrun, UnderrunText(2)}},
    {"DeviceLost", [](auto& d) { d.Lose(); },
     TIncident{TIncidentKind::DeviceLost, ":\n\rNo device driver is present for this device."}},
};

INSTANTIATE_TEST_SUITE_P(Incidents, WaveOutIncidentTest,
                         ::testing::Combine(::testing::ValuesIn(PlaybackIncidents),
                                            ::testing::Values(cmWindow, cmThread)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == cmWindow ? "Window" : "Thread");
                         });

TEST_P(WaveOutIncidentTest, ReachesTheOwnerOnceWithItsKindAndText)
{
    // Not a structured binding: lambdas below capture the incident.
    const auto& incident = std::get<0>(GetParam());
    const TMMCBMode mode = std::get<1>(GetParam());
    AddSpeaker({.paced = true, .chunkMs = 5});
    const SoxWave file = MakeFile("a.wav", 4 * RingFrames);
    MakeChain(file.path, mode);
    std::optional<TIncident> atError;
    waveOut->OnError = [&](vcl::TObject*) {
        log.Add("error");
        atError = waveOut->LastIncident();
    };
    bool inject = true;
    onPlayed = [&](int number, PWaveHdr) {
        if (number == 3 && std::exchange(inject, false)) incident.during(*speaker);
    };
    waveOut->Start();
    ASSERT_TRUE(PumpUntilLogged("stop"));
    if (!incident.expected) {
        EXPECT_EQ(log.Count("error"), 0u);
        EXPECT_FALSE(waveOut->LastIncident());
        EXPECT_EQ(speaker->Played(), file.data);
        return;
    }
    ASSERT_EQ(log.Count("error"), 1u);
    ASSERT_TRUE(atError) << "OnError fired without the incident kept";
    EXPECT_EQ(atError, waveOut->LastIncident());
    EXPECT_EQ(atError->Kind, incident.expected->Kind);
    EXPECT_TRUE(atError->Text.ends_with(incident.expected->Text)) << atError->Text;
    EXPECT_LT(log.IndexOf("error"), log.IndexOf("stop"));
    EXPECT_EQ(waveOut->InFlightCount(), 0);
    if (incident.expected->Kind == TIncidentKind::Underrun) {
        // Nothing failed: the whole file was played, and the next playback
        // has nothing to tell.
        EXPECT_EQ(speaker->Played(), file.data);
        EXPECT_EQ(boxes.Count(), 0u);
        waveOut->Close();
        PlayToTheEnd();
        EXPECT_EQ(log.Count("error"), 1u);
    } else {
        ASSERT_TRUE(PumpUntilLogged("close"));
        EXPECT_EQ(waveOut->State(), dsClosed);
        ASSERT_TRUE(Pump([&] { return boxes.Count() > 0; }));
        EXPECT_EQ(boxes.Last().text, atError->Text);
    }
}

// A format the device cannot play: the open fails with its step, the chain
// is left closed, and the same chain then plays on a device that takes it.
TEST_P(WaveOutModeTest, ARefusedFormatLeavesTheChainReadyForAnotherDevice)
{
    const auto refusing = AddSpeaker({.formats = win::WAVE_FORMAT_1M16});
    const auto taking = AddSpeaker();
    const SoxWave file = MakeFile("a.wav", 1000);
    MakeChain(file.path, GetParam());
    waveOut->SetDeviceID(0);
    try {
        waveOut->Start();
        ADD_FAILURE() << "started";
    } catch (const EMMWaveOutError& e) {
        EXPECT_STREQ(e.what(), "WaveOutOpen:\n\rThe actual device can''t play this format");
    }
    EXPECT_EQ(waveOut->State(), dsClosed);
    EXPECT_FALSE(reader->FileOpen());
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"error", "close"}));
    waveOut->SetDeviceID(1);
    PlayToTheEnd();
    EXPECT_EQ(taking->Played(), file.data);
    EXPECT_TRUE(refusing->Played().empty());
}

// The close notice never comes: the chain is closed, OnClose fires, then
// OnError with the step; the state still reads open, and the next close ends
// it without the device. Then the next start plays again.
TEST_P(WaveOutModeTest, ACloseNoticeThatNeverComes)
{
    const SoxWave file = MakeFile("a.wav", 1000);
    MakeChain(file.path, GetParam());
    PlayToTheEnd();
    speaker->SetCloseNoticeNeverComes(true);
    waveOut->Close();
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"open", "start", "stop", "close", "error"}));
    EXPECT_TRUE(waveOut->State() & dsOpen);
    EXPECT_FALSE(reader->FileOpen());
    waveOut->Close();
    EXPECT_EQ(waveOut->State(), dsClosed);
    speaker->SetCloseNoticeNeverComes(false);
    PlayToTheEnd();
    EXPECT_EQ(speaker->Played(), Repeated(file.data, 2));
    EXPECT_EQ(log.Count("error"), 1u);
}

// Stops on the main thread at random moments while the worker hands played
// records on and refills them: each stop completes at once, with one OnStop;
// after it nothing more is written, and the next start plays from the start.
TEST_F(WaveOutTest, StopsRacingTheWorkersHandlerWriteNothingAfterwards)
{
    const SoxWave file = MakeFile("a.wav", 30 * RingFrames);
    MakeChain(file.path, cmThread);
    std::mt19937 random(11);
    for (int run = 1; run <= 25; ++run) {
        SCOPED_TRACE(run);
        const std::size_t before = speaker->Played().size();
        const int wanted = played.load() + 1 + static_cast<int>(random() % 60);
        waveOut->Start();
        WaitWithoutPumping([&] { return played.load() >= wanted || log.Count("stop") >= std::size_t(run); });
        waveOut->Stop();
        EXPECT_EQ(waveOut->State(), dsOpen);
        EXPECT_EQ(waveOut->InFlightCount(), 0);
        const std::size_t heard = speaker->Played().size();
        const int handled = played.load();
        Pump([] { return false; }, 20);  // a stop message the end of the data posted finds nothing to do
        EXPECT_EQ(speaker->Played().size(), heard);
        EXPECT_EQ(played.load(), handled);
        ASSERT_EQ(log.Count("stop"), std::size_t(run));
        const ByteVector all = speaker->Played();
        EXPECT_TRUE(std::equal(all.begin() + static_cast<long>(before), all.end(), file.data.begin()))
            << "the run heard a start of the file";
    }
    EXPECT_EQ(log.Count("error"), 0u);
}

}  // namespace

namespace {

// ---- one lifecycle under two threads ------------------------------------------------

// The main thread (which owns the hidden window and pumps it) and a second
// thread each start, stop, pause, restart and close the same component at
// random, thousands of times, while the device hands records back. Nothing
// hangs or fails, and everything is accounted for: every open has its close,
// every start its stop, no record is left with the device (it refuses a
// close while it holds one), and the ring is empty.
TEST_P(WaveOutModeTest, StartsStopsPausesAndClosesFromTwoThreadsKeepOneLifecycle)
{
    const SoxWave file = MakeFile("a.wav", 4 * RingFrames);
    MakeChain(file.path, GetParam());
    waveOut->OnStop = [this](vcl::TObject*) { log.Add("stop"); };  // the fixture's notes are one thread's
    waveOut->Open();                                               // the hidden window belongs to the pumping thread
    std::atomic<int> failures{0};
    auto operate = [&](unsigned seed, bool pumps) {
        std::mt19937 random(seed);
        for (int i = 0; i < 2000; ++i) {
            try {
                switch (random() % 6) {
                case 0:
                case 1: waveOut->Start(); break;
                case 2: waveOut->Stop(); break;
                case 3: waveOut->Pause(); break;
                case 4: waveOut->Restart(); break;
                case 5: waveOut->Close(); break;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
            if (pumps) Pump([] { return false; }, 0);
        }
    };
    std::thread other(operate, 2u, false);
    operate(1u, true);
    other.join();
    waveOut->Close();
    ASSERT_TRUE(Pump([&] { return waveOut->State() == dsClosed; }));
    Pump([] { return false; }, 20);  // a stop message still queued finds nothing to do
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(log.Count("error"), 0u);
    // Each open is closed before the next, and each start stopped before the
    // next start or close (a stop of a pause before any start has no start).
    bool open = false, started = false;
    for (const std::string& event : log.Events()) {
        SCOPED_TRACE(event);
        if (event == "open") {
            EXPECT_FALSE(open);
            open = true;
        } else if (event == "close") {
            EXPECT_TRUE(open);
            EXPECT_FALSE(started);
            open = false;
        } else if (event == "start") {
            EXPECT_TRUE(open);
            EXPECT_FALSE(started);
            started = true;
        } else if (event == "stop") {
            started = false;
        }
    }
    EXPECT_FALSE(open);
    EXPECT_GT(log.Count("start"), 100u);
    EXPECT_EQ(waveOut->InFlightCount(), 0);
    EXPECT_EQ(waveOut->QueuedCount(), 0);
    EXPECT_EQ(speaker->OpenCount(), 0);
    EXPECT_EQ(waveOut->Phase(), TDevicePhase::Closed);
}

}  // namespace
