// The gap of a split made with F12 in the recorder window: the window records
// from a paced virtual device (real time, CD quality) offscreen, and each
// Record/Split ends the track and starts the next in a new row, as a user's
// F12 does. The time the command takes bounds the audio a real card would
// deliver while the device is reopened, which this design loses. Printed
// beside the same split made on the bare recorder (split_gap_bench), whose
// extra cost is the window's own work: the grid, the display and the checks
// of the output folder.
//
//     window_split_gap_bench [SPLITS]
#include "app/audio_graphics.h"
#include "app/recorder_main.h"
#include "bench/split_gaps.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "ui/application.h"
#include "vcl/application.h"

#include <QApplication>

#include <filesystem>
#include <vector>

using bench::Clock;
using bench::Milliseconds;

int main(int argc, char** argv)
{
    const int splits = bench::SplitsAsked(argc, argv);
    const std::filesystem::path folder = bench::ScratchFolder("window-split");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    if (::chdir(folder.c_str()) != 0) return 1;

    std::vector<double> gaps;
    {
        QApplication app(argc, argv);
        ui::StartQtApplication();
        win::wave::ScopedVirtualDriver driver;
        auto mic = driver->AddDevice({.name = "Paced line in", .paced = true, .chunkMs = 2});
        nv::TFormAudioGraphics graphics(nullptr);
        auto* window = new nv::TFormAudioRecorderMain(nullptr);
        window->show();
        window->sbRecordClick();
        for (int part = 1; part <= splits; ++part) {
            const std::uint64_t until = mic->FramesCaptured() + 44100 / 10;
            vcl::testing::PumpUntil([&] { return mic->FramesCaptured() >= until; });
            const Clock::time_point before = Clock::now();
            window->sbRecordClick();  // ends the track, starts the next in a new row
            gaps.push_back(Milliseconds(Clock::now() - before));
        }
        window->sbStopClick();
        delete window;
        vcl::DoneApplication();
        ui::StopQtApplication();
    }
    std::filesystem::remove_all(folder);

    bench::PrintGaps("window split gap", gaps);
    return 0;
}
