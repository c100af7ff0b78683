// What the recorder window's tests share: the window shown and active, keys
// pressed as a user presses them, and waiting on the capture device.
#pragma once

#include "app/audio_graphics.h"
#include "app/nv_registry.h"
#include "app/recorder_main.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "tests/ui/qt_testing.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nvtest {

// What a recorder window test sets up around the window, for one test
// function: the settings in a sandbox, a current folder of its own, the
// virtual driver, the message boxes recorded and the picture holder.
struct WindowSandbox {
    nv::testing::RegistrySandbox registry;
    TemporaryCurrentFolder folder;
    win::wave::ScopedVirtualDriver driver;
    vcl::testing::MessageBoxRecorder boxes;
    nv::TFormAudioGraphics graphics{nullptr};

    WindowSandbox() { nv::InitializeNVRegistry(); }
    ~WindowSandbox() { nv::FinalizeNVRegistry(); }
};

// Closes the window as its close box does (the settings are saved) and
// starts the application object afresh for the next window.
inline void CloseRecorderWindow(std::unique_ptr<nv::TFormAudioRecorderMain>& form)
{
    form->close();
    form.reset();
    vcl::DoneApplication();
    vcl::Application->Initialize();
}

// Makes the window active again (after a dialog, say); a window manager may
// refuse, which the test then shows by what the key did not do.
inline void ActivateWindow(QWidget& window)
{
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) qWarning("the window did not become active");
}

// Creates the recorder window into Form, shows it and makes it active.
inline nv::TFormAudioRecorderMain& OpenRecorderWindow(std::unique_ptr<nv::TFormAudioRecorderMain>& form)
{
    form = std::make_unique<nv::TFormAudioRecorderMain>(nullptr);
    form->show();
    ActivateWindow(*form);
    return *form;
}

// A key as the user presses it in the window.
inline void PressKey(QWidget& window, Qt::Key key)
{
    if (QApplication::activeWindow() != &window) ActivateWindow(window);
    QTest::keyClick(&window, key);
}

// Pumps messages until the device has captured Frames more frames.
inline bool CaptureFrames(win::wave::VirtualDevice& mic, std::uint64_t frames)
{
    const std::uint64_t until = mic.FramesCaptured() + frames;
    return vcl::testing::PumpUntil([&] { return mic.FramesCaptured() >= until; }, std::chrono::seconds(20));
}

// A file as another running recorder holds it while recording: written with
// Text, and an advisory lock on a descriptor of its own until destroyed.
class LockedFile {
public:
    LockedFile(const std::string& Path, const std::string& Text)
    {
        std::ofstream(Path) << Text;
        FFd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0 || ::flock(FFd, LOCK_EX | LOCK_NB) != 0) qFatal("cannot lock %s", Path.c_str());
    }
    ~LockedFile() { ::close(FFd); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

private:
    int FFd = -1;
};

}  // namespace nvtest
