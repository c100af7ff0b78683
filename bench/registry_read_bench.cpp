// Reading a large settings file: the parse and the save text that reading it
// makes, for files of 0.5, 1 and 2 MB of many keys, of many values in one key,
// and of one long hex value. When reading is linear the time doubles with the
// size ("bytes_per_second" stays about the same; the larger files' trees also
// outgrow the processor's caches, which costs some of it) and the fitted
// complexity at the end of each family is N or N lg N, not N^2.
//
//   build/bench/registry_read_bench --benchmark_counters_tabular=true
#include "platform/registry_format.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// Seven digits, so every name has the same length.
std::string Number(std::size_t i)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%07zu", i);
    return digits;
}

// Sibling keys under one parent, one value each, as many as fill `bytes`.
std::string ManyKeys(std::size_t bytes)
{
    std::string text(kHeader);
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += "[HKEY_CURRENT_USER\\Software\\Bench\\Key" + Number(i) + "]\r\n\"Value\"=dword:00000001\r\n\r\n";
    return text;
}

// Values in one key.
std::string ManyValues(std::size_t bytes)
{
    std::string text(kHeader);
    text += "[HKEY_CURRENT_USER\\Software\\Bench]\r\n";
    for (std::size_t i = 0; text.size() < bytes; ++i) text += "\"Value" + Number(i) + "\"=dword:00000001\r\n";
    return text;
}

// One binary value over continuation lines, as exports wrap it.
std::string LongHexValue(std::size_t bytes)
{
    std::string text(kHeader);
    text += "[HKEY_CURRENT_USER\\Software\\Bench]\r\n\"Blob\"=hex:00";
    for (std::size_t column = 14; text.size() < bytes; column += 3) {
        if (column > 74) {
            text += ",\\\r\n  00";
            column = 2;
        } else {
            text += ",00";
        }
    }
    return text + "\r\n";
}

template <std::string (*Make)(std::size_t)>
void Read(benchmark::State& state)
{
    const std::string text = Make(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        win::RegistryParseResult parsed = win::ParseRegistryFile(text, kRoot);
        if (parsed.damagedLine) state.SkipWithError("the generated file did not parse");
        // Reading the user's file also keeps its save text.
        std::string saved = win::FormatRegistryFile(parsed.root, kRoot);
        benchmark::DoNotOptimize(saved);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

// 0.5, 1 and 2 MB.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->Complexity();
}

BENCHMARK(Read<ManyKeys>)->Name("ManyKeys/KiB")->Apply(Sizes);
BENCHMARK(Read<ManyValues>)->Name("ManyValues/KiB")->Apply(Sizes);
BENCHMARK(Read<LongHexValue>)->Name("LongHexValue/KiB")->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
