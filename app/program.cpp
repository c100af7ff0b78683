#include "app/program.h"

#include "app/audio_graphics.h"
#include "app/devices_dialog.h"
#include "app/encoder_bridge.h"
#include "app/nv_registry.h"
#include "app/recorder_main.h"
#include "app/track_name_editor.h"
#include "ui/application.h"
#include "ui/help.h"
#include "vcl/application.h"

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace nv {

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

int closeSignalPipe[2] = {-1, -1};

void CloseSignalled(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(closeSignalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT (the session ending, Ctrl+C in a terminal) close the
// window as its close box does, so the settings and the trace are saved.
class CloseOnSignal {
public:
    explicit CloseOnSignal(QWidget* Window)
    {
        if (::pipe2(closeSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        FNotifier = std::make_unique<QSocketNotifier>(closeSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, Window, [Window] {
            char bytes[16];
            while (::read(closeSignalPipe[0], bytes, sizeof bytes) > 0) {
            }
            Window->close();
        });
        struct sigaction action {};
        action.sa_handler = &CloseSignalled;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    ~CloseOnSignal()
    {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        FNotifier.reset();
        for (int& fd : closeSignalPipe)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    }

private:
    std::unique_ptr<QSocketNotifier> FNotifier;
};

// NV_START_TRACE=1 prints, on standard error, the milliseconds from the
// process's start (as the kernel counts it) to each step of the start, to
// find where the time to the window goes.
class StartTrace {
public:
    StartTrace() : FEnabled(!Environment("NV_START_TRACE").empty()) {}

    void Step(const char* What) const
    {
        if (FEnabled) std::fprintf(stderr, "start trace: %7.1f ms %s\n", SinceProcessStart(), What);
    }

private:
    static double SinceProcessStart()
    {
        // Field 22 of /proc/self/stat: the start in clock ticks since boot.
        unsigned long long startTicks = 0;
        if (FILE* stat = std::fopen("/proc/self/stat", "r")) {
            char line[1024];
            if (std::fgets(line, sizeof line, stat))
                if (const char* afterName = std::strrchr(line, ')'))
                    std::sscanf(afterName + 2,
                                "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                                &startTicks);
            std::fclose(stat);
        }
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        const double nowMs = now.tv_sec * 1e3 + now.tv_nsec / 1e6;
        return nowMs - startTicks * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    bool FEnabled;
};

// Runs Work once, on the loop's turn after Window's first paint: what the
// start must do but the window does not need waits until it is on the screen.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* Window, std::function<void()> Work) : FWork(std::move(Work))
    {
        Window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint && FWork) {
            Watched->removeEventFilter(this);
            QTimer::singleShot(0, this, std::exchange(FWork, nullptr));
        }
        return false;
    }

private:
    std::function<void()> FWork;
};

}  // namespace

bool DisplayAvailable()
{
    const std::string platform = Environment("QT_QPA_PLATFORM");
    if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0)
        return true;  // offscreen, vnc, eglfs ... need no display variable
    return !Environment("DISPLAY").empty() || !Environment("WAYLAND_DISPLAY").empty();
}

int RunRecorder(int argc, char** argv)
{
    if (!DisplayAvailable()) {
        std::fputs(
            "NorvaneAudioRecorder: there is no display to open the window on; "
            "on a machine without one, start it as: xvfb-run ./run.sh\n",
            stderr);
        return 1;
    }
    // The engine's units (operating-system flags, free disk space, device
    // names, the compression manager) start before main. Then the settings
    // helper, whose trace folder is the folder current now.
    const StartTrace trace;
    trace.Step("main");
    InitializeNVRegistry();
    int result = 0;
    {
        QApplication app(argc, argv);
        trace.Step("Qt application");
        vcl::Application->Initialize();
        vcl::Application->SetTitle("Norvane Audio Recorder");
        ui::StartQtApplication();
        // Before any window, but with Qt up: the library check may show a box.
        InitializeEncoderBridge();
        auto* mainForm = new TFormAudioRecorderMain(vcl::Application);
        trace.Step("recorder window");
        new TFormAudioGraphics(vcl::Application);
        trace.Step("graphics window");
        // The devices dialog and the track-name editor made here are never
        // used (the window makes its own editor, and a devices dialog for
        // each use): they follow in their order once the window is shown.
        AfterFirstPaint thenTheDialogs(mainForm, [&trace] {
            trace.Step("window shown");
            new TFormDevices(vcl::Application);
            new TFormEdit(vcl::Application);
            trace.Step("devices dialog and track-name editor");
        });
        CloseOnSignal closeOnSignal(mainForm);
        mainForm->show();
        result = ui::RunApplication(mainForm);
        ui::CloseHelpWindow();
        // The windows and their sound components go while Qt still runs.
        vcl::DoneApplication();
        ui::StopQtApplication();
    }
    FinalizeEncoderBridge();
    FinalizeNVRegistry();  // last: its trace holds every access of the run
    return result;
}

}  // namespace nv
