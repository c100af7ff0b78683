// The wave recorder on the virtual driver: what it writes, the order of its
// events, splits by a new file name, stops from inside OnData, the limit,
// the faults, a full disk and the stored format.
#include "engine/wave_recorder.h"

#include "tests/engine/capture_fixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace mm;
using namespace mm::testing;
using win::wave::VirtualRamp;

class RecorderTest : public CaptureTest {
protected:
    void MakeRecorder(TMMCBMode mode = cmWindow)
    {
        if (!mic)
            AddMic();
        recorder = std::make_unique<TMMWaveRecorder>(nullptr);
        recorder->SetMode(mStereo);
        recorder->SetBitLength(b16Bit);
        recorder->SetSampleRate(44100);
        recorder->SetBufferSize(8096);
        recorder->SetCallBackMode(mode);
        recorder->OnStart = [this](vcl::TObject*) { log.Add("start"); };
        recorder->OnStop = [this](vcl::TObject*) { log.Add("stop"); };
        recorder->OnChange = [this](vcl::TObject*) { log.Add("change"); };
        recorder->OnData = [this](vcl::TObject*, PWaveHdr header) {
            ++dataCount;
            if (onData)
                onData(header);
        };
    }
    bool WaitForStop() { return Pump([this] { return recorder->State() == dsClosed; }); }

    std::unique_ptr<TMMWaveRecorder> recorder;
    EventLog log;
    std::atomic<int> dataCount{0};
    std::function<void(PWaveHdr)> onData;
};

TEST_F(RecorderTest, RecordsAKnownLengthExactly)
{
    MakeRecorder();
    recorder->SetTimeFormat(tfByte);
    recorder->SetMaxRecordTime(100000);
    recorder->Wave()->SetFileName(PathOf("take.wav"));
    recorder->Start();
    ASSERT_TRUE(WaitForStop());
    const auto format = Stereo16();
    EXPECT_EQ(SamplesOf("take.wav"), VirtualRamp(format, 0, 25000));
    EXPECT_TRUE(SndfileAccepts(PathOf("take.wav")));
}

}  // namespace
