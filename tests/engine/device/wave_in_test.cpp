// The capture component on the virtual driver: properties and their refusals,
// the format test, delivery in the window and thread modes, the recording
// limit, the deferred stop and close, the position across a counter wrap,
// pause before start, and failures inside a delivery.
#include "engine/device/wave_in.h"

#include "engine/base/engine_utils.h"
#include "engine/chain/dsp_thread.h"
#include "engine/format/pcm.h"
#include "tests/engine/capture_fixtures.h"
#include "vcl/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace {

using namespace mm;
using namespace mm::testing;
using win::wave::VirtualRamp;

// The exact text every property setter raises when it is refused while the device is open; each
// refused case below compares its EMMWaveInError message with this.
const std::string OpenRefusal = "Change to property while device was open";

// A plain stage behind the component that keeps what reaches it.
class Sink : public TMMDSPComponent {
public:
    // The log may be null, and then BufferReady adds no "sink" entry; only the log's address is
    // stored here.
    explicit Sink(EventLog* log = nullptr) : TMMDSPComponent(nullptr), FLog(log) { ExposeLinks(true, true); }

    // In thread mode this runs on the worker while the test thread reads Bytes and Sizes, so both
    // are kept under FLock. Only dwBytesRecorded bytes are copied, so a record shortened at the
    // recording limit adds just its data. A zero-byte record adds nothing to the bytes but still
    // adds a size entry.
    void BufferReady(PWaveHdr lpWaveHdr) override
    {
        {
            std::lock_guard guard(FLock);
            const auto* data = reinterpret_cast<const std::byte*>(lpWaveHdr->lpData);
            FBytes.insert(FBytes.end(), data, data + lpWaveHdr->dwBytesRecorded);
            FSizes.push_back(lpWaveHdr->dwBytesRecorded);
        }
        // The "sink" entry is written after the lock is released and after the record is stored.
        // Tests read its place in the log to see that a handler's record still went on to this
        // stage.
        if (FLog) FLog->Add("sink");
        // Hands the header on to the base class only after it has been recorded here, so the base
        // class's own handling runs last.
        TMMDSPComponent::BufferReady(lpWaveHdr);
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the worker keeps
    // appending.
    ByteVector Bytes() const
    {
        std::lock_guard guard(FLock);
        return FBytes;
    }
    std::vector<win::DWORD> Sizes() const
    {
        std::lock_guard guard(FLock);
        return FSizes;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex FLock;
    EventLog* FLog;
    ByteVector FBytes;
    std::vector<win::DWORD> FSizes;
};

class WaveInTest : public CaptureTest {
protected:
    // The component is destroyed before the base teardown runs, so it closes before anything the
    // base class tears down.
    void TearDown() override
    {
        waveIn.reset();
        CaptureTest::TearDown();
    }

    // A caller may pass a prebuilt subclass, such as ResetKeepsRecords, in place of a plain
    // TMMWaveIn. The callback mode is set before any handler is attached. Every event is logged by
    // name, and OnStop also records its thread and runs the onStop hook. Each delivered record is
    // numbered and offered to onRecord, and then goes on to the sink.
    void MakeWaveIn(TMMCBMode mode = cmWindow, std::unique_ptr<TMMWaveIn> made = nullptr)
    {
        // A test that needs a configured device calls AddMic with its options first; only
        // otherwise is a default mic added here.
        if (!mic) AddMic();
        waveIn = made ? std::move(made) : std::make_unique<TMMWaveIn>(nullptr);
        waveIn->SetCallBackMode(mode);
        waveIn->OnError = [this](vcl::TObject*) { log.Add("error"); };
        waveIn->OnOpen = [this](vcl::TObject*) { log.Add("open"); };
        waveIn->OnStart = [this](vcl::TObject*) { log.Add("start"); };
        waveIn->OnPause = [this](vcl::TObject*) { log.Add("pause"); };
        waveIn->OnRestart = [this](vcl::TObject*) { log.Add("restart"); };
        waveIn->OnStop = [this](vcl::TObject*) {
            stopThread = std::this_thread::get_id();
            log.Add("stop");
            if (onStop) onStop();
        };
        waveIn->OnClose = [this](vcl::TObject*) { log.Add("close"); };
        waveIn->SetOnBufferReady([this](vcl::TObject*, PWaveHdr header) {
            // Counted before the lock and whether or not a hook is set. Numbering starts at 1, so
            // a hook's "number == 2" means the second record.
            const int number = ++records;
            std::lock_guard guard(hookLock);
            if (onRecord) onRecord(number, header);
        });
        waveIn->SetOutput(&sink);
    }
    // Stereo16 is 44100 Hz, 2 channels, 16 bits: 4 bytes a frame and 176400 bytes a second. The
    // default 8096-byte record holds 2024 frames.
    void UseCdFormat(std::int32_t bufferSize = 8096)
    {
        const WAVEFORMATEX format = Stereo16();
        waveIn->SetPWaveFormat(&format);
        waveIn->SetBufferSize(bufferSize);
    }
    // Pumps the main thread's messages until the event has been logged count times. It returns
    // false if Pump gives up first.
    bool PumpUntilLogged(const std::string& event, std::size_t count = 1)
    {
        return Pump([&] { return log.Count(event) >= count; });
    }

    // The worker calls onRecord in thread mode while the test thread may
    // replace it: a hook set while recording goes through here.
    void SetOnRecord(std::function<void(int, PWaveHdr)> hook)
    {
        std::lock_guard guard(hookLock);
        onRecord = std::move(hook);
    }

    std::unique_ptr<TMMWaveIn> waveIn;
    Sink sink{&log};
    EventLog log;
    // Atomic because the worker increments it in thread mode while the test thread reads it.
    std::atomic<int> records{0};
    std::recursive_mutex hookLock;  // a hook that calls into the component may be entered again
    std::function<void(int, PWaveHdr)> onRecord;
    std::function<void()> onStop;
    // The thread that ran OnStop. Tests compare it with the main thread's id to see that a stop
    // asked from the worker completes on the main thread.
    std::thread::id stopThread;
};

class WaveInModeTest : public WaveInTest, public ::testing::WithParamInterface<TMMCBMode> {};

// Runs each mode test twice, once with window delivery and once with the worker thread, named
// "Window" and "Thread".
INSTANTIATE_TEST_SUITE_P(Modes, WaveInModeTest, ::testing::Values(cmWindow, cmThread),
                         [](const ::testing::TestParamInfo<TMMCBMode>& info) {
                             return info.param == cmWindow ? std::string("Window") : std::string("Thread");
                         });

// ---- properties ---------------------------------------------------------------

TEST_F(WaveInTest, NewComponentCarriesItsDefaults)
{
    AddMic({.name = "Desk Mic"});
    MakeWaveIn();
    EXPECT_EQ(waveIn->NumDevs(), 1);
    EXPECT_EQ(waveIn->GetDeviceID(), 0);
    EXPECT_EQ(waveIn->GetProductName(), "Desk Mic");
    // The default format is 11025 Hz mono 8 bits, so a byte is a sample.
    const WAVEFORMATEX expected = Pcm(1, 11025, 8);
    EXPECT_TRUE(WaveFormatsEqual(waveIn->GetPWaveFormat(), &expected));
    EXPECT_EQ(waveIn->TimeFormat(), tfByte);
    EXPECT_EQ(waveIn->State(), dsClosed);
    EXPECT_EQ(waveIn->GetPosition(), 0);
    EXPECT_EQ(waveIn->GetNumBuffers(), 10);
    EXPECT_EQ(waveIn->GetBufferSize(), 2048);
    // -1 is "no limit"; the matching byte limit is INT32_MAX.
    EXPECT_EQ(waveIn->MaxRecordTime(), -1);
    EXPECT_EQ(waveIn->RecordLimit(), INT32_MAX);
    EXPECT_EQ(waveIn->GetCallBackMode(), cmWindow);
    EXPECT_EQ(waveIn->Priority(), vcl::tpHigher);
}

TEST_F(WaveInTest, WithoutAnInputDeviceNothingOpens)
{
    // No mic is added, so the driver has no input device at all.
    waveIn = std::make_unique<TMMWaveIn>(nullptr);
    EXPECT_EQ(waveIn->NumDevs(), 0);
    EXPECT_EQ(waveIn->GetDeviceID(), InvalidId);
    EXPECT_EQ(waveIn->GetProductName(), "No wave audio recording device found");
    // The missing device is reported before the device number.
    EXPECT_THROW(
        {
            try {
                waveIn->Start();
            } catch (const EMMWaveInError& e) {
                EXPECT_EQ(e.Message(), "No wave audio recording device found");
                throw;
            }
        },
        EMMWaveInError);
    EXPECT_EQ(waveIn->State(), dsClosed);
}

TEST_F(WaveInTest, DeviceIdOutsideTheDevicesBecomesInvalidId)
{
    AddMic({.name = "First"});
    // The second device goes straight to the driver, which gives indexes 0 and 1.
    driver->AddDevice({.name = "Second"});
    MakeWaveIn();
    struct Case {
        TMMDeviceId given;
        TMMDeviceId stored;
        std::string name;
    };
    // The cases run in order on one component. -1 selects the mapper, and 2 and -3 fall outside
    // the two devices and are stored as InvalidId. The last case restores device 0.
    for (const Case& c : {Case{-1, MapperId, "Virtual Sound Mapper"}, Case{1, 1, "Second"},
                          Case{2, InvalidId, "No wave audio recording device found"},
                          Case{-3, InvalidId, "No wave audio recording device found"}, Case{0, 0, "First"}}) {
        waveIn->SetDeviceID(c.given);
        EXPECT_EQ(waveIn->GetDeviceID(), c.stored) << c.given;
        EXPECT_EQ(waveIn->GetProductName(), c.name) << c.given;
    }
    EXPECT_EQ(GetWaveInDeviceName(-1), "Virtual Sound Mapper");
    EXPECT_EQ(GetWaveInDeviceName(1), "Second");
    EXPECT_EQ(GetWaveInDeviceName(2), "");
    EXPECT_EQ(GetWaveInDeviceName(-2), "");

    // 5 is stored as InvalidId, as the cases above show. Open therefore refuses with "Invalid
    // DeviceID", and the mic is never opened.
    waveIn->SetDeviceID(5);
    try {
        waveIn->Open();
        FAIL() << "opened an invalid device";
    } catch (const EMMWaveInError& e) {
        EXPECT_EQ(e.Message(), "Invalid DeviceID");
    }
    EXPECT_EQ(mic->OpenCount(), 0);
}

TEST_F(WaveInTest, SettersClampOrIgnoreValuesOutOfRange)
{
    MakeWaveIn();
    struct Case {
        const char* what;
        std::function<void()> set;
        std::function<std::int32_t()> get;
        std::int32_t expected;
    };
    // Every case acts on the same component, so each expectation also sees the earlier setters. A
    // NumBuffers of 1, 0 or -4 leaves the 10 it had, and 501 gives the top value of 500. A
    // BufferSize of 10 is raised to 32. Rates are held to 8000..100000, and mode 5 leaves Mono.
    // The last rate set is 200000, which is why the format shows 100000 afterwards.
    const std::vector<Case> cases = {
        {"NumBuffers 1", [&] { waveIn->SetNumBuffers(1); }, [&] { return waveIn->GetNumBuffers(); }, 10},
        {"NumBuffers 0", [&] { waveIn->SetNumBuffers(0); }, [&] { return waveIn->GetNumBuffers(); }, 10},
        {"NumBuffers -4", [&] { waveIn->SetNumBuffers(-4); }, [&] { return waveIn->GetNumBuffers(); }, 10},
        {"NumBuffers 501", [&] { waveIn->SetNumBuffers(501); }, [&] { return waveIn->GetNumBuffers(); }, 500},
        {"BufferSize 10", [&] { waveIn->SetBufferSize(10); }, [&] { return waveIn->GetBufferSize(); }, 32},
        {"SampleRate 4000", [&] { waveIn->SetSampleRate(4000); }, [&] { return waveIn->SampleRate(); }, 8000},
        {"SampleRate 200000", [&] { waveIn->SetSampleRate(200000); }, [&] { return waveIn->SampleRate(); }, 100000},
        {"Mode 5", [&] { waveIn->SetMode(static_cast<TMMMode>(5)); }, [&] { return int{waveIn->Mode()}; }, mMono},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(c.get(), c.expected) << c.what;
    }
    // The own format follows the stored values.
    EXPECT_EQ(waveIn->GetPWaveFormat()->nSamplesPerSec, 100000u);
}

TEST_F(WaveInTest, PropertySettersAreRefusedWhileOpen)
{
    MakeWaveIn();
    waveIn->Open();
    ASSERT_EQ(waveIn->State(), dsOpen);
    struct Case {
        const char* what;
        std::function<void()> set;
    };
    const std::vector<Case> cases = {
        {"Mode", [&] { waveIn->SetMode(mStereo); }},
        {"BitLength", [&] { waveIn->SetBitLength(b16Bit); }},
        {"SampleRate", [&] { waveIn->SetSampleRate(44100); }},
        {"BufferSize", [&] { waveIn->SetBufferSize(4096); }},
        {"NumBuffers", [&] { waveIn->SetNumBuffers(4); }},
        {"DeviceID", [&] { waveIn->SetDeviceID(0); }},
        {"CallBackMode, even unchanged", [&] { waveIn->SetCallBackMode(cmWindow); }},
    };
    // Each refusal must throw the open-refusal text and fire OnError exactly once, which is why
    // the error count is taken before every case.
    for (const Case& c : cases) {
        const std::size_t errors = log.Count("error");
        try {
            c.set();
            ADD_FAILURE() << c.what << " was taken while open";
        } catch (const EMMWaveInError& e) {
            EXPECT_EQ(e.Message(), OpenRefusal) << c.what;
        }
        EXPECT_EQ(log.Count("error"), errors + 1) << c.what;
    }
    EXPECT_EQ(waveIn->Mode(), mMono);
    EXPECT_EQ(waveIn->BitLength(), b8Bit);
    EXPECT_EQ(waveIn->SampleRate(), 11025);
    EXPECT_EQ(waveIn->GetBufferSize(), 2048);
    EXPECT_EQ(waveIn->GetNumBuffers(), 10);
    // Assigning a format closes the device first, and then takes it.
    const WAVEFORMATEX format = Stereo16();
    // Unlike the setters above, assigning a whole format is not refused. The device is closed, and
    // rate, mode and bit length are then taken from the format.
    waveIn->SetPWaveFormat(&format);
    EXPECT_EQ(waveIn->State(), dsClosed);
    EXPECT_EQ(waveIn->SampleRate(), 44100);
    EXPECT_EQ(waveIn->Mode(), mStereo);
    EXPECT_EQ(waveIn->BitLength(), b16Bit);
}

TEST_F(WaveInTest, CallbackModeIsRefusedWithAMessageBox)
{
    MakeWaveIn();
    // cmCallback is refused with a message box and the mode stays cmWindow; cmThread is then taken
    // without another box.
    waveIn->SetCallBackMode(cmCallback);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text,
              "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under Windows 95");
    EXPECT_EQ(boxes.Last().caption, "TMMWaveIn");
    EXPECT_EQ(boxes.Last().flags, vcl::MB_OK);
    EXPECT_EQ(waveIn->GetCallBackMode(), cmWindow);

    waveIn->SetCallBackMode(cmThread);
    EXPECT_EQ(waveIn->GetCallBackMode(), cmThread);
    EXPECT_EQ(boxes.Count(), 1u);
}

TEST_F(WaveInTest, RecordLimitIsInBytesAndMaxRecordTimeFollowsTheTimeFormat)
{
    MakeWaveIn();
    UseCdFormat();
    waveIn->SetTimeFormat(tfMillisecond);
    // At 176400 bytes a second, 1000 ms gives 176400 bytes, and in samples 176400 / 4 = 44100. The
    // byte limit is the same whichever unit is shown.
    waveIn->SetMaxRecordTime(1000);
    EXPECT_EQ(waveIn->RecordLimit(), 176400);
    waveIn->SetTimeFormat(tfByte);
    EXPECT_EQ(waveIn->MaxRecordTime(), 176400);
    waveIn->SetTimeFormat(tfSample);
    EXPECT_EQ(waveIn->MaxRecordTime(), 44100);
    EXPECT_EQ(waveIn->RecordLimit(), 176400);
    // A limit in bytes is a whole number of frames.
    waveIn->SetTimeFormat(tfByte);
    // 1001 bytes is not a whole number of 4-byte frames, and the limit becomes 1000, the multiple
    // of 4 below it.
    waveIn->SetMaxRecordTime(1001);
    EXPECT_EQ(waveIn->RecordLimit(), 1000);
}

// Limits of any 32-bit size in any unit, in bytes of 44100 Hz stereo 16 bits
// (176400 bytes a second, 4 a frame): computed exactly, rounded to the
// nearest byte and raised to a whole frame, as the 32-bit conversions do.
struct LimitCase {
    const char* name;
    TMMTimeFormats unit;
    std::int32_t value;
    std::int64_t bytes;
};

void PrintTo(const LimitCase& limit, std::ostream* os) { *os << limit.name; }

class WaveInLimitTest : public WaveInTest, public ::testing::WithParamInterface<LimitCase> {};

// Worked values. 12173944 ms × 176.4 = 2147483721.6, which rounds to 2147483722 and goes up to the
// frame at 2147483724. INT32_MAX ms gives 378816115330.8, which becomes 378816115331 and then
// 378816115332. Samples are 4 bytes each, so 536870912 is exactly 2^31. INT32_MAX bytes comes down
// to 2147483644.
INSTANTIATE_TEST_SUITE_P(Limits, WaveInLimitTest,
                         ::testing::Values(LimitCase{"OneSecond", tfMillisecond, 1000, 176400},
                                           LimitCase{"MillisecondsPast2GiB", tfMillisecond, 12173944, 2147483724},
                                           LimitCase{"LargestMilliseconds", tfMillisecond, INT32_MAX, 378816115332},
                                           LimitCase{"SamplesPast2GiB", tfSample, 536870912, 2147483648},
                                           LimitCase{"LargestSamples", tfSample, INT32_MAX, 8589934588},
                                           LimitCase{"LargestBytes", tfByte, INT32_MAX, 2147483644}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WaveInLimitTest, HoldsExactlyAcrossTimeFormatChangesAndAStart)
{
    const LimitCase& limit = GetParam();
    MakeWaveIn();
    UseCdFormat();
    waveIn->SetTimeFormat(limit.unit);
    waveIn->SetMaxRecordTime(limit.value);
    EXPECT_EQ(waveIn->RecordLimit(), limit.bytes);
    for (TMMTimeFormats other : {tfByte, tfSample, tfMillisecond}) {
        waveIn->SetTimeFormat(other);
        EXPECT_EQ(waveIn->RecordLimit(), limit.bytes) << other;
        EXPECT_GT(waveIn->MaxRecordTime(), 0) << other;  // still a limit, never "none"
    }
    // Switching back returns the value exactly as it was set, not one derived again from the byte
    // limit.
    waveIn->SetTimeFormat(limit.unit);
    EXPECT_EQ(waveIn->MaxRecordTime(), limit.value);

    // A start recomputes the limit from the value as it was set.
    waveIn->SetTimeFormat(tfByte);
    // Started with the time format on bytes, yet the limit still comes from the value as it was
    // set in its own unit.
    waveIn->Start();
    EXPECT_EQ(waveIn->RecordLimit(), limit.bytes);
    waveIn->Close();
}

TEST_F(WaveInTest, ALimitPast2GiBLetsFullRecordsThrough)
{
    MakeWaveIn();
    // The limit is about 2^31 bytes, far beyond the 20 records waited for. Every one of those
    // records must come back full, and the limit must not stop the recording.
    UseCdFormat(8096);
    waveIn->SetTimeFormat(tfMillisecond);
    waveIn->SetMaxRecordTime(12173944);
    waveIn->Start();
    ASSERT_TRUE(Pump([&] { return records >= 20; }));
    waveIn->Stop();
    const std::vector<win::DWORD> sizes = sink.Sizes();
    // Only the explicit Stop fired OnStop.
    EXPECT_EQ(log.Count("stop"), 1u);  // the one asked for, not one of the limit's
    EXPECT_TRUE(std::all_of(sizes.begin(), sizes.begin() + 20, [](win::DWORD size) { return size == 8096; }));
    EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), 8096u);
    waveIn->Close();
}

