// The recorder window's playback over the virtual wave driver, offscreen:
// Play plays the selected row to its end into the output device, Next and
// Previous wrap at both ends and play the new row while a track plays, Play
// while playing starts the row again, rows without a playable file do
// nothing or say why, and the Devices command with its refusals and its
// copies of the device numbers. Track files are made by sox, and what the
// output device was given is compared with sox's own decoding of them.
#include "app/nv_button.h"
#include "app/nv_registry.h"
#include "app/output_destination.h"
#include "app/recorder_main.h"
#include "app/track_text.h"
#include "engine/device/wave_in.h"
#include "tests/app/recorder_window_testing.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "tests/ui/qt_testing.h"
#include "ui/application.h"
#include "ui/help.h"
#include "ui/string_grid.h"
#include "vcl/application.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

using nvtest::WhileModal;
using win::wave::Direction;

namespace {

using nvtest::Output;

namespace fs = std::filesystem;
using Bytes = std::string;

// The samples of a wave file as sox decodes them, raw.
Bytes SoxSamples(const std::string& path)
{
    return Output("sox '" + path + "' -t raw -").value_or("<sox could not read " + path + ">");
}

// Whether `played` is a head of `first` followed by a non-empty head of
// `second`: a playback of `first` cut short no earlier than `leastCut` bytes
// and `second` played from its beginning. The cut is searched on frame
// bounds.
bool HeadThenHead(const Bytes& played, const Bytes& first, const Bytes& second, std::size_t leastCut)
{
    std::size_t common = 0;
    while (common < played.size() && common < first.size() && played[common] == first[common]) ++common;
    for (std::size_t cut = leastCut; cut <= common; cut += 4) {
        const std::size_t rest = played.size() - cut;
        if (rest > 0 && rest <= second.size() && played.compare(cut, rest, second, 0, rest) == 0) return true;
    }
    return false;
}

}  // namespace

class TestRecorderPlayback : public QObject {
    Q_OBJECT

    std::optional<nvtest::WindowSandbox> sandbox;
    // A driver installed over the sandbox's for a test of its own devices;
    // it stays until the window is closed.
    std::optional<win::wave::ScopedVirtualDriver> ownDriver;
    std::shared_ptr<win::wave::VirtualDevice> mic;
    std::shared_ptr<win::wave::VirtualDevice> speakers;
    std::unique_ptr<nv::TFormAudioRecorderMain> form;

    nv::TFormAudioRecorderMain& Open() { return nvtest::OpenRecorderWindow(form); }

    // A key as the user presses it in the window, made active again after a
    // dialog.
    void Key(Qt::Key key) { nvtest::PressKey(*form, key); }

    ui::TStringGrid* Grid() const { return form->Grid(); }
    std::string Track(int row) const { return sandbox->folder / nv::TrackFileName(row); }

    // Rows 1..count as a recording leaves them, each with a file of its own
    // tone (a different frequency per row, so no two rows share samples).
    void AddTracks(int count, double seconds)
    {
        for (int row = 1; row <= count; ++row) {
            const std::string command = "sox -n -r 44100 -c 2 -b 16 -e signed '" + Track(row) + "' synth " +
                                        std::to_string(seconds) + " sine " + std::to_string(200 + 150 * row);
            QVERIFY2(Output(command), command.c_str());
            Grid()->SetRowCount(row + 1);
            Grid()->SetCells(nv::ColNb, row, nv::TrackNumberText(row));
            Grid()->SetCells(nv::ColName, row, nv::TrackFileName(row));
        }
    }

    void Trigger(const char* item) { form->MenuItem(item)->trigger(); }
    bool PlayerStarted() const { return form->WavePlayer()->GetState() & mm::dsStarted; }

    // What the output device has been given since byte `from`.
    Bytes PlayedSince(std::uint64_t from) const
    {
        const std::vector<std::byte> played = speakers->Played();
        return from < played.size() ? Bytes(reinterpret_cast<const char*>(played.data()) + from, played.size() - from)
                                    : Bytes();
    }
    bool PlayedAtLeast(std::uint64_t bytes)
    {
        return vcl::testing::PumpUntil([&] { return speakers->PlayedBytes() >= bytes; }, std::chrono::seconds(20));
    }

    // Plays `row` and waits until the device has played a little of it;
    // returns where in the device's stream the row began.
    std::uint64_t PlayAWhile(int row)
    {
        Grid()->SetRow(row);
        const std::uint64_t from = speakers->PlayedBytes();
        Trigger("miPlay");
        if (!PlayerStarted() || !PlayedAtLeast(from + 16384)) qWarning("row %d did not play", row);
        return from;
    }

