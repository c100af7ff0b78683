// Records SECONDS of CD-quality audio from a wave-input device through
// TMMWaveRecorder into a wave file, in window mode as the recorder window
// does, pumping the main thread's messages itself. Without a window;
// compare_arecord.sh runs it beside arecord.
//
//     record_bench [--buffer BYTES] [--buffers COUNT] SECONDS OUTPUT.wav [DEVICE_ID]
//
// The buffers default to the recorder window's: 10 of 8096 bytes. Prints on
// standard error how long the recording took and "record allocations N over
// M records": the allocations made from the first recorded record to the
// stop, on every thread.
#include "bench/buffer_options.h"
#include "bench/counting_new.h"
#include "engine/transport/wave_recorder.h"
#include "platform/messages.h"
#include "vcl/application.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    long seconds = 0;
    std::string output;
    int device = 0;
    int bufferSize = 8096;
    int buffers = 10;
};

bool Parse(int argc, char** argv, Options& options)
{
    const std::vector<std::string> positional =
        bench::ParseBufferOptions(argc, argv, options.bufferSize, options.buffers);
    if (positional.size() < 2 || positional.size() > 3) return false;
    options.seconds = std::strtol(positional[0].c_str(), nullptr, 10);
    options.output = positional[1];
    if (positional.size() == 3) options.device = std::atoi(positional[2].c_str());
    return options.seconds > 0 && options.seconds <= 2147483 &&
           bench::ValidBufferOptions(options.bufferSize, options.buffers);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--buffer BYTES] [--buffers COUNT] SECONDS OUTPUT.wav [DEVICE_ID]\n", argv[0]);
        return 2;
    }

    mm::TMMWaveRecorder recorder(nullptr);
    bool stopped = false;
    long records = 0, atFirstRecord = -1, atStop = -1;
    try {
        recorder.SetDeviceID(options.device);
        recorder.SetMode(mm::mStereo);
        recorder.SetBitLength(mm::b16Bit);
        recorder.SetSampleRate(44100);
        recorder.SetBufferSize(options.bufferSize);
        recorder.SetNumBuffers(options.buffers);
        recorder.SetTimeFormat(mm::tfMillisecond);
        recorder.SetMaxRecordTime(static_cast<std::int32_t>(options.seconds * 1000));
        recorder.OnData = [&](vcl::TObject*, mm::PWaveHdr) {
            if (records++ == 0) atFirstRecord = bench::NewCalls();
        };
        recorder.OnStop = [&](vcl::TObject*) {
            atStop = bench::NewCalls();
            stopped = true;
        };
        recorder.Wave()->SetFileName(options.output);
        const auto start = std::chrono::steady_clock::now();
        recorder.Start();
        while (!stopped) {
            win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, win::INFINITE, win::QS_ALLINPUT);
            vcl::Application->ProcessMessages();
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr, "recorded %ld s of audio from \"%s\" in %.3f s\n", options.seconds,
                     recorder.ProductName().c_str(), took.count());
        std::fprintf(stderr, "record allocations %ld over %ld records\n", records ? atStop - atFirstRecord : 0,
                     records);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "record_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
