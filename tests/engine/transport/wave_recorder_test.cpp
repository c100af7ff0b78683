// The wave recorder on the virtual driver: what it writes (judged by sox and
// sndfile-info), the order of its events, splits by a new file name, stops
// from inside OnData, the limit, the refusals while recording, the faults of
// the device, a full disk and the stored format.
#include "engine/transport/wave_recorder.h"

#include "engine/base/engine_utils.h"
#include "tests/engine/capture_fixtures.h"
#include "tests/engine/wave_fixtures.h"
#include "tests/support/small_file_system.h"
#include "vcl/application.h"
#include "vcl/streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

namespace {

using namespace mm;
using namespace mm::testing;
using win::wave::VirtualRamp;

constexpr std::int32_t RecordSize = 8096;  // the recorder window's buffers
constexpr std::size_t FrameBytes = 4;

std::string DeviceText(win::MMRESULT result)
{
    char text[256] = {};
    win::waveInGetErrorTextA(result, text, sizeof text);
    return text;
}

// The exception display adds a full stop unless the text ends in one.
std::string Shown(const std::string& text)
{
    return !text.empty() && static_cast<unsigned char>(text.back()) > '.' ? text + "." : text;
}

class RecorderTest : public CaptureTest {
protected:
    void TearDown() override
    {
        recorder.reset();
        CaptureTest::TearDown();
    }

    void MakeRecorder(TMMCBMode mode = cmWindow)
    {
        if (!mic) AddMic();
        recorder = std::make_unique<TMMWaveRecorder>(nullptr);
        recorder->SetMode(mStereo);
        recorder->SetBitLength(b16Bit);
        recorder->SetSampleRate(44100);
        recorder->SetBufferSize(RecordSize);
        recorder->SetCallBackMode(mode);
        recorder->SetTimeFormat(tfByte);
        recorder->OnStart = [this](vcl::TObject*) { log.Add("start"); };
        recorder->OnStop = [this](vcl::TObject*) {
            log.Add("stop");
            if (onStop) onStop();
        };
        recorder->OnChange = [this](vcl::TObject*) { log.Add("change"); };
        recorder->OnData = [this](vcl::TObject*, PWaveHdr header) {
            ++dataCount;
            if (header->dwBytesRecorded == 0) ++emptyData;
            std::lock_guard guard(handlerLock);
            if (onData) onData(header);
        };
        recorder->OnError = [this](vcl::TObject*, const std::string& text) { log.Add("error: " + text); };
        recorder->WaveIn()->OnError = [this](vcl::TObject*) { ++errors; };
    }
    void RecordInto(const std::string& name)
    {
        recorder->Wave()->SetFileName(PathOf(name));
        recorder->Start();
    }
    bool WaitForData(int count)
    {
        return Pump([&] { return dataCount >= count; });
    }
    // The texts of the recorder's OnError, in order.
    std::vector<std::string> ErrorTexts() const
    {
        std::vector<std::string> texts;
        for (const std::string& event : log.Events())
            if (event.rfind("error: ", 0) == 0) texts.push_back(event.substr(7));
        return texts;
    }
    // OnError came once, with a text naming the file and holding `words`,
    // before OnStop.
    void ExpectOneErrorBeforeStop(const std::string& words, const std::string& name)
    {
        const std::vector<std::string> texts = ErrorTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(words), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find(PathOf(name)), std::string::npos) << texts[0];
        EXPECT_EQ(recorder->LastError(), texts[0]);
        EXPECT_LT(log.IndexOf("error: " + texts[0]), log.IndexOf("stop"));
    }
    bool WaitForStops(std::size_t count)
    {
        return Pump([&] { return log.Count("stop") >= count; });
    }
    ByteVector Ramp(std::size_t firstFrame, std::size_t bytes) const
    {
        return VirtualRamp(Stereo16(), firstFrame, bytes / FrameBytes);
    }

    std::unique_ptr<TMMWaveRecorder> recorder;
    EventLog log;
    std::atomic<int> dataCount{0};
    std::atomic<int> emptyData{0};
    std::atomic<int> errors{0};
    // The worker calls onData while the test thread may replace it.
    void SetOnData(std::function<void(PWaveHdr)> handler)
    {
        std::lock_guard guard(handlerLock);
        onData = std::move(handler);
    }

    std::mutex handlerLock;
    std::function<void(PWaveHdr)> onData;
    std::function<void()> onStop;
};

class RecorderModeTest : public RecorderTest, public ::testing::WithParamInterface<TMMCBMode> {};

INSTANTIATE_TEST_SUITE_P(Modes, RecorderModeTest, ::testing::Values(cmWindow, cmThread),
                         [](const ::testing::TestParamInfo<TMMCBMode>& info) {
                             return info.param == cmWindow ? std::string("Window") : std::string("Thread");
                         });

// ---- a new recorder and its refusals --------------------------------------------

TEST_F(RecorderTest, NewRecorderShowsItsPartsDefaults)
{
    AddMic({.name = "Line In"});
    TMMWaveRecorder fresh(nullptr);
    EXPECT_EQ(fresh.State(), dsClosed);
    EXPECT_EQ(fresh.Position(), 0);
    EXPECT_EQ(fresh.TimeFormat(), tfByte);
    EXPECT_EQ(fresh.Wave()->TimeFormat(), tfSample);
    EXPECT_FALSE(fresh.Wave()->FileMustExist());
    EXPECT_TRUE(fresh.OverwriteExisting());
    EXPECT_EQ(fresh.GetBufferSize(), 2048);
    EXPECT_EQ(fresh.NumBuffers(), 10);
    EXPECT_EQ(fresh.DeviceID(), 0);
    EXPECT_EQ(fresh.ProductName(), "Line In");
    EXPECT_EQ(fresh.MaxRecordTime(), -1);
    EXPECT_EQ(fresh.CallBackMode(), cmWindow);
    const WAVEFORMATEX pcm = Pcm(1, 11025, 8);
    std::string tag;
    std::string description;
    ASSERT_TRUE(GetFormatTexts(&pcm, tag, description));
    EXPECT_EQ(fresh.InputFormat(), tag + " " + description);
    // The format came back through the chain to the recorder.
    EXPECT_TRUE(WaveFormatsEqual(fresh.GetPWaveFormat(), &pcm));

    fresh.SetTimeFormat(tfMillisecond);
    EXPECT_EQ(fresh.TimeFormat(), tfMillisecond);
    EXPECT_EQ(fresh.Wave()->TimeFormat(), tfMillisecond);
}

