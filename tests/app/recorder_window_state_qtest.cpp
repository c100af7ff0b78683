// The recorder window's state table, offscreen on the virtual driver: each
// command (Record, the split, Stop, Play, Next, Previous, the end of a
// recording by itself, the end of a playback) in each state leaves the grid,
// the timer, the menus, the eject button, the recording and playing flags and
// the meters' input as the table's row for the state it leads to says.
#include "app/recorder_main.h"
#include "pack/bitmap_button.h"
#include "pack/connector.h"
#include "pack/hires_timer.h"
#include "pack/picture_radio.h"
#include "pack/picture_slider.h"
#include "tests/app/recorder_window_testing.h"
#include "tests/support/fillable_disk.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "ui/application.h"
#include "ui/string_grid.h"
#include "vcl/application.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <memory>
#include <optional>

using nv::TWindowState;
using win::wave::Direction;

namespace {

// Each command as the window gets it. Record in the Recording state is the split. EndByItself
// fills the disk so the recording ends without a command. EndOfPlayback sends nothing and only
// waits for the playback to finish.
enum class Command { Record, Stop, Play, Next, Previous, EndByItself, EndOfPlayback };
// What Verify checks on the meters' connector. Kept checks nothing. Unopened and Recorder want
// WaveIn or WaveRecorder as the input with the monitor not open. Monitor wants WaveIn as the input
// and the monitor started.
enum class Meters { Kept, Unopened, Recorder, Monitor };

// The table's rows, written out here as the window must show them.
struct Row {
    bool grid;
    int timer;  // 1 on, 0 off, -1 either (nothing records, so its ticks do nothing)
    bool menus;
    bool recording;
    bool playing;
    Meters meters;
};

// Maps each window state to the row the window must show. The empty row at the end is reached only
// by a value outside the enum's cases.
Row Expected(TWindowState state)
{
    switch (state) {
    case TWindowState::StartUp: return {true, 1, true, false, false, Meters::Unopened};
    case TWindowState::Recording: return {false, 1, false, true, false, Meters::Recorder};
    case TWindowState::Stopped: return {true, 0, true, false, false, Meters::Monitor};
    case TWindowState::SplitWithoutNext: return {true, 0, true, true, false, Meters::Recorder};
    case TWindowState::StoppedByItself: return {true, 0, true, false, false, Meters::Recorder};
    // While playing, nothing records, so the timer is not checked, and the meters keep whatever
    // input they had before Play.
    case TWindowState::Playing: return {false, -1, true, false, true, Meters::Kept};
    }
    return {};
}

}  // namespace

// Lets QTest::addColumn and QFETCH carry these two types as the data table's columns.
Q_DECLARE_METATYPE(TWindowState)
Q_DECLARE_METATYPE(Command)

class TestRecorderWindowState : public QObject {
    Q_OBJECT

    std::optional<nvtest::WindowSandbox> sandbox;
    // Filled to make a recording end by itself, then emptied again so later recordings can write.
    std::optional<nvtest::FillableDisk> disk;
    // Kept so CaptureFrames can wait on the frames this device has captured; it is released in
    // cleanup before the sandbox that holds the driver.
    std::shared_ptr<win::wave::VirtualDevice> mic;
    std::unique_ptr<nv::TFormAudioRecorderMain> form;

    void Key(Qt::Key key) { nvtest::PressKey(*form, key); }
    // True while the dsStarted bit is set in the recorder's device state.
    bool RecorderStarted() const { return form->WaveRecorder()->GetState() & mm::dsStarted; }

    // Silence: a split on silence finds it at once past the minimum. Only
    // unpaced does the silence come before the display has shown a size, so
    // that the split starts no next track.
    void Open(bool paced)
    {
        // An unpaced mic runs faster than real time. Only SplitWithoutNext opens it unpaced, so
        // its silence arrives before any size is shown.
        mic = sandbox->driver->AddDevice({.name = "Mic", .signal = win::wave::BufferSignal{}, .paced = paced});
        sandbox->driver->AddDevice({.name = "Speakers", .direction = Direction::Output, .paced = true});
        nvtest::OpenRecorderWindow(form);
    }

    // Records half a second (44100 / 2 = 22050 frames) with F12, stops with F10 and leaves a
    // finished track for Play to use.
    void RecordATrack()
    {
        Key(Qt::Key_F12);
        QVERIFY(nvtest::CaptureFrames(*mic, 44100 / 2));
        Key(Qt::Key_F10);
        // Selects row 1, the row the first track takes, so that Play has a track under the cursor.
        form->Grid()->SetRow(1);
    }

