// Playback through the wave functions on the virtual driver: notices and
// their order, what reaches the device, pause, restart, reset, positions,
// refilling from callbacks, and the faults.
#include "platform/messages.h"
#include "platform/wave_device.h"
#include "tests/platform/wave_test_support.h"
#include "tests/support/virtual_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace win;
using namespace win::wave;
using namespace std::chrono_literals;
using nv::test::NoticeLog;
using nv::test::PcmFormat;
using nv::test::WaveBuffers;

const WAVEFORMATEX kStereo16 = PcmFormat(44100, 16, 2);

// Every case runs twice: with the device thread making every write, and with
// the writer's thread making those the device takes at once
// (WAVE_CALLER_WRITES, as the playback component opens its devices).
class WaveOutTest : public ::testing::TestWithParam<DWORD> {
protected:
    void AddSpeaker(VirtualDeviceConfig config = {})
    {
        config.direction = Direction::Output;
        speaker = driver->AddDevice(std::move(config));
    }
    void Open()
    {
        if (!speaker) AddSpeaker();
        ASSERT_EQ(waveOutOpen(&handle, 0, &kStereo16, reinterpret_cast<DWORD_PTR>(&NoticeLog::OutProc),
                              reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION | GetParam()),
                  MMSYSERR_NOERROR);
    }
    // Buffers holding consecutive stretches of the ramp, from frame 0.
    WaveBuffers Ramp(std::size_t count, std::size_t frames)
    {
        WaveBuffers buffers(count, frames * 4);
        for (std::size_t i = 0; i < count; ++i) buffers.Fill(i, VirtualRamp(kStereo16, i * frames, frames));
        return buffers;
    }
    void Write(WaveBuffers& buffers)
    {
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            ASSERT_EQ(waveOutPrepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    std::size_t DoneCount() const { return log.Count(WOM_DONE); }
    void WaitForDone(std::size_t count)
    {
        ASSERT_TRUE(log.WaitForCount(WOM_DONE, count)) << DoneCount() << " of " << count;
    }
    DWORD Samples()
    {
        MMTIME time{TIME_SAMPLES, {}};
        EXPECT_EQ(waveOutGetPosition(handle, &time, sizeof time), MMSYSERR_NOERROR);
        return time.u.sample;
    }

    ScopedVirtualDriver driver;
    std::shared_ptr<VirtualDevice> speaker;
    NoticeLog log;
    HWAVEOUT handle = nullptr;
};

TEST_P(WaveOutTest, PlaysEveryBufferInOrderWithItsNotices)
{
    Open();
    auto buffers = Ramp(3, 1000);
    Write(buffers);
    WaitForDone(3);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);

    EXPECT_EQ(log.Messages(), (std::vector<UINT>{WOM_OPEN, WOM_DONE, WOM_DONE, WOM_DONE, WOM_CLOSE}));
    const auto notices = log.Notices();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notices[i + 1].header, &buffers[i]);
        EXPECT_EQ(notices[i + 1].flags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
    }
    EXPECT_EQ(speaker->Played(), VirtualRamp(kStereo16, 0, 3000));
}

TEST_P(WaveOutTest, PausedBeforeWritingPlaysNothingUntilRestart)
{
    Open();
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);
    auto buffers = Ramp(2, 1000);
    Write(buffers);
    EXPECT_FALSE(speaker->WaitForBytesPlayed(1, 50ms));
    EXPECT_EQ(DoneCount(), 0u);
    EXPECT_EQ(waveOutClose(handle), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveOutRestart(handle), MMSYSERR_NOERROR);
    WaitForDone(2);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(speaker->Played(), VirtualRamp(kStereo16, 0, 2000));
}

