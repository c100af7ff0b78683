// The gap of a split: a recording on a paced virtual device (real time, CD
// quality, the recorder window's buffers) is split by setting Wave.FileName
// and starting again, as the recorder window does; each split stops, closes
// and reopens the device. The time from the call that ends one file to the
// new device running bounds the audio a real card would deliver in between,
// which this design loses. Prints the shortest, median and longest gap.
//
//     split_gap_bench [SPLITS]
#include "bench/split_gaps.h"
#include "engine/transport/wave_recorder.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "vcl/application.h"

#include <filesystem>
#include <vector>

using bench::Clock;
using bench::Milliseconds;

int main(int argc, char** argv)
{
    const int splits = bench::SplitsAsked(argc, argv);
    const std::filesystem::path folder = bench::ScratchFolder("split-gap");

    win::wave::ScopedVirtualDriver driver;
    // Short transfers, so that a stop waits little for the one in progress.
    driver->AddDevice({.name = "Paced line in", .paced = true, .chunkMs = 2});
    std::vector<double> gaps;
    {
        mm::TMMWaveRecorder recorder(nullptr);
        recorder.SetMode(mm::mStereo);
        recorder.SetBitLength(mm::b16Bit);
        recorder.SetSampleRate(44100);
        recorder.SetBufferSize(8096);
        int records = 0;
        recorder.OnData = [&](vcl::TObject*, mm::PWaveHdr) { ++records; };
        auto name = [&](int part) { return (folder / ("part" + std::to_string(part) + ".wav")).string(); };

        recorder.Wave()->SetFileName(name(0));
        recorder.Start();
        for (int part = 1; part <= splits; ++part) {
            const int seen = records;
            vcl::testing::PumpUntil([&] { return records >= seen + 5; });
            const Clock::time_point before = Clock::now();
            recorder.Wave()->SetFileName(name(part));  // stops and closes the device, completes the file
            recorder.Start();                          // opens the device again and starts it
            gaps.push_back(Milliseconds(Clock::now() - before));
        }
        recorder.Stop();
    }
    std::filesystem::remove_all(folder);

    bench::PrintGaps("split gap", gaps);
    return 0;
}