// A device whose reset gives nothing back: the records it holds stay with it.
class ResetKeepsRecords : public TMMWaveIn {
public:
    ResetKeepsRecords() : TMMWaveIn(nullptr) {}
    // false puts back the real waveInReset, so a later close can get its records back.
    void Keep(bool keep) { FFunctions.Reset = keep ? &KeepEverything : &win::waveInReset; }

private:
    static win::MMRESULT KeepEverything(win::HWAVEIN) { return win::MMSYSERR_NOERROR; }
};

TEST_F(WaveInTest, AStopThatGivesUpOnTheDeviceSaysSo)
{
    // Paced, so that records are with the device when it stops: an unpaced
    // one may have handed them all back already, and the stop has nothing to
    // wait for.
    AddMic({.paced = true});
    auto device = std::make_unique<ResetKeepsRecords>();
    ResetKeepsRecords& keeper = *device;
    MakeWaveIn(cmWindow, std::move(device));
    UseCdFormat();
    waveIn->Start();
    ASSERT_TRUE(Pump([&] { return records >= 3; }));
    // Switched only after three records have arrived, so the start and the first deliveries went
    // through the real reset path.
    keeper.Keep(true);
    std::string raised;
    try {
        waveIn->Stop();
    } catch (const EMMWaveInError& e) {
        raised = e.Message();
    }
    // Stop raises this text once it gives up waiting for the records. Even so, OnStop fires once,
    // alongside the single OnError.
    EXPECT_EQ(raised, "WaveInStop:\n\rThe device did not give back its buffers");
    EXPECT_EQ(log.Count("error"), 1u);
    EXPECT_EQ(log.Count("stop"), 1u);
    // The real reset is restored before the close, so the close can take its records back and the
    // mic ends with no opening.
    keeper.Keep(false);
    waveIn->Close();
    EXPECT_EQ(waveIn->State(), dsClosed);
    EXPECT_EQ(mic->OpenCount(), 0);
}

