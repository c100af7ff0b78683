// What the recorder window's tests share: the window shown and active, keys
// pressed as a user presses them, and waiting on the capture device.
#pragma once

#include "app/recorder_main.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace nvtest {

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

// What a shell command prints on its standard output; nullopt when it fails.
// Run through popen, which spawns without forking this threaded process.
inline std::optional<std::string> Output(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[65536];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// Pumps messages until the device has captured Frames more frames.
inline bool CaptureFrames(win::wave::VirtualDevice& mic, std::uint64_t frames)
{
    const std::uint64_t until = mic.FramesCaptured() + frames;
    return vcl::testing::PumpUntil([&] { return mic.FramesCaptured() >= until; }, std::chrono::seconds(20));
}

}  // namespace nvtest
