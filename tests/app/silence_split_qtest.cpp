// The recorder window's split on silence over the virtual wave driver, paced
// in real time: the slider labels, the radio buttons and the stored noise
// gate; a table of recordings that do or do not split; a stop or a close
// while a split is on its way; and an album made by sox recorded once with
// the split on, its tracks compared with the pieces and with the source.
#include "app/nv_registry.h"
#include "app/output_destination.h"
#include "app/recorder_main.h"
#include "app/track_text.h"
#include "pack/hires_timer.h"
#include "pack/picture_radio.h"
#include "pack/picture_slider.h"
#include "tests/app/recorder_window_testing.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_paths.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "tests/ui/qt_testing.h"
#include "ui/application.h"
#include "ui/string_grid.h"
#include "vcl/application.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using nvtest::Output;
using nvtest::Stretches;
using nvtest::ToneSignal;
using win::wave::Direction;

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;

// The samples sox decodes from a wave file, as raw 16-bit stereo; nullopt
// when sox refuses the file.
std::optional<std::string> SoxPcm(const std::string& path)
{
    return Output("sox '" + path + "' -t raw -e signed -b 16 -c 2 -");
}

long long SoxFrames(const std::string& path)
{
    const auto pcm = SoxPcm(path);
    return pcm ? static_cast<long long>(pcm->size() / kFrameBytes) : -1;
}

int FramesToMs(long long frames) { return static_cast<int>(frames * 1000 / kRate); }

std::string Text(const QLabel* label) { return label->text().toStdString(); }

// What a source made by sox is made of: pieces, quiet gaps between them
// that end a track, and short pauses inside a piece that must not.
enum Kind { Piece, Gap, Pause };
struct Segment {
    const char* synth;  // sox's synth arguments
    int ms;
    Kind kind;
};
struct Source {
    std::string pcm;                                        // raw 16-bit stereo
    std::vector<std::pair<std::size_t, std::size_t>> gaps;  // frames [from, to) of each gap
};

// The segments one after the other, each made by sox.
std::optional<Source> MakeSource(const std::vector<Segment>& segments)
{
    Source source;
    for (const Segment& part : segments) {
        const auto made = Output("sox -n -r 44100 -c 2 -b 16 -e signed -t raw - synth " +
                                 std::to_string(part.ms / 1000.0) + " " + part.synth);
        if (!made || made->size() != std::size_t(part.ms) * kRate / 1000 * kFrameBytes) return std::nullopt;
        if (part.kind == Gap)
            source.gaps.emplace_back(source.pcm.size() / kFrameBytes, (source.pcm.size() + made->size()) / kFrameBytes);
        source.pcm += *made;
    }
    return source;
}

// Anything lost or repeated at a split shows as the first difference
// between the joined tracks and the source.
std::size_t SameFrames(const std::string& joined, const std::string& source)
{
    std::size_t same = 0;
    while (same < joined.size() && same < source.size() && joined[same] == source[same]) ++same;
    return same / kFrameBytes;
}

}  // namespace

Q_DECLARE_METATYPE(Stretches)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<Segment>)

class TestSilenceSplit : public QObject {
    Q_OBJECT

    std::optional<nvtest::WindowSandbox> sandbox;
    std::shared_ptr<win::wave::VirtualDevice> mic;
    std::unique_ptr<nv::TFormAudioRecorderMain> form;

    void AddSource(win::wave::VirtualSignal signal)
    {
        mic = sandbox->driver->AddDevice({.name = "Mic", .signal = std::move(signal), .paced = true});
        sandbox->driver->AddDevice({.name = "Speakers", .direction = Direction::Output, .paced = true});
    }

    nv::TFormAudioRecorderMain& Open() { return nvtest::OpenRecorderWindow(form); }

    static void Store(const std::string& name, std::int32_t value)
    {
        nv::RegWriteValue(nv::NVRegistryRoot, nv::kRecorderKey, name, vcl::Variant(value));
    }

    void Key(Qt::Key key) { nvtest::PressKey(*form, key); }

