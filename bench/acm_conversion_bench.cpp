// The conversion path of playback: buffers pulled through the PCM converter
// stage from a looping source, converted by our compression manager to the
// device's 44100 Hz stereo 16 bit. Shows the throughput and that, once the
// chain is built and warm, a buffer allocates nothing: neither our code
// (operator new) nor, for PCM, the libraries under it (malloc and friends;
// libavcodec's decoders make a few small allocations per packet of their own).

#include "bench/counting_malloc.h"
#include "bench/counting_new.h"
#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_component.h"
#include "engine/convert/pcm_converter.h"
#include "engine/format/acm_binding.h"
#include "engine/format/pcm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using win::WAVEFORMATEX;

// Serves `data` round and round: an endless file.
class LoopingSource : public mm::TMMDSPComponent {
public:
    explicit LoopingSource(std::vector<unsigned char> bytes) : TMMDSPComponent(nullptr), data(std::move(bytes))
    {
        ExposeLinks(false, true);
    }
    void BufferLoad(mm::PWaveHdr header, bool& more) override
    {
        const std::size_t count = std::min<std::size_t>(header->dwBufferLength, data.size() - position);
        std::memcpy(header->lpData, data.data() + position, count);
        header->dwBytesRecorded = static_cast<win::DWORD>(count);
        position = (position + count) % data.size();
        more = true;
    }

private:
    std::vector<unsigned char> data;
    std::size_t position = 0;
};

WAVEFORMATEX Pcm(win::WORD channels, win::DWORD rate, win::WORD bits)
{
    WAVEFORMATEX format{};
    mm::MakePCMFormat(&format, bits, channels, rate);
    return format;
}

// IMA ADPCM stereo at 22050 Hz in blocks of 1024 bytes, with a two-byte
// samples-per-block word after the record.
struct ImaRecord {
    WAVEFORMATEX format{0x11, 2, 22050, 22311, 1024, 4, 2};
    win::WORD samplesPerBlock = 1017;
} __attribute__((packed));

std::vector<unsigned char> Tone16(int channels, int frames)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(frames * channels * 2));
    for (int i = 0; i < frames * channels; ++i) {
        const auto sample = static_cast<std::int16_t>(8000 * ((i / channels) % 100 - 50) / 50);
        std::memcpy(&bytes[static_cast<std::size_t>(i) * 2], &sample, 2);
    }
    return bytes;
}

// Valid IMA blocks with arbitrary codes: each channel's header holds a
// predictor, a step index below 89 and a zero byte.
std::vector<unsigned char> ImaBlocks(int blocks)
{
    std::mt19937 random(5);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(blocks) * 1024);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    for (int block = 0; block < blocks; ++block)
        for (int channel = 0; channel < 2; ++channel) {
            unsigned char* header =
                &bytes[static_cast<std::size_t>(block) * 1024 + static_cast<std::size_t>(channel) * 4];
            header[2] = static_cast<unsigned char>(header[2] % 89);
            header[3] = 0;
        }
    return bytes;
}

void Play(benchmark::State& state, const WAVEFORMATEX* input, std::vector<unsigned char> data)
{
    mm::BindCompressionManager();
    LoopingSource source(std::move(data));
    mm::TMMPCMConverter converter(nullptr);
    converter.SetAutoConvert(false);
    converter.SetBitLength(mm::b16Bit);
    converter.SetMode(mm::mStereo);
    converter.SetSampleRate(44100);
    converter.SetInput(&source);
    source.SetPWaveFormat(input);
    converter.Opened();
    converter.Started();

    constexpr win::DWORD BufferBytes = 8192;
    std::vector<char> buffer(BufferBytes);
    auto pull = [&] {
        mm::TMMWaveHdr header{};
        header.lpData = buffer.data();
        header.dwBufferLength = BufferBytes;
        bool more = false;
        converter.BufferLoad(&header, more);
        benchmark::DoNotOptimize(buffer.data());
        return header.dwBytesRecorded;
    };
    for (int warm = 0; warm < 64; ++warm) pull();

    const long newBefore = bench::NewCalls();
    const long mallocBefore = bench::MallocCalls();
    std::int64_t bytes = 0;
    for (auto _ : state) bytes += pull();
    const double buffers = static_cast<double>(state.iterations());
    state.counters["new_per_buffer"] = static_cast<double>(bench::NewCalls() - newBefore) / buffers;
    state.counters["malloc_per_buffer"] = static_cast<double>(bench::MallocCalls() - mallocBefore) / buffers;
    state.SetBytesProcessed(bytes);
    converter.Stopped();
    converter.Closed();
    converter.SetInput(nullptr);
}

void BM_Pcm22050MonoToCdStereo(benchmark::State& state)
{
    const WAVEFORMATEX input = Pcm(1, 22050, 16);
    Play(state, &input, Tone16(1, 22050 * 10));
}
BENCHMARK(BM_Pcm22050MonoToCdStereo);

void BM_Pcm8000Mono8BitToCdStereo(benchmark::State& state)
{
    const WAVEFORMATEX input = Pcm(1, 8000, 8);
    std::vector<unsigned char> tone(8000 * 10);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<unsigned char>(128 + (i % 64) - 32);
    Play(state, &input, std::move(tone));
}
BENCHMARK(BM_Pcm8000Mono8BitToCdStereo);

void BM_ImaAdpcm22050StereoToCdStereo(benchmark::State& state)
{
    const ImaRecord ima;
    Play(state, &ima.format, ImaBlocks(200));
}
BENCHMARK(BM_ImaAdpcm22050StereoToCdStereo);

}  // namespace

BENCHMARK_MAIN();
