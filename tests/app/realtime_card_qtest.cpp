// The recorder window over real ALSA on the project's real-time file sound
// card (scripts/alsa-realtime-sound-card.conf), as ./run.sh gives it to a
// machine without a card: F12, five seconds, F10 record a track of five
// seconds that holds the capture file's samples; Play of a five-second track
// takes five seconds and leaves exactly its samples, as sox decodes them, in
// the playback file. These time the card, which is what it is for: its
// clock, not the machine's speed, sets both lengths.
#include "app/recorder_main.h"
#include "app/track_text.h"
#include "tests/app/recorder_window_testing.h"
#include "tests/support/realtime_card.h"
#include "tests/support/vcl_testing.h"
#include "tests/ui/qt_testing.h"
#include "ui/application.h"
#include "ui/string_grid.h"

#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using nvtest::Output;
using nvtest::ReadAll;

using Clock = std::chrono::steady_clock;
using Bytes = std::string;

constexpr double kFrameRate = 44100;
constexpr std::size_t kRecordBytes = 8096;  // the window's recorder records of this size

double SecondsSince(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

}  // namespace

class TestRealtimeCard : public QObject {
    Q_OBJECT

    std::optional<nvtest::SystemDevicesWindowSandbox> sandbox;
    std::unique_ptr<nv::TFormAudioRecorderMain> form;

    void Key(Qt::Key key) { nvtest::PressKey(*form, key); }

private slots:
    void initTestCase() { ui::StartQtApplication(); }
    void cleanupTestCase() { ui::StopQtApplication(); }

    // The card reads and writes its files in the folder of $PWD, as the
    // shell that starts the program sets it.
    void init()
    {
        sandbox.emplace();
        nv::testing::UseRealtimeCard(sandbox->folder.Path());
        QVERIFY(Output("sox -n -r 44100 -c 2 -b 16 -e signed -t raw '" + sandbox->folder / "capture.raw" +
                       "' synth 8 sine 300-900 sine 500 vol 0.5"));
        nvtest::OpenRecorderWindow(form);
    }

    void cleanup()
    {
        form.reset();
        sandbox.reset();
    }

    // The recording begins inside F12's handling and ends inside F10's:
    // between the times just before and just after each.
    void aRecordingOfFiveSecondsHoldsFiveSecondsOfTheCaptureFile()
    {
        const Clock::time_point beforeF12 = Clock::now();
        Key(Qt::Key_F12);
        const Clock::time_point afterF12 = Clock::now();
        QVERIFY(form->Recording());
        vcl::testing::PumpUntil([] { return false; }, std::chrono::seconds(5));
        const Clock::time_point beforeF10 = Clock::now();
        Key(Qt::Key_F10);
        const Clock::time_point afterF10 = Clock::now();
        QVERIFY(!form->Recording());

        const std::optional<Bytes> track = Output("sox '" + sandbox->folder / nv::TrackFileName(1) + "' -t raw -");
        QVERIFY(track);
        const double recorded = static_cast<double>(track->size()) / 4 / kFrameRate;
        const double record = kRecordBytes / 4 / kFrameRate;
        const double shortest = std::chrono::duration<double>(beforeF10 - afterF12).count();
        const double longest = std::chrono::duration<double>(afterF10 - beforeF12).count();
        qInfo("%.3f s recorded between %.3f s and %.3f s", recorded, shortest, longest);
        QVERIFY2(recorded >= shortest - record && recorded <= longest + record,
                 qPrintable(QString("%1 s recorded in %2 to %3 s").arg(recorded).arg(shortest).arg(longest)));
        QVERIFY2(ReadAll(sandbox->folder / "capture.raw").compare(0, track->size(), *track) == 0,
                 "the track is not the head of the capture file");
    }

    void aTrackOfFiveSecondsPlaysInFiveSecondsIntoThePlaybackFile()
    {
        const std::string track = sandbox->folder / nv::TrackFileName(1);
        QVERIFY(Output("sox -n -r 44100 -c 2 -b 16 -e signed '" + track + "' synth 5 pluck C4 pluck E4 vol 0.5"));
        form->Grid()->SetRowCount(2);
        form->Grid()->SetCells(nv::ColNb, 1, nv::TrackNumberText(1));
        form->Grid()->SetCells(nv::ColName, 1, nv::TrackFileName(1));
        form->Grid()->SetRow(1);
        form->MenuItem("miPlay")->trigger();
        const Clock::time_point started = Clock::now();
        QVERIFY(form->Playing());
        QVERIFY(vcl::testing::PumpUntil([&] { return !form->Playing(); }, std::chrono::seconds(20)));
        const double seconds = SecondsSince(started);
        qInfo("5 s played in %.3f s", seconds);
        // Never faster than the sound (an unpaced card takes milliseconds);
        // a loaded machine may hand the end of the playback over late.
        QVERIFY2(seconds >= 4.8 && seconds <= 6.0, qPrintable(QString("5 s played in %1 s").arg(seconds)));
        const std::optional<Bytes> expected = Output("sox '" + track + "' -t raw -");
        QVERIFY(expected);
        QVERIFY2(ReadAll(sandbox->folder / "playback.raw") == *expected, "the playback file is not the track");
    }
};

QTEST_MAIN(TestRealtimeCard)
#include "realtime_card_qtest.moc"
