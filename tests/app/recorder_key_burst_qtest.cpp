// Keys pressed faster than the recorder window's devices answer them: bursts
// of F12, F12 held down, F10 right after F12, F12 while a split on silence is
// finishing its track, F12/F10 pairs. The keys come from a thread of their
// own through the window system's event queue, at a person's pace, so that
// they arrive while the window waits for its capture device, as a person's
// keys do; a key pressed straight into the window (QTest::keyClick) would be
// handled at once and could never arrive during a wait. Each case checks that
// every row has its file, whole for sndfile-info, that each recording's
// tracks joined are one unbroken stretch of what the device captured, that
// no box opened, and that Stop stopped.
#include "app/recorder_main.h"
#include "pack/hires_timer.h"
#include "pack/picture_radio.h"
#include "pack/picture_slider.h"
#include "tests/app/recorder_window_testing.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "tests/ui/qt_testing.h"
#include "ui/application.h"
#include "ui/string_grid.h"

#include <qpa/qwindowsysteminterface.h>
#include <QAction>
#include <QInputDevice>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using nvtest::DataChunk;
using nvtest::ToneSignal;
using win::wave::Direction;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kFrameBytes = 4;

// One key event as the keyboard sends it, at its time after the first.
struct KeyEvent {
    int atMs;
    QEvent::Type type;
    Qt::Key key;
    bool autoRepeat = false;
};
using KeyEvents = std::vector<KeyEvent>;

// `count` presses of `key`, `gapMs` apart from `fromMs` on, each released at once.
KeyEvents Taps(Qt::Key key, int count, int gapMs, int fromMs)
{
    KeyEvents events;
    for (int i = 0; i < count; ++i) {
        events.push_back({fromMs + i * gapMs, QEvent::KeyPress, key});
        events.push_back({fromMs + i * gapMs, QEvent::KeyRelease, key});
    }
    return events;
}

// `key` held down for `ms` from `fromMs` on: the keyboard repeats it after
// half a second, 30 times a second, each repeat a release and a press marked
// as repeated, as X does.
KeyEvents Held(Qt::Key key, int ms, int fromMs)
{
    KeyEvents events{{fromMs, QEvent::KeyPress, key}};
    for (int at = 500; at < ms; at += 33) {
        events.push_back({fromMs + at, QEvent::KeyRelease, key, true});
        events.push_back({fromMs + at, QEvent::KeyPress, key, true});
    }
    events.push_back({fromMs + ms, QEvent::KeyRelease, key});
    return events;
}

KeyEvents operator+(KeyEvents a, const KeyEvents& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int Presses(const KeyEvents& events, Qt::Key key)
{
    int presses = 0;
    for (const KeyEvent& e : events) presses += e.type == QEvent::KeyPress && e.key == key;
    return presses;
}

// A keyboard on a thread of its own: it hands each event to the window
// system's queue at its time (asynchronously, as a platform's input thread
// does), addressed to no window, so that it goes to the focus window. Events
// after a Mark wait, when asked, until Release() (a moment the test chose)
// and count their time from then.
class Keyboard {
public:
    Keyboard(KeyEvents events, int markAfter) : FThread([this, events, markAfter] { Play(events, markAfter); }) {}
    ~Keyboard() { FThread.join(); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    void Release()
    {
        std::lock_guard guard(FLock);
        FReleased = true;
        FMoment.notify_all();
    }
    bool Done() const { return FDone; }

private:
    void Play(const KeyEvents& events, int markAfter)
    {
        Clock::time_point start = Clock::now();
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (static_cast<int>(i) == markAfter) {
                std::unique_lock lock(FLock);
                FMoment.wait_for(lock, std::chrono::seconds(20), [&] { return FReleased; });
                start = Clock::now() - milliseconds(events[i].atMs);
            }
            std::this_thread::sleep_until(start + milliseconds(events[i].atMs));
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                nullptr, events[i].type, events[i].key, Qt::NoModifier, QString(), events[i].autoRepeat);
        }
        FDone = true;
    }

    std::mutex FLock;
    std::condition_variable FMoment;
    bool FReleased = false;
    std::atomic<bool> FDone{false};
    std::thread FThread;  // last: it starts once the rest is made
};

// What sndfile-info says of a file, through popen (which spawns without
// forking this threaded process).
std::string SndfileInfo(const std::string& path)
{
    std::string out;
    FILE* pipe = ::popen(("sndfile-info '" + path + "' 2>&1").c_str(), "r");
    if (!pipe) return out;
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

long long InfoNumber(const std::string& info, const std::string& field)
{
    const std::size_t at = info.find("\n" + field);
    if (at == std::string::npos) return -1;
    const std::size_t colon = info.find(':', at);
    return colon == std::string::npos ? -1 : std::atoll(info.c_str() + colon + 1);
}

// Empty when sndfile-info reads the file as whole: its RIFF size covers the
// file, the parser found nothing wrong, and its frames are the data chunk's.
std::string WholeForSndfileInfo(const std::string& path, std::size_t dataBytes)
{
    const std::string info = SndfileInfo(path);
    if (info.find("***") != std::string::npos || info.find("Error") != std::string::npos) return info;
    if (InfoNumber(info, "RIFF") + 8 != InfoNumber(info, "Length")) return info;
    if (InfoNumber(info, "Frames") != static_cast<long long>(dataBytes / kFrameBytes)) return info;
    return {};
}

// The frame of the ramp a frame of recorded bytes holds: the ramp's left
// sample of frame k is 2k, cut to 16 bits (so frames are told apart only
// modulo 32768, which is enough to find a dropped or repeated record).
std::uint16_t LeftSample(const std::string& data, std::size_t frame)
{
    std::uint16_t v;
    std::memcpy(&v, data.data() + frame * kFrameBytes, 2);
    return v;
}

}  // namespace

