// The cost of starting a program and waiting for its end through
// CreateProcessA and WaitForSingleObject (command-line splitting, program
// search, the watcher thread), side by side with posix_spawn and waitpid of
// the same program, and with the same program run through a shell.
#include "platform/kernel.h"
#include "platform/process.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace {

const char* const kProgram = "/bin/true";

void CreateProcessAndWait(benchmark::State& state)
{
    for (auto _ : state) {
        std::string line = std::string(kProgram) + " one \"two words\"";
        win::STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        win::PROCESS_INFORMATION process{};
        if (!win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, win::TRUE, win::NORMAL_PRIORITY_CLASS, nullptr,
                                 nullptr, &startup, &process)) {
            state.SkipWithError("CreateProcessA failed");
            break;
        }
        win::WaitForSingleObject(process.hProcess, win::INFINITE);
        win::CloseHandle(process.hThread);
        win::CloseHandle(process.hProcess);
    }
}
BENCHMARK(CreateProcessAndWait)->UseRealTime();

void PosixSpawnAndWaitpid(benchmark::State& state)
{
    for (auto _ : state) {
        char program[] = "/bin/true";
        char one[] = "one";
        char two[] = "two words";
        char* argv[] = {program, one, two, nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}
BENCHMARK(PosixSpawnAndWaitpid)->UseRealTime();

void ThroughAShell(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(std::system("/bin/true one 'two words'"));
}
BENCHMARK(ThroughAShell)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