    // While the row selected plays, a command given at `from` in the
    // device's stream: the output must then have been given a head of the
    // row that played and a head of `expected` from its beginning.
    void CheckSwitchTo(const char* command, int expected, std::uint64_t from)
    {
        const int before = Grid()->Row();
        const std::uint64_t atCommand = speakers->PlayedBytes();
        Trigger(command);
        QCOMPARE(Grid()->Row(), expected);
        QVERIFY(form->Playing());
        QVERIFY(PlayerStarted());
        QVERIFY(!Grid()->isEnabled());
        QVERIFY(PlayedAtLeast(speakers->PlayedBytes() + 16384));
        Trigger("miStop");
        QVERIFY(!form->Playing());
        QVERIFY(Grid()->isEnabled());
        QVERIFY2(
            HeadThenHead(PlayedSince(from), SoxSamples(Track(before)), SoxSamples(Track(expected)), atCommand - from),
            "the output was not given the new row from its beginning");
    }

private slots:
    void initTestCase() { ui::StartQtApplication(); }
    void cleanupTestCase() { ui::StopQtApplication(); }

    void init()
    {
        sandbox.emplace();
        mic = sandbox->driver->AddDevice({.name = "Mic", .paced = true});
        speakers = sandbox->driver->AddDevice({.name = "Speakers", .direction = Direction::Output, .paced = true});
    }

    // ---- playing ----------------------------------------------------------------

    void playPlaysTheSelectedRowToItsEnd()
    {
        Open();
        AddTracks(3, 0.3);
        Grid()->SetRow(2);
        QTest::mouseClick(form->findChild<QAbstractButton*>("sbPlay"), Qt::LeftButton);
        QVERIFY(form->Playing());
        QVERIFY(!Grid()->isEnabled());
        QVERIFY(vcl::testing::PumpUntil([&] { return !form->Playing(); }, std::chrono::seconds(20)));
        QVERIFY(Grid()->isEnabled());
        QVERIFY(!PlayerStarted());
        QCOMPARE(speakers->OpenCount(), 0);
        const Bytes played = PlayedSince(0), expected = SoxSamples(Track(2));
        QCOMPARE(played.size(), expected.size());
        QVERIFY(played == expected);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
        // The window works on: a new track records below the row.
        Grid()->SetRow(3);
        Key(Qt::Key_F12);
        QVERIFY(form->Recording());
        Key(Qt::Key_F10);
        QVERIFY(!form->Recording());
    }