TEST_F(WaveInTest, OverrunsOfTheDriverAreCountedForTheOwner)
{
    MakeWaveIn();
    UseCdFormat();
    EXPECT_EQ(waveIn->Overruns(), 0u);
    waveIn->Start();
    // The driver reports two overruns and the component counts them. One more after that makes 3,
    // and that count is still readable after the close.
    mic->Overrun(2);
    EXPECT_EQ(waveIn->Overruns(), 2u);
    mic->Overrun();
    waveIn->Close();
    EXPECT_EQ(waveIn->Overruns(), 3u);  // kept after the close
    waveIn->Start();
    // A new start begins the count again from 0.
    EXPECT_EQ(waveIn->Overruns(), 0u);  // counted per opening
    waveIn->Close();
}

TEST_F(WaveInTest, TheFormatTestReadsTheDevicesCaps)
{
    struct Case {
        const char* what;
        win::DWORD caps;
        WAVEFORMATEX format;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"CD quality without 4S16", win::wave::kAllStandardFormats & ~win::WAVE_FORMAT_4S16, Stereo16(), false},
        {"CD quality with 4S16", win::WAVE_FORMAT_4S16, Stereo16(), true},
        {"8000 Hz mono 8 bits with 1M08", win::WAVE_FORMAT_1M08, Pcm(1, 8000, 8), true},
        {"8000 Hz mono 8 bits without 1M08", win::WAVE_FORMAT_2M08, Pcm(1, 8000, 8), false},
        {"above 48000 Hz: the query alone", 0, Pcm(2, 64000, 16), true},
    };
    for (const Case& c : cases) {
        // Each case gets its own virtual driver with a single device that advertises only the caps
        // bits given.
        win::wave::ScopedVirtualDriver own;
        own->AddDevice({.formats = c.caps});
        TMMWaveIn device(nullptr);
        device.SetPWaveFormat(&c.format);
        try {
            device.Open();
            EXPECT_TRUE(c.opens) << c.what;
            EXPECT_EQ(device.State(), dsOpen) << c.what;
        } catch (const EMMWaveInError& e) {
            EXPECT_FALSE(c.opens) << c.what;
            // A refused format leaves the device closed. The Close after it then acts on a closed
            // device, which does nothing.
            EXPECT_EQ(e.Message(), "WaveInOpen:\n\rThe actual device can''t record this format") << c.what;
            EXPECT_EQ(device.State(), dsClosed) << c.what;
        }
        device.Close();
    }
}