TEST_P(WaveOutTest, ResetReturnsEverythingAndStartsTheCountAgain)
{
    AddSpeaker({.paced = true});
    Open();
    auto buffers = Ramp(2, 44100);  // a second each
    Write(buffers);
    // The first transfer is counted once the device has begun its second.
    const std::size_t transfer = std::size_t{kStereo16.nAvgBytesPerSec} * speaker->config().chunkMs / 1000;
    ASSERT_TRUE(speaker->WaitForBytesPlayed(2 * transfer));
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(buffers[i].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE) << i;
        EXPECT_EQ(waveOutUnprepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(Samples(), 0u);
    WaitForDone(2);
    EXPECT_EQ(log.Notices()[1].header, &buffers[0]);
    EXPECT_EQ(log.Notices()[2].header, &buffers[1]);
    const auto played = speaker->Played();
    EXPECT_LT(played.size(), 2u * 44100 * 4);
    EXPECT_EQ(played, VirtualRamp(kStereo16, 0, played.size() / 4));

    // The device plays on after a reset.
    auto more = Ramp(1, 100);
    Write(more);
    WaitForDone(3);
    EXPECT_EQ(Samples(), 100u);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

TEST_P(WaveOutTest, AResetDeviceStaysPaused)
{
    Open();
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);
    auto buffers = Ramp(1, 1000);
    Write(buffers);
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_FALSE(speaker->WaitForBytesPlayed(1, 30ms));
    ASSERT_EQ(waveOutRestart(handle), MMSYSERR_NOERROR);
    WaitForDone(2);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(speaker->Played(), VirtualRamp(kStereo16, 0, 1000));
}

TEST_P(WaveOutTest, PositionCountsWhatWasPlayed)
{
    Open();
    auto buffers = Ramp(2, 1000);
    Write(buffers);
    WaitForDone(2);
    EXPECT_EQ(Samples(), 2000u);
    MMTIME time{TIME_MS, {}};
    ASSERT_EQ(waveOutGetPosition(handle, &time, sizeof time), MMSYSERR_NOERROR);
    EXPECT_EQ(time.wType, TIME_BYTES);
    EXPECT_EQ(time.u.cb, 8000u);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

// Both 32-bit counters wrap: the samples at 2^32, the bytes (four a frame
// here) at 2^30 frames.
TEST_P(WaveOutTest, TheCountersWrap)
{
    struct Case {
        DWORD initial;
        UINT type;
        DWORD expected;
    };
    for (const Case c : {Case{0xFFFFFFFFu, TIME_SAMPLES, 9u}, Case{0x3FFFFFFEu, TIME_BYTES, 32u}}) {
        SCOPED_TRACE(c.type == TIME_SAMPLES ? "samples" : "bytes");
        AddSpeaker({.initialPosition = c.initial});
        NoticeLog notices;
        ASSERT_EQ(waveOutOpen(&handle, driver->DeviceCount(Direction::Output) - 1, &kStereo16,
                              reinterpret_cast<DWORD_PTR>(&NoticeLog::OutProc), reinterpret_cast<DWORD_PTR>(&notices),
                              CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        auto buffers = Ramp(1, 10);
        Write(buffers);
        ASSERT_TRUE(notices.WaitForCount(WOM_DONE, 1));
        MMTIME time{c.type, {}};
        ASSERT_EQ(waveOutGetPosition(handle, &time, sizeof time), MMSYSERR_NOERROR);
        EXPECT_EQ(time.wType, c.type);
        EXPECT_EQ(c.type == TIME_SAMPLES ? time.u.sample : time.u.cb, c.expected);
        ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    }
}

TEST_P(WaveOutTest, WriteChecksTheHeader)
{
    Open();
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);
    auto buffers = Ramp(1, 100);
    EXPECT_EQ(waveOutWrite(handle, &buffers[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(handle, &buffers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &buffers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutBreakLoop(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

// An empty header and a length that is not whole frames: the whole frames
// play, in order, and each header comes back.
TEST_P(WaveOutTest, EmptyAndRaggedHeaders)
{
    Open();
    auto buffers = Ramp(3, 100);
    buffers[1].dwBufferLength = 0;
    buffers[2].dwBufferLength = 203;
    Write(buffers);
    WaitForDone(3);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    auto expected = VirtualRamp(kStereo16, 0, 100);
    const auto tail = VirtualRamp(kStereo16, 200, 50);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(speaker->Played(), expected);
}

// The engine's refill cycle: each played buffer is filled anew and written
// again from inside its done notice, and the end of the data pauses there.
TEST_P(WaveOutTest, ACallbackMayRefillPauseAndReset)
{
    constexpr std::size_t kFrames = 250, kPasses = 40;
    std::atomic<std::size_t> next = 2;
    std::atomic<MMRESULT> failure = MMSYSERR_NOERROR;
    auto buffers = Ramp(2, kFrames);
    log.onNotice = [&](const nv::test::Notice& n) {
        if (n.message != WOM_DONE) return;
        const std::size_t pass = next++;
        MMRESULT result = MMSYSERR_NOERROR;
        if (pass < kPasses) {
            const auto ramp = VirtualRamp(kStereo16, pass * kFrames, kFrames);
            std::memcpy(n.header->lpData, ramp.data(), ramp.size());
            result = waveOutWrite(handle, n.header, sizeof(WAVEHDR));
        } else if (pass == kPasses + 1) {
            result = waveOutPause(handle);
            if (result == MMSYSERR_NOERROR) result = waveOutReset(handle);
        }
        if (result != MMSYSERR_NOERROR) failure = result;
    };
    Open();
    // Both written before the first plays: one told inside its own write
    // would refill ahead of the second.
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);
    Write(buffers);
    ASSERT_EQ(waveOutRestart(handle), MMSYSERR_NOERROR);
    WaitForDone(kPasses);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(failure, MMSYSERR_NOERROR);
    EXPECT_EQ(speaker->Played(), VirtualRamp(kStereo16, 0, kPasses * kFrames));
}

// The device waits for the records it handed back to come again in a run; a
// record written again while the others stay with their owner (the data has
// ended, the owner is slow) still plays, and so does a later full run.
TEST_P(WaveOutTest, ARecordWrittenAgainAloneStillPlays)
{
    constexpr std::size_t kFrames = 500;
    Open();
    auto buffers = Ramp(4, kFrames);
    Write(buffers);
    WaitForDone(4);
    buffers.Fill(0, VirtualRamp(kStereo16, 4 * kFrames, kFrames));
    ASSERT_EQ(waveOutWrite(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    WaitForDone(5);
    for (std::size_t i = 0; i < 4; ++i) {
        buffers.Fill(i, VirtualRamp(kStereo16, (5 + i) * kFrames, kFrames));
        ASSERT_EQ(waveOutWrite(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    WaitForDone(9);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(speaker->Played(), VirtualRamp(kStereo16, 0, 9 * kFrames));
}

// The owner refills only the records it has been told of. A device that
// waits for the refill of the records it handed back must tell of them
// first: here the first gathered write (eight chunks) ends the first two
// records inside the third, and the device waits for those two before it
// writes on. Told late, they would keep both waiting until the refill wait
// ran out, which this device makes far too long to go unnoticed.
TEST_P(WaveOutTest, RecordsHandedBackAreToldBeforeTheirRefillIsAwaited)
{
    AddSpeaker({.refillWait = std::chrono::minutes(10)});
    constexpr std::size_t kFrames = 3 * 441;  // three 10 ms chunks: two records and a third end a write
    Open();
    auto buffers = Ramp(4, kFrames);
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);  // all four queued before the first write
    Write(buffers);
    ASSERT_EQ(waveOutRestart(handle), MMSYSERR_NOERROR);
    WaitForDone(2);
    EXPECT_EQ(speaker->Played(), VirtualRamp(kStereo16, 0, 8 * 441));
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);  // the device would wait on for the refill
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

// Three records played in one write come back together: the callbacks of
// the first two are told that another notice follows, the last that none does.
TEST_P(WaveOutTest, ACallbackIsToldWhetherAnotherNoticeFollows)
{
    std::mutex mutex;
    std::vector<bool> due;
    log.onNotice = [&](const nv::test::Notice& n) {
        if (n.message != WOM_DONE) return;
        std::lock_guard lock(mutex);
        due.push_back(waveMoreNoticesDue());
    };
    Open();
    auto buffers = Ramp(3, 1000);  // less than the eight chunks of one write
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);
    Write(buffers);
    ASSERT_EQ(waveOutRestart(handle), MMSYSERR_NOERROR);
    WaitForDone(3);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    std::lock_guard lock(mutex);
    EXPECT_EQ(due, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(waveMoreNoticesDue());  // outside a callback
}

TEST_P(WaveOutTest, ACallbackMayClose)
{
    std::atomic<MMRESULT> closed = 99;
    const HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    log.onNotice = [&](const nv::test::Notice& n) {
        if (n.message != WOM_DONE) return;
        closed = waveOutClose(handle);
        SetEvent(returned);
    };
    Open();
    auto buffers = Ramp(1, 100);
    Write(buffers);
    ASSERT_TRUE(log.WaitFor(WOM_CLOSE));
    ASSERT_EQ(WaitForSingleObject(returned, 10000), WAIT_OBJECT_0);  // the close notice comes first
    CloseHandle(returned);
    EXPECT_EQ(closed, MMSYSERR_NOERROR);
    EXPECT_EQ(log.Messages(), (std::vector<UINT>{WOM_OPEN, WOM_DONE, WOM_CLOSE}));
}

TEST_P(WaveOutTest, WindowCallbacksCarryTheHandleAndHeader)
{
    AddSpeaker();
    std::vector<TMessage> received;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg >= MM_WOM_OPEN && m.Msg <= MM_WOM_DONE) received.push_back(m);
    });
    ASSERT_EQ(waveOutOpen(&handle, 0, &kStereo16, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW | GetParam()),
              MMSYSERR_NOERROR);
    auto buffers = Ramp(1, 100);
    Write(buffers);
    ASSERT_TRUE(nv::test::PumpMessagesUntil([&] { return received.size() >= 2; }));
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(nv::test::PumpMessagesUntil([&] { return received.size() >= 3; }));
    DeallocateHWnd(window);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].Msg, MM_WOM_OPEN);
    EXPECT_EQ(received[1].Msg, MM_WOM_DONE);
    EXPECT_EQ(received[1].LParam, reinterpret_cast<LPARAM>(&buffers[0]));
    EXPECT_EQ(received[2].Msg, MM_WOM_CLOSE);
    for (const TMessage& m : received) EXPECT_EQ(m.WParam, reinterpret_cast<WPARAM>(handle));
}

TEST_P(WaveOutTest, AFailingWrite)
{
    Open();
    speaker->FailAddBuffer(MMSYSERR_NOMEM);
    auto buffers = Ramp(1, 100);
    ASSERT_EQ(waveOutPrepareHeader(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOMEM);
    EXPECT_FALSE(buffers[0].dwFlags & WHDR_INQUEUE);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

TEST_P(WaveOutTest, TheDeviceLostWhilePlaying)
{
    Open();
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);
    speaker->LoseAfterBytes(6000);
    auto buffers = Ramp(3, 1000);
    Write(buffers);
    ASSERT_EQ(waveOutRestart(handle), MMSYSERR_NOERROR);
    WaitForDone(3);
    EXPECT_EQ(speaker->Played(), VirtualRamp(kStereo16, 0, 1500));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(buffers[i].dwFlags & WHDR_DONE) << i;
    EXPECT_EQ(waveOutWrite(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutPause(handle), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutRestart(handle), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NODRIVER);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(waveOutUnprepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(log.Messages().back(), WOM_CLOSE);
}

// A write the device takes at once is told on the writer's thread, inside
// waveOutWrite, when the device was opened for it; else on the device's own.
// A notice added while the device thread is still delivering (the open
// notice, or the record before, whose notice woke this thread) is left to
// that thread, which keeps the order. So each record is written a while
// after the one before was told, the while doubling from record to record:
// in the writer's mode one of them must be told inside its write, on this
// thread; in the other mode none ever is.
TEST_P(WaveOutTest, AWriteIsToldOnTheThreadTheOpenAsksFor)
{
    Open();
    ASSERT_TRUE(log.WaitForCount(WOM_OPEN, 1));
    const bool onWriter = GetParam() == WAVE_CALLER_WRITES;
    constexpr std::size_t Records = 8;  // at most a quarter of a second of pauses
    auto buffers = Ramp(Records, 100);
    std::size_t toldInside = 0;
    auto pause = std::chrono::milliseconds(1);
    for (std::size_t i = 0; i < Records && !(onWriter && toldInside > 0); ++i, pause *= 2) {
        std::this_thread::sleep_for(pause);  // the device thread's delivery is over by then, mostly
        ASSERT_EQ(waveOutPrepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        const bool toldBeforeReturn = DoneCount() == i + 1;
        WaitForDone(i + 1);
        const nv::test::Notice done = log.Notices().back();
        ASSERT_EQ(done.message, WOM_DONE);
        const bool here = done.thread == std::this_thread::get_id();
        EXPECT_TRUE(onWriter || !here) << "record " << i << " was told on the writer's thread";
        if (here && toldBeforeReturn) ++toldInside;
    }
    if (onWriter) {
        EXPECT_GT(toldInside, 0u);
    }
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    const std::size_t played = DoneCount();
    EXPECT_EQ(speaker->Played(), VirtualRamp(kStereo16, 0, played * 100));
}

// Two threads write records of their own, each marked with its number, while
// the device plays: every record plays once, and the records are told in the
// order they played, whichever thread wrote, delivered or played them.
TEST_P(WaveOutTest, RecordsAreToldInTheOrderTheyPlayedWhenTwoThreadsWrite)
{
    constexpr std::size_t kPerThread = 2000, kFrames = 64;
    WaveBuffers buffers(2 * kPerThread, kFrames * 4);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        std::vector<std::byte> marked(kFrames * 4);
        for (std::size_t f = 0; f < kFrames * 2; ++f) {
            const auto mark = static_cast<std::int16_t>(i);
            std::memcpy(marked.data() + f * 2, &mark, 2);
        }
        buffers.Fill(i, marked);
    }
    Open();
    for (std::size_t i = 0; i < buffers.size(); ++i)
        ASSERT_EQ(waveOutPrepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    std::atomic<MMRESULT> failure = MMSYSERR_NOERROR;
    auto writer = [&](std::size_t first) {
        for (std::size_t i = first; i < buffers.size(); i += 2) {
            if (const MMRESULT result = waveOutWrite(handle, &buffers[i], sizeof(WAVEHDR))) failure = result;
        }
    };
    std::thread other(writer, 1);
    writer(0);
    other.join();
    WaitForDone(buffers.size());
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(failure, MMSYSERR_NOERROR);

    const std::vector<std::byte> played = speaker->Played();
    ASSERT_EQ(played.size(), buffers.size() * kFrames * 4);
    std::vector<std::size_t> playedOrder, toldOrder;
    for (std::size_t at = 0; at < played.size(); at += kFrames * 4) {
        std::int16_t mark = 0;
        std::memcpy(&mark, played.data() + at, 2);
        playedOrder.push_back(static_cast<std::size_t>(mark));
    }
    for (const auto& n : log.Notices())
        if (n.message == WOM_DONE) toldOrder.push_back(buffers.IndexOf(n.header));
    EXPECT_EQ(toldOrder, playedOrder);
}

// A device that plays from a buffer of its own takes records at once and
// hears them later, as a sound card does. The test's thread refills each
// record it is told of, as the playback component's does: every record plays
// in order, and none is told before it has been heard.
TEST_P(WaveOutTest, ABufferedDeviceTellsEachRecordOnlyOnceItHasBeenHeard)
{
    AddSpeaker({.paced = true, .bufferMs = 100});
    constexpr std::size_t kFrames = 2205, kRecords = 4, kPasses = 16;  // records of 50 ms
    const auto recordTime = std::chrono::milliseconds(50);
    std::mutex mutex;
    std::condition_variable told;
    std::vector<WAVEHDR*> toRefill;
    std::vector<std::chrono::steady_clock::time_point> toldAt;
    log.onNotice = [&](const nv::test::Notice& n) {
        if (n.message != WOM_DONE) return;
        std::lock_guard lock(mutex);
        toldAt.push_back(std::chrono::steady_clock::now());
        toRefill.push_back(n.header);
        told.notify_all();
    };
    Open();
    auto buffers = Ramp(kRecords, kFrames);
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);
    Write(buffers);
    const auto started = std::chrono::steady_clock::now();  // no sound is heard before
    ASSERT_EQ(waveOutRestart(handle), MMSYSERR_NOERROR);
    for (std::size_t pass = kRecords; pass < kPasses; ++pass) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(10), [&] { return !toRefill.empty(); }));
        WAVEHDR* header = toRefill.front();
        toRefill.erase(toRefill.begin());
        lock.unlock();
        const auto ramp = VirtualRamp(kStereo16, pass * kFrames, kFrames);
        std::memcpy(header->lpData, ramp.data(), ramp.size());
        ASSERT_EQ(waveOutWrite(handle, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    WaitForDone(kPasses);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(speaker->Played(), VirtualRamp(kStereo16, 0, kPasses * kFrames));
    std::lock_guard lock(mutex);
    ASSERT_EQ(toldAt.size(), kPasses);
    for (std::size_t i = 0; i < kPasses; ++i)
        EXPECT_GE(toldAt[i] - started, recordTime * static_cast<int>(i + 1) - std::chrono::milliseconds(1)) << i;
}

INSTANTIATE_TEST_SUITE_P(Writes, WaveOutTest, ::testing::Values(DWORD{0}, WAVE_CALLER_WRITES),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                             return info.param == 0 ? "OnTheDeviceThread" : "OnTheWritersThread";
                         });

}  // namespace
