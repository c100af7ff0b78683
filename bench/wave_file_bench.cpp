// One hour of the recorder's format (16-bit stereo, 44100 Hz: 635,040,000
// bytes) in buffers of 8096 bytes, written through the wave-file stage's push
// path and read back through its pull path, each against plain buffered stdio
// on the same disk. The write path is also checked to allocate nothing per
// buffer.

#include "bench/counting_new.h"
#include "engine/base/engine_utils.h"
#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_component.h"
#include "engine/file/wave_file.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// One hour of 44100 Hz stereo 16-bit: 3600 s × 176,400 bytes/s = 635,040,000 bytes.
constexpr std::int64_t HourBytes = 635'040'000;
constexpr win::DWORD RecordSize = 8096;
constexpr std::size_t StdioBufferSize = 32 * 1024;

// Fields in order: PCM tag, 2 channels, 44100 Hz, 176,400 bytes/s (44100 × 4), block align 4, 16
// bits, no extra bytes.
const win::WAVEFORMATEX RecorderFormat{win::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

// Files go next to the program: the build directory's disk.
std::string BenchPath(const char* name)
{
    // Uses the Linux /proc link to the running executable, so the test files land in its folder.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// The head of a capture chain: a stage that only supplies the format.
class FormatSource : public mm::TMMDSPComponent {
public:
    FormatSource() : mm::TMMDSPComponent(nullptr)
    {
        ExposeLinks(false, true);
        SetPWaveFormat(&RecorderFormat);
    }
};

// A record of 8096 bytes of sound-like data.
class Record {
public:
    // One buffer holds the header followed by RecordSize bytes of data, and InitWaveHdr builds the
    // header over it.
    Record() : FBlock(mm::WaveHdrSize() + RecordSize), FHeader(mm::InitWaveHdr(FBlock.data(), RecordSize))
    {
        auto* samples = reinterpret_cast<std::int16_t*>(FHeader->lpData);
        // Each sample is its index times a fixed odd constant, keeping bits 16 and up, so values
        // vary like sound instead of repeating a pattern.
        for (win::DWORD i = 0; i < RecordSize / 2; ++i) samples[i] = static_cast<std::int16_t>((i * 2654435761u) >> 16);
    }
    mm::PWaveHdr get() const { return FHeader; }
    const char* data() const { return FHeader->lpData; }

private:
    std::vector<char> FBlock;
    mm::PWaveHdr FHeader;
};

// The byte count of each buffer of the hour; the last one is short.
template <class Write>
void ForEachBuffer(Write write)
{
    // 635,040,000 / 8096 gives 78,438 full buffers and a last one of 5,952 bytes: 78,439 calls in
    // all.
    for (std::int64_t left = HourBytes; left > 0; left -= RecordSize)
        write(static_cast<win::DWORD>(std::min<std::int64_t>(left, RecordSize)));
}

void WriteThroughStage(benchmark::State& state)
{
    mm::BindDiskFreeSpace();
    const std::string path = BenchPath("bench_stage.wav");
    Record record;
    long perBufferAllocations = 0;
    for (auto _ : state) {
        FormatSource source;
        mm::TMMWaveFile stage(nullptr);
        stage.SetInput(&source);
        stage.Wave()->SetFileMustExist(false);
        stage.Wave()->SetFileName(path);
        stage.Opened();
        stage.Started();
        // Counting covers only the buffer loop, so allocations in setup, Opened, Started, Stopped
        // and Closed are left out; the value kept is the last iteration's.
        const long before = bench::NewCalls();
        ForEachBuffer([&](win::DWORD bytes) {
            // The same record is reused for every call; only its length changes, for the short
            // last buffer.
            record.get()->dwBytesRecorded = bytes;
            stage.BufferReady(record.get());
        });
        perBufferAllocations = bench::NewCalls() - before;
        // Checked before Stopped so that a file the stage closed during the loop is still seen.
        if (!stage.FileOpen()) state.SkipWithError("the stage closed its file (disk full?)");
        stage.Stopped();
        stage.Closed();
        // Deleting the file is untimed, so each iteration measures only creating and writing a new
        // hour.
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.counters["allocations_in_write_loop"] = static_cast<double>(perBufferAllocations);
    state.SetBytesProcessed(state.iterations() * HourBytes);
    // Any allocation in the loop turns the run into an error, not just a counter.
    if (perBufferAllocations != 0) state.SkipWithError("the write path allocated");
}

void WritePlainStdio(benchmark::State& state)
{
    const std::string path = BenchPath("bench_plain.raw");
    Record record;
    std::vector<char> stdioBuffer(StdioBufferSize);
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        // Same 32 KiB fully buffered setup as the read side, so both sides of the comparison use
        // the same buffering.
        std::setvbuf(file, stdioBuffer.data(), _IOFBF, stdioBuffer.size());
        ForEachBuffer([&](win::DWORD bytes) { std::fwrite(record.data(), 1, bytes, file); });
        std::fclose(file);
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * HourBytes);
}

// Writes the hour once, untimed, for the read benchmarks.
std::string PrepareHourFile()
{
    const std::string path = BenchPath("bench_read.wav");
    // A file left from an earlier benchmark is reused as it is; main deletes it after all
    // benchmarks have run.
    if (std::filesystem::exists(path)) return path;
    FormatSource source;
    mm::TMMWaveFile stage(nullptr);
    stage.SetInput(&source);
    stage.Wave()->SetFileMustExist(false);
    stage.Wave()->SetFileName(path);
    stage.Opened();
    stage.Started();
    Record record;
    ForEachBuffer([&](win::DWORD bytes) {
        record.get()->dwBytesRecorded = bytes;
        stage.BufferReady(record.get());
    });
    stage.Closed();
    return path;
}

void ReadThroughStage(benchmark::State& state)
{
    mm::BindDiskFreeSpace();
    const std::string path = PrepareHourFile();
    std::vector<char> block(mm::WaveHdrSize() + RecordSize);
    // A single header is loaded again and again, like one record of a ring.
    mm::PWaveHdr header = mm::InitWaveHdr(block.data(), RecordSize);
    std::int64_t total = 0;
    for (auto _ : state) {
        mm::TMMWaveFile stage(nullptr);
        stage.Wave()->SetFileName(path);
        stage.Opened();
        stage.Started();
        total = 0;
        for (bool more = true; more;) {
            more = false;
            // Both fields are reset before every load, so each call starts from an empty record of
            // full capacity.
            header->dwBufferLength = RecordSize;
            header->dwBytesRecorded = 0;
            // The stage clears or sets more; the loop ends on the first load that reports no more
            // data.
            stage.BufferLoad(header, more);
            total += header->dwBytesRecorded;
        }
        stage.Closed();
    }
    // Only the last iteration's total is checked, against the hour's exact byte count.
    if (total != HourBytes) state.SkipWithError("the stage read another length");
    state.SetBytesProcessed(state.iterations() * HourBytes);
}

void ReadPlainStdio(benchmark::State& state)
{
    const std::string path = PrepareHourFile();
    std::vector<char> stdioBuffer(StdioBufferSize);
    std::vector<char> buffer(RecordSize);
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "rb");
        std::setvbuf(file, stdioBuffer.data(), _IOFBF, stdioBuffer.size());
        std::int64_t total = 0;
        // fread returns 0 at end of file, which ends the loop; the last read returns the short
        // tail.
        for (std::size_t got; (got = std::fread(buffer.data(), 1, RecordSize, file)) > 0;)
            total += static_cast<std::int64_t>(got);
        std::fclose(file);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * HourBytes);
}

// Each run is one full pass over the hour, repeated three times and timed by the wall clock,
// because most of the time is spent waiting on the disk.
BENCHMARK(WritePlainStdio)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(WriteThroughStage)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(ReadPlainStdio)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(ReadThroughStage)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deleted only here, after every benchmark, because both read benchmarks share this file.
    std::filesystem::remove(BenchPath("bench_read.wav"));
    return 0;
}