TEST_F(WaveInTest, OperationsOutsideTheirStateDoNothing)
{
    MakeWaveIn();
    // Restart, Stop and Close on a closed component fire no event at all.
    waveIn->Restart();
    waveIn->Stop();
    waveIn->Close();
    EXPECT_TRUE(log.Events().empty());
    waveIn->Start();
    const std::size_t events = log.Events().size();
    waveIn->Start();    // while started
    waveIn->Restart();  // while not paused
    EXPECT_EQ(log.Events().size(), events);
    waveIn->Stop();
    // After the first Stop the component is only open, so a second Stop fires no second OnStop.
    waveIn->Stop();  // neither started nor paused
    waveIn->Close();
    waveIn->Close();  // while closed
    EXPECT_EQ(log.Count("stop"), 1u);
    EXPECT_EQ(log.Count("close"), 1u);
    EXPECT_EQ(mic->OpenCount(), 0);
}

// ---- delivery -------------------------------------------------------------------

TEST_P(WaveInModeTest, DeliversEveryCapturedByteAndStopsAtTheLimit)
{
    MakeWaveIn(GetParam());
    // One second is 176400 bytes. With 8096-byte records that is 21 full records (170016 bytes)
    // and then one record of 6384 bytes, which is 176400 % 8096.
    UseCdFormat(8096);
    waveIn->SetTimeFormat(tfMillisecond);
    waveIn->SetMaxRecordTime(1000);
    waveIn->Start();
    ASSERT_TRUE(PumpUntilLogged("stop"));
    // Reaching the limit stops the recording but leaves the device open until an explicit Close.
    EXPECT_EQ(waveIn->State(), dsOpen);  // stopped, still open
    // Even in thread mode, the stop at the limit completes on the main thread.
    EXPECT_EQ(stopThread, std::this_thread::get_id());
    const ByteVector recorded = sink.Bytes();
    EXPECT_EQ(recorded.size(), 176400u);
    EXPECT_EQ(recorded, VirtualRamp(Stereo16(), 0, 44100));
    // The crossing record went down shortened; nothing after it carried data.
    const std::vector<win::DWORD> sizes = sink.Sizes();
    const auto crossing = std::find_if(sizes.begin(), sizes.end(), [](win::DWORD size) { return size < 8096; });
    ASSERT_NE(crossing, sizes.end());
    EXPECT_EQ(*crossing, 176400u % 8096u);
    // Records handed back after the crossing carry no data, and at least one such empty record
    // must follow it.
    EXPECT_TRUE(std::all_of(crossing + 1, sizes.end(), [](win::DWORD size) { return size == 0; }));
    EXPECT_GT(sizes.end() - crossing, 1);
    EXPECT_EQ(log.Count("stop"), 1u);
    waveIn->Close();
    EXPECT_EQ(waveIn->State(), dsClosed);
    EXPECT_EQ(log.Count("close"), 1u);
}