TEST_F(RecorderTest, StartWithoutAFileNameOrWhileRecordingDoesNothing)
{
    MakeRecorder();
    recorder->Start();
    EXPECT_EQ(recorder->State(), dsClosed);
    EXPECT_TRUE(log.Events().empty());
    EXPECT_EQ(mic->OpenCount(), 0);

    RecordInto("take.wav");
    ASSERT_EQ(recorder->State(), dsOpen | dsStarted);
    recorder->Start();
    EXPECT_EQ(log.Count("start"), 1u);
    EXPECT_EQ(mic->OpenCount(), 1);
    recorder->Stop();
}

TEST_F(RecorderTest, SettersAreRefusedWhileRecordingAndInputFormatIsReadOnly)
{
    MakeRecorder();
    RecordInto("take.wav");
    struct Case {
        const char* what;
        std::function<void()> set;
    };
    const std::vector<Case> cases = {
        {"Mode", [&] { recorder->SetMode(mMono); }},
        {"BitLength", [&] { recorder->SetBitLength(b8Bit); }},
        {"SampleRate", [&] { recorder->SetSampleRate(22050); }},
        {"BufferSize", [&] { recorder->SetBufferSize(4096); }},
        {"NumBuffers", [&] { recorder->SetNumBuffers(4); }},
        {"DeviceID", [&] { recorder->SetDeviceID(0); }},
        {"CallBackMode", [&] { recorder->SetCallBackMode(cmThread); }},
    };
    for (const Case& c : cases) {
        try {
            c.set();
            ADD_FAILURE() << c.what << " was taken while recording";
        } catch (const EMMWaveInError& e) {
            EXPECT_EQ(e.Message(), "Change to property while device was open") << c.what;
        }
    }
    EXPECT_EQ(recorder->State(), dsOpen | dsStarted);
    EXPECT_EQ(recorder->Mode(), mStereo);
    EXPECT_EQ(recorder->GetBufferSize(), RecordSize);

    const std::string name = recorder->ProductName();
    recorder->SetProductName("Something else");
    EXPECT_EQ(recorder->ProductName(), name);
    const std::string format = recorder->InputFormat();
    recorder->SetInputFormat("PCM");
    EXPECT_EQ(recorder->InputFormat(), format);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "This is a read-only property, please use SelectFormat.");
    EXPECT_EQ(boxes.Last().caption, "Information");
    recorder->Stop();
}

// ---- what is written ----------------------------------------------------------------

TEST_P(RecorderModeTest, RecordsAKnownLengthExactlyAndStopsWithTheFileComplete)
{
    MakeRecorder(GetParam());
    constexpr std::int32_t length = 100000;
    recorder->SetMaxRecordTime(length);
    const std::string snapshot = PathOf("at-stop.wav");
    onStop = [&] {
        log.Add(recorder->State() == dsClosed ? "closed at stop" : "open at stop");
        std::filesystem::copy_file(PathOf("take.wav"), snapshot);
    };
    RecordInto("take.wav");
    ASSERT_TRUE(WaitForStops(1));
    const std::vector<std::string> events = log.Events();
    // The name, the file's creation, then the recording.
    EXPECT_EQ(events, (std::vector<std::string>{"change", "change", "start", "stop", "closed at stop"}));
    // The file was complete when OnStop came.
    EXPECT_TRUE(SndfileAccepts(snapshot));
    EXPECT_EQ(SoxSamples(snapshot, PathOf("scratch.raw")), Ramp(0, length));
    EXPECT_EQ(ReadBytes(snapshot), ReadBytes(PathOf("take.wav")));
    // Records given back after the limit came with nothing to write.
    EXPECT_GT(emptyData, 0);
    EXPECT_EQ(recorder->Position(), 0);
    EXPECT_EQ(mic->OpenCount(), 0);
}

TEST_F(RecorderTest, OnDataComesBeforeTheWriteAndTheOutputAfterIt)
{
    MakeRecorder();
    struct Behind : TMMDSPComponent {
        Behind(TMMWaveRecorder& r, EventLog& l) : TMMDSPComponent(nullptr), recorder(r), log(l)
        {
            ExposeLinks(true, true);
        }
        void BufferReady(PWaveHdr header) override
        {
            if (header->dwBytesRecorded > 0) log.Add("output sees " + std::to_string(recorder.Wave()->DataSize()));
            TMMDSPComponent::BufferReady(header);
        }
        TMMWaveRecorder& recorder;
        EventLog& log;
    } behind(*recorder, log);
    recorder->SetOutput(&behind);
    onData = [&](PWaveHdr header) {
        if (header->dwBytesRecorded > 0)
            log.Add("data sees " + std::to_string(recorder->Wave()->DataSize()) + " + " +
                    std::to_string(header->dwBytesRecorded));
    };
    recorder->SetMaxRecordTime(3 * RecordSize);
    RecordInto("take.wav");
    ASSERT_TRUE(WaitForStops(1));
    recorder->SetOutput(nullptr);
    std::vector<std::string> writes;
    for (const std::string& event : log.Events())
        if (event.starts_with("data") || event.starts_with("output")) writes.push_back(event);
    EXPECT_EQ(writes, (std::vector<std::string>{"data sees 0 + 8096", "output sees 8096", "data sees 8096 + 8096",
                                                "output sees 16192", "data sees 16192 + 8096", "output sees 24288"}));
}

TEST_F(RecorderTest, PositionCountsFromTheWaveWhenNotOverwriting)
{
    MakeRecorder();
    recorder->SetMaxRecordTime(4 * RecordSize);
    RecordInto("take.wav");
    ASSERT_TRUE(WaitForStops(1));
    EXPECT_EQ(recorder->Position(), 0);  // overwriting, stopped

    recorder->SetOverwriteExisting(false);
    recorder->Wave()->SetFileName(PathOf("take.wav"));
    recorder->Wave()->SetPosition(recorder->Wave()->DataSize());
    EXPECT_EQ(recorder->Position(), recorder->Wave()->GetPosition());
    std::vector<std::int32_t> positions;
    SetOnData([&](PWaveHdr) { positions.push_back(recorder->Position()); });
    recorder->SetMaxRecordTime(2 * RecordSize);
    recorder->Start();
    ASSERT_TRUE(WaitForStops(2));
    ASSERT_FALSE(positions.empty());
    // Counted on from where the recording began in the wave.
    EXPECT_GE(positions.front(), 4 * RecordSize);
    EXPECT_LE(positions.back(), 6 * RecordSize);
}