    void aCommandWhilePlayingPlaysItsRowFromTheBeginning_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("playing");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("expected");
        QTest::newRow("Next") << 3 << 1 << "miNext" << 2;
        QTest::newRow("Next on the last row") << 3 << 3 << "miNext" << 1;
        QTest::newRow("Previous") << 3 << 3 << "miPrevious" << 2;
        QTest::newRow("Previous on row 1") << 3 << 1 << "miPrevious" << 3;
        QTest::newRow("Play again") << 3 << 2 << "miPlay" << 2;
        QTest::newRow("Next of the only track") << 1 << 1 << "miNext" << 1;
    }
    void aCommandWhilePlayingPlaysItsRowFromTheBeginning()
    {
        QFETCH(int, rows);
        QFETCH(int, playing);
        QFETCH(QString, command);
        QFETCH(int, expected);
        Open();
        AddTracks(rows, 3);
        CheckSwitchTo(command.toLatin1().constData(), expected, PlayAWhile(playing));
        QVERIFY(!form->Recording());
        QVERIFY(form->Menu("mFile")->menuAction()->isEnabled());
    }

    // On a device that takes the sound as fast as it is written (the file
    // sound card), the refill still returns to the event loop: a command
    // given from the loop while a track plays acts on that playback.
    void commandsReachAPlaybackOnADeviceThatTakesTheSoundAtOnce_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("expected");
        QTest::newRow("Next") << "miNext" << 2;
        QTest::newRow("Previous") << "miPrevious" << 3;
        QTest::newRow("Stop") << "miStop" << 0;
    }
    void commandsReachAPlaybackOnADeviceThatTakesTheSoundAtOnce()
    {
        QFETCH(QString, command);
        QFETCH(int, expected);
        ownDriver.emplace();
        mic = (*ownDriver)->AddDevice({.name = "Mic", .paced = true});
        speakers = (*ownDriver)->AddDevice({.name = "File speakers", .direction = Direction::Output});
        Open();
        AddTracks(3, 60);
        const Bytes first = SoxSamples(Track(1));
        Grid()->SetRow(1);
        Trigger("miPlay");
        QVERIFY(PlayerStarted());
        // The command is given from the event loop, as a key press is, once
        // the device has taken a few rings of the track.
        std::optional<std::uint64_t> atCommand;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            if (atCommand || speakers->PlayedBytes() < 256 * 1024) return;
            atCommand = speakers->PlayedBytes();
            Trigger(command.toLatin1().constData());
        });
        poll.start(0);
        QVERIFY(vcl::testing::PumpUntil([&] { return atCommand.has_value(); }, std::chrono::seconds(20)));
        poll.stop();
        QVERIFY2(*atCommand < first.size(), "the command came only after the track had played to its end");
        if (expected == 0) {
            QVERIFY(!form->Playing());
            QVERIFY(PlayedSince(0).size() < first.size());
            return;
        }
        QCOMPARE(Grid()->Row(), expected);
        QVERIFY(form->Playing());
        QVERIFY(PlayedAtLeast(speakers->PlayedBytes() + 16384));
        Trigger("miStop");
        QVERIFY(!form->Playing());
        QVERIFY2(HeadThenHead(PlayedSince(0), first, SoxSamples(Track(expected)), *atCommand),
                 "the output was not given the new row from its beginning");
    }

    void nextWhilePlayingOntoAMissingFileStopsAndEnablesTheGrid()
    {
        Open();
        AddTracks(2, 3);
        fs::remove(Track(2));
        PlayAWhile(1);
        Trigger("miNext");
        QCOMPARE(Grid()->Row(), 2);
        QVERIFY(!form->Playing());
        QVERIFY(!PlayerStarted());
        QVERIFY(Grid()->isEnabled());
        QCOMPARE(speakers->OpenCount(), 0);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
    }

    void closingTheWindowWhilePlayingStopsThePlayer()
    {
        Open();
        AddTracks(1, 3);
        PlayAWhile(1);
        QVERIFY(form->Playing());
        form->close();
        form.reset();
        QCOMPARE(speakers->OpenCount(), 0);
        vcl::DoneApplication();  // the window's dialogs go with it, as at the end of the program
        vcl::Application->Initialize();
    }

    void steppingWithoutPlaybackOnlyMovesTheSelection_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("expected");
        QTest::newRow("Next") << 3 << 1 << "miNext" << 2;
        QTest::newRow("Next on the last row") << 3 << 3 << "miNext" << 1;
        QTest::newRow("Previous on row 1") << 3 << 1 << "miPrevious" << 3;
        QTest::newRow("Next from the header") << 3 << 0 << "miNext" << 1;
        QTest::newRow("Previous from the header") << 3 << 0 << "miPrevious" << 0;
        QTest::newRow("Next in an empty list") << 0 << 0 << "miNext" << 0;
        QTest::newRow("Previous in an empty list") << 0 << 0 << "miPrevious" << 0;
    }
    void steppingWithoutPlaybackOnlyMovesTheSelection()
    {
        QFETCH(int, rows);
        QFETCH(int, selected);
        QFETCH(QString, command);
        QFETCH(int, expected);
        Open();
        AddTracks(rows, 0.1);
        Grid()->SetRow(selected);
        Trigger(command.toLatin1().constData());
        QCOMPARE(Grid()->Row(), expected);
        QVERIFY(!form->Playing());
        QVERIFY(Grid()->isEnabled());
        QCOMPARE(speakers->OpenCount(), 0);
    }

    void steppingDoesNothingWhileRecordingOrFromTheHeaderWhilePlaying()
    {
        Open();
        AddTracks(2, 3);
        Grid()->SetRow(2);
        Key(Qt::Key_F12);
        QVERIFY(form->Recording());
        for (const char* command : {"miNext", "miPrevious", "miPlay"}) {
            Trigger(command);
            QCOMPARE(Grid()->Row(), 3);
        }
        QVERIFY(!form->Playing());
        QCOMPARE(speakers->OpenCount(), 0);
        Key(Qt::Key_F10);

        const std::uint64_t from = PlayAWhile(1);
        Grid()->SetRow(0);
        for (const char* command : {"miNext", "miPrevious"}) {
            Trigger(command);
            QCOMPARE(Grid()->Row(), 0);
            QVERIFY(PlayerStarted());
        }
        QVERIFY(PlayedAtLeast(speakers->PlayedBytes() + 16384));
        Trigger("miStop");
        const Bytes played = PlayedSince(from), row1 = SoxSamples(Track(1));
        QVERIFY(played.size() > 32768);
        QVERIFY2(row1.compare(0, played.size(), played) == 0, "row 1 did not play on undisturbed");
    }

    void playOfARowWithoutSoundDoesNothing_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("the header row") << "header";
        QTest::newRow("a deleted file") << "deleted";
        QTest::newRow("a folder in place of the file") << "folder";
        QTest::newRow("a file without samples") << "empty";
    }
    void playOfARowWithoutSoundDoesNothing()
    {
        QFETCH(QString, what);
        Open();
        AddTracks(2, 0.1);
        Grid()->SetRow(1);
        if (what == "header") {
            Grid()->SetRow(0);
        } else if (what == "deleted") {
            fs::remove(Track(1));
        } else if (what == "folder") {
            fs::remove(Track(1));
            fs::create_directory(Track(1));
        } else {
            QVERIFY(Output("sox -n -r 44100 -c 2 -b 16 -e signed '" + Track(1) + "' trim 0 0"));
            QCOMPARE(SoxSamples(Track(1)), Bytes());
        }
        Trigger("miPlay");
        QVERIFY(!form->Playing());
        QVERIFY(Grid()->isEnabled());
        QCOMPARE(speakers->OpenCount(), 0);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
        // Nothing is left waiting for a playback's end: Record works.
        Grid()->SetRow(2);
        Key(Qt::Key_F12);
        QVERIFY(form->Recording());
        Key(Qt::Key_F10);
    }

    void aTrackThatCannotPlaySaysWhyAndTheWindowWorksOn_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        // clang-format off
        QTest::newRow("garbage of another size") << "garbage" << "wave file";
        QTest::newRow("garbage of the same size, after the track has played") << "same size" << "wave file";
        QTest::newRow("an output device that refuses to open") << "device" << "device";
        // clang-format on
    }
    void aTrackThatCannotPlaySaysWhyAndTheWindowWorksOn()
    {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        Open();
        AddTracks(2, 0.2);
        if (fault == "same size") {
            Grid()->SetRow(1);
            Trigger("miPlay");
            QVERIFY(vcl::testing::PumpUntil([&] { return !form->Playing(); }, std::chrono::seconds(20)));
        }
        if (fault == "device") {
            speakers->RefuseOpen(win::MMSYSERR_ALLOCATED);
        } else {
            const auto size = fs::file_size(Track(1));
            std::ofstream(Track(1), std::ios::binary | std::ios::trunc)
                << Bytes(fault == "same size" ? size : 1000, 'x');
        }
        const std::uint64_t from = speakers->PlayedBytes();
        Grid()->SetRow(1);
        Trigger("miPlay");
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        qInfo("the message: %s", sandbox->boxes.Last().text.c_str());
        QVERIFY(sandbox->boxes.Last().text.find(said.toStdString()) != std::string::npos);
        QVERIFY(!form->Playing());
        QVERIFY(!PlayerStarted());
        QVERIFY(Grid()->isEnabled());
        QCOMPARE(speakers->PlayedBytes(), from);

        speakers->RefuseOpen(win::MMSYSERR_NOERROR);
        Trigger("miNext");
        Trigger("miPlay");
        QVERIFY(vcl::testing::PumpUntil([&] { return !form->Playing(); }, std::chrono::seconds(20)));
        QVERIFY(PlayedSince(from) == SoxSamples(Track(2)));
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
    }

    void playFollowsTheRowsFolder()
    {
        Open();
        Key(Qt::Key_F12);
        QVERIFY(vcl::testing::PumpUntil([&] { return mic->FramesCaptured() >= 4410; }));
        Key(Qt::Key_F10);
        const std::string other = sandbox->folder / "other";
        fs::create_directories(other);
        QVERIFY(Output("sox -n -r 44100 -c 2 -b 16 -e signed '" + other + "/Track01.wav' synth 1 sine 300"));
        form->OutputDialog()->SetPath(other);
        Grid()->SetRow(1);
        Trigger("miPlay");
        QVERIFY(vcl::testing::PumpUntil([&] { return !form->Playing(); }, std::chrono::seconds(20)));
        QVERIFY(PlayedSince(0) == SoxSamples(Track(1)));
    }

    // ---- the Devices command --------------------------------------------------------

    void devicesAreRefusedWhileRecordingOrPlaying_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::newRow("recording") << true;
        QTest::newRow("playing") << false;
    }
    void devicesAreRefusedWhileRecordingOrPlaying()
    {
        QFETCH(bool, recording);
        sandbox->driver->AddDevice({.name = "Mic 2"});
        Open();
        AddTracks(1, 3);
        Grid()->SetRow(1);
        if (recording) {
            Key(Qt::Key_F12);
            QVERIFY(form->Recording());
        } else {
            PlayAWhile(1);
            QVERIFY(form->Playing());
        }
        form->WaveIn()->SetDeviceID(1);  // what a copy would spread
        QVERIFY(!WhileModal([&] { Trigger("miInputDevice"); }, [](QWidget* modal) { modal->close(); }, 2000));
        QCOMPARE(form->WaveRecorder()->DeviceID(), 0);
        QVERIFY(recording ? form->Recording() : PlayerStarted());
        Key(Qt::Key_F10);
    }

    void devicesChosenOrCancelledReachTheRecorderAndThePlayer_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("OK with the second devices") << true;
        QTest::newRow("Cancel") << false;
    }
    void devicesChosenOrCancelledReachTheRecorderAndThePlayer()
    {
        QFETCH(bool, confirmed);
        auto mic2 = sandbox->driver->AddDevice({.name = "Mic 2", .paced = true});
        auto speakers2 = sandbox->driver->AddDevice({.name = "Speakers 2", .direction = Direction::Output});
        Open();
        // A recording and its Stop start the monitoring input.
        Key(Qt::Key_F12);
        QVERIFY(vcl::testing::PumpUntil([&] { return mic->FramesCaptured() >= 4410; }));
        Key(Qt::Key_F10);
        QVERIFY(form->WaveIn()->State() & mm::dsStarted);
        // Numbers the components were given some other way: the command copies
        // over them whether the dialog is confirmed or not.
        form->WaveRecorder()->SetDeviceID(1);
        form->WavePlayer()->SetDeviceID(1);
        QVERIFY(WhileModal([&] { Trigger("miInputDevice"); },
                           [&](QWidget* modal) {
                               if (confirmed) {
                                   modal->findChild<QComboBox*>("cbRecDevices")->setCurrentIndex(2);
                                   modal->findChild<QComboBox*>("cbOutDevices")->setCurrentIndex(2);
                               }
                               QTest::mouseClick(
                                   modal->findChild<nv::TNVButton*>(confirmed ? "NVButton1" : "NVButton2"),
                                   Qt::LeftButton, {}, QPoint(10, 10));
                           }));
        const int chosen = confirmed ? 1 : 0;
        QCOMPARE(form->WaveIn()->GetDeviceID(), chosen);
        QCOMPARE(form->WaveOut()->GetDeviceID(), chosen);
        QCOMPARE(form->WaveRecorder()->DeviceID(), chosen);
        QCOMPARE(form->WavePlayer()->DeviceID(), chosen);
        // The monitoring input stays closed until a recording has stopped.
        QVERIFY(!(form->WaveIn()->State() & mm::dsOpen));
        QCOMPARE(mic->OpenCount() + mic2->OpenCount(), 0);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));

        auto& input = confirmed ? *mic2 : *mic;
        auto& output = confirmed ? *speakers2 : *speakers;
        Grid()->SetRow(1);
        const std::uint64_t captured = input.FramesCaptured();
        Key(Qt::Key_F12);
        QVERIFY(input.WaitForFramesCaptured(captured + 4410));
        Key(Qt::Key_F10);
        QCOMPARE(input.OpenCount(), 1);  // the monitoring input, on the device chosen
        QCOMPARE(mic->OpenCount() + mic2->OpenCount(), 1);
        Trigger("miPlay");
        QVERIFY(vcl::testing::PumpUntil([&] { return !form->Playing(); }, std::chrono::seconds(20)));
        QVERIFY(output.PlayedBytes() > 0);
        QCOMPARE(speakers->PlayedBytes() + speakers2->PlayedBytes(), output.PlayedBytes());
    }

    void cleanup()
    {
        if (form) nvtest::CloseRecorderWindow(form);
        ui::CloseHelpWindow();
        speakers.reset();
        mic.reset();
        ownDriver.reset();
        sandbox.reset();
    }
};

QTEST_MAIN(TestRecorderPlayback)
#include "recorder_playback_qtest.moc"
