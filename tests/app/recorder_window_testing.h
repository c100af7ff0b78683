// What the recorder window's tests share: the window shown and active, keys
// pressed as a user presses them, waiting on the capture device, a source of
// tones and silences, and the sound of a track file.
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
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The same for a window over the system's own wave devices: no virtual
// driver, and no message box recorded.
struct SystemDevicesWindowSandbox {
    nv::testing::RegistrySandbox registry;
    TemporaryCurrentFolder folder;
    nv::TFormAudioGraphics graphics{nullptr};

    SystemDevicesWindowSandbox() { nv::InitializeNVRegistry(); }
    ~SystemDevicesWindowSandbox() { nv::FinalizeNVRegistry(); }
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

// sox's count of samples per channel in a wave file; -1 when sox cannot read
// it. Run through popen, which spawns without forking this threaded process.
inline long long SoxSamples(const std::string& path)
{
    FILE* pipe = ::popen(("sox --i -s '" + path + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return -1;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    if (::pclose(pipe) != 0 || !read) return -1;
    char* end = nullptr;
    const long long samples = std::strtoll(line, &end, 10);
    return end != line ? samples : -1;
}

// Pumps messages until the device has captured Frames more frames.
inline bool CaptureFrames(win::wave::VirtualDevice& mic, std::uint64_t frames)
{
    const std::uint64_t until = mic.FramesCaptured() + frames;
    return vcl::testing::PumpUntil([&] { return mic.FramesCaptured() >= until; }, std::chrono::seconds(20));
}

// A stretch of a source: a 440 Hz tone of the given peak (0 is silence).
struct Stretch {
    int ms;
    double peak;
};
using Stretches = std::vector<Stretch>;

// The stretches one after the other, as the recorder records: 16-bit stereo
// at 44100 Hz, both channels alike.
inline std::vector<std::byte> ToneSignal(const Stretches& stretches)
{
    constexpr int rate = 44100;
    std::vector<std::byte> bytes;
    std::size_t frame = 0;
    for (const Stretch& s : stretches)
        for (int i = 0; i < s.ms * rate / 1000; ++i, ++frame) {
            const auto sample =
                static_cast<std::int16_t>(std::lround(s.peak * 32767 * std::sin(frame * 2 * M_PI * 440 / rate)));
            for (int channel = 0; channel < 2; ++channel) {
                bytes.push_back(static_cast<std::byte>(sample & 0xFF));
                bytes.push_back(static_cast<std::byte>((sample >> 8) & 0xFF));
            }
        }
    return bytes;
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes of a wave file's "data" chunk; nullopt when there is none or it
// runs past the file's end.
inline std::optional<std::string> DataChunk(const std::string& path)
{
    const std::string file = ReadAll(path);
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return std::nullopt;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        std::uint32_t size;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (file.compare(at, 4, "data") == 0)
            return at + 8 + size <= file.size() ? std::optional(file.substr(at + 8, size)) : std::nullopt;
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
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