// A recording past 2 GiB: its position in bytes no longer fits the
// recorder's 32-bit position and stays at the largest value instead of
// turning negative, while the input goes on counting it exactly.
TEST_F(RecorderTest, APositionInBytesPast2GiBSaturatesInsteadOfTurningNegative)
{
    constexpr win::DWORD start = (1u << 29) - 3000;  // samples of 4 bytes: 12000 bytes short of 2 GiB
    AddMic({.initialPosition = start});
    MakeRecorder();
    std::vector<std::int32_t> positions;
    std::int64_t exact = 0;
    bool recording = true;  // the stop's reset sets the device's count back to 0
    SetOnData([&](PWaveHdr) {
        if (!recording) return;
        positions.push_back(recorder->Position());
        exact = recorder->WaveIn()->GetPosition();
    });
    RecordInto("take.wav");
    ASSERT_TRUE(WaitForData(6));
    recording = false;
    recorder->Stop();
    ASSERT_GE(positions.size(), 6u);
    EXPECT_GE(positions.front(), 0);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "the position stepped back";
    EXPECT_EQ(positions.back(), INT32_MAX);
    EXPECT_GT(exact, std::int64_t{INT32_MAX});
}

// ---- splits by a new file name ------------------------------------------------------

TEST_F(RecorderTest, ANewFileNameWhileRecordingStopsBeforeItsChange)
{
    MakeRecorder();
    RecordInto("a.wav");
    ASSERT_TRUE(WaitForData(4));
    const std::string snapshot = PathOf("a-at-stop.wav");
    onStop = [&] { std::filesystem::copy_file(PathOf("a.wav"), snapshot); };
    recorder->Wave()->SetFileName(PathOf("b.wav"));
    EXPECT_EQ(recorder->State(), dsClosed);
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"change", "change", "start", "stop", "change"}));
    EXPECT_TRUE(SndfileAccepts(snapshot));
    EXPECT_EQ(ReadBytes(snapshot), ReadBytes(PathOf("a.wav")));
    EXPECT_EQ(mic->OpenCount(), 0);

    onStop = nullptr;
    recorder->Start();
    EXPECT_EQ(log.Events(),
              (std::vector<std::string>{"change", "change", "start", "stop", "change", "change", "start"}));
    ASSERT_TRUE(WaitForData(8));
    recorder->Stop();
    EXPECT_TRUE(SndfileAccepts(PathOf("a.wav")));
    EXPECT_TRUE(SndfileAccepts(PathOf("b.wav")));
}

// A disk that is slow to answer for its free space: each write on the worker
// then takes `delay`, longer for a whole ring than a stop waits for the
// device. Never so roomy that the writer may skip asking. (On the window's
// thread such a disk holds up the test's own message pump as well, so only
// the worker meets it.)
struct SlowDisk {
    static inline std::chrono::milliseconds delay{0};
    static win::BOOL Query(const char*, win::ULONGLONG* available, win::ULONGLONG* total, win::ULONGLONG* totalFree)
    {
        std::this_thread::sleep_for(delay);  // the slowness itself, not a wait for anything
        *available = win::ULONGLONG{32} << 20;
        *total = win::ULONGLONG{1} << 35;
        if (totalFree) *totalFree = *available;
        return win::TRUE;
    }
};

struct SplitCase {
    const char* name;
    TMMCBMode mode;
    int splits;
    std::chrono::milliseconds writeDelay;
};

void PrintTo(const SplitCase& split, std::ostream* os) { *os << split.name; }

class RecorderSplitTest : public RecorderTest, public ::testing::WithParamInterface<SplitCase> {};

