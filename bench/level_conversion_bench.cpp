// The level meters' tap: capture-sized buffers of 8096 bytes through the
// connector, as a device delivers them, in PCM and float (measured as they
// are) and in mu-law (converted first). Shows the cost per buffer and that a
// buffer allocates nothing: neither our code (operator new) nor, for what is
// measured as it is, the libraries under it (malloc and friends); what is
// converted passes libavcodec's decoders, which make a few small allocations
// per packet of their own.

#include "bench/counting_malloc.h"
#include "bench/counting_new.h"
#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_component.h"
#include "engine/format/pcm.h"
#include "pack/connector.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using win::WAVEFORMATEX;

// The head of a chain in the format under test.
class Source : public mm::TMMDSPComponent {
public:
    explicit Source(const WAVEFORMATEX& format) : mm::TMMDSPComponent(nullptr)
    {
        ExposeLinks(false, true);
        SetPWaveFormat(&format);
    }
    void Deliver(mm::PWaveHdr header) { FOutput->BufferReady(header); }
};

WAVEFORMATEX Stereo(win::WORD tag, win::WORD bits)
{
    WAVEFORMATEX format{};
    mm::MakePCMFormat(&format, bits, 2, 44100);
    format.wFormatTag = tag;
    return format;
}

void Tap(benchmark::State& state, const WAVEFORMATEX& format)
{
    Source source(format);
    pack::TMMConnector connector(nullptr);
    connector.SetInput(&source);
    if (!connector.Measurable()) {
        state.SkipWithError("the format cannot be measured here");
        return;
    }
    connector.Started();

    constexpr win::DWORD BufferBytes = 8096;
    std::vector<char> buffer(BufferBytes);
    std::mt19937 random(7);
    for (char& byte : buffer) byte = static_cast<char>(random() % 64);  // quiet and finite in every format here
    mm::TMMWaveHdr header{};
    header.lpData = buffer.data();
    header.dwBufferLength = header.dwBytesRecorded = BufferBytes;
    for (int warm = 0; warm < 64; ++warm) source.Deliver(&header);

    const long newBefore = bench::NewCalls();
    const long mallocBefore = bench::MallocCalls();
    for (auto _ : state) {
        source.Deliver(&header);
        benchmark::DoNotOptimize(connector.Feed()->Take(0));
    }
    const double buffers = static_cast<double>(state.iterations());
    state.counters["new_per_buffer"] = static_cast<double>(bench::NewCalls() - newBefore) / buffers;
    state.counters["malloc_per_buffer"] = static_cast<double>(bench::MallocCalls() - mallocBefore) / buffers;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BufferBytes);
    connector.Stopped();
    connector.SetInput(nullptr);
}

void BM_Pcm16Measured(benchmark::State& state) { Tap(state, Stereo(win::WAVE_FORMAT_PCM, 16)); }
BENCHMARK(BM_Pcm16Measured);

void BM_Pcm24Measured(benchmark::State& state) { Tap(state, Stereo(win::WAVE_FORMAT_PCM, 24)); }
BENCHMARK(BM_Pcm24Measured);

void BM_Float32Measured(benchmark::State& state) { Tap(state, Stereo(3, 32)); }
BENCHMARK(BM_Float32Measured);

void BM_MuLawConverted(benchmark::State& state) { Tap(state, Stereo(7, 8)); }
BENCHMARK(BM_MuLawConverted);

}  // namespace

BENCHMARK_MAIN();