    // Opens the window, drives it into State and checks that state's row. The message boxes are
    // then cleared so that the count the test checks afterwards covers only the command under
    // test.
    void Reach(TWindowState state)
    {
        Open(state != TWindowState::SplitWithoutNext);
        switch (state) {
        case TWindowState::StartUp: break;
        case TWindowState::Recording:
            Key(Qt::Key_F12);
            // 4410 frames is a tenth of a second at 44100 Hz, enough for the recording to be under
            // way.
            QVERIFY(nvtest::CaptureFrames(*mic, 4410));
            break;
        case TWindowState::Stopped: RecordATrack(); break;
        case TWindowState::SplitWithoutNext:
            // With a minimum of one second and the split on silence, the silent unpaced source
            // ends the recording without starting a next track; the wait below allows up to 20
            // seconds for the recorder to stop.
            form->MinSec()->SetPosition(1);
            QTest::mouseClick(form->AutoOn(), Qt::LeftButton);
            Key(Qt::Key_F12);
            QVERIFY(vcl::testing::PumpUntil([&] { return !RecorderStarted(); }, std::chrono::seconds(20)));
            // Lets events queued by the recorder's stop reach the window before the state is
            // checked.
            QCoreApplication::processEvents();
            // Record from here starts a track that goes on.
            QTest::mouseClick(form->AutoOff(), Qt::LeftButton);
            break;
        case TWindowState::StoppedByItself:
            Key(Qt::Key_F12);
            QVERIFY(nvtest::CaptureFrames(*mic, 4410));
            // The end by itself shows a message box, which Reach then clears.
            EndByItself();
            break;
        case TWindowState::Playing:
            RecordATrack();
            form->MenuItem("miPlay")->trigger();
            break;
        }
        Verify(state);
        sandbox->boxes.Clear();
    }

    // Fills the disk, then pumps until a message box has appeared and the recorder has stopped;
    // both are needed so the window has reacted, not only the device. The disk is emptied
    // afterwards so a later Record can write.
    void EndByItself()
    {
        disk->Fill();
        QVERIFY(vcl::testing::PumpUntil([&] { return sandbox->boxes.Count() > 0 && !RecorderStarted(); },
                                        std::chrono::seconds(20)));
        QCoreApplication::processEvents();
        disk->Fill(false);
    }

    void Run(Command command)
    {
        switch (command) {
        case Command::Record: Key(Qt::Key_F12); break;
        case Command::Stop: Key(Qt::Key_F10); break;
        case Command::Play: form->MenuItem("miPlay")->trigger(); break;
        case Command::Next: form->MenuItem("miNext")->trigger(); break;
        case Command::Previous: form->MenuItem("miPrevious")->trigger(); break;
        case Command::EndByItself: EndByItself(); break;
        case Command::EndOfPlayback:
            // The end of a playback comes by itself, so this only pumps, up to 20 seconds, until
            // the window no longer says it is playing.
            QVERIFY(vcl::testing::PumpUntil([&] { return !form->Playing(); }, std::chrono::seconds(20)));
            break;
        }
    }

    void Verify(TWindowState state)
    {
        const Row row = Expected(state);
        nv::TFormAudioRecorderMain& window = *form;
        QCOMPARE(window.State(), state);
        QCOMPARE(window.Grid()->isEnabled(), row.grid);
        // A timer of -1 skips this check, as in the Playing row.
        if (row.timer >= 0) QCOMPARE(window.Timer()->Enabled(), row.timer == 1);
        // The File, MP3 and Options menus and the eject button are all enabled or disabled
        // together, following the row's menus flag.
        for (const char* menu : {"mFile", "mMP3", "mOptions"})
            QCOMPARE(window.Menu(menu)->menuAction()->isEnabled(), row.menus);
        // The Input and Help menus stay enabled in every state.
        for (const char* menu : {"mInput", "MenuHelp"}) QVERIFY(window.Menu(menu)->menuAction()->isEnabled());
        QCOMPARE(window.EjectButton()->isEnabled(), row.menus);
        QCOMPARE(window.Recording(), row.recording);
        QCOMPARE(window.Playing(), row.playing);
        const auto* input = window.Connector()->GetInput();
        // The monitor is WaveIn; its state bits tell whether it is open or started.
        const auto monitor = window.WaveIn()->State();
        switch (row.meters) {
        case Meters::Kept: break;
        case Meters::Unopened:
            QCOMPARE(input, static_cast<const mm::TMMDSPComponent*>(window.WaveIn()));
            QVERIFY(!(monitor & mm::dsOpen));
            break;
        case Meters::Recorder:
            QCOMPARE(input, static_cast<const mm::TMMDSPComponent*>(window.WaveRecorder()));
            QVERIFY(!(monitor & mm::dsOpen));
            break;
        case Meters::Monitor:
            QCOMPARE(input, static_cast<const mm::TMMDSPComponent*>(window.WaveIn()));
            // The monitor must be started, not merely open, so the meters move.
            QVERIFY(monitor & mm::dsStarted);
            break;
        }
    }

private slots:
    void initTestCase() { ui::StartQtApplication(); }
    void cleanupTestCase() { ui::StopQtApplication(); }