TEST_P(WaveInModeTest, StopAndCloseFromAHandlerCompleteAfterItOnTheMainThread)
{
    MakeWaveIn(GetParam());
    UseCdFormat(4096);
    // Assigned directly, without SetOnRecord, because no worker exists before Start.
    onRecord = [this](int number, PWaveHdr) {
        if (number != 3) return;
        waveIn->Stop();
        // Inside the handler, Stop returns with the device still started and Close returns with it
        // still open. Both complete only after the handler returns.
        log.Add(waveIn->State() == (dsOpen | dsStarted) ? "stop asked, still started" : "stopped at once");
        waveIn->Close();
        log.Add(waveIn->State() & dsOpen ? "close asked, still open" : "closed at once");
    };
    waveIn->Start();
    ASSERT_TRUE(PumpUntilLogged("close"));
    const std::vector<std::string> events = log.Events();
    const long asked = log.IndexOf("stop asked, still started");
    ASSERT_GE(asked, 0);
    EXPECT_EQ(log.IndexOf("close asked, still open"), asked + 1);
    // The handler's record still went on to the stage behind.
    EXPECT_EQ(events.at(static_cast<std::size_t>(asked) + 2), "sink");
    EXPECT_LT(asked, log.IndexOf("stop"));
    EXPECT_LT(log.IndexOf("stop"), log.IndexOf("close"));
    EXPECT_EQ(stopThread, std::this_thread::get_id());
    EXPECT_EQ(waveIn->State(), dsClosed);
    EXPECT_EQ(log.Count("stop"), 1u);
    // Nothing dropped or repeated: what went down is the signal from its start.
    const ByteVector recorded = sink.Bytes();
    EXPECT_GE(recorded.size(), 3u * 4096u);
    // The ramp check shows no byte was lost or repeated around the deferred stop.
    EXPECT_EQ(recorded, VirtualRamp(Stereo16(), 0, recorded.size() / 4));
}

