// Capture through the wave functions on the virtual driver: notices and their
// order, the data, stop and reset, positions, re-queueing from callbacks,
// and the faults.
#include "platform/kernel.h"
#include "platform/messages.h"
#include "platform/wave_device.h"
#include "tests/platform/wave_test_support.h"
#include "tests/support/virtual_driver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using namespace win;
using namespace win::wave;
using namespace std::chrono_literals;
using nv::test::NoticeLog;
using nv::test::PcmFormat;
using nv::test::WaveBuffers;

// Also 176400 bytes a second, which is the size of the one-second buffers below.
const WAVEFORMATEX kStereo16 = PcmFormat(44100, 16, 2);  // 4 bytes a frame

// Joins two byte runs so that data from two separate opens can be compared with one ramp.
std::vector<std::byte> Concat(const std::vector<std::byte>& a, const std::vector<std::byte>& b)
{
    std::vector<std::byte> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// Fixture: tests that need a non-default device call AddMic before Open, and Open adds a default
// one otherwise. Open registers NoticeLog::InProc with log as its instance data, so every notice
// lands in log. The callbacks set in some tests read handle from the device's thread.
class WaveInTest : public ::testing::Test {
protected:
    // Call it before Open, because Open always opens device 0 and adds a default Mic only when
    // none exists.
    void AddMic(VirtualDeviceConfig config = {}) { mic = driver->AddDevice(std::move(config)); }

    void Open(const WAVEFORMATEX& format = kStereo16)
    {
        if (!mic) AddMic();
        // An ASSERT in a void helper returns only from the helper, so after a failed open the test
        // goes on with a null handle.
        ASSERT_EQ(waveInOpen(&handle, 0, &format, reinterpret_cast<DWORD_PTR>(&NoticeLog::InProc),
                             reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    // Prepares and queues every buffer in index order, which is the order their data notices are
    // expected in.
    void Queue(WaveBuffers& buffers)
    {
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            ASSERT_EQ(waveInPrepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveInAddBuffer(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    // Counts only WIM_DATA notices, not open or close.
    std::size_t DataCount() const { return log.Count(WIM_DATA); }
    void WaitForData(std::size_t count)
    {
        // On failure it reports how many data notices came out of how many were wanted.
        ASSERT_TRUE(log.WaitForCount(WIM_DATA, count)) << DataCount() << " of " << count;
    }
    DWORD Samples()
    {
        // Asks for TIME_SAMPLES and checks the answer comes back in that type.
        MMTIME time{TIME_SAMPLES, {}};
        EXPECT_EQ(waveInGetPosition(handle, &time, sizeof time), MMSYSERR_NOERROR);
        EXPECT_EQ(time.wType, TIME_SAMPLES);
        return time.u.sample;
    }
    // Waits until the first transfer has reached the buffer: the device has
    // begun its second.
    void WaitForSamples()
    {
        // Frames per device transfer, computed in 64 bits from kStereo16's rate, so it only holds
        // for opens in that format. With a chunkMs of 10, for example, this is 441 frames, and the
        // wait is for 882.
        const std::uint64_t transfer = std::uint64_t{kStereo16.nSamplesPerSec} * mic->config().chunkMs / 1000;
        ASSERT_TRUE(mic->WaitForFramesCaptured(2 * transfer));
    }

    ScopedVirtualDriver driver;
    std::shared_ptr<VirtualDevice> mic;
    NoticeLog log;
    HWAVEIN handle = nullptr;
};

// Three 4000-byte buffers hold 1000 frames each, so the joined data is the ramp's first 3000
// frames. Each data notice is matched to its header in queue order.
TEST_F(WaveInTest, NoticesComeOpenFirstDataInQueueOrderCloseLast)
{
    Open();
    WaveBuffers buffers(3, 4000);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(3);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);

    // Read after close, so the list already includes the close notice.
    const auto notices = log.Notices();
    ASSERT_EQ(log.Messages(), (std::vector<UINT>{WIM_OPEN, WIM_DATA, WIM_DATA, WIM_DATA, WIM_CLOSE}));
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& n = notices[i + 1];
        EXPECT_EQ(n.header, &buffers[i]);
        EXPECT_EQ(n.bytesRecorded, 4000u);
        EXPECT_TRUE(n.flags & WHDR_DONE);
        EXPECT_FALSE(n.flags & WHDR_INQUEUE);
        EXPECT_TRUE(n.flags & WHDR_PREPARED);
    }
    EXPECT_EQ(log.JoinedData(), VirtualRamp(kStereo16, 0, 3000));
}

// Queued buffers are not filled until start: a 50 ms wait sees no frame and the position stays 0.
// Reset hands the buffer back, so the close that follows is not refused as still playing.
TEST_F(WaveInTest, NothingIsCapturedBeforeStart)
{
    Open();
    WaveBuffers buffers(1, 4000);
    Queue(buffers);
    EXPECT_FALSE(mic->WaitForFramesCaptured(1, 50ms));
    EXPECT_EQ(DataCount(), 0u);
    EXPECT_EQ(Samples(), 0u);
    EXPECT_EQ(mic->FramesCaptured(), 0u);
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

// The ramp's k-th frame is a function of k, so a gap or a repeat shows.
TEST_F(WaveInTest, StopAndStartLoseAndRepeatNothing)
{
    // Two stops and two starts in a row both succeed. After the restart the second pair of buffers
    // picks up where the first ended, so four buffers of 1000 frames give ramp frames 0 to 3999.
    Open();
    WaveBuffers first(2, 4000), second(2, 4000);
    Queue(first);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(2);
    ASSERT_EQ(waveInStop(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStop(handle), MMSYSERR_NOERROR);  // again: nothing to do
    Queue(second);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(4);
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(log.JoinedData(), VirtualRamp(kStereo16, 0, 4000));
}

// A paced device runs in real time, so the first one-second buffer is only partly filled when stop
// comes. Stop returns it with whole 4-byte frames that match the ramp from frame 0. The untouched
// second buffer stays queued, so close is refused until reset returns it empty.
TEST_F(WaveInTest, StopReturnsThePartialBufferAndKeepsTheEmptyOnes)
{
    AddMic({.paced = true});
    Open();
    WaveBuffers buffers(2, 176400);  // a second each
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForSamples();
    ASSERT_EQ(waveInStop(handle), MMSYSERR_NOERROR);
    // WaitForCount without a message counts all notices: here the open and the partial data.
    ASSERT_TRUE(log.WaitForCount(2));

    const auto partial = log.Notices()[1];
    EXPECT_EQ(partial.header, &buffers[0]);
    EXPECT_GT(partial.bytesRecorded, 0u);
    EXPECT_LT(partial.bytesRecorded, 176400u);
    EXPECT_EQ(partial.bytesRecorded % 4, 0u);
    EXPECT_EQ(partial.data, VirtualRamp(kStereo16, 0, partial.bytesRecorded / 4));
    EXPECT_TRUE(buffers[1].dwFlags & WHDR_INQUEUE);
    EXPECT_EQ(waveInClose(handle), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(log.WaitForCount(3));
    EXPECT_EQ(log.Notices()[2].header, &buffers[1]);
    EXPECT_EQ(log.Notices()[2].bytesRecorded, 0u);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

// Paced, so reset cuts into the first of three one-second buffers. It comes back partly filled and
// the other two come back empty, all in queue order. Four notices means the open plus three data.
TEST_F(WaveInTest, ResetReturnsEveryBufferInOrderAndClearsThePosition)
{
    AddMic({.paced = true});
    Open();
    WaveBuffers buffers(3, 176400);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForSamples();
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    // Every header is off the queue when reset returns, so it can be unprepared at once.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(buffers[i].dwFlags & WHDR_DONE) << i;
        EXPECT_EQ(waveInUnprepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR) << i;
    }
    // Reset clears the position that stop would keep.
    EXPECT_EQ(Samples(), 0u);
    ASSERT_TRUE(log.WaitForCount(4));
    const auto notices = log.Notices();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(notices[i + 1].header, &buffers[i]);
    EXPECT_GT(notices[1].bytesRecorded, 0u);
    EXPECT_EQ(notices[2].bytesRecorded, 0u);
    EXPECT_EQ(notices[3].bytesRecorded, 0u);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

// Adding an unprepared header is refused. Adding clears a stale DONE flag and byte count and sets
// INQUEUE. A queued header cannot be added again, unprepared or closed over until reset returns
// it. Once unprepared, it cannot be added.
TEST_F(WaveInTest, HeadersMustBePreparedAndNotQueuedTwice)
{
    Open();
    WaveBuffers buffers(1, 4000);
    EXPECT_EQ(waveInAddBuffer(handle, &buffers[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    ASSERT_EQ(waveInPrepareHeader(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Stale values planted to show that the add resets them.
    buffers[0].dwBytesRecorded = 1234;
    buffers[0].dwFlags |= WHDR_DONE;
    ASSERT_EQ(waveInAddBuffer(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(buffers[0].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_INQUEUE);
    EXPECT_EQ(buffers[0].dwBytesRecorded, 0u);
    EXPECT_EQ(waveInAddBuffer(handle, &buffers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInUnprepareHeader(handle, &buffers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(handle), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(handle, &buffers[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED);

    // A copy of the unprepared header with WHDR_PREPARED set by hand and a zero length. The length
    // check refuses it as a parameter error.
    WAVEHDR empty = buffers[0];
    empty.dwBufferLength = 0;
    empty.dwFlags = WHDR_PREPARED;
    EXPECT_EQ(waveInAddBuffer(handle, &empty, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

// A buffer whose length is not a whole number of frames comes back with the
// whole frames it holds; one too small for a frame comes back empty.
TEST_F(WaveInTest, BuffersHoldWholeFramesOnly)
{
    // 4003 bytes hold 1000 whole frames (4000 bytes) with 3 left over, and 3 bytes hold no frame
    // at all.
    Open();
    WaveBuffers buffers(2, 4003);
    buffers[1].dwBufferLength = 3;
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(2);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(log.Notices()[1].bytesRecorded, 4000u);
    EXPECT_EQ(log.Notices()[2].bytesRecorded, 0u);
}

// Each of the first 46 data notices (kDeliveries - 4) re-adds its own header from inside the
// callback. The four buffers queued at the start plus 46 re-adds give exactly 50 deliveries. At
// 250 frames per 1000-byte buffer, that is ramp frames 0 to 12499.
TEST_F(WaveInTest, ACallbackMayRequeueItsBuffer)
{
    constexpr std::size_t kDeliveries = 50;
    std::atomic<std::size_t> seen = 0;
    std::atomic<bool> failed = false;
    log.onNotice = [&](const nv::test::Notice& n) {
        // Because of the short-circuit ||, only data notices increment seen.
        if (n.message != WIM_DATA || ++seen > kDeliveries - 4) return;
        if (waveInAddBuffer(handle, n.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) failed = true;
    };
    Open();
    WaveBuffers buffers(4, 1000);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(kDeliveries);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_FALSE(failed);
    EXPECT_EQ(DataCount(), kDeliveries);
    EXPECT_EQ(log.JoinedData(), VirtualRamp(kStereo16, 0, kDeliveries * 250));
}

TEST_F(WaveInTest, ACallbackMayStopResetAndClose)
{
    // They start at 99 so that a call that never ran cannot read as MMSYSERR_NOERROR, which is 0.
    std::atomic<MMRESULT> stopped = 99, reset = 99, closed = 99;
    std::atomic<bool> acted = false;
    // Manual-reset and unsignalled at first. It tells the test that the callback has returned from
    // all three calls.
    const HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    log.onNotice = [&](const nv::test::Notice& n) {
        // exchange lets only the first data notice act. Later notices, which come from the reset,
        // return at once.
        if (n.message != WIM_DATA || acted.exchange(true)) return;
        stopped = waveInStop(handle);
        reset = waveInReset(handle);
        closed = waveInClose(handle);
        SetEvent(returned);
    };
    Open();
    WaveBuffers buffers(3, 4000);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(log.WaitFor(WIM_CLOSE));
    ASSERT_EQ(WaitForSingleObject(returned, 10000), WAIT_OBJECT_0);  // the close notice comes first
    CloseHandle(returned);
    EXPECT_EQ(stopped, MMSYSERR_NOERROR);
    EXPECT_EQ(reset, MMSYSERR_NOERROR);
    EXPECT_EQ(closed, MMSYSERR_NOERROR);
    // The other buffers came back before the close notice, which is last.
    EXPECT_EQ(log.Messages(), (std::vector<UINT>{WIM_OPEN, WIM_DATA, WIM_DATA, WIM_DATA, WIM_CLOSE}));
    // The close made inside the callback has ended the handle here as well.
    EXPECT_EQ(waveInStart(handle), MMSYSERR_INVALHANDLE);
    const auto data = log.JoinedData();
    // How much the first buffer held depends on timing, so the test checks only that the data is
    // an unbroken ramp prefix.
    EXPECT_EQ(data, VirtualRamp(kStereo16, 0, data.size() / 4));
}

// Two 4000-byte buffers are 2000 frames, or 8000 bytes. Every asked type other than samples is
// answered as TIME_BYTES with 8000.
TEST_F(WaveInTest, PositionInSamplesAndBytes)
{
    Open();
    WaveBuffers buffers(2, 4000);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(2);
    EXPECT_EQ(Samples(), 2000u);
    for (UINT type : {TIME_BYTES, TIME_MS, TIME_SMPTE, TIME_MIDI, TIME_TICKS}) {
        MMTIME time{type, {}};
        ASSERT_EQ(waveInGetPosition(handle, &time, sizeof time), MMSYSERR_NOERROR);
        EXPECT_EQ(time.wType, TIME_BYTES) << type;
        EXPECT_EQ(time.u.cb, 8000u) << type;
    }
    ASSERT_EQ(waveInStop(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(Samples(), 2000u);  // stop keeps the position; reset clears it
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

// Starting at 0xFFFFFF00, 1000 more frames give 2^32 + 744, so the 32-bit sample count wraps to
// 744 (1000 - 256). The byte position is that frame total times 4, cut to 32 bits: 2976.
TEST_F(WaveInTest, TheSampleCounterWraps)
{
    AddMic({.initialPosition = 0xFFFFFF00});
    Open();
    EXPECT_EQ(Samples(), 0xFFFFFF00u);
    WaveBuffers buffers(1, 4000);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(1);
    EXPECT_EQ(Samples(), 1000u - 256u);
    MMTIME bytes{TIME_BYTES, {}};
    ASSERT_EQ(waveInGetPosition(handle, &bytes, sizeof bytes), MMSYSERR_NOERROR);
    EXPECT_EQ(bytes.u.cb, static_cast<DWORD>((0xFFFFFF00ull + 1000) * 4));
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

// ---- the signals ----

struct SignalCase {
    const char* what;
    WAVEFORMATEX format;
    std::size_t sourceBytes;  // of the buffer signal
};

class WaveInSignal : public WaveInTest, public ::testing::WithParamInterface<SignalCase> {};

// The source bytes are i*7+1, cut to a byte. Capture gives them while they last and silence after:
// 0x80 for 8-bit PCM, whose midpoint it is, and 0 for 16-bit. In the 9000-byte case all 4000
// captured bytes come from the source.
TEST_P(WaveInSignal, ABufferSignalThenSilence)
{
    const SignalCase& c = GetParam();
    std::vector<std::byte> source(c.sourceBytes);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::byte>(i * 7 + 1);
    AddMic({.signal = BufferSignal{source}});
    Open(c.format);
    WaveBuffers buffers(1, 4000);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(1);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    const auto data = log.JoinedData();
    ASSERT_EQ(data.size(), 4000u);
    const std::byte silence{static_cast<unsigned char>(c.format.wBitsPerSample == 8 ? 0x80 : 0)};
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], i < source.size() ? source[i] : silence) << c.what << " byte " << i;
}

// The labels are already alphanumeric, so they serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(Formats, WaveInSignal,
                         ::testing::Values(SignalCase{"stereo16", PcmFormat(44100, 16, 2), 3000},
                                           SignalCase{"mono8", PcmFormat(11025, 8, 1), 2500},
                                           SignalCase{"longer", PcmFormat(22050, 16, 1), 9000}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(WaveInTest, AFileSignalIsCapturedAsIs)
{
    // The pid in the name keeps parallel runs from sharing one file.
    const std::string path = ::testing::TempDir() + "wave_in_file_signal-" + std::to_string(::getpid()) + ".raw";
    // 1500 frames starting at ramp frame 12345, 6000 bytes in all. Two 3000-byte buffers take
    // exactly that.
    const auto ramp = VirtualRamp(kStereo16, 12345, 1500);
    {
        // Closing the stream at the end of the block flushes the file before the device reads it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(ramp.data()), static_cast<std::streamsize>(ramp.size()));
    }
    AddMic({.signal = FileSignal{path}});
    Open();
    WaveBuffers buffers(2, 3000);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(2);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(log.JoinedData(), ramp);
    std::remove(path.c_str());
}

// Capture resumes the ramp across a close and reopen. The second log keeps the second open's
// notices apart; 1000 frames each give frames 0 to 1999.
TEST_F(WaveInTest, TheRampGoesOnAcrossOpens)
{
    Open();
    WaveBuffers first(1, 4000);
    Queue(first);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(1);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    NoticeLog second;
    ASSERT_EQ(waveInOpen(&handle, 0, &kStereo16, reinterpret_cast<DWORD_PTR>(&NoticeLog::InProc),
                         reinterpret_cast<DWORD_PTR>(&second), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    WaveBuffers next(1, 4000);
    ASSERT_EQ(waveInPrepareHeader(handle, &next[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(handle, &next[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(second.WaitFor(WIM_DATA));
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(Concat(log.JoinedData(), second.JoinedData()), VirtualRamp(kStereo16, 0, 2000));
}

// ---- faults ----

TEST_F(WaveInTest, AnOpenNoticeThatNeverComes)
{
    // The device holds back its open notice. Capture and close still work, and the log simply has
    // no WIM_OPEN.
    AddMic({.openNoticeNeverComes = true});
    Open();
    WaveBuffers buffers(1, 4000);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(1);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(log.Messages(), (std::vector<UINT>{WIM_DATA, WIM_CLOSE}));
}

TEST_F(WaveInTest, AFailingAddBuffer)
{
    Open();
    // With this setting the first add reaches the device and the second gets MMSYSERR_NOMEM. The
    // failed header is left out of the queue, so it can be added again once failing is turned off.
    mic->FailAddBuffer(MMSYSERR_NOMEM, 1);
    WaveBuffers buffers(2, 4000);
    // 0u is MMSYSERR_NOERROR.
    for (std::size_t i = 0; i < 2; ++i) ASSERT_EQ(waveInPrepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), 0u);
    EXPECT_EQ(waveInAddBuffer(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(handle, &buffers[1], sizeof(WAVEHDR)), MMSYSERR_NOMEM);
    EXPECT_FALSE(buffers[1].dwFlags & WHDR_INQUEUE);
    mic->FailAddBuffer(MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(handle, &buffers[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

TEST_F(WaveInTest, TheDeviceLostWhileRecording)
{
    Open();
    // The device goes after 6000 bytes (1500 frames): the first buffer is full, the second holds
    // half and the third is empty, and all are marked done.
    mic->LoseAfterBytes(6000);
    WaveBuffers buffers(3, 4000);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForData(3);
    const auto notices = log.Notices();
    EXPECT_EQ(notices[1].bytesRecorded, 4000u);
    EXPECT_EQ(notices[2].bytesRecorded, 2000u);  // what it held when the device went
    EXPECT_EQ(notices[3].bytesRecorded, 0u);
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_TRUE(notices[i].flags & WHDR_DONE);
    EXPECT_EQ(log.JoinedData(), VirtualRamp(kStereo16, 0, 1500));

    MMTIME time{TIME_SAMPLES, {}};
    // Once the device is lost, every call that needs it gets MMSYSERR_NODRIVER.
    EXPECT_EQ(waveInAddBuffer(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInStart(handle), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInStop(handle), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInReset(handle), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInGetPosition(handle, &time, sizeof time), MMSYSERR_NODRIVER);
    // Cleaning up still works.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(waveInUnprepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), 0u);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(log.Messages().back(), WIM_CLOSE);

    HWAVEIN again = nullptr;
    // Opening again fails until Restore brings the device back.
    EXPECT_EQ(waveInOpen(&again, 0, &kStereo16, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    mic->Restore();
    ASSERT_EQ(waveInOpen(&again, 0, &kStereo16, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(again), MMSYSERR_NOERROR);
}

// Lost on demand partway through the first one-second buffer, which comes back partly filled while
// the second comes back empty.
TEST_F(WaveInTest, LostOnDemandWhileRecordingInRealTime)
{
    AddMic({.paced = true});
    Open();
    WaveBuffers buffers(2, 176400);
    Queue(buffers);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    WaitForSamples();
    mic->Lose();
    WaitForData(2);
    EXPECT_GT(log.Notices()[1].bytesRecorded, 0u);
    EXPECT_EQ(log.Notices()[2].bytesRecorded, 0u);
    EXPECT_EQ(waveInStart(handle), MMSYSERR_NODRIVER);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

// ---- the other callback kinds ----

TEST_F(WaveInTest, WindowCallbacksArePostedToTheWindow)
{
    AddMic();
    // The window procedure runs while this thread pumps messages, and otherThread records any call
    // that arrives elsewhere. The range MM_WIM_OPEN to MM_WIM_DATA also covers MM_WIM_CLOSE, which
    // lies between them.
    std::vector<TMessage> received;
    const DWORD me = GetCurrentThreadId();
    std::atomic<bool> otherThread = false;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (GetCurrentThreadId() != me) otherThread = true;
        if (m.Msg >= MM_WIM_OPEN && m.Msg <= MM_WIM_DATA) received.push_back(m);
    });
    ASSERT_EQ(waveInOpen(&handle, 0, &kStereo16, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    WaveBuffers buffers(2, 4000);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(waveInPrepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    // Pumps until the open and both data messages are in, then again after close for the close
    // message.
    ASSERT_TRUE(nv::test::PumpMessagesUntil([&] { return received.size() >= 3; }));
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(nv::test::PumpMessagesUntil([&] { return received.size() >= 4; }));
    DeallocateHWnd(window);

    ASSERT_EQ(received.size(), 4u);
    const UINT expected[] = {MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_DATA, MM_WIM_CLOSE};
    // Open and close carry no header, so their LParam is 0; each data message carries its header.
    const LPARAM headers[] = {0, reinterpret_cast<LPARAM>(&buffers[0]), reinterpret_cast<LPARAM>(&buffers[1]), 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(received[i].Msg, expected[i]) << i;
        EXPECT_EQ(received[i].WParam, reinterpret_cast<WPARAM>(handle)) << i;
        EXPECT_EQ(received[i].LParam, headers[i]) << i;
    }
    EXPECT_FALSE(otherThread);
    EXPECT_EQ(buffers[1].dwBytesRecorded, 4000u);
}

TEST_F(WaveInTest, ThreadCallbacksArePostedToTheThread)
{
    AddMic();
    MSG msg;
    // Creates this thread's message queue before the device posts to it.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue exists before the device posts
    ASSERT_EQ(waveInOpen(&handle, 0, &kStereo16, GetCurrentThreadId(), 0, CALLBACK_THREAD), MMSYSERR_NOERROR);
    WaveBuffers buffers(2, 4000);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(waveInPrepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    std::vector<MSG> received;
    // Takes the notices until `count` have come, waking on each post.
    auto takeUntil = [&](std::size_t count) {
        const DWORD start = GetTickCount();
        for (;;) {
            while (PeekMessageA(&msg, nullptr, MM_WIM_OPEN, MM_WIM_DATA, PM_REMOVE)) received.push_back(msg);
            if (received.size() >= count || GetTickCount() - start > 10000) return;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
        }
    };
    takeUntil(3);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    takeUntil(4);

    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].message, MM_WIM_OPEN);
    EXPECT_EQ(received[1].message, MM_WIM_DATA);
    EXPECT_EQ(received[1].lParam, reinterpret_cast<LPARAM>(&buffers[0]));
    EXPECT_EQ(received[2].lParam, reinterpret_cast<LPARAM>(&buffers[1]));
    EXPECT_EQ(received[3].message, MM_WIM_CLOSE);
    for (const MSG& m : received) EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(handle));
}

TEST_F(WaveInTest, EventCallbacksSetTheEvent)
{
    AddMic();
    // Auto-reset, so each wait consumes the signal of one notice: the open, the data, then the
    // close.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(waveInOpen(&handle, 0, &kStereo16, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);  // the open
    WaveBuffers buffers(1, 4000);
    ASSERT_EQ(waveInPrepareHeader(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);  // the data
    EXPECT_TRUE(buffers[0].dwFlags & WHDR_DONE);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);  // the close
    CloseHandle(event);
}

TEST_F(WaveInTest, WithoutACallbackTheDoneFlagTells)
{
    AddMic();
    ASSERT_EQ(waveInOpen(&handle, 0, &kStereo16, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    WaveBuffers buffers(1, 4000);
    ASSERT_EQ(waveInPrepareHeader(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(handle, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    // A polling caller reads the flag first; the byte count is valid once it is set.
    const std::atomic_ref<DWORD> flags(buffers[0].dwFlags);
    for (int i = 0; i < 1000 && !(flags.load() & WHDR_DONE); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(flags.load() & WHDR_DONE);
    EXPECT_EQ(buffers[0].dwBytesRecorded, 4000u);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

}  // namespace