    // QTest runs init and cleanup around every data row, so each row gets a fresh settings
    // sandbox, driver and disk.
    void init()
    {
        sandbox.emplace();
        disk.emplace();
    }

    void cleanup()
    {
        // Torn down in the reverse of setup: the window first, then the disk, the mic handle and
        // the sandbox that holds the driver.
        if (form) nvtest::CloseRecorderWindow(form);
        disk.reset();
        mic.reset();
        sandbox.reset();
    }

    // The full table: every command in every state, 32 rows, including the commands that leave the
    // state as it was.
    void eachCommandInEachStateGivesItsRow_data()
    {
        QTest::addColumn<TWindowState>("from");
        QTest::addColumn<Command>("command");
        QTest::addColumn<TWindowState>("to");
        using S = TWindowState;
        using C = Command;
        struct Case {
            const char* name;
            S from;
            C command;
            S to;
        };
        // clang-format off
        const Case cases[] = {
            {"start-up, Record", S::StartUp, C::Record, S::Recording},
            {"start-up, Stop", S::StartUp, C::Stop, S::StartUp},
            {"start-up, Play", S::StartUp, C::Play, S::StartUp},
            {"start-up, Next", S::StartUp, C::Next, S::StartUp},
            {"start-up, Previous", S::StartUp, C::Previous, S::StartUp},
            {"recording, the split", S::Recording, C::Record, S::Recording},
            {"recording, Stop", S::Recording, C::Stop, S::Stopped},
            {"recording, Play", S::Recording, C::Play, S::Recording},
            {"recording, Next", S::Recording, C::Next, S::Recording},
            {"recording, Previous", S::Recording, C::Previous, S::Recording},
            {"recording, the end by itself", S::Recording, C::EndByItself, S::StoppedByItself},
            {"stopped, Record", S::Stopped, C::Record, S::Recording},
            {"stopped, Stop", S::Stopped, C::Stop, S::Stopped},
            {"stopped, Play", S::Stopped, C::Play, S::Playing},
            {"stopped, Next", S::Stopped, C::Next, S::Stopped},
            {"stopped, Previous", S::Stopped, C::Previous, S::Stopped},
            {"split without a next track, Record", S::SplitWithoutNext, C::Record, S::Recording},
            {"split without a next track, Stop", S::SplitWithoutNext, C::Stop, S::StoppedByItself},
            {"split without a next track, Play", S::SplitWithoutNext, C::Play, S::Playing},
            {"split without a next track, Next", S::SplitWithoutNext, C::Next, S::SplitWithoutNext},
            {"split without a next track, Previous", S::SplitWithoutNext, C::Previous, S::SplitWithoutNext},
            {"stopped by itself, Record", S::StoppedByItself, C::Record, S::Recording},
            {"stopped by itself, Stop", S::StoppedByItself, C::Stop, S::StoppedByItself},
            {"stopped by itself, Play", S::StoppedByItself, C::Play, S::Playing},
            {"stopped by itself, Next", S::StoppedByItself, C::Next, S::StoppedByItself},
            {"stopped by itself, Previous", S::StoppedByItself, C::Previous, S::StoppedByItself},
            {"playing, Record", S::Playing, C::Record, S::Playing},
            {"playing, Stop", S::Playing, C::Stop, S::Stopped},
            {"playing, Play", S::Playing, C::Play, S::Playing},
            {"playing, Next", S::Playing, C::Next, S::Playing},
            {"playing, Previous", S::Playing, C::Previous, S::Playing},
            {"playing, the end of the playback", S::Playing, C::EndOfPlayback, S::Stopped},
        };
        // clang-format on
        for (const Case& c : cases) QTest::newRow(c.name) << c.from << c.command << c.to;
    }
    // Reaches the starting state, runs one command and checks the row of the state it leads to.
    void eachCommandInEachStateGivesItsRow()
    {
        QFETCH(TWindowState, from);
        QFETCH(Command, command);
        QFETCH(TWindowState, to);
        Reach(from);
        // A failed QVERIFY inside Reach returns only from that helper, so the test must stop here
        // itself.
        if (QTest::currentTestFailed()) return;
        Run(command);
        Verify(to);
        // Only the end by itself tells the user anything.
        QCOMPARE(sandbox->boxes.Count(), std::size_t(command == Command::EndByItself ? 1 : 0));
    }
};

// Builds the test's main, which starts a QApplication and runs every private slot of the class.
QTEST_MAIN(TestRecorderWindowState)
#include "recorder_window_state_qtest.moc"