TEST_P(WaveInModeTest, AStartFromOnStopIsNotClosedByTheCloseThatWaited)
{
    MakeWaveIn(GetParam());
    UseCdFormat(4096);
    // The second record asks for a stop and a close, and OnStop starts the component again on the
    // first stop. The close that waited for that stop must not close the new recording.
    onRecord = [this](int number, PWaveHdr) {
        if (number == 2) {
            waveIn->Stop();
            waveIn->Close();
        }
    };
    onStop = [this] {
        if (log.Count("stop") == 1) waveIn->Start();
    };
    waveIn->Start();
    ASSERT_TRUE(PumpUntilLogged("stop"));
    const int before = records;
    // More than five further records arrive after the restart, so the recording really runs again.
    ASSERT_TRUE(Pump([&] { return records > before + 5; }));
    EXPECT_EQ(waveIn->State(), dsOpen | dsStarted);
    EXPECT_EQ(log.Count("close"), 0u);
    // Cleared through the lock, because in thread mode the worker may be inside the hook at that
    // moment.
    SetOnRecord(nullptr);
    waveIn->Stop();
    waveIn->Close();
    EXPECT_EQ(log.Count("close"), 1u);
    EXPECT_EQ(mic->OpenCount(), 0);
}

TEST_P(WaveInModeTest, AHandlerExceptionClosesTheComponentAndIsShown)
{
    MakeWaveIn(GetParam());
    onRecord = [](int number, PWaveHdr) {
        // Throwing from the handler of the second record fails the delivery. The component must
        // report it, stop and close.
        if (number == 2) throw vcl::Exception("The handler failed");
    };
    waveIn->Start();
    ASSERT_TRUE(PumpUntilLogged("close"));
    ASSERT_TRUE(Pump([&] { return boxes.Count() == 1; }));
    // The box shows the exception text with a full stop added.
    EXPECT_EQ(boxes.Last().text, "The handler failed.");
    EXPECT_GE(log.Count("error"), 1u);
    EXPECT_EQ(log.Count("stop"), 1u);
    // The failure is reported first, then the stop, then the close.
    EXPECT_LT(log.IndexOf("error"), log.IndexOf("stop"));
    EXPECT_LT(log.IndexOf("stop"), log.IndexOf("close"));
    EXPECT_EQ(waveIn->State(), dsClosed);
    EXPECT_EQ(mic->OpenCount(), 0);
}

// ---- after the worker's failure ---------------------------------------------------

