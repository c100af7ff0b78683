// Plays a wave file through the wave player (wave-file stage, ADPCM stage,
// PCM converter, wave output) in window mode, pumping the main thread's
// messages itself, and counts the allocations made while the ring is
// refilled (from the first played record to the stop). compare_player.sh
// runs it beside ffmpeg and sox.
//
//     player_bench [--buffer BYTES] [--cd] FILE.wav [DEVICE_ID]
//
// --cd aims the PCM converter at 16-bit stereo 44100 Hz, so that files of
// other rates and layouts are resampled on the way. Prints "refill
// allocations N over M records" on standard error.

#include "bench/counting_new.h"
#include "engine/format/acm_binding.h"
#include "engine/transport/wave_player.h"
#include "platform/acm/acm_module.h"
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
    int bufferSize = 8192;
    bool cd = false;
};

bool Parse(int argc, char** argv, Options& options)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--buffer") == 0 && i + 1 < argc)
            options.bufferSize = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--cd") == 0)
            options.cd = true;
        else
            positional.emplace_back(argv[i]);
    }
    if (positional.empty() || positional.size() > 2) return false;
    options.file = positional[0];
    if (positional.size() == 2) options.device = std::atoi(positional[1].c_str());
    return options.bufferSize >= 32;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--buffer BYTES] [--cd] FILE.wav [DEVICE_ID]\n", argv[0]);
        return 2;
    }
    win::RegisterCompressionManager();
    mm::BindCompressionManager();
    bool stopped = false, failed = false;
    long records = 0, atFirstRecord = -1, atStop = -1;
    {
        mm::TMMWavePlayer player(nullptr);
        player.WaveOut()->OnError = [&](vcl::TObject*) { failed = true; };
        player.OnStop = [&](vcl::TObject*) {
            atStop = bench::NewCalls();
            stopped = true;
        };
        player.OnData = [&](vcl::TObject*, mm::PWaveHdr) {
            if (records++ == 0) atFirstRecord = bench::NewCalls();
        };
        try {
            if (options.cd) {
                mm::TMMPCMConverter* pcm = player.PCMConverter();
                pcm->SetAutoConvert(false);
                pcm->SetSampleRate(44100);
                pcm->SetBitLength(mm::b16Bit);
                pcm->SetMode(mm::mStereo);
            }
            player.SetDeviceID(options.device);
            player.SetBufferSize(options.bufferSize);
            player.SetFileName(options.file);
            player.Start();
            while (!stopped && !failed) {
                win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 100, win::QS_ALLINPUT);
                vcl::Application->ProcessMessages();
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "player_bench: %s\n", e.what());
            return 1;
        }
    }
    mm::ReleaseCompressionManager();
    if (failed) return 1;
    std::fprintf(stderr, "refill allocations %ld over %ld records\n", atFirstRecord < 0 ? 0 : atStop - atFirstRecord,
                 records);
    return 0;
}