Q_DECLARE_METATYPE(KeyEvents)

class TestRecorderKeyBurst : public QObject {
    Q_OBJECT

    std::optional<nvtest::WindowSandbox> sandbox;
    std::shared_ptr<win::wave::VirtualDevice> mic;
    std::unique_ptr<nv::TFormAudioRecorderMain> form;

    void AddDevices(win::wave::VirtualSignal signal)
    {
        mic = sandbox->driver->AddDevice({.name = "Mic", .signal = std::move(signal), .paced = true});
        sandbox->driver->AddDevice({.name = "Speakers", .direction = Direction::Output, .paced = true});
    }

    std::string Cell(int col, int row) const { return form->Grid()->Cells(col, row); }

    // Every row has its file, whole. Joined in their order (leaving out the
    // silent frame of a track stopped before it had any sound), the tracks are
    // the source's first bytes (`source`), or else `recordings` unbroken
    // stretches of the ramp: the first recording holds all tracks but the
    // last `recordings` - 1, each of which is a recording of its own (the
    // monitoring input reads the device between two recordings).
    void VerifyTracks(int tracks, int recordings, const std::vector<std::byte>* source)
    {
        QCOMPARE(form->Grid()->RowCount() - 1, tracks);
        std::string joined;
        for (int row = 1; row <= tracks; ++row) {
            const std::string name = Cell(nv::ColName, row);
            const std::string path = sandbox->folder.Path() + "/" + name;
            QVERIFY2(fs::exists(path), ("row " + std::to_string(row) + " has no file " + name).c_str());
            const std::optional<std::string> data = DataChunk(path);
            QVERIFY2(data, path.c_str());
            const std::string verdict = WholeForSndfileInfo(path, data->size());
            QVERIFY2(verdict.empty(), verdict.c_str());
            // A track stopped before its first sound holds one silent frame,
            // so that players take it: no sound of the device's.
            if (*data == std::string(kFrameBytes, '\0')) continue;
            if (!source) {
                const bool startsARecording = row == 1 || row > tracks - (recordings - 1);
                if (startsARecording) joined.clear();
                const std::size_t from = std::max<std::size_t>(joined.size() / kFrameBytes, 1);
                joined += *data;
                for (std::size_t f = from; f < joined.size() / kFrameBytes; ++f) {
                    const int step = static_cast<std::uint16_t>(LeftSample(joined, f) - LeftSample(joined, f - 1));
                    QVERIFY2(step == 2, (name + ": the recording steps by " + std::to_string(step / 2) + " frames at " +
                                         std::to_string(f) + " of " + std::to_string(joined.size() / kFrameBytes) +
                                         ", the track's first frame " + std::to_string(from))
                                            .c_str());
                }
            } else {
                joined += *data;
            }
        }
        if (source) {
            QVERIFY(!joined.empty() && joined.size() <= source->size());
            QVERIFY(std::memcmp(joined.data(), source->data(), joined.size()) == 0);
        }
    }

    // Stopped for good: the window, the recorder, and only the monitoring
    // input on the device; the last track no longer grows.
    void VerifyStopped()
    {
        QVERIFY(!form->Recording());
        QVERIFY(!(form->WaveRecorder()->GetState() & mm::dsStarted));
        QVERIFY(form->WaveIn()->State() & mm::dsStarted);
        QCOMPARE(mic->OpenCount(), 1);
        QVERIFY(form->Grid()->isEnabled());
        const std::string last = sandbox->folder.Path() + "/" + Cell(nv::ColName, form->Grid()->RowCount() - 1);
        std::error_code missing;
        const auto size = fs::file_size(last, missing);
        QTest::qWait(150);
        QCOMPARE(fs::file_size(last, missing), size);
    }

private slots:
    void initTestCase()
    {
        ui::StartQtApplication();
        // The keyboard device is made on first use, as a child of the
        // application: here, on its thread, not on the keyboard's.
        QInputDevice::primaryKeyboard();
    }
    void cleanupTestCase() { ui::StopQtApplication(); }

    void init() { sandbox.emplace(); }

    void cleanup()
    {
        if (form) nvtest::CloseRecorderWindow(form);
        mic.reset();
        sandbox.reset();
    }

