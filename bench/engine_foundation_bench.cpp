// Per-buffer paths of the engine foundation: taking and returning a pooled
// record, and converting a buffer between sample widths.
#include "engine/chain/buffer_pool.h"
#include "engine/format/pcm.h"
#include "platform/system.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// One block is taken and returned before timing starts, so the loop measures handing a pooled
// record back and taking it again rather than the pool's first allocation.
void PoolTakeAndReturn(benchmark::State& state)
{
    mm::TMMAllocator pool;
    // The block holds the record header plus the payload, so Arg(2048) asks for 2048 bytes plus
    // WaveHdrSize().
    const auto size = static_cast<win::DWORD>(state.range(0)) + mm::WaveHdrSize();
    void* warm = pool.AllocBlock(win::GMEM_ZEROINIT, size);
    pool.FreeBlock(warm);
    for (auto _ : state) {
        void* block = pool.AllocBlock(win::GMEM_ZEROINIT, size);
        benchmark::DoNotOptimize(block);
        pool.FreeBlock(block);
    }
}
BENCHMARK(PoolTakeAndReturn)->Arg(2048)->Arg(32768);

void ConvertBits(benchmark::State& state, win::WORD to, win::WORD from)
{
    const auto bytes = static_cast<win::DWORD>(state.range(0));
    // The destination is twice the source, so widening 8-bit to 16-bit, which doubles the byte
    // count, still fits; narrowing uses half of it.
    std::vector<unsigned char> source(bytes, 0x55), destination(bytes * 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mm::ConvertPCMBits(to, destination.data(), from, bytes, source.data()));
        benchmark::ClobberMemory();
    }
    // Throughput counts source bytes, e.g. 32768 per iteration for either direction.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK_CAPTURE(ConvertBits, narrow_16_to_8, 8, 16)->Arg(32768);
BENCHMARK_CAPTURE(ConvertBits, widen_8_to_16, 16, 8)->Arg(32768);

}  // namespace

BENCHMARK_MAIN();
