// Decodes a tag-2 (MS ADPCM) file made by sox to 16-bit PCM, side by side
// with the two outside decoders in one run:
//   ours    the wave-file stage and the ADPCM converter stage pulled in
//           2048-byte records, the PCM written to /dev/null;
//   decoder the tag-2 decoder alone over the data in memory, 4096-byte chunks;
//   sox     sox in.wav -t raw /dev/null
//   sndfile sndfile-convert -pcm16 in.wav out.wav (out.wav links to /dev/null)
// Each is run RUNS times; the best wall and CPU times are shown with the
// ratio of ours to the faster peer.
//
//     adpcm_bench [SECONDS] [RUNS]     (defaults: 360 seconds of 44100 Hz stereo, 3 runs)
#include "engine/chain/buffer_pool.h"
#include "engine/codec/adpcm_tag2.h"
#include "engine/convert/adpcm_converter.h"
#include "engine/file/wave_file.h"
#include "engine/format/pcm.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Timing {
    double wall = 1e300;
    double cpu = 1e300;
};

double CpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Best of `runs`; `who` is RUSAGE_SELF for work in this process,
// RUSAGE_CHILDREN for a program it starts.
Timing Measure(int runs, int who, const std::function<bool()>& work)
{
    Timing best;
    for (int i = 0; i < runs; ++i) {
        const double cpu = CpuSeconds(who);
        const auto start = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "a run failed\n");
            std::exit(1);
        }
        best.wall =
            std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        best.cpu = std::min(best.cpu, CpuSeconds(who) - cpu);
    }
    return best;
}

bool Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// The pulled chain a playback device drives: reader, then converter.
bool DecodeThroughTheChain(const std::string& path, long long& bytes)
{
    mm::TMMWaveFile file(nullptr);
    mm::TMMADPCMConverter converter(nullptr);
    converter.SetInput(&file);
    file.Wave()->SetFileName(path);
    file.Opened();
    converter.Opened();
    file.Started();
    converter.Started();
    FILE* sink = std::fopen("/dev/null", "wb");
    constexpr win::DWORD room = 2048;
    std::vector<unsigned char> block(mm::WaveHdrSize() + room);
    bytes = 0;
    for (bool more = true; more;) {
        mm::PWaveHdr header = mm::InitWaveHdr(block.data(), room);
        header->dwLooping = header->dwLoopCount = header->dwLoopsLeft = header->dwLoopRestart = 0;
        more = false;
        converter.BufferLoad(header, more);
        std::fwrite(header->lpData, 1, header->dwBytesRecorded, sink);
        bytes += header->dwBytesRecorded;
    }
    std::fclose(sink);
    converter.Stopped();
    file.Stopped();
    converter.Closed();
    file.Closed();
    return bytes > 0;
}

std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of the "data" chunk: where they begin and where they end.
std::pair<std::size_t, std::size_t> DataChunk(const std::vector<unsigned char>& file)
{
    auto le32 = [&](std::size_t at) {
        return std::size_t{file[at]} | std::size_t{file[at + 1]} << 8 | std::size_t{file[at + 2]} << 16 |
               std::size_t{file[at + 3]} << 24;
    };
    for (std::size_t at = 12; at + 8 <= file.size(); at += 8 + le32(at + 4) + (le32(at + 4) & 1))
        if (std::equal(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 4), "data"))
            return {at + 8, std::min(file.size(), at + 8 + le32(at + 4))};
    return {file.size(), file.size()};
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 360;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: %s [SECONDS] [RUNS]\n", argv[0]);
        return 2;
    }
    char pattern[] = "/tmp/adpcm_bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path folder = pattern;
    const std::string source = (folder / "source.wav").string();
    const std::string adpcm = (folder / "adpcm.wav").string();
    const std::string sink = (folder / "out.wav").string();
    std::filesystem::create_symlink("/dev/null", sink);
    if (!Run("sox -D -R -n -b 16 -r 44100 -c 2 " + Quote(source) + " synth " + std::to_string(seconds) +
             " sine 60-9000 sine 3000-100 whitenoise vol 0.3 remix 1,3 2,3") ||
        !Run("sox -D " + Quote(source) + " -e ms-adpcm " + Quote(adpcm))) {
        std::fprintf(stderr, "sox could not make the file\n");
        return 1;
    }
    std::filesystem::remove(source);

    long long bytes = 0;
    const Timing ours = Measure(runs, RUSAGE_SELF, [&] { return DecodeThroughTheChain(adpcm, bytes); });

    // The decoder alone, on the data chunk in memory.
    const std::vector<unsigned char> file = ReadAll(adpcm);
    mm::TMMWaveFile probe(nullptr);
    probe.Wave()->SetFileName(adpcm);
    const win::WAVEFORMATEX* format = probe.GetPWaveFormat();
    const win::WAVEFORMATEX pcm = [&] {
        win::WAVEFORMATEX target{};
        mm::MakePCMFormat(&target, 16, format->nChannels, format->nSamplesPerSec);
        return target;
    }();
    const std::size_t chunk = 4096 / format->nBlockAlign * format->nBlockAlign;
    const auto [dataStart, dataEnd] = DataChunk(file);
    std::vector<unsigned char> out(mm::ADPCMTag2SamplesPerBlock(format) * 4u * (4096 / format->nBlockAlign));
    long long decoded = 0;
    const Timing decoder = Measure(runs, RUSAGE_SELF, [&] {
        decoded = 0;
        for (std::size_t at = dataStart; at < dataEnd; at += chunk)
            decoded += mm::DecodeADPCMTag2Blocks(format, &pcm, file.data() + at,
                                                 static_cast<std::uint32_t>(std::min(chunk, dataEnd - at)), out.data(),
                                                 static_cast<std::uint32_t>(out.size()));
        return decoded > 0;
    });

    const Timing sox = Measure(runs, RUSAGE_CHILDREN, [&] { return Run("sox " + Quote(adpcm) + " -t raw /dev/null"); });
    const Timing sndfile = Measure(runs, RUSAGE_CHILDREN,
                                   [&] { return Run("sndfile-convert -pcm16 " + Quote(adpcm) + " " + Quote(sink)); });

    std::printf("%d s of 44100 Hz stereo MS ADPCM (%zu bytes, block %u), best of %d runs\n", seconds, file.size(),
                format->nBlockAlign, runs);
    std::printf("%-8s %10s %10s\n", "", "wall s", "cpu s");
    std::printf("%-8s %10.3f %10.3f   (%lld PCM bytes)\n", "ours", ours.wall, ours.cpu, bytes);
    std::printf("%-8s %10.3f %10.3f   (%lld PCM bytes)\n", "decoder", decoder.wall, decoder.cpu, decoded);
    std::printf("%-8s %10.3f %10.3f\n", "sox", sox.wall, sox.cpu);
    std::printf("%-8s %10.3f %10.3f\n", "sndfile", sndfile.wall, sndfile.cpu);
    const double faster = std::min(sox.wall, sndfile.wall);
    std::printf("ours / faster peer: %.2f (wall), %.2f (cpu)\n", ours.wall / faster,
                ours.cpu / std::min(sox.cpu, sndfile.cpu));
    std::filesystem::remove_all(folder);
    return 0;
}