// Waits for the failed worker's thread to be gone, with the calling thread's
// messages (the stop message among them) left queued.
bool WorkerGoneWithoutPumping()
{
    // Gives up after 5 seconds and returns false. It spins on the thread count instead of pumping,
    // so any message for the hidden window stays queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (DSPThreadCount() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

bool StopMessageWaits(win::HWND window)
{
    win::MSG message;
    // PM_NOREMOVE looks at the queue without taking the message, so a later pump still handles it.
    // Only MM_WIM_STOP messages for this window count.
    return win::PeekMessageA(&message, window, MM_WIM_STOP, MM_WIM_STOP, win::PM_NOREMOVE);
}

// The owner destroys the component before the hidden window has handled the
// failed worker's stop message: the device still closes.
TEST_F(WaveInTest, DestroyedBeforeTheFailedWorkersStopMessageTheDeviceCloses)
{
    MakeWaveIn(cmThread);
    onRecord = [](int number, PWaveHdr) {
        if (number == 2) throw vcl::Exception("The handler failed");
    };
    waveIn->Start();
    // At this point the worker has ended and its stop message is still queued, unhandled.
    ASSERT_TRUE(WorkerGoneWithoutPumping());
    ASSERT_TRUE(StopMessageWaits(waveIn->NotifyHandle()));
    // The component is destroyed with the stop message still waiting. Its destructor alone must
    // close the device, and the failure still shows exactly one box.
    waveIn.reset();
    EXPECT_EQ(mic->OpenCount(), 0);
    EXPECT_EQ(boxes.Count(), 1u);
}

// The worker fails while a close on this thread waits for its records: that
// close ends the worker, and the stop message the worker posts past its end
// names a device that is closed and whose handle the next may get.
TEST_F(WaveInTest, ACloseThatEndsAFailedWorkerLeavesNoStopMessageBehind)
{
    MakeWaveIn(cmThread);
    std::atomic<bool> inside{false};
    onRecord = [&](int number, PWaveHdr) {
        if (number != 2) return;
        inside = true;
        while (waveIn->Phase() != TDevicePhase::Stopping) std::this_thread::yield();
        throw vcl::Exception("The handler failed");
    };
    waveIn->Start();
    ASSERT_TRUE(Pump([&] { return inside.load(); }));
    waveIn->Close();
    ASSERT_TRUE(WorkerGoneWithoutPumping());
    EXPECT_EQ(waveIn->State(), dsClosed);
    EXPECT_EQ(mic->OpenCount(), 0);
    // The close ended the worker, and no stop message naming the closed device is left for the
    // hidden window.
    EXPECT_FALSE(StopMessageWaits(waveIn->NotifyHandle()));
    EXPECT_EQ(log.Count("close"), 1u);
}

TEST_P(WaveInModeTest, OpensAndClosesAgainWithoutLeavingAnythingBehind)
{
    MakeWaveIn(GetParam());
    // Five full rounds of start, stop and close on the same component. Each round must end closed.
    for (int round = 0; round < 5; ++round) {
        const int before = records;
        waveIn->Start();
        ASSERT_TRUE(Pump([&] { return records > before + 3; })) << round;
        waveIn->Stop();
        waveIn->Close();
        ASSERT_EQ(waveIn->State(), dsClosed) << round;
    }
    EXPECT_EQ(log.Count("start"), 5u);
    EXPECT_EQ(log.Count("stop"), 5u);
    EXPECT_EQ(log.Count("close"), 5u);
    EXPECT_EQ(mic->OpenCount(), 0);
    // No worker thread outlives the rounds.
    EXPECT_TRUE(Pump([] { return DSPThreadCount() == 0; }));
    const ByteVector recorded = sink.Bytes();
    // The default 8-bit mono format makes a byte a frame. The five rounds together must equal one
    // unbroken ramp of recorded.size() frames.
    EXPECT_EQ(recorded, VirtualRamp(waveIn->GetPWaveFormat()[0], 0, recorded.size()));
}

TEST_F(WaveInTest, PositionCountsOnAcrossAWrapOfTheDeviceCounter)
{
    // The device counter starts 200000 below 0xFFFFFFFF, so it wraps after 200001 samples, well
    // before the 300000 waited for.
    constexpr win::DWORD start = 0xFFFFFFFFu - 200000u;
    AddMic({.initialPosition = start});
    MakeWaveIn();
    waveIn->SetTimeFormat(tfSample);  // 8 bits mono: a byte is a sample
    std::vector<std::int64_t> positions;
    // Each delivery reads the position. Across the wrap these readings must never step back.
    onRecord = [&](int, PWaveHdr) { positions.push_back(waveIn->GetPosition()); };
    waveIn->Start();
    ASSERT_TRUE(Pump([&] { return sink.Bytes().size() > 300000; }));
    // With the device paused its counter stands still, so the position and the frames captured can
    // be compared exactly once the sink has every byte.
    waveIn->Pause();  // the counter stands still
    ASSERT_TRUE(PumpUntilLogged("pause"));
    ASSERT_TRUE(Pump([&] { return sink.Bytes().size() == mic->FramesCaptured(); }));
    // The position counts on from the counter's start value and ends above 2^32, past the 32-bit
    // counter's range.
    EXPECT_EQ(waveIn->GetPosition(), std::int64_t{start} + static_cast<std::int64_t>(mic->FramesCaptured()));
    EXPECT_GT(waveIn->GetPosition(), std::int64_t{1} << 32);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    waveIn->Close();
}

TEST_F(WaveInTest, PauseBeforeStartRecordsNothingUntilRestart)
{
    MakeWaveIn();
    waveIn->Open();
    waveIn->Pause();
    // Pausing before the start keeps the device open and paused.
    EXPECT_EQ(waveIn->State(), dsOpen | dsPaused);
    waveIn->Start();
    // A start while paused sets started and fires OnStart, but nothing is captured until Restart.
    EXPECT_EQ(waveIn->State(), dsOpen | dsStarted | dsPaused);
    EXPECT_EQ(log.Count("start"), 1u);
    // Pumps for a while with a predicate that never holds, giving the device time to deliver if it
    // wrongly did.
    Pump([] { return false; }, 100);
    EXPECT_EQ(records, 0);
    EXPECT_EQ(mic->FramesCaptured(), 0u);
    waveIn->Restart();
    EXPECT_EQ(waveIn->State(), dsOpen | dsStarted);
    ASSERT_TRUE(Pump([&] { return records > 2; }));
    const std::vector<std::string> events = log.Events();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5),
              (std::vector<std::string>{"open", "pause", "start", "restart", "sink"}));
    waveIn->Close();
}

// ---- one lifecycle ----------------------------------------------------------------