    // The first F12 records; the keys of the case follow once the track has
    // run for 400 ms; the last key of every case is F10.
    void everyKeyIsCarriedOutInItsOrder_data()
    {
        QTest::addColumn<KeyEvents>("keys");
        QTest::addColumn<int>("tracks");
        QTest::addColumn<int>("recordings");
        const KeyEvents record = Taps(Qt::Key_F12, 1, 0, 0);
        const auto stopAfter = [](int ms) { return Taps(Qt::Key_F10, 1, 0, ms); };
        // clang-format off
        QTest::newRow("F12 twice 20 ms apart") << record + Taps(Qt::Key_F12, 2, 20, 400) + stopAfter(800) << 3 << 1;
        QTest::newRow("F12 5 times 20 ms apart") << record + Taps(Qt::Key_F12, 5, 20, 400) + stopAfter(900) << 6 << 1;
        QTest::newRow("F12 30 times 20 ms apart") << record + Taps(Qt::Key_F12, 30, 20, 400) + stopAfter(1400) << 31 << 1;
        const KeyEvents held = record + Held(Qt::Key_F12, 2000, 400) + stopAfter(2700);
        QTest::newRow("F12 held for 2 s") << held << Presses(held, Qt::Key_F12) << 1;
        for (int ms : {5, 20, 40})
            QTest::addRow("F10 %d ms after F12", ms) << record + Taps(Qt::Key_F12, 1, 0, 400) + stopAfter(400 + ms) << 2 << 1;
        KeyEvents pairs = record;
        for (int i = 0; i < 4; ++i) pairs = pairs + Taps(Qt::Key_F12, 1, 0, 400 + 30 * i) + stopAfter(415 + 30 * i);
        QTest::newRow("F12/F10 pairs 15 ms apart") << pairs << 5 << 4;
        // clang-format on
    }
    void everyKeyIsCarriedOutInItsOrder()
    {
        QFETCH(KeyEvents, keys);
        QFETCH(int, tracks);
        QFETCH(int, recordings);
        AddDevices(win::wave::RampSignal{});
        nvtest::OpenRecorderWindow(form);
        int splits = 0, stops = 0;
        connect(form->MenuItem("miRecordSplit"), &QAction::triggered, this, [&] { ++splits; });
        connect(form->MenuItem("miStop"), &QAction::triggered, this, [&] { ++stops; });
        const int wantSplits = Presses(keys, Qt::Key_F12), wantStops = Presses(keys, Qt::Key_F10);
        {
            Keyboard keyboard(keys, -1);
            QVERIFY(
                vcl::testing::PumpUntil([&] { return keyboard.Done() && splits == wantSplits && stops == wantStops; },
                                        std::chrono::seconds(60)));
        }
        QTest::qWait(100);  // what a key may still have set on its way
        QCOMPARE(sandbox->boxes.Count(), std::size_t{0});
        VerifyStopped();
        VerifyTracks(tracks, recordings, nullptr);
    }

    // The split on silence asks the recorder to stop from a buffer's event;
    // the stop completes after it, and F12 comes 1 ms after the ask: the
    // split's next track starts, then F12's.
    void f12WhileASplitOnSilenceFinishesItsTrack()
    {
        const std::vector<std::byte> source = ToneSignal({{1500, 0.3}, {800, 0}, {3000, 0.3}});
        AddDevices(win::wave::BufferSignal{source});
        nvtest::OpenRecorderWindow(form);
        form->MinSec()->SetPosition(1);
        QTest::mouseClick(form->AutoOn(), Qt::LeftButton);
        QVERIFY(form->AutoOn()->Checked());
        int splits = 0, stops = 0;
        connect(form->MenuItem("miRecordSplit"), &QAction::triggered, this, [&] { ++splits; });
        connect(form->MenuItem("miStop"), &QAction::triggered, this, [&] { ++stops; });
        const KeyEvents keys = Taps(Qt::Key_F12, 1, 0, 0) + Taps(Qt::Key_F12, 1, 0, 1) + Taps(Qt::Key_F10, 1, 0, 400);
        Keyboard keyboard(keys, 2);
        // The split asks for its stop in the buffer's event, and stops the display.
        mm::TMMWaveRecorder* recorder = form->WaveRecorder();
        const auto onData = recorder->OnData;
        bool asked = false;
        recorder->OnData = [&](vcl::TObject* sender, mm::PWaveHdr header) {
            onData(sender, header);
            if (!asked && form->Recording() && !form->Timer()->Enabled()) {
                asked = true;
                keyboard.Release();
            }
        };
        QVERIFY(vcl::testing::PumpUntil([&] { return keyboard.Done() && splits == 2 && stops == 1; },
                                        std::chrono::seconds(30)));
        QVERIFY(asked);
        QTest::qWait(100);
        QCOMPARE(sandbox->boxes.Count(), std::size_t{0});
        VerifyStopped();
        VerifyTracks(3, 1, &source);
    }
};

QTEST_MAIN(TestRecorderKeyBurst)
#include "recorder_key_burst_qtest.moc"