INSTANTIATE_TEST_SUITE_P(Splits, RecorderSplitTest,
                         ::testing::Values(SplitCase{"Window", cmWindow, 10, std::chrono::milliseconds(0)},
                                           SplitCase{"Thread", cmThread, 10, std::chrono::milliseconds(0)},
                                           SplitCase{"ThreadSlowDisk", cmThread, 2, std::chrono::milliseconds(120)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RecorderSplitTest, SplitsInARowLoseAndRepeatNothing)
{
    const SplitCase& split = GetParam();
    const TDiskFreeSpaceProc bound = DiskFreeSpaceProc;
    SlowDisk::delay = split.writeDelay;
    if (split.writeDelay.count() > 0) DiskFreeSpaceProc = &SlowDisk::Query;
    MakeRecorder(split.mode);
    std::vector<std::string> names;
    for (int part = 0; part <= split.splits; ++part) {
        names.push_back("part" + std::to_string(part) + ".wav");
        if (part == 0) {
            RecordInto(names.back());
        } else {
            recorder->Wave()->SetFileName(PathOf(names.back()));
            recorder->Start();
        }
        const int seen = dataCount;
        ASSERT_TRUE(WaitForData(seen + 3 + part % 3)) << part;
    }
    recorder->Stop();
    DiskFreeSpaceProc = bound;
    const auto parts = static_cast<std::size_t>(split.splits + 1);
    EXPECT_EQ(log.Count("start"), parts);
    EXPECT_EQ(log.Count("stop"), parts);
    ByteVector joined;
    for (const std::string& name : names) {
        EXPECT_TRUE(SndfileAccepts(PathOf(name))) << name;
        const ByteVector samples = SamplesOf(name);
        EXPECT_FALSE(samples.empty()) << name;
        joined.insert(joined.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(joined.size(), mic->FramesCaptured() * FrameBytes);
    EXPECT_TRUE(joined == Ramp(0, mic->FramesCaptured() * FrameBytes));
}

// ---- stops from inside OnData -------------------------------------------------------

TEST_P(RecorderModeTest, AStopFromOnDataCompletesLaterAndOnStopMayRecordAgain)
{
    MakeRecorder(GetParam());
    SetOnData([&](PWaveHdr) {
        if (dataCount != 5) return;
        recorder->Stop();
        log.Add(recorder->State() == (dsOpen | dsStarted) ? "asked, still recording" : "stopped at once");
    });
    onStop = [&] {
        log.Add(recorder->State() == dsClosed ? "closed at stop" : "open at stop");
        if (log.Count("stop") == 1) {
            recorder->Wave()->SetFileName(PathOf("second.wav"));
            recorder->Start();
        }
    };
    RecordInto("first.wav");
    ASSERT_TRUE(WaitForStops(1));
    const long asked = log.IndexOf("asked, still recording");
    ASSERT_GE(asked, 0);
    EXPECT_LT(asked, log.IndexOf("stop"));
    EXPECT_EQ(log.Count("closed at stop"), 1u);
    ASSERT_TRUE(Pump([&] { return recorder->State() == (dsOpen | dsStarted); }));
    const int seen = dataCount;
    ASSERT_TRUE(WaitForData(seen + 4));
    EXPECT_EQ(recorder->State(), dsOpen | dsStarted);  // the waiting close did not end it
    SetOnData(nullptr);
    recorder->Stop();
    EXPECT_EQ(log.Count("stop"), 2u);
    const ByteVector first = SamplesOf("first.wav");
    const ByteVector second = SamplesOf("second.wav");
    EXPECT_TRUE(SndfileAccepts(PathOf("first.wav")));
    EXPECT_TRUE(SndfileAccepts(PathOf("second.wav")));
    // Everything the device gave back until the stop completed was written.
    EXPECT_GE(first.size(), 5u * RecordSize);
    EXPECT_TRUE(first == Ramp(0, first.size()));
    EXPECT_TRUE(second == Ramp(first.size() / FrameBytes, second.size()));
}

// The recorder window's automatic split: a stop asked for inside OnData (or
// the limit), and the next recording started from OnStop, many times over.
struct RestartCase {
    const char* name;
    TMMCBMode mode;
    bool byLimit;
};

void PrintTo(const RestartCase& restart, std::ostream* os) { *os << restart.name; }

class RecorderRestartTest : public RecorderTest, public ::testing::WithParamInterface<RestartCase> {};

INSTANTIATE_TEST_SUITE_P(Restarts, RecorderRestartTest,
                         ::testing::Values(RestartCase{"StopFromOnDataWindow", cmWindow, false},
                                           RestartCase{"StopFromOnDataThread", cmThread, false},
                                           RestartCase{"LimitWindow", cmWindow, true},
                                           RestartCase{"LimitThread", cmThread, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RecorderRestartTest, EachRecordingEndsWithOneOnStop)
{
    const RestartCase& restart = GetParam();
    constexpr int recordings = 5;
    MakeRecorder(restart.mode);
    if (restart.byLimit) recorder->SetMaxRecordTime(3 * RecordSize + 100);
    std::atomic<int> inTake{0};
    std::atomic<bool> asked{false};
    SetOnData([&](PWaveHdr) {
        if (!restart.byLimit && ++inTake == 4 && !asked.exchange(true)) recorder->Stop();  // once per recording
    });
    int taken = 0;
    onStop = [&] {
        log.Add(recorder->State() == dsClosed ? "closed at stop" : "recording at stop");
        if (++taken < recordings) {
            inTake = 0;
            asked = false;
            recorder->Wave()->SetFileName(PathOf("take" + std::to_string(taken) + ".wav"));
            recorder->Start();
        }
    };
    RecordInto("take0.wav");
    ASSERT_TRUE(WaitForStops(recordings));
    // Any OnStop still to come would come with the last recording's stop.
    ASSERT_TRUE(Pump([&] { return recorder->State() == dsClosed; }));
    recorder->Stop();
    EXPECT_EQ(log.Count("start"), static_cast<std::size_t>(recordings));
    EXPECT_EQ(log.Count("stop"), static_cast<std::size_t>(recordings));
    EXPECT_EQ(log.Count("closed at stop"), static_cast<std::size_t>(recordings));
    for (int take = 0; take < recordings; ++take) {
        const std::string name = "take" + std::to_string(take) + ".wav";
        EXPECT_TRUE(SndfileAccepts(PathOf(name))) << name;
        if (restart.byLimit) {
            EXPECT_EQ(SamplesOf(name).size(), std::size_t{3 * RecordSize + 100}) << name;
        }
    }
}

TEST_F(RecorderTest, TheLimitInMillisecondsEndsTheRecording)
{
    MakeRecorder();
    recorder->SetTimeFormat(tfMillisecond);
    recorder->SetMaxRecordTime(1000);
    std::int32_t highest = 0;
    SetOnData([&](PWaveHdr) { highest = std::max(highest, recorder->Position()); });
    RecordInto("take.wav");
    ASSERT_TRUE(WaitForStops(1));
    EXPECT_EQ(highest, 1000);  // the position never passes the limit
    EXPECT_TRUE(SamplesOf("take.wav") == Ramp(0, 176400));
    EXPECT_EQ(recorder->Wave()->TimeFormat(), tfMillisecond);
}

// ---- faults ---------------------------------------------------------------------

struct Fault {
    const char* name;
    std::function<void(win::wave::VirtualDevice&)> inject;
    bool duringRecording;  // shown by the application, not raised by Start
    // The exception's message: one of these. A lost device is met first by
    // whichever call reaches it first, adding a record or asking the position.
    std::vector<std::string> texts;
    bool recordingBegan;  // OnStart (and so OnStop) came
    bool fileMade;        // a recording's file stays; a failed start leaves none
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class RecorderFaultTest : public RecorderTest, public ::testing::WithParamInterface<std::tuple<Fault, TMMCBMode>> {};

TEST_P(RecorderFaultTest, EndsWithTheDeviceClosedAndTheFileReadable)
{
    const auto& [fault, mode] = GetParam();
    MakeRecorder(mode);
    fault.inject(*mic);
    std::string raised;
    try {
        RecordInto("take.wav");
    } catch (const EMMWaveInError& e) {
        raised = e.Message();
    }
    if (fault.duringRecording) {
        EXPECT_EQ(raised, "");
        ASSERT_TRUE(Pump([&] { return boxes.Count() == 1 && recorder->State() == dsClosed; }));
        std::vector<std::string> shown;
        for (const std::string& text : fault.texts) shown.push_back(Shown(text));
        EXPECT_THAT(boxes.Last().text, ::testing::AnyOfArray(shown));
    } else {
        EXPECT_THAT(raised, ::testing::AnyOfArray(fault.texts));
        EXPECT_EQ(boxes.Count(), 0u);
    }
    EXPECT_EQ(errors, 1) << "the wave-in's OnError fires once for one fault";
    EXPECT_EQ(recorder->State(), dsClosed);
    EXPECT_EQ(mic->OpenCount(), 0);
    EXPECT_EQ(log.Count("start"), fault.recordingBegan ? 1u : 0u);
    EXPECT_EQ(log.Count("stop"), fault.recordingBegan ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(PathOf("take.wav")), fault.fileMade);
    if (fault.fileMade) {
        std::string report;
        EXPECT_TRUE(SndfileAccepts(PathOf("take.wav"), &report)) << report;
        const ByteVector samples = SamplesOf("take.wav");
        // An empty recording holds four zero bytes; any other holds the signal.
        EXPECT_TRUE(samples == Ramp(0, samples.size()) || samples == ByteVector(4));
    }
}

// clang-format off
const std::vector<Fault> Faults = {
    {"OpenRefused", [](auto& mic) { mic.RefuseOpen(win::MMSYSERR_NOTENABLED); }, false,
     {"WaveInOpen:\n\r" + DeviceText(win::MMSYSERR_NOTENABLED)}, false, false},
    {"DeviceBusy", [](auto& mic) { mic.SetBusy(true); }, false,
     {"WaveInOpen:\n\r" + DeviceText(win::MMSYSERR_ALLOCATED)}, false, false},
    {"OpenNoticeNeverComes", [](auto& mic) { mic.SetOpenNoticeNeverComes(true); }, false,
     {"WaveInOpen:\n\rUnable to open device"}, false, false},
    {"AddBufferFailsAtStart", [](auto& mic) { mic.FailAddBuffer(win::MMSYSERR_NOMEM); }, false,
     {"WaveInAddBuffer:\n\r" + DeviceText(win::MMSYSERR_NOMEM)}, true, false},
    {"AddBufferFailsWhileRecording", [](auto& mic) { mic.FailAddBuffer(win::MMSYSERR_NOMEM, 25); }, true,
     {"WaveInAddBuffer:\n\r" + DeviceText(win::MMSYSERR_NOMEM)}, true, true},
    {"DeviceLostWhileRecording", [](auto& mic) { mic.LoseAfterBytes(100000); }, true,
     {"WaveInGetPosition:\n\r" + DeviceText(win::MMSYSERR_NODRIVER),
      "WaveInAddBuffer:\n\r" + DeviceText(win::MMSYSERR_NODRIVER)},
     true, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Faults, RecorderFaultTest,
                         ::testing::Combine(::testing::ValuesIn(Faults), ::testing::Values(cmWindow, cmThread)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == cmWindow ? "_Window" : "_Thread");
                         });

TEST_F(RecorderTest, ALostDeviceLeavesEverythingItDeliveredInTheFile)
{
    MakeRecorder();
    mic->LoseAfterBytes(100000);
    RecordInto("take.wav");
    ASSERT_TRUE(Pump([&] { return recorder->State() == dsClosed; }));
    EXPECT_TRUE(SamplesOf("take.wav") == Ramp(0, 100000));
}

// Free space that runs out after a number of writes; never so much that the
// writer may skip asking.
struct ShrinkingDisk {
    static inline std::atomic<int> roomyQueries{0};
    static win::BOOL Query(const char*, win::ULONGLONG* available, win::ULONGLONG* total, win::ULONGLONG* totalFree)
    {
        const bool roomy = roomyQueries.fetch_sub(1) > 0;
        // Below the writer's reserve: the I/O buffer, the record and 10240 bytes.
        *available = roomy ? win::ULONGLONG{1} << 20 : 32768 + RecordSize + 10240 - 1;
        *total = win::ULONGLONG{1} << 35;
        if (totalFree) *totalFree = *available;
        return win::TRUE;
    }
};

TEST_P(RecorderModeTest, AFullDiskEndsTheRecordingWithACompleteFile)
{
    ShrinkingDisk::roomyQueries = 6;
    const TDiskFreeSpaceProc bound = DiskFreeSpaceProc;
    DiskFreeSpaceProc = &ShrinkingDisk::Query;
    MakeRecorder(GetParam());
    RecordInto("take.wav");
    const bool stopped = WaitForStops(1);
    DiskFreeSpaceProc = bound;
    ASSERT_TRUE(stopped);
    EXPECT_EQ(recorder->State(), dsClosed);
    EXPECT_EQ(log.Count("change"), 2u);  // the name and the file's creation only
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(errors, 0);
    ExpectOneErrorBeforeStop("disk is full", "take.wav");
    EXPECT_TRUE(SndfileAccepts(PathOf("take.wav")));
    EXPECT_TRUE(SamplesOf("take.wav") == Ramp(0, 6 * RecordSize));
    EXPECT_EQ(mic->OpenCount(), 0);
}

// A disk already full when the recording starts: the wave-file stage ends
// the recording on its first record while a stop, or a split by file name,
// asked for right after the start waits for the records. Either way the
// recording ends at once with its complete (empty) file, without a box, run
// after run.
TEST_P(RecorderModeTest, AStopOrSplitRightAfterTheStartOnAFullDiskEnds)
{
    struct Case {
        const char* name;
        std::function<void(TMMWaveRecorder&)> end;
    };
    const Case cases[] = {
        {"stop", [](TMMWaveRecorder& r) { r.Stop(); }},
        {"split", [this](TMMWaveRecorder& r) { r.Wave()->SetFileName(PathOf("next.wav")); }},
    };
    const TDiskFreeSpaceProc bound = DiskFreeSpaceProc;
    DiskFreeSpaceProc = &ShrinkingDisk::Query;
    MakeRecorder(GetParam());
    for (const Case& c : cases) {
        for (int run = 1; run <= 20; ++run) {
            SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
            ShrinkingDisk::roomyQueries = 0;
            const std::size_t stops = log.Count("stop");
            RecordInto("take.wav");
            c.end(*recorder);
            ASSERT_TRUE(Pump([&] { return recorder->State() == dsClosed && log.Count("stop") > stops; }));
            EXPECT_EQ(mic->OpenCount(), 0);
        }
    }
    DiskFreeSpaceProc = bound;
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_TRUE(SndfileAccepts(PathOf("take.wav")));
}

// ---- one way down for every stop ----------------------------------------------

// Every way a recording ends is one request that the wave-in carries out in
// one run: the recorder asks at most once (an end the wave-in finds itself,
// the limit or a lost device, is asked by nobody), a stop asked inside a
// delivery is carried out once from the wave-in's stop message, and nothing
// enters the wave-in while a stop of it runs. Each ends with OnStop once,
// the wave-in closed and the file complete.
struct StopPath {
    const char* name;
    // Made before the recording starts.
    std::function<void(RecorderTest&)> prepare;
    // Ends the recording once the first records are written.
    std::function<void(RecorderTest&)> end;
    int entries;  // asked of the wave-in from outside
    int runs;     // carried out from its stop message
};

void PrintTo(const StopPath& path, std::ostream* os) { *os << path.name; }

class RecorderStopPathTest : public RecorderTest,
                             public ::testing::WithParamInterface<std::tuple<StopPath, TMMCBMode>> {
public:
    void SetStopFromOnData()
    {
        SetOnData([this](PWaveHdr) {
            if (!stopAsked.exchange(true)) recorder->Stop();
        });
    }
    // The next write reaches the largest size a RIFF file holds: the file
    // to record into is one of just under 4 GiB (sparse), recorded on at
    // its end.
    void AppendAtTheSizeLimit()
    {
        const std::uint32_t dataBytes = (0xFFFFFFFFu - 44u - 12u - 2 * RecordSize) / 4u * 4u;
        WriteSparseWave(PathOf("take.wav"), dataBytes);
        recorder->SetOverwriteExisting(false);
        recorder->SetTimeFormat(tfSample);
        recorder->Wave()->SetFileName(PathOf("next.wav"));
        recorder->Wave()->SetFileName(PathOf("take.wav"));
        recorder->Wave()->SetPosition(static_cast<std::int32_t>(dataBytes / FrameBytes));
    }
    TMMWaveRecorder& Recorder() { return *recorder; }
    win::wave::VirtualDevice& Mic() { return *mic; }
    std::string Path(const std::string& name) const { return PathOf(name); }
    std::atomic<bool> stopAsked{false};
};

TEST_P(RecorderStopPathTest, EntersTheWaveInOnceWithoutNesting)
{
    const auto& [path, mode] = GetParam();
    const TDiskFreeSpaceProc bound = DiskFreeSpaceProc;
    MakeRecorder(mode);
    ShrinkingDisk::roomyQueries = 1 << 20;
    DiskFreeSpaceProc = &ShrinkingDisk::Query;
    recorder->Wave()->SetFileName(PathOf("take.wav"));
    if (path.prepare) path.prepare(*this);
    recorder->Start();
    // The stop message and every request come on this thread, after this.
    TDeviceEntries& entries = recorder->WaveIn()->Entries();
    entries.Clear();
    if (path.end) {
        ASSERT_TRUE(WaitForData(3));
        path.end(*this);
    }
    const bool stopped = WaitForStops(1);
    DiskFreeSpaceProc = bound;
    ASSERT_TRUE(stopped);
    EXPECT_EQ(entries.Entries(), path.entries) << "entries from outside";
    EXPECT_EQ(entries.Runs(), path.runs) << "runs from the stop message";
    EXPECT_EQ(entries.MostAtOnce(), 1) << "entries nested";
    EXPECT_EQ(log.Count("stop"), 1u);
    EXPECT_EQ(recorder->State(), dsClosed);
    EXPECT_EQ(mic->OpenCount(), 0);
    std::string report;
    // The size limit's file of 4 GiB is judged by the stage's own tests.
    if (std::filesystem::file_size(PathOf("take.wav")) < (std::uintmax_t{1} << 30)) {
        EXPECT_TRUE(SndfileAccepts(PathOf("take.wav"), &report)) << report;
    }
}

// clang-format off
const StopPath StopPaths[] = {
    {"OwnersStop", nullptr, [](RecorderTest& t) { static_cast<RecorderStopPathTest&>(t).Recorder().Stop(); }, 1, 0},
    {"StopFromOnData", nullptr, [](RecorderTest& t) { static_cast<RecorderStopPathTest&>(t).SetStopFromOnData(); },
     1, 1},
    {"CloseOfTheWaveIn", nullptr,
     [](RecorderTest& t) { static_cast<RecorderStopPathTest&>(t).Recorder().WaveIn()->Close(); }, 1, 0},
    {"SplitByFileName", nullptr, [](RecorderTest& t) {
         auto& test = static_cast<RecorderStopPathTest&>(t);
         test.Recorder().Wave()->SetFileName(test.Path("next.wav"));
     }, 1, 0},
    {"FullDisk", nullptr, [](RecorderTest&) { ShrinkingDisk::roomyQueries = 0; }, 1, 1},
    {"SizeLimit", [](RecorderTest& t) { static_cast<RecorderStopPathTest&>(t).AppendAtTheSizeLimit(); }, nullptr,
     1, 1},
    {"RecordLimit", [](RecorderTest& t) { static_cast<RecorderStopPathTest&>(t).Recorder().SetMaxRecordTime(
         5 * RecordSize); }, nullptr, 0, 1},
    {"LostDevice", [](RecorderTest& t) { static_cast<RecorderStopPathTest&>(t).Mic().LoseAfterBytes(
         5 * RecordSize); }, nullptr, 0, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Paths, RecorderStopPathTest,
                         ::testing::Combine(::testing::ValuesIn(StopPaths), ::testing::Values(cmWindow, cmThread)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == cmWindow ? "_Window" : "_Thread");
                         });

// ---- a real small file system --------------------------------------------------

// The writer's reserve: below this much free space it ends the recording
// (its I/O buffer, a record and 10240 bytes).
constexpr std::uint64_t WriterReserve = 32768 + RecordSize + 10240;

// Mounts a tmpfs of `bytes` in the test's folder, or skips the test where
// this process may not mount.
#define MOUNT_SMALL_FILE_SYSTEM(name, bytes)                   \
    nv::testing::SmallFileSystem name(PathOf("small"), bytes); \
    if (!name.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << name.WhyNotMounted()

// A recording onto a file system that fills: the system's own free space
// ends it below the writer's reserve, with one message naming the file, and
// what reached the disk is a whole file that sndfile-info and sox read, every
// sample in place.
TEST_P(RecorderModeTest, ARecordingThatFillsARealFileSystemEndsWithACompleteFile)
{
    MOUNT_SMALL_FILE_SYSTEM(disk, 512 * 1024);
    MakeRecorder(GetParam());
    recorder->Wave()->SetFileName(disk.PathOf("take.wav"));
    recorder->Start();
    ASSERT_TRUE(WaitForStops(1));
    EXPECT_EQ(recorder->State(), dsClosed);
    EXPECT_EQ(boxes.Count(), 0u);
    ExpectOneErrorBeforeStop("disk is full", "small/take.wav");
    std::string report;
    EXPECT_TRUE(SndfileAccepts(disk.PathOf("take.wav"), &report)) << report;
    const ByteVector samples = SoxSamples(disk.PathOf("take.wav"), PathOf("scratch.raw"));
    EXPECT_TRUE(samples == Ramp(0, samples.size()));
    // It stopped for the reserve, not much before it.
    EXPECT_LT(disk.FreeBytes(), WriterReserve);
    EXPECT_GT(samples.size(), 512u * 1024u - 2 * WriterReserve);
    EXPECT_EQ(mic->OpenCount(), 0);
}

// A file system already below the reserve at the start: a stop, or a split
// as the window makes it (the next file's name, then a start), right after
// the start ends the recording at once, without a box, run after run, and
// leaves whole files behind.
TEST_P(RecorderModeTest, AStopOrSplitRightAfterTheStartOnAFullRealFileSystemEnds)
{
    struct Case {
        const char* name;
        std::function<void(TMMWaveRecorder&, const nv::testing::SmallFileSystem&)> end;
    };
    const Case cases[] = {
        {"stop", [](TMMWaveRecorder& r, const auto&) { r.Stop(); }},
        {"split",
         [](TMMWaveRecorder& r, const auto& disk) {
             r.Wave()->SetFileName(disk.PathOf("next.wav"));
             r.Start();
         }},
    };
    MOUNT_SMALL_FILE_SYSTEM(disk, 256 * 1024);
    disk.FillLeaving(16 * 1024);
    ASSERT_LT(disk.FreeBytes(), WriterReserve);
    MakeRecorder(GetParam());
    for (const Case& c : cases) {
        for (int run = 1; run <= 20; ++run) {
            SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
            const std::size_t stops = log.Count("stop");
            recorder->Wave()->SetFileName(disk.PathOf("take.wav"));
            recorder->Start();
            c.end(*recorder, disk);
            ASSERT_TRUE(Pump([&] { return recorder->State() == dsClosed && log.Count("stop") > stops; }));
            EXPECT_EQ(mic->OpenCount(), 0);
        }
    }
    EXPECT_EQ(boxes.Count(), 0u);
    for (const char* name : {"take.wav", "next.wav"}) {
        std::string report;
        EXPECT_TRUE(SndfileAccepts(disk.PathOf(name), &report)) << name << ": " << report;
    }
}

// A write that fails although the free-space answer kept from an earlier
// query said there was room (the disk filled meanwhile) still ends the
// recording with a complete file and says so.
TEST_P(RecorderModeTest, AFailedWriteUnderAKeptFreeSpaceAnswerEndsWithACompleteFileAndSaysSo)
{
    MakeRecorder(GetParam());
    {
        FileSizeLimit diskFull(200000);
        RecordInto("take.wav");
        ASSERT_TRUE(WaitForStops(1));
    }
    EXPECT_EQ(recorder->State(), dsClosed);
    ExpectOneErrorBeforeStop("failed", "take.wav");
    std::string report;
    EXPECT_TRUE(SndfileAccepts(PathOf("take.wav"), &report)) << report;
    const ByteVector samples = SamplesOf("take.wav");
    EXPECT_GE(samples.size(), 4u * 32768u);  // whole I/O buffers reached the disk
    EXPECT_TRUE(samples == Ramp(0, samples.size()));
}

// Every write fits, but the finish (sizes and "fact") does not: the file
// holds all samples and says so through its sizes; the recorder says it
// could not be completed.
TEST_P(RecorderModeTest, AFileThatCannotBeCompletedIsReported)
{
    constexpr std::int32_t recorded = 3 * RecordSize;
    constexpr rlim_t header = 46;  // "RIFF", "WAVE", an 18-byte "fmt " and the "data" header
    MakeRecorder(GetParam());
    recorder->SetMaxRecordTime(recorded);
    {
        FileSizeLimit diskFull(header + recorded + 4);
        RecordInto("take.wav");
        ASSERT_TRUE(WaitForStops(1));
    }
    ExpectOneErrorBeforeStop("could not be completed", "take.wav");
    std::string report;
    EXPECT_TRUE(SndfileAccepts(PathOf("take.wav"), &report)) << report;
    EXPECT_TRUE(SamplesOf("take.wav") == Ramp(0, recorded));
}

// The output folder deleted, with the track in it, while it is recorded
// into: the recording ends with one message that says the folder is gone,
// not that the disk is full.
TEST_P(RecorderModeTest, DeletingTheOutputFolderEndsTheRecordingSayingTheFolderIsGone)
{
    AddMic({.paced = true});
    MakeRecorder(GetParam());
    const std::filesystem::path out = folder / "out";
    std::filesystem::create_directory(out);
    recorder->Wave()->SetFileName((out / "take.wav").string());
    recorder->Start();
    ASSERT_TRUE(WaitForData(3));
    std::filesystem::remove_all(out);
    ASSERT_TRUE(WaitForStops(1));
    EXPECT_EQ(recorder->State(), dsClosed);
    const std::vector<std::string> texts = ErrorTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("The folder \"" + out.string() + "\" is gone"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[0].find("disk is full"), std::string::npos) << texts[0];
    ASSERT_TRUE(recorder->LastIncident());
    EXPECT_EQ(recorder->LastIncident()->Kind, TIncidentKind::FailedWrite);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(mic->OpenCount(), 0);
}

// Each incident of a recording, made from outside (a full disk, a file size
// limit, the driver's overruns, a lost device), reaches the owner once, with
// its kind and its text: the file's and the overruns through the recorder's
// OnError, before OnStop; a lost device through the wave-in's, as the
// failure the application shows. Every record delivered is in the file, in
// order, and the device is closed.
class RecorderIncidentTest;

struct CaptureIncident {
    const char* name;
    std::function<void(RecorderIncidentTest&)> record;  // records until the incident has ended it
    TIncidentKind kind;
    std::string text;      // the incident's text holds it
    bool toldByRecorder;   // else by the wave-in alone
    bool everyRecordKept;  // the file holds every record delivered
};

void PrintTo(const CaptureIncident& incident, std::ostream* out) { *out << incident.name; }

class RecorderIncidentTest : public RecorderTest,
                             public ::testing::WithParamInterface<std::tuple<CaptureIncident, TMMCBMode>> {
public:
    using RecorderTest::boxes;
    using RecorderTest::mic;
    using RecorderTest::Pump;
    using RecorderTest::recorder;
    using RecorderTest::RecordInto;
    using RecorderTest::WaitForData;

    void RecordUntilStopped()
    {
        RecordInto("take.wav");
        ASSERT_TRUE(WaitForStops(1));
    }
};

const CaptureIncident CaptureIncidents[] = {
    {"DiskFull",
     [](RecorderIncidentTest& test) {
         ShrinkingDisk::roomyQueries = 6;
         const TDiskFreeSpaceProc bound = DiskFreeSpaceProc;
         DiskFreeSpaceProc = &ShrinkingDisk::Query;
         test.RecordUntilStopped();
         DiskFreeSpaceProc = bound;
     },
     TIncidentKind::DiskFull, "The disk is full", true, false},
    {"FailedWrite",
     [](RecorderIncidentTest& test) {
         FileSizeLimit diskFull(200000);
         test.RecordUntilStopped();
     },
     TIncidentKind::FailedWrite, "failed: the recording was ended", true, false},
    {"NotCompleted",
     [](RecorderIncidentTest& test) {
         auto& self = test;
         self.recorder->SetMaxRecordTime(3 * RecordSize);
         FileSizeLimit diskFull(46 + 3 * RecordSize + 4);
         self.RecordUntilStopped();
     },
     TIncidentKind::NotCompleted, "could not be completed", true, true},
    {"Overruns",
     [](RecorderIncidentTest& test) {
         auto& self = test;
         self.RecordInto("take.wav");
         ASSERT_TRUE(self.WaitForData(3));
         self.mic->Overrun(3);
         self.recorder->Stop();
     },
     TIncidentKind::Overrun, OverrunText(3), true, true},
    {"DeviceLost",
     [](RecorderIncidentTest& test) {
         auto& self = test;
         self.mic->LoseAfterBytes(5 * RecordSize + 100);
         self.RecordInto("take.wav");
         ASSERT_TRUE(self.Pump([&] { return self.recorder->State() == dsClosed && self.boxes.Count() > 0; }));
     },
     TIncidentKind::DeviceLost, ":\n\rNo device driver is present for this device.", false, true},
};

INSTANTIATE_TEST_SUITE_P(Incidents, RecorderIncidentTest,
                         ::testing::Combine(::testing::ValuesIn(CaptureIncidents),
                                            ::testing::Values(cmWindow, cmThread)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == cmWindow ? "_Window" : "_Thread");
                         });

TEST_P(RecorderIncidentTest, ReachesTheOwnerOnceWithItsKindAndText)
{
    // Not a structured binding: lambdas below capture the incident.
    const auto& incident = std::get<0>(GetParam());
    const TMMCBMode mode = std::get<1>(GetParam());
    MakeRecorder(mode);
    std::atomic<std::uint64_t> delivered{0};
    SetOnData([&](PWaveHdr header) { delivered += header->dwBytesRecorded; });
    std::optional<TIncident> atWaveInError;
    recorder->WaveIn()->OnError = [&](vcl::TObject*) {
        ++errors;
        atWaveInError = recorder->WaveIn()->LastIncident();
    };
    incident.record(*this);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Pump([&] { return recorder->State() == dsClosed; }));

    const std::vector<std::string> texts = ErrorTexts();
    if (incident.toldByRecorder) {
        ASSERT_EQ(texts.size(), 1u);
        ASSERT_TRUE(recorder->LastIncident());
        EXPECT_EQ(recorder->LastIncident()->Kind, incident.kind);
        EXPECT_EQ(recorder->LastIncident()->Text, texts[0]);
        EXPECT_NE(texts[0].find(incident.text), std::string::npos) << texts[0];
        EXPECT_LT(log.IndexOf("error: " + texts[0]), log.IndexOf("stop"));
        EXPECT_EQ(boxes.Count(), 0u);
    } else {
        EXPECT_TRUE(texts.empty());
        EXPECT_FALSE(recorder->LastIncident());
    }
    // The wave-in fires OnError only for what it found itself: a lost device,
    // or the overruns it tells as it stops.
    const bool waveInTells = incident.kind == TIncidentKind::DeviceLost || incident.kind == TIncidentKind::Overrun;
    EXPECT_EQ(errors, waveInTells ? 1 : 0);
    if (waveInTells) {
        ASSERT_TRUE(atWaveInError);
        EXPECT_EQ(atWaveInError->Kind, incident.kind);
        EXPECT_TRUE(atWaveInError->Text.ends_with(incident.text)) << atWaveInError->Text;
        EXPECT_EQ(recorder->WaveIn()->LastIncident(), atWaveInError);
    }
    if (incident.kind == TIncidentKind::DeviceLost) {
        EXPECT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Last().text, Shown(atWaveInError->Text));
    }

    EXPECT_EQ(mic->OpenCount(), 0);
    EXPECT_EQ(log.Count("stop"), 1u);
    std::string report;
    EXPECT_TRUE(SndfileAccepts(PathOf("take.wav"), &report)) << report;
    const ByteVector samples = SamplesOf("take.wav");
    EXPECT_TRUE(samples == Ramp(0, samples.size())) << "a record lost or repeated";
    if (incident.everyRecordKept) {
        EXPECT_EQ(samples.size(), delivered.load());
    }
}

TEST_F(RecorderTest, AnOrdinaryRecordingReportsNoError)
{
    MakeRecorder();
    RecordInto("take.wav");
    ASSERT_TRUE(WaitForData(5));
    recorder->Stop();
    EXPECT_TRUE(ErrorTexts().empty());
    EXPECT_EQ(recorder->LastError(), "");
    EXPECT_FALSE(recorder->LastIncident());
    EXPECT_FALSE(recorder->WaveIn()->LastIncident());
}

// ---- the stored format ---------------------------------------------------------------

TEST_F(RecorderTest, ANonPcmFormatIsStoredAsWaveFormatExAndRestored)
{
    MakeRecorder();
    vcl::TBinaryPropertyWriter writer;
    EXPECT_TRUE(writer.Write(recorder.get()).empty());  // PCM is stored through its properties

    // An ADPCM record with 32 bytes of coefficients behind it.
    std::vector<std::uint8_t> adpcm(18 + 32);
    WAVEFORMATEX head{2, 2, 44100, 44359, 2048, 4, 32};
    std::memcpy(adpcm.data(), &head, 18);
    for (std::size_t i = 18; i < adpcm.size(); ++i) adpcm[i] = static_cast<std::uint8_t>(i * 7);
    recorder->SetPWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(adpcm.data()));
    ASSERT_EQ(WaveFormatSize(recorder->GetPWaveFormat()), 50);

    vcl::TBinaryPropertyWriter second;
    const vcl::TBinaryProperties stored = second.Write(recorder.get());
    ASSERT_EQ(stored.count("WaveFormatEx"), 1u);
    EXPECT_EQ(stored.at("WaveFormatEx"), adpcm);

    TMMWaveRecorder restored(nullptr);
    vcl::TBinaryPropertyReader reader;
    reader.Read(&restored, stored);
    EXPECT_TRUE(
        WaveFormatsEqual(restored.WaveIn()->GetPWaveFormat(), reinterpret_cast<const WAVEFORMATEX*>(adpcm.data())));

    // A damaged store claims more extra bytes than it holds.
    vcl::TBinaryProperties damaged = stored;
    damaged["WaveFormatEx"].resize(24);
    TMMWaveRecorder fromDamaged(nullptr);
    reader.Read(&fromDamaged, damaged);
    EXPECT_LE(WaveFormatSize(fromDamaged.WaveIn()->GetPWaveFormat()), 24);
}

}  // namespace