    // Auto On with the given noise gate and minimum, then Record.
    void RecordWithSplit(int noiseGate, int minSec, bool autoOn = true)
    {
        form->NoiseGate()->SetPosition(noiseGate);
        form->MinSec()->SetPosition(minSec);
        QTest::mouseClick(autoOn ? form->AutoOn() : form->AutoOff(), Qt::LeftButton);
        QCOMPARE(form->AutoOn()->Checked(), autoOn);
        Key(Qt::Key_F12);
        QVERIFY(form->Recording());
    }

    enum Fault { NextFileRefused, FileOfAnotherRecorder, DiskFills, DeviceLost, FolderDeleted };

    bool RecorderStarted() const { return form->WaveRecorder()->GetState() & mm::dsStarted; }
    bool Captured(std::uint64_t ms) const { return mic->FramesCaptured() >= ms * kRate / 1000; }
    std::string Track(int n) const { return sandbox->folder / nv::TrackFileName(n); }
    int TrackRows() const { return form->Grid()->RowCount() - 1; }

private slots:
    void initTestCase() { ui::StartQtApplication(); }
    void cleanupTestCase() { ui::StopQtApplication(); }

    void init() { sandbox.emplace(); }

    void cleanup()
    {
        if (form) nvtest::CloseRecorderWindow(form);
        mic.reset();
        sandbox.reset();
    }

    // ---- the controls -------------------------------------------------------------