// Each operation moves the phase as the table allows, and the published state
// is the phase's: a pause before the start, a start while paused, a restart,
// a stop and a close; an operation its phase does not take changes nothing.
TEST_F(WaveInTest, OperationsWalkThePhasesAndTheStateFollows)
{
    using P = TDevicePhase;
    MakeWaveIn();
    struct Step {
        const char* what;
        std::function<void()> operate;
        P phase;
        TMMDeviceState state;
    };
    // The steps run in order on one component. A pause before the start gives OpenPaused, and a
    // start from there gives Paused. A stop while only open changes nothing. A close while started
    // goes straight to Closed and runs a stop on its way. That makes two OnStop events in all:
    // this one and the stop while paused.
    const std::vector<Step> steps = {
        {"restart while closed", [&] { waveIn->Restart(); }, P::Closed, dsClosed},
        {"open", [&] { waveIn->Open(); }, P::Open, dsOpen},
        {"pause before the start", [&] { waveIn->Pause(); }, P::OpenPaused, dsOpen | dsPaused},
        {"start while paused", [&] { waveIn->Start(); }, P::Paused, dsOpen | dsStarted | dsPaused},
        {"restart", [&] { waveIn->Restart(); }, P::Started, dsOpen | dsStarted},
        {"start while started", [&] { waveIn->Start(); }, P::Started, dsOpen | dsStarted},
        {"pause", [&] { waveIn->Pause(); }, P::Paused, dsOpen | dsStarted | dsPaused},
        {"stop while paused", [&] { waveIn->Stop(); }, P::Open, dsOpen},
        {"stop while open", [&] { waveIn->Stop(); }, P::Open, dsOpen},
        {"start", [&] { waveIn->Start(); }, P::Started, dsOpen | dsStarted},
        {"close while started", [&] { waveIn->Close(); }, P::Closed, dsClosed},
        {"close while closed", [&] { waveIn->Close(); }, P::Closed, dsClosed},
    };
    for (const Step& step : steps) {
        step.operate();
        EXPECT_EQ(waveIn->Phase(), step.phase) << step.what << ": " << DevicePhaseName(waveIn->Phase());
        EXPECT_EQ(waveIn->State(), step.state) << step.what;
    }
    EXPECT_EQ(log.Count("stop"), 2u);
    EXPECT_EQ(log.Count("close"), 1u);
    EXPECT_EQ(log.Count("error"), 0u);
    EXPECT_EQ(mic->OpenCount(), 0);
}

// A stage's event that the worker's delivery runs on the main thread through
// Synchronize (the wave-file stage telling its owner that it closed its file)
// stops and closes the input from there, while that delivery waits for it:
// the stop is deferred to the end of the delivery instead of waiting for it.
TEST_F(WaveInTest, AStopAndCloseSynchronisedFromTheWorkersDeliveryComplete)
{
    MakeWaveIn(cmThread);
    UseCdFormat(4096);
    std::atomic<bool> asked{false};
    std::atomic<bool> endedInside{true};
    SetOnRecord([&](int number, PWaveHdr) {
        if (number != 3) return;
        // DSPSynchronize runs the block on the main thread while the worker's delivery waits for
        // it. A stop that waited for that delivery could not finish, so here it must be deferred.
        DSPSynchronize([&] {
            waveIn->Stop();
            waveIn->Close();
            // If neither OnStop nor OnClose has fired yet, the stop and close were deferred rather
            // than completed inside the block.
            endedInside = log.Count("stop") > 0 || log.Count("close") > 0;
            asked = true;
        });
    });
    waveIn->Start();
    ASSERT_TRUE(Pump([&] { return asked.load(); }));
    EXPECT_FALSE(endedInside) << "the stop completed inside the delivery";
    ASSERT_TRUE(PumpUntilLogged("close"));
    EXPECT_EQ(log.Count("stop"), 1u);
    EXPECT_EQ(log.Count("error"), 0u);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(stopThread, std::this_thread::get_id());
    EXPECT_EQ(waveIn->State(), dsClosed);
    EXPECT_EQ(mic->OpenCount(), 0);
    const ByteVector recorded = sink.Bytes();
    // The deferred stop and close still dropped or repeated nothing.
    EXPECT_EQ(recorded, VirtualRamp(Stereo16(), 0, recorded.size() / 4));
}

// The main thread (which owns the hidden window and pumps it) and a second
// thread each start, stop, pause, restart and close the same component at
// random, thousands of times, while the device hands records back. Nothing
// hangs or fails, and everything is accounted for: every open has its close,
// every start its stop, every captured byte went down the chain in order, and
// the device is closed.
TEST_P(WaveInModeTest, StartsStopsPausesAndClosesFromTwoThreadsKeepOneLifecycle)
{
    MakeWaveIn(GetParam());
    UseCdFormat(4096);
    waveIn->OnStop = [this](vcl::TObject*) { log.Add("stop"); };  // the fixture's notes are one thread's
    waveIn->Open();                                               // the hidden window belongs to the pumping thread
    std::atomic<int> failures{0};
    auto operate = [&](unsigned seed, bool pumps) {
        std::mt19937 random(seed);
        for (int i = 0; i < 2000; ++i) {
            try {
                // Cases 0 and 1 both start, so starts come twice as often as each other operation
                // and the component is often recording.
                switch (random() % 6) {
                case 0:
                case 1: waveIn->Start(); break;
                case 2: waveIn->Stop(); break;
                case 3: waveIn->Pause(); break;
                case 4: waveIn->Restart(); break;
                case 5: waveIn->Close(); break;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
            // Only the main thread pumps, because it owns the hidden window. The predicate never
            // holds, so each call just handles what the given length allows.
            if (pumps) Pump([] { return false; }, 0);
        }
    };
    std::thread other(operate, 2u, false);
    operate(1u, true);
    other.join();
    // A last close, after which the test pumps because a close may complete only once queued
    // messages are handled.
    waveIn->Close();
    ASSERT_TRUE(Pump([&] { return waveIn->State() == dsClosed; }));
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(log.Count("error"), 0u);
    // Walks the log to check the pairing rules. An open never follows an open. A start comes only
    // while open and not started. A close comes only while open and after the start's stop.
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
    EXPECT_EQ(waveIn->Phase(), TDevicePhase::Closed);
    EXPECT_EQ(mic->OpenCount(), 0);
    const ByteVector recorded = sink.Bytes();
    // Stereo 16 bits is 4 bytes a frame. Every frame the mic captured reached the sink, in ramp
    // order.
    EXPECT_EQ(recorded.size(), mic->FramesCaptured() * 4);
    EXPECT_TRUE(recorded == VirtualRamp(Stereo16(), 0, recorded.size() / 4)) << "a record lost or repeated";
}

}  // namespace
