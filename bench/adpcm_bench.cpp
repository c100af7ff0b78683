// Decodes an ADPCM wave file to raw 16-bit PCM through the pulled chain a
// playback device drives: the wave-file stage, then the ADPCM converter
// stage, pulled in records of BYTES (2048 by default). compare_adpcm.sh times
// it as a whole process beside sox and sndfile-convert and checks what it
// wrote against their decodings.
//
//     adpcm_bench [--buffer BYTES] FILE.wav OUTPUT.raw
#include "bench/buffer_options.h"
#include "engine/chain/buffer_pool.h"
#include "engine/convert/adpcm_converter.h"
#include "engine/file/wave_file.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Pulls records from `converter` until it has no more, writing their data to
// `sink`; returns the bytes written.
long long PullAll(mm::TMMADPCMConverter& converter, win::DWORD room, FILE* sink)
{
    std::vector<unsigned char> block(mm::WaveHdrSize() + room);
    long long bytes = 0;
    for (bool more = true; more;) {
        mm::PWaveHdr header = mm::InitWaveHdr(block.data(), room);
        header->dwLooping = header->dwLoopCount = header->dwLoopsLeft = header->dwLoopRestart = 0;
        more = false;
        converter.BufferLoad(header, more);
        if (std::fwrite(header->lpData, 1, header->dwBytesRecorded, sink) != header->dwBytesRecorded)
            throw std::runtime_error("cannot write the output");
        bytes += header->dwBytesRecorded;
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    int bufferSize = 2048, buffers = 2;
    const std::vector<std::string> positional = bench::ParseBufferOptions(argc, argv, bufferSize, buffers);
    if (positional.size() != 2 || !bench::ValidBufferOptions(bufferSize, buffers)) {
        std::fprintf(stderr, "usage: %s [--buffer BYTES] FILE.wav OUTPUT.raw\n", argv[0]);
        return 2;
    }
    FILE* sink = std::fopen(positional[1].c_str(), "wb");
    if (sink == nullptr) {
        std::perror(positional[1].c_str());
        return 1;
    }
    try {
        mm::TMMWaveFile file(nullptr);
        mm::TMMADPCMConverter converter(nullptr);
        converter.SetInput(&file);
        file.Wave()->SetFileName(positional[0]);
        file.Opened();
        converter.Opened();
        file.Started();
        converter.Started();
        const long long bytes = PullAll(converter, static_cast<win::DWORD>(bufferSize), sink);
        converter.Stopped();
        file.Stopped();
        converter.Closed();
        file.Closed();
        std::fprintf(stderr, "decoded %lld bytes\n", bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "adpcm_bench: %s\n", e.what());
        std::fclose(sink);
        return 1;
    }
    return std::fclose(sink) == 0 ? 0 : 1;
}