    void labelsFollowTheSliders_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        // clang-format off
        QTest::newRow("narrowest gate") << "WhideGate" << 2 << "lblWhideGateStr" << " 67 ms";
        QTest::newRow("gate of 16 rounds a half to even") << "WhideGate" << 16 << "lblWhideGateStr" << "538 ms";
        QTest::newRow("widest gate") << "WhideGate" << 20 << "lblWhideGateStr" << "672 ms";
        QTest::newRow("shortest minimum") << "MinSec" << 1 << "lblMinSecStr" << " 1 s";
        QTest::newRow("longest minimum") << "MinSec" << 180 << "lblMinSecStr" << "180 s";
        // clang-format on
    }
    void labelsFollowTheSliders()
    {
        QFETCH(QString, slider);
        QFETCH(int, position);
        QFETCH(QString, label);
        QFETCH(QString, text);
        AddSource(win::wave::RampSignal{});
        auto& window = Open();
        auto* control = slider == "WhideGate" ? window.WhideGate() : window.MinSec();
        control->SetPosition(position);
        QCOMPARE(Text(window.findChild<QLabel*>(label)), text.toStdString());
    }

    void theRadioButtonsTakeTurns()
    {
        AddSource(win::wave::RampSignal{});
        auto& window = Open();
        QTest::mouseClick(window.AutoOn(), Qt::LeftButton);
        QVERIFY(window.AutoOn()->Checked() && !window.AutoOff()->Checked());
        QTest::mouseClick(window.AutoOn(), Qt::LeftButton);  // a checked radio stays checked
        QVERIFY(window.AutoOn()->Checked() && !window.AutoOff()->Checked());
        QTest::mouseClick(window.AutoOff(), Qt::LeftButton);
        QVERIFY(!window.AutoOn()->Checked() && window.AutoOff()->Checked());
    }

    void aStoredNoiseGateComesBackThroughTheLogarithmicSlider_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("6 is lost to 0") << 6 << 0;
        QTest::newRow("7 stays") << 7 << 7;
        QTest::newRow("25 stays") << 25 << 25;
        QTest::newRow("99 comes back as 100") << 99 << 100;
        QTest::newRow("0 stays") << 0 << 0;
    }
    void aStoredNoiseGateComesBackThroughTheLogarithmicSlider()
    {
        QFETCH(int, stored);
        QFETCH(int, shown);
        AddSource(win::wave::RampSignal{});
        Store("NoiseGate", stored);
        auto& window = Open();
        QCOMPARE(window.NoiseGate()->Position(), shown);
    }

    // ---- splits -------------------------------------------------------------------

    void splitsOnSilence_data()
    {
        QTest::addColumn<Stretches>("source");
        QTest::addColumn<bool>("autoOn");
        QTest::addColumn<int>("noiseGate");
        QTest::addColumn<int>("minSec");
        QTest::addColumn<int>("storedMaxMinSec");        // 0: none stored
        QTest::addColumn<int>("listenMs");               // how long a recording that goes on is heard
        QTest::addColumn<std::vector<int>>("tracksMs");  // the lengths of the finished tracks, at least
        QTest::addColumn<bool>("stillRecording");

        const Stretches silence{{4000, 0}};
        // The ring is full of the track's own silence when the first buffer
        // past the minimum is tested; the size shown then is not yet above
        // the minimum's, so no next track starts.
        // clang-format off
        QTest::newRow("silence from the start ends the first track at the minimum")
            << silence << true << 25 << 1 << 0 << 3000 << std::vector<int>{1000} << false;
        QTest::newRow("a noise gate of 0 never finds silence")
            << silence << true << 0 << 1 << 0 << 2500 << std::vector<int>{} << true;
        QTest::newRow("Auto Off never splits") << silence << false << 25 << 1 << 0 << 2500 << std::vector<int>{} << true;
        QTest::newRow("a huge stored minimum does not split every buffer")
            << silence << true << 25 << INT32_MAX << INT32_MAX << 2500 << std::vector<int>{} << true;
        // clang-format on
        // The tone ends at 2 s: once the ring's 8 slots hold silence the
        // track ends and the next starts; that one is silent from its start,
        // so it ends at its own minimum without a third.
        QTest::newRow("a track ends at the gap and the next one starts")
            << Stretches{{2000, 0.3}, {4000, 0}} << true << 25 << 1 << 0 << 4500 << std::vector<int>{2000, 1000}
            << false;
        QTest::newRow("a quiet tone under the gate is silence")
            << Stretches{{4000, 0.0015}} << true << 25 << 1 << 0 << 3000 << std::vector<int>{1000} << false;
    }
    void splitsOnSilence()
    {
        QFETCH(Stretches, source);
        QFETCH(bool, autoOn);
        QFETCH(int, noiseGate);
        QFETCH(int, minSec);
        QFETCH(int, storedMaxMinSec);
        QFETCH(int, listenMs);
        QFETCH(std::vector<int>, tracksMs);
        QFETCH(bool, stillRecording);
        AddSource(win::wave::BufferSignal{ToneSignal(source)});
        if (storedMaxMinSec) Store("MaxMinSec", storedMaxMinSec);
        auto& window = Open();
        RecordWithSplit(noiseGate, minSec, autoOn);
        if (stillRecording) {
            QVERIFY(vcl::testing::PumpUntil([&] { return Captured(listenMs); }, std::chrono::seconds(30)));
            QVERIFY(RecorderStarted());
            QCOMPARE(TrackRows(), 1);
            return;
        }
        // The split and the next track's start happen in one event: a stopped
        // recorder is the end.
        QVERIFY(vcl::testing::PumpUntil([&] { return !RecorderStarted(); }, std::chrono::seconds(30)));
        // A display that read the device ahead of the buffers still waiting
        // (a slow machine) may show more than the minimum's size at a split
        // in silence: the next track starts, and ends at its own minimum.
        QVERIFY(TrackRows() >= static_cast<int>(tracksMs.size()));
        tracksMs.resize(static_cast<std::size_t>(TrackRows()), minSec * 1000);
        // An automatic stop without a next track: the grid and the menus are
        // back, the timer is off, and Stop still has to be pressed.
        QVERIFY(window.Recording());
        QVERIFY(window.Grid()->isEnabled());
        QVERIFY(!window.Timer()->Enabled());
        QVERIFY(window.Menu("mFile")->menuAction()->isEnabled());
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
        for (std::size_t i = 0; i < tracksMs.size(); ++i) {
            // Each track is at least as long as asked, and ends within the
            // ring's width (8 buffers of 46 ms) and a stop's delay after it.
            const int ms = FramesToMs(SoxFrames(Track(static_cast<int>(i) + 1)));
            qInfo("track %zu: %d ms", i + 1, ms);
            QVERIFY2(ms >= tracksMs[i] && ms <= tracksMs[i] + 800, std::to_string(ms).c_str());
        }
        const int rows = TrackRows();
        window.MenuItem("miNew")->trigger();  // not until Stop
        QCOMPARE(TrackRows(), rows);
        Key(Qt::Key_F10);
        QVERIFY(!window.Recording());
    }

    // An unpaced source reaches the minimum long before the first 100 ms
    // display of the track has written its size.
    void anUnpacedSourceMaySplitBeforeASizeIsShown()
    {
        mic = sandbox->driver->AddDevice({.name = "Unpaced", .signal = win::wave::BufferSignal{}});
        auto& window = Open();
        RecordWithSplit(25, 1);
        QVERIFY(vcl::testing::PumpUntil([&] { return !RecorderStarted(); }, std::chrono::seconds(30)));
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
        QCOMPARE(TrackRows(), 1);
        QVERIFY(window.Recording());  // ended without a next track, as a split does
        QVERIFY(SoxFrames(Track(1)) > kRate);
    }

    // A stop or a close while a split's stop is on its way: the split asks
    // inside the recorder's buffer event, and the stop completes after it.
    void aStopWhileASplitIsOnItsWayStartsNoTrack_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::newRow("Stop") << false;
        QTest::newRow("closing the window") << true;
    }
    void aStopWhileASplitIsOnItsWayStartsNoTrack()
    {
        QFETCH(bool, closing);
        AddSource(win::wave::BufferSignal{ToneSignal({{2000, 0.3}, {3000, 0}})});
        auto& window = Open();
        bool stopped = false;
        auto split = window.WaveRecorder()->OnData;
        window.WaveRecorder()->OnData = [&](vcl::TObject* sender, mm::PWaveHdr header) {
            split(sender, header);
            if (!stopped && !window.Timer()->Enabled() && window.Grid()->isEnabled()) {
                stopped = true;  // the split has just asked the recorder to stop
                closing ? (void)window.close() : window.sbStopClick();
            }
        };
        int stops = 0;
        auto next = window.WaveRecorder()->OnStop;
        window.WaveRecorder()->OnStop = [&](vcl::TObject* sender) {
            next(sender);
            ++stops;
        };
        RecordWithSplit(25, 1);
        QVERIFY(vcl::testing::PumpUntil([&] { return stops > 0; }, std::chrono::seconds(30)));
        QVERIFY(stopped);
        QVERIFY(!RecorderStarted());
        QCOMPARE(TrackRows(), 1);
        QVERIFY(!fs::exists(Track(2)));
        if (!closing) QVERIFY(!window.Recording());
        QVERIFY(SoxFrames(Track(1)) > 2 * kRate);
    }

    // ---- faults during a recording ----------------------------------------------------

    // Each fault comes while a split recording runs into the folder "out":
    // one message tells of it, the window is left stopped and goes on
    // working, and every finished track file is complete for sox.
    void aFaultDuringARecordingEndsItWithOneMessage_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("completeTracks");  // finished track files sox must read whole
        // clang-format off
        QTest::newRow("the next track's file cannot be made") << int(NextFileRefused) << 1;
        QTest::newRow("the next track's file is being recorded by another recorder, which keeps it")
            << int(FileOfAnotherRecorder) << 1;
        QTest::newRow("the disk fills in the second track") << int(DiskFills) << 2;
        QTest::newRow("the capture device is lost") << int(DeviceLost) << 1;
        QTest::newRow("the output folder is deleted") << int(FolderDeleted) << 0;
        // clang-format on
    }
    void aFaultDuringARecordingEndsItWithOneMessage()
    {
        QFETCH(int, fault);
        QFETCH(int, completeTracks);
        // A tone, a gap that ends the first track, a long second tone.
        AddSource(win::wave::BufferSignal{ToneSignal({{2000, 0.3}, {1000, 0}, {8000, 0.3}})});
        const std::string out = sandbox->folder / "out";
        fs::create_directories(out);
        auto& window = Open();
        window.OutputDialog()->SetPath(out);
        const auto track = [&](int n) { return out + "/" + nv::TrackFileName(n); };
        std::optional<nv::testing::FileSizeLimit> limit;
        constexpr std::uintmax_t kLimit = 700000;                        // about 4 s of sound
        if (fault == NextFileRefused) fs::create_directories(track(2));  // a folder where the file should be
        // Another recorder holds its lock on the file it records.
        std::optional<nvtest::LockedFile> otherRecorder;
        if (fault == FileOfAnotherRecorder) otherRecorder.emplace(track(2), "recorded elsewhere");
        if (fault == DiskFills) limit.emplace(kLimit);
        if (fault == DeviceLost) mic->LoseAfterBytes(kRate * kFrameBytes * 3 / 2);
        RecordWithSplit(25, 1);
        if (fault == FolderDeleted) {
            QVERIFY(vcl::testing::PumpUntil([&] { return Captured(1000); }, std::chrono::seconds(30)));
            fs::remove_all(out);
            fs::current_path(sandbox->folder.Path());  // the folder dialog made "out" the current folder
        }
        QVERIFY(vcl::testing::PumpUntil([&] { return !window.Recording() && sandbox->boxes.Count() > 0; },
                                        std::chrono::seconds(60)));
        QCoreApplication::processEvents();
        for (const auto& box : sandbox->boxes.Calls()) qInfo("box: %s", box.text.c_str());
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        // A split whose next track cannot start says that the recording ended there.
        if (fault == NextFileRefused || fault == FileOfAnotherRecorder)
            QVERIFY2(sandbox->boxes.Last().text.find("next track") != std::string::npos,
                     sandbox->boxes.Last().text.c_str());
        QVERIFY(!RecorderStarted());
        QVERIFY(window.Grid()->isEnabled());
        QVERIFY(window.Menu("mFile")->menuAction()->isEnabled());
        QVERIFY(!window.Timer()->Enabled());
        for (int n = 1; n <= completeTracks; ++n) {
            const long long frames = SoxFrames(track(n));
            qInfo("%s: %lld ms", nv::TrackFileName(n).c_str(), frames * 1000 / kRate);
            QVERIFY2(frames > kRate, nv::TrackFileName(n).c_str());
            if (fault == DiskFills && n == 2) QVERIFY(fs::file_size(track(n)) <= kLimit);
        }

        if (fault == FileOfAnotherRecorder) {
            QVERIFY2(sandbox->boxes.Last().text.find("another") != std::string::npos,
                     sandbox->boxes.Last().text.c_str());
            std::ifstream kept(track(2));
            QCOMPARE(std::string(std::istreambuf_iterator<char>(kept), {}), std::string("recorded elsewhere"));
        }

        // The window goes on working once the fault is gone.
        limit.reset();
        mic->Restore();
        fs::create_directories(out);
        QTest::mouseClick(window.AutoOff(), Qt::LeftButton);
        Key(Qt::Key_F12);
        QVERIFY(window.Recording());
        const int row = window.Grid()->Row();
        const std::uint64_t from = mic->FramesCaptured();
        QVERIFY(vcl::testing::PumpUntil([&] { return mic->FramesCaptured() > from + kRate / 4; },
                                        std::chrono::seconds(30)));
        Key(Qt::Key_F10);
        QVERIFY(!window.Recording());
        QVERIFY(SoxFrames(track(row)) > 0);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
    }

    // A device lost between two buffers is met first by the display's tick,
    // which asks the recorder for its position: the recording ends there with
    // that one message, and neither the next ticks nor the device's notices
    // show the fault again.
    void aDeviceLostBeforeADisplayTickEndsTheRecordingWithOneMessage()
    {
        AddSource(win::wave::BufferSignal{ToneSignal({{8000, 0.3}})});
        auto& window = Open();
        window.OutputDialog()->SetPath(sandbox->folder.Path());
        RecordWithSplit(0, 1, false);
        QVERIFY(vcl::testing::PumpUntil([&] { return Captured(500); }, std::chrono::seconds(30)));
        mic->Lose();
        // Without pumping, so that the device's notices of the loss stay
        // queued: wait until the driver has met it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (bool met = false; !met;) {
            QVERIFY(std::chrono::steady_clock::now() < deadline);
            try {
                (void)window.WaveRecorder()->GetPosition();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } catch (...) {
                met = true;
            }
        }
        // A tick ahead of those notices, its failure shown as the event loop
        // shows a handler's.
        try {
            window.TimerTimer();
        } catch (...) {
            vcl::Application->HandleException(&window, std::current_exception());
        }
        QVERIFY(vcl::testing::PumpUntil([&] { return !window.Recording() && sandbox->boxes.Count() > 0; },
                                        std::chrono::seconds(30)));
        QVERIFY(!window.Timer()->Enabled());
        QVERIFY(!RecorderStarted());
        QVERIFY(window.Grid()->isEnabled());
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        for (const auto& box : sandbox->boxes.Calls()) qInfo("box: %s", box.text.c_str());
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        QVERIFY(SoxFrames(Track(1)) > 0);  // what came before the loss is a whole file
    }

    // ---- sources made by sox -------------------------------------------------------

    // Records the source once with the split on, from a paced device, until
    // the window stops recording by itself: the track files sox reads, joined.
    std::optional<std::string> RecordUntilTheSplitEndsIt(const Source& source, int minSec)
    {
        const std::string raw = sandbox->folder / "source.raw";
        std::ofstream(raw, std::ios::binary) << source.pcm;
        AddSource(win::wave::FileSignal{raw});
        Open();
        RecordWithSplit(25, minSec);
        if (!vcl::testing::PumpUntil([&] { return !RecorderStarted(); }, std::chrono::seconds(90))) return std::nullopt;
        std::string joined;
        for (int track = 1; track <= TrackRows(); ++track) {
            const auto pcm = SoxPcm(Track(track));
            if (!pcm) return std::nullopt;
            joined += *pcm;
        }
        return joined;
    }

    // Where track Track ends in the joined tracks, in frames.
    std::size_t TrackEnd(int Track) const
    {
        std::size_t frames = 0;
        for (int track = 1; track <= Track; ++track) frames += static_cast<std::size_t>(SoxFrames(this->Track(track)));
        return frames;
    }

    // Pieces made by sox with quiet gaps between, recorded once with the
    // split on and a minimum of 2 s: a track ends in each gap once it is past
    // the minimum; the short third piece and its gap come before the minimum
    // of the track they start, so that track holds the fourth piece too; the
    // last track, in the silence after the album, ends at its minimum and
    // with it the recording. Joined, the tracks are the source: the virtual
    // device holds its place while it is closed, so whatever is missing was
    // lost by the program.
    void anAlbumRecordedOnceIsSplitAtItsGaps()
    {
        const auto source = MakeSource({
            {"pinknoise vol 0.3", 2500, Piece},
            {"whitenoise vol 0.0005", 1000, Gap},
            {"sine 330 sine 550 vol 0.5", 3000, Piece},
            {"whitenoise vol 0.0005", 1000, Gap},
            {"pinknoise vol 0.3", 500, Piece},  // shorter than the minimum
            {"whitenoise vol 0.0005", 600, Gap},
            {"pinknoise vol 0.3 remix 1 0", 2500, Piece},  // loud on the left only
            {"whitenoise vol 0.0005", 1000, Gap},
            {"sine 440 vol 0.2", 2500, Piece},
            {"whitenoise vol 0.0005", 6000, Gap},
        });
        QVERIFY(source);
        const auto joined = RecordUntilTheSplitEndsIt(*source, 2);
        QVERIFY(joined);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
        QVERIFY(TrackRows() >= 5);  // more: silence at the minimum, as above

        const std::size_t splitGaps[] = {0, 1, 3, 4};  // the gaps that end tracks 1 to 4
        for (int track = 1; track <= TrackRows(); ++track) {
            if (track > 4) {
                QVERIFY(SoxFrames(Track(track)) >= 2 * kRate);  // the silence after, up to the minimum
                continue;
            }
            const auto& [from, to] = source->gaps[splitGaps[track - 1]];
            const std::size_t end = TrackEnd(track);
            qInfo("split %d: %.1f ms into a gap of %.0f ms", track, (double(end) - double(from)) * 1000 / kRate,
                  double(to - from) * 1000 / kRate);
            QVERIFY2(end > from && end < to, "the track does not end in its gap");
        }
        QVERIFY(joined->size() <= source->pcm.size());
        qInfo("the joined tracks equal the source for %zu of their %zu frames", SameFrames(*joined, source->pcm),
              joined->size() / kFrameBytes);
        QCOMPARE(SameFrames(*joined, source->pcm), joined->size() / kFrameBytes);
    }

    // A pause of 100 ms or so inside a piece, just where the track reaches
    // its minimum of 1 s, is not the end of the piece: the test then weighs
    // the track's own last levels only, never those of the gap before it nor
    // the zeros of a ring not yet written. Each gap still ends its track,
    // and the track that the album's last gap starts ends at its minimum, and
    // with it the recording.
    void aShortPauseAtTheMinimumEndsNothing_data()
    {
        QTest::addColumn<std::vector<Segment>>("segments");
        // The first track: the ring holds nothing yet. The first buffer
        // tested (963.8 to 1009.7 ms) lies in the pause.
        QTest::newRow("in the first track") << std::vector<Segment>{
            {"pinknoise vol 0.3", 950, Piece},
            {"whitenoise vol 0.0005", 100, Pause},
            {"pinknoise vol 0.3", 1500, Piece},
            {"whitenoise vol 0.0005", 3000, Gap},
        };
        // The second track starts in the gap, 8 buffers of silence (367 ms)
        // after the first piece ends; its first buffer tested lies in the
        // pause, while the gap's levels fill the ring.
        QTest::newRow("after a gap") << std::vector<Segment>{
            {"pinknoise vol 0.3", 1500, Piece}, {"whitenoise vol 0.0005", 800, Gap},
            {"pinknoise vol 0.3", 520, Piece},  {"whitenoise vol 0.0005", 120, Pause},
            {"pinknoise vol 0.3", 1400, Piece}, {"whitenoise vol 0.0005", 3000, Gap},
        };
    }
    void aShortPauseAtTheMinimumEndsNothing()
    {
        QFETCH(std::vector<Segment>, segments);
        const auto source = MakeSource(segments);
        QVERIFY(source);
        const auto joined = RecordUntilTheSplitEndsIt(*source, 1);
        QVERIFY(joined);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
        for (int track = 1; track <= TrackRows(); ++track)
            qInfo("track %d ends at %.1f ms of the source", track, double(TrackEnd(track)) * 1000 / kRate);
        const int gaps = static_cast<int>(source->gaps.size());
        QCOMPARE(TrackRows(), gaps + 1);
        for (int track = 1; track <= gaps; ++track) {
            const auto& [from, to] = source->gaps[static_cast<std::size_t>(track - 1)];
            const std::size_t end = TrackEnd(track);
            QVERIFY2(end > from && end < to, ("track " + std::to_string(track) + " does not end in its gap").c_str());
        }
        QVERIFY(SoxFrames(Track(gaps + 1)) >= kRate);  // the last gap, up to the minimum
        QCOMPARE(SameFrames(*joined, source->pcm), joined->size() / kFrameBytes);
    }
};

QTEST_MAIN(TestSilenceSplit)
#include "silence_split_qtest.moc"
