// Plays a wave file through the wave-file stage and the ADPCM stage into
// TMMWaveOut, in window mode as the player does, pumping the main thread's
// messages itself, and counts the allocations made while the ring is refilled
// (from the first played record to the stop). The ADPCM stage decodes MS
// ADPCM and the other ADPCM kinds, and passes PCM through. compare_aplay.sh
// runs it beside aplay.
//
//     play_bench [--buffer BYTES] [--buffers COUNT] FILE.wav [DEVICE_ID]
//
// Prints "refill allocations N over M records" on standard error.

#include "bench/buffer_options.h"
#include "bench/counting_new.h"
#include "engine/convert/adpcm_converter.h"
#include "engine/device/wave_out.h"
#include "engine/file/wave_file.h"
#include "platform/messages.h"
#include "vcl/application.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string file;
    int device = 0;
    int bufferSize = 2048;
    int buffers = 10;
};

bool Parse(int argc, char** argv, Options& options)
{
    const std::vector<std::string> positional =
        bench::ParseBufferOptions(argc, argv, options.bufferSize, options.buffers);
    if (positional.empty() || positional.size() > 2) return false;
    options.file = positional[0];
    if (positional.size() == 2) options.device = std::atoi(positional[1].c_str());
    return bench::ValidBufferOptions(options.bufferSize, options.buffers);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--buffer BYTES] [--buffers COUNT] FILE.wav [DEVICE_ID]\n", argv[0]);
        return 2;
    }
    mm::TMMWaveFile reader(nullptr);
    mm::TMMADPCMConverter decoder(nullptr);
    mm::TMMWaveOut waveOut(nullptr);
    bool stopped = false, failed = false;
    long records = 0, atFirstRecord = -1, atStop = -1;
    waveOut.OnError = [&](vcl::TObject*) { failed = true; };
    waveOut.OnStop = [&](vcl::TObject*) {
        atStop = bench::NewCalls();
        stopped = true;
    };
    waveOut.SetOnBufferReady([&](vcl::TObject*, mm::PWaveHdr) {
        if (records++ == 0) atFirstRecord = bench::NewCalls();
    });
    try {
        reader.Wave()->SetFileName(options.file);
        waveOut.SetDeviceID(options.device);
        waveOut.SetBufferSize(options.bufferSize);
        waveOut.SetNumBuffers(options.buffers);
        decoder.SetInput(&reader);
        waveOut.SetInput(&decoder);
        waveOut.Start();
        while (!stopped && !failed) {
            win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 100, win::QS_ALLINPUT);
            vcl::Application->ProcessMessages();
        }
        waveOut.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "play_bench: %s\n", e.what());
        return 1;
    }
    if (failed) return 1;
    std::fprintf(stderr, "refill allocations %ld over %ld records\n", atFirstRecord < 0 ? 0 : atStop - atFirstRecord,
                 records);
    return 0;
}
