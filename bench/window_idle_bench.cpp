// CPU and memory of the recorder window over time, offscreen, on a paced
// virtual device (real time, CD quality, one transfer each 10 ms): first idle
// with the meters running (a short recording made and stopped, so that the
// monitoring input feeds them), then while recording; each phase SECONDS long.
// Prints each phase's CPU time (user and system, the virtual device's own
// pacing thread included) as a share of the time that passed, and the resident
// memory at its start, at its end and at its highest, sampled each tenth of it.
//
//     window_idle_bench [SECONDS]    (600 by default)
#include "app/audio_graphics.h"
#include "app/recorder_main.h"
#include "bench/split_gaps.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "ui/application.h"
#include "vcl/application.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the window's event loop, as the program does, for Seconds; prints the
// phase's figures.
void Phase(const char* What, double Seconds)
{
    const double cpuBefore = CpuSeconds();
    const bench::Clock::time_point start = bench::Clock::now();
    const long first = ResidentKiB();
    long highest = first;
    for (int tenth = 1; tenth <= 10; ++tenth) {
        const auto left = start + std::chrono::duration<double>(Seconds * tenth / 10) - bench::Clock::now();
        QEventLoop loop;
        QTimer::singleShot(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()),
                           &loop, &QEventLoop::quit);
        loop.exec();
        highest = std::max(highest, ResidentKiB());
    }
    const double elapsed = bench::Milliseconds(bench::Clock::now() - start) / 1000;
    std::printf(
        "%s for %.0f s: CPU %.2f %% of the time; resident %ld KiB at the start, %ld KiB at the end, "
        "%ld KiB at most\n",
        What, elapsed, 100 * (CpuSeconds() - cpuBefore) / elapsed, first, ResidentKiB(), highest);
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 600;
    const std::filesystem::path folder = bench::ScratchFolder("window-idle");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    if (::chdir(folder.c_str()) != 0) return 1;
    {
        QApplication app(argc, argv);
        ui::StartQtApplication();
        win::wave::ScopedVirtualDriver driver;
        auto mic = driver->AddDevice({.name = "Paced line in", .paced = true});
        nv::TFormAudioGraphics graphics(nullptr);
        auto* window = new nv::TFormAudioRecorderMain(nullptr);
        window->show();
        window->sbRecordClick();
        const std::uint64_t until = mic->FramesCaptured() + 44100 / 2;
        vcl::testing::PumpUntil([&] { return mic->FramesCaptured() >= until; });
        window->sbStopClick();  // the monitoring input starts
        Phase("idle, meters running", seconds);
        window->sbRecordClick();
        Phase("recording", seconds);
        window->sbStopClick();
        delete window;
        vcl::DoneApplication();
        ui::StopQtApplication();
    }
    std::filesystem::remove_all(folder);
    return 0;
}
