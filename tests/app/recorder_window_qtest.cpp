// The recorder window over the virtual wave driver, offscreen: the first
// start, the settings saved at close and applied at the next start in their
// order, Record/Split (F12) and Stop (F10) with the track files they make
// checked against the source and against sox, reused rows, New, renaming,
// row 100, the 100 ms display, resizing, colours, the recorder's reports, and
// no sound device at all.
#include "app/nv_registry.h"
#include "app/output_destination.h"
#include "app/recorder_main.h"
#include "app/track_name_editor.h"
#include "app/track_text.h"
#include "engine/base/engine_utils.h"
#include "pack/bitmap_button.h"
#include "pack/connector.h"
#include "pack/hires_timer.h"
#include "pack/picture_radio.h"
#include "pack/picture_slider.h"
#include "platform/registry.h"
#include "tests/app/recorder_window_testing.h"
#include "tests/support/fillable_disk.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "tests/ui/qt_testing.h"
#include "ui/application.h"
#include "ui/directory_list.h"
#include "ui/help.h"
#include "ui/string_grid.h"
#include "vcl/application.h"

#include <QAction>
#include <QColorDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

using nvtest::DataChunk;
using nvtest::ReadAll;
using nvtest::SoxSamples;
using nvtest::WhileModal;
using win::wave::Direction;

namespace {

namespace fs = std::filesystem;

win::WAVEFORMATEX RecorderFormat()
{
    win::WAVEFORMATEX f{};
    f.wFormatTag = win::WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 44100 * 4;
    return f;
}

std::string Text(const QLabel* label) { return label->text().toStdString(); }

}  // namespace

class TestRecorderWindow : public QObject {
    Q_OBJECT

    std::optional<nvtest::WindowSandbox> sandbox;
    std::shared_ptr<win::wave::VirtualDevice> mic;
    std::unique_ptr<nv::TFormAudioRecorderMain> form;

    void AddDevices(bool input = true)
    {
        if (input) mic = sandbox->driver->AddDevice({.name = "Mic", .paced = true});
        sandbox->driver->AddDevice({.name = "Speakers", .direction = Direction::Output, .paced = true});
    }

    nv::TFormAudioRecorderMain& Open() { return nvtest::OpenRecorderWindow(form); }

    std::vector<std::string> TraceWrites() const
    {
        std::vector<std::string> writes;
        const vcl::TStringList* trace = nv::RegAccessTrace();
        for (int i = 0; trace && i < trace->Count(); ++i)
            if (trace->Strings(i).rfind("Write\t", 0) == 0) writes.push_back(trace->Strings(i));
        return writes;
    }

    static void Store(const std::string& name, std::int32_t value)
    {
        nv::RegWriteValue(nv::NVRegistryRoot, nv::kRecorderKey, name, vcl::Variant(value));
    }
    static std::int32_t Stored(const std::string& name)
    {
        vcl::Variant value;
        nv::RegReadValue(nv::NVRegistryRoot, nv::kRecorderKey, name, vcl::Variant(std::int32_t{-12345}), value);
        return value.AsInteger();
    }

    // A key as the user presses it in the window (after a dialog, the window
    // is made active again first).
    void Key(Qt::Key key) { nvtest::PressKey(*form, key); }

    // Waits until the recording has captured `frames` more frames.
    bool RecordFrames(std::uint64_t frames) { return nvtest::CaptureFrames(*mic, frames); }

    std::string Track(const std::string& name) const { return sandbox->folder / name; }
    std::string Cell(int col, int row) const { return form->Grid()->Cells(col, row); }

    // A recording the recorder ended by itself leaves the window stopped,
    // not looking as if it recorded.
    static void VerifyStoppedByItself(nv::TFormAudioRecorderMain& window)
    {
        QVERIFY(!window.Recording());
        QVERIFY(window.Grid()->isEnabled());
        QVERIFY(!window.Timer()->Enabled());
        QVERIFY(window.Menu("mFile")->menuAction()->isEnabled());
        QVERIFY(window.EjectButton()->isEnabled());
    }

    // Renames the selected row through the editor: `act` runs while it is up.
    bool RenameSelected(const std::function<void(nv::TFormEdit*)>& act)
    {
        return WhileModal([&] { form->RenameCurrentTrack(); }, [&](QWidget*) { act(form->TrackNameEditor()); });
    }

private slots:
    void initTestCase() { ui::StartQtApplication(); }
    void cleanupTestCase() { ui::StopQtApplication(); }

    void init() { sandbox.emplace(); }

    void cleanup()
    {
        if (form) nvtest::CloseRecorderWindow(form);
        ui::CloseHelpWindow();
        mic.reset();
        sandbox.reset();
    }

    // ---- start and settings -------------------------------------------------------

    void firstStartShowsTheDefaultsAndWritesOnlyMaxMinSec()
    {
        AddDevices();
        auto& window = Open();
        QCOMPARE(TraceWrites(), std::vector<std::string>{"Write\t" + nv::kRecorderKey.substr(1) + "\\MaxMinSec\t180"});
        QCOMPARE(window.NoiseGate()->Position(), 25);
        QCOMPARE(window.WhideGate()->Position(), 8);
        QCOMPARE(window.MinSec()->Position(), 7);
        QCOMPARE(window.MinSec()->MaxValue(), 180);
        QCOMPARE(Text(window.findChild<QLabel*>("lblWhideGateStr")), std::string("269 ms"));
        QCOMPARE(Text(window.findChild<QLabel*>("lblMinSecStr")), std::string(" 7 s"));
        QVERIFY(window.AutoOff()->Checked());
        QVERIFY(!window.AutoOn()->Checked());
        QCOMPARE(window.Grid()->FontColor(), ui::clLime);
        QCOMPARE(window.Grid()->Color(), ui::clBlack);
        QCOMPARE(window.WaveIn()->GetDeviceID(), 0);
        QCOMPARE(window.WaveRecorder()->DeviceID(), 0);
        QCOMPARE(window.WavePlayer()->DeviceID(), 0);
        QCOMPARE(window.WaveOut()->GetDeviceID(), 0);
        QCOMPARE(window.OutputFolder(), sandbox->folder.Path());
        QCOMPARE(Text(window.findChild<QLabel*>("lblOutputFolder")), sandbox->folder.Path());
        QCOMPARE(window.windowTitle(), QString("Norvane Audio Recorder "));
        QCOMPARE(window.Grid()->RowCount(), 1);
        QCOMPARE(Cell(nv::ColSize, 0), std::string("Size (kB)"));
        QCOMPARE(window.KBFactor(), 172);
        QVERIFY(window.Timer()->Enabled());
        QVERIFY(!window.Recording());
        nvtest::CloseRecorderWindow(form);
        for (const char* name :
             {"NoiseGate", "WhideGate", "MinSec", "Input", "Output", "GridColor", "GridBackGroundColor"})
            QVERIFY2(Stored(name) != -12345, name);
        QCOMPARE(Stored("GridColor"), 0x00FF00);
    }

    void storedValuesApplyInOrderAndWithinRange_data()
    {
        QTest::addColumn<QString>("name1");
        QTest::addColumn<int>("value1");
        QTest::addColumn<QString>("name2");
        QTest::addColumn<int>("value2");
        QTest::addColumn<int>("minSec");
        QTest::addColumn<int>("maxMinSec");
        // clang-format off
        QTest::newRow("MinSec before a wider MaxMinSec") << "MinSec" << 300 << "MaxMinSec" << 400 << 180 << 400;
        QTest::newRow("MaxMinSec below MinSec") << "MinSec" << 100 << "MaxMinSec" << 50 << 50 << 50;
        QTest::newRow("MaxMinSec of 0") << "MinSec" << 100 << "MaxMinSec" << 0 << 1 << 1;
        QTest::newRow("huge MaxMinSec") << "MinSec" << 100 << "MaxMinSec" << INT32_MAX << 100
                                         << nv::MaxMinSecLimit;
        QTest::newRow("negative MinSec") << "MinSec" << -7 << "MaxMinSec" << 180 << 1 << 180;
        // clang-format on
    }
    void storedValuesApplyInOrderAndWithinRange()
    {
        QFETCH(QString, name1);
        QFETCH(int, value1);
        QFETCH(QString, name2);
        QFETCH(int, value2);
        QFETCH(int, minSec);
        QFETCH(int, maxMinSec);
        AddDevices();
        Store(name1.toStdString(), value1);
        Store(name2.toStdString(), value2);
        auto& window = Open();
        QCOMPARE(window.MinSec()->Position(), minSec);
        QCOMPARE(window.MinSec()->MaxValue(), maxMinSec);
    }

    void otherStoredValuesAreClamped()
    {
        AddDevices();
        Store("NoiseGate", -40);
        Store("WhideGate", 1000000);
        Store("GridColor", -16);                 // a system colour of another system
        Store("GridBackGroundColor", 0x123456);  // 0x00BBGGRR
        auto& window = Open();
        QCOMPARE(window.NoiseGate()->Position(), 0);
        QCOMPARE(window.WhideGate()->Position(), 20);
        QCOMPARE(window.Grid()->FontColor(), ui::clLime);
        QCOMPARE(window.Grid()->Color(), ui::TColor{0x123456});
        QCOMPARE(window.Grid()->palette().color(QPalette::Base), QColor(0x56, 0x34, 0x12));
    }

    void settingsSavedAtCloseComeBack()
    {
        AddDevices();
        {
            auto& window = Open();
            window.NoiseGate()->SetThumb(75);  // reads 50
            window.WhideGate()->SetPosition(12);
            window.MinSec()->SetPosition(30);
            QTest::mouseClick(window.AutoOn(), Qt::LeftButton);
            QVERIFY(window.AutoOn()->Checked() && !window.AutoOff()->Checked());
            Store("MaxMinSec", 77);  // set by hand while the program runs
            nvtest::CloseRecorderWindow(form);
        }
        QCOMPARE(Stored("NoiseGate"), 50);
        QCOMPARE(Stored("MaxMinSec"), 77);
        auto& window = Open();
        QCOMPARE(window.NoiseGate()->Position(), 50);
        QCOMPARE(window.WhideGate()->Position(), 12);
        QCOMPARE(Text(window.findChild<QLabel*>("lblWhideGateStr")), std::string("403 ms"));
        QCOMPARE(window.MinSec()->Position(), 30);
        QCOMPARE(window.MinSec()->MaxValue(), 77);
        QVERIFY(window.AutoOn()->Checked());
        QVERIFY(!window.AutoOff()->Checked());
    }

    // A stored output folder that is missing is made and the dialog opens
    // there. One that cannot be made (on a drive that is gone, here under a
    // file; or an empty one): Destination says so once and opens the dialog
    // at the nearest folder that exists, where another folder can be chosen.
    // Cancel keeps the stored folder, OK the chosen one, and the settings
    // keep it for the next start.
    void destinationOpensWhenTheOutputFolderCannotBeMade_data()
    {
        QTest::addColumn<QString>("stored");  // under the test's folder; "" for an empty path
        QTest::addColumn<bool>("choose");     // OK at "chosen", or Cancel
        QTest::newRow("a missing folder is made and opened") << "new/rec" << false;
        QTest::newRow("a folder under a file, cancelled") << "gone/rec/deeper" << false;
        QTest::newRow("a folder under a file, another chosen") << "gone/rec" << true;
        QTest::newRow("an empty path, cancelled") << "" << false;
        QTest::newRow("an empty path, another chosen") << "" << true;
    }
    void destinationOpensWhenTheOutputFolderCannotBeMade()
    {
        QFETCH(QString, stored);
        QFETCH(bool, choose);
        std::ofstream(sandbox->folder / "gone") << "not a folder";
        fs::create_directories(sandbox->folder / "chosen");
        const std::string path = stored.isEmpty() ? std::string() : sandbox->folder / stored.toStdString();
        nv::RegWriteValue(nv::NVRegistryRoot, nv::kRecorderKey, "Path", vcl::Variant(path));
        AddDevices();
        auto& window = Open();
        auto* label = window.findChild<QLabel*>("lblOutputFolder");
        QCOMPARE(Text(label), path);

        nv::TFormOutputDestination* dialog = window.OutputDialog();
        std::string openedAt;
        QVERIFY(WhileModal([&] { QTest::mouseClick(window.EjectButton(), Qt::LeftButton); },
                           [&](QWidget*) {
                               openedAt = dialog->GetPath();
                               if (choose) dialog->DirectoryList()->SetDirectory(sandbox->folder / "chosen");
                               QTest::mouseClick(
                                   dialog->findChild<pack::TMMBitmapButton*>(choose ? "pbOK" : "pbCancel"),
                                   Qt::LeftButton, {}, QPoint(10, 10));
                           }));
        const bool makeable = stored.startsWith("new");
        if (makeable) {
            QCOMPARE(openedAt, path);
            QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
        } else {
            QCOMPARE(openedAt, sandbox->folder.Path());  // the nearest folder that exists
            QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
            QCOMPARE(sandbox->boxes.Last().text, "Unable to create the patj \"" + path + "\".");
        }
        const std::string kept = choose ? sandbox->folder / "chosen" : path;
        QCOMPARE(Text(label), kept);
        QCOMPARE(dialog->GetPath(), kept);
        nvtest::CloseRecorderWindow(form);

        vcl::Variant saved;
        nv::RegReadValue(nv::NVRegistryRoot, nv::kRecorderKey, "Path", vcl::Variant("?"), saved);
        QCOMPARE(saved.AsString(), kept);
        QVERIFY(!fs::exists(sandbox->folder / "gone/rec"));
        QVERIFY(fs::is_regular_file(sandbox->folder / "gone"));
    }

    // F1 while a menu is open, as a user reaches it: the menu opened by a
    // click on the menu bar, an item highlighted with the arrow keys. Help
    // opens at the item's context, or its menu's when the item has none, or
    // the window's when neither has; the menu closes.
    void f1OnAHighlightedMenuItemOpensItsHelp_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("item");  // "" for none highlighted
        QTest::addColumn<QString>("anchor");
        // clang-format off
        QTest::newRow("Record/Split") << "mInput" << "miRecordSplit" << "3410";
        QTest::newRow("Destination") << "mFile" << "miDestination" << "3400";
        QTest::newRow("FAQ") << "MenuHelp" << "miFAQ" << "10000";
        QTest::newRow("nothing highlighted: the menu's") << "mInput" << "" << "3410";
        QTest::newRow("Devices, in a menu without one: the window's") << "mOptions" << "miInputDevice" << "3000";
        // clang-format on
    }
    void f1OnAHighlightedMenuItemOpensItsHelp()
    {
        QFETCH(QString, menu);
        QFETCH(QString, item);
        QFETCH(QString, anchor);
        AddDevices();
        auto& window = Open();
        QMenu* popup = window.Menu(menu.toStdString());
        QMenuBar* bar = window.menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(popup->menuAction()).center());
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
        if (!item.isEmpty()) {
            QAction* wanted = window.MenuItem(item.toStdString());
            for (int i = 0; i < 20 && popup->activeAction() != wanted; ++i) QTest::keyClick(popup, Qt::Key_Down);
            QCOMPARE(popup->activeAction(), wanted);
        }
        QVERIFY(!ui::HelpWindow());
        QTest::keyClick(popup, Qt::Key_F1);
        QTRY_VERIFY_WITH_TIMEOUT(ui::HelpWindow() && ui::HelpWindow()->isVisible(), 5000);
        QCOMPARE(QString::fromStdString(ui::HelpWindow()->Anchor()), anchor);
        QVERIFY(!popup->isVisible());
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
    }

    // An entry of the menu bar highlighted from the keyboard (Alt, then the
    // arrow keys), no menu open: F1 opens that menu's context, not the
    // window's.
    void f1OnAMenuBarEntryHighlightedFromTheKeyboard()
    {
        AddDevices();
        auto& window = Open();
        QMenuBar* bar = window.menuBar();
        QTest::keyClick(&window, Qt::Key_Alt);
        QTRY_VERIFY_WITH_TIMEOUT(bar->activeAction(), 2000);
        QTest::keyClick(bar, Qt::Key_Right);
        QCOMPARE(bar->activeAction(), window.Menu("mInput")->menuAction());
        QTest::keyClick(bar, Qt::Key_F1);
        QTRY_VERIFY_WITH_TIMEOUT(ui::HelpWindow() && ui::HelpWindow()->isVisible(), 5000);
        QCOMPARE(QString::fromStdString(ui::HelpWindow()->Anchor()), QString("3410"));
    }

    void resizingBelowTheMinimumSpringsBack()
    {
        AddDevices();
        auto& window = Open();
        QTRY_COMPARE(window.frameGeometry().size(), QSize(nv::MinWidth, nv::MinHeight));
        window.resize(300, 200);
        QTRY_COMPARE(window.frameGeometry().size(), QSize(nv::MinWidth, nv::MinHeight));
        window.resize(800, 500);
        QTRY_COMPARE(window.size(), QSize(800, 500));
        // The columns fill the row as at the design widths (25, 60, 60 and the
        // width less 180); time and size may be wider where the font needs it,
        // and the name column then gives that up.
        ui::TStringGrid* grid = window.Grid();
        QCOMPARE(grid->ColWidths(nv::ColNb), 25);
        QVERIFY(grid->ColWidths(nv::ColTime) >= 60);
        QVERIFY(grid->ColWidths(nv::ColSize) >= 60);
        QCOMPARE(grid->ColWidths(nv::ColNb) + grid->ColWidths(nv::ColName) + grid->ColWidths(nv::ColTime) +
                     grid->ColWidths(nv::ColSize),
                 window.frameGeometry().width() - 180 + 145);
    }

    void coloursEqualToTheOtherAreRefused_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QColor>("chosen");
        QTest::addColumn<uint>("background");
        QTest::addColumn<uint>("text");
        // clang-format off
        QTest::newRow("background as the text") << "miColors" << QColor(0, 255, 0) << uint(ui::clBlack)
                                                << uint(ui::clLime);
        QTest::newRow("background") << "miColors" << QColor(0, 0, 128) << 0x800000u << uint(ui::clLime);
        QTest::newRow("text as the background") << "miTextcolor" << QColor(0, 0, 0) << uint(ui::clBlack)
                                                << uint(ui::clLime);
        QTest::newRow("text") << "miTextcolor" << QColor(255, 255, 0) << uint(ui::clBlack) << uint(ui::clYellow);
        // clang-format on
    }
    void coloursEqualToTheOtherAreRefused()
    {
        QFETCH(QString, item);
        QFETCH(QColor, chosen);
        QFETCH(uint, background);
        QFETCH(uint, text);
        AddDevices();
        auto& window = Open();
        QVERIFY(WhileModal([&] { window.MenuItem(item.toStdString())->trigger(); },
                           [&](QWidget* modal) {
                               auto* dialog = qobject_cast<QColorDialog*>(modal);
                               QVERIFY(dialog);
                               dialog->setCurrentColor(chosen);
                               dialog->accept();
                           }));
        QCOMPARE(window.Grid()->Color(), ui::TColor{background});
        QCOMPARE(window.Grid()->FontColor(), ui::TColor{text});
    }

    // ---- recording --------------------------------------------------------------

    void f12RecordsSplitsAndF10Stops()
    {
        AddDevices();
        auto& window = Open();
        Key(Qt::Key_F12);
        QVERIFY(window.Recording());
        QCOMPARE(window.Grid()->RowCount(), 2);
        QCOMPARE(window.Grid()->Row(), 1);
        QCOMPARE(Cell(nv::ColNb, 1), std::string("01"));
        QCOMPARE(Cell(nv::ColName, 1), std::string("Track01.wav"));
        QVERIFY(!window.Grid()->isEnabled());
        QVERIFY(!window.Menu("mFile")->menuAction()->isEnabled());
        QVERIFY(!window.Menu("mOptions")->menuAction()->isEnabled());
        QVERIFY(!window.Menu("mMP3")->menuAction()->isEnabled());
        QVERIFY(window.Menu("mInput")->menuAction()->isEnabled());
        QVERIFY(!window.EjectButton()->isEnabled());
        QCOMPARE(window.Connector()->GetInput(), static_cast<mm::TMMDSPComponent*>(window.WaveRecorder()));
        QVERIFY(RecordFrames(44100 / 2));
        // The display follows the recording.
        QVERIFY(vcl::testing::PumpUntil([&] { return !Cell(nv::ColSize, 1).empty() && Cell(nv::ColSize, 1) != "0"; }));
        Key(Qt::Key_F12);
        QCOMPARE(window.Grid()->RowCount(), 3);
        QCOMPARE(Cell(nv::ColName, 2), std::string("Track02.wav"));
        QVERIFY(RecordFrames(44100 / 4));
        Key(Qt::Key_F10);
        QVERIFY(!window.Recording());
        QVERIFY(window.Grid()->isEnabled());
        QVERIFY(window.Menu("mFile")->menuAction()->isEnabled());
        QVERIFY(window.EjectButton()->isEnabled());
        QCOMPARE(window.Connector()->GetInput(), static_cast<mm::TMMDSPComponent*>(window.WaveIn()));
        QVERIFY(window.WaveIn()->State() & mm::dsStarted);  // the monitoring input runs

        // Joined, the tracks are the source without a gap: the virtual source
        // waits while the device is closed, so nothing may be lost or repeated.
        std::string joined;
        for (const char* name : {"Track01.wav", "Track02.wav"}) {
            const auto data = DataChunk(Track(name));
            QVERIFY2(data, name);
            QVERIFY(!data->empty());
            QCOMPARE(SoxSamples(Track(name)), static_cast<long long>(data->size() / 4));
            joined += *data;
        }
        const auto ramp = win::wave::VirtualRamp(RecorderFormat(), 0, joined.size() / 4);
        QVERIFY(std::memcmp(joined.data(), ramp.data(), joined.size()) == 0);

        // The cells show the time and its size estimate.
        const std::string time = Cell(nv::ColTime, 2);
        const int minutes = std::stoi(time.substr(0, time.find(':')));
        const int ms = minutes * 60000 + std::stoi(time.substr(time.find(':') + 1, 2)) * 1000 +
                       std::stoi(time.substr(time.find('.') + 1));
        QCOMPARE(Cell(nv::ColSize, 2), std::to_string(nv::MSecToKBytes(ms)));
        QVERIFY(ms > 0);
    }

    void recordingGoesBelowTheSelectionAndReusesRows()
    {
        AddDevices();
        auto& window = Open();
        for (int i = 0; i < 3; ++i) {
            Key(Qt::Key_F12);
            QVERIFY(RecordFrames(4410));
        }
        Key(Qt::Key_F10);
        QCOMPARE(window.Grid()->RowCount(), 4);
        const std::string earlier = ReadAll(Track("Track02.wav"));
        window.Grid()->SetRow(1);
        Key(Qt::Key_F12);
        QCOMPARE(window.Grid()->Row(), 2);
        QCOMPARE(Cell(nv::ColName, 2), std::string("Track02.wav"));
        QVERIFY(RecordFrames(8820));
        Key(Qt::Key_F10);
        QCOMPARE(window.Grid()->RowCount(), 4);
        QVERIFY(ReadAll(Track("Track02.wav")) != earlier);
        QVERIFY(SoxSamples(Track("Track02.wav")) > 0);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));  // this run's own files: no question

        // Nothing current counts as the header: the track goes into row 1.
        window.Grid()->setCurrentCell(-1, -1);
        Key(Qt::Key_F12);
        QCOMPARE(window.Grid()->Row(), 1);
        QCOMPARE(Cell(nv::ColName, 0), std::string("Track Name"));
        Key(Qt::Key_F10);

        window.MenuItem("miNew")->trigger();
        QCOMPARE(window.Grid()->RowCount(), 1);
        Key(Qt::Key_F12);
        QCOMPARE(Cell(nv::ColName, 1), std::string("Track01.wav"));
        QVERIFY(RecordFrames(4410));
        window.MenuItem("miNew")->trigger();  // not while recording
        QCOMPARE(window.Grid()->RowCount(), 2);
        Key(Qt::Key_F10);
        QVERIFY(fs::exists(Track("Track03.wav")));  // New leaves the files
    }

    void row100IsNumbered100()
    {
        AddDevices();
        auto& window = Open();
        window.Grid()->SetRowCount(100);
        window.Grid()->SetRow(99);
        Key(Qt::Key_F12);
        QCOMPARE(window.Grid()->Row(), 100);
        QCOMPARE(Cell(nv::ColNb, 100), std::string("100"));
        QCOMPARE(Cell(nv::ColName, 100), std::string("Track100.wav"));
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        QVERIFY(SoxSamples(Track("Track100.wav")) > 0);
    }

    void tracksOfAnEarlierRunAreReplacedOnlyWhenTheUserAgrees()
    {
        AddDevices();
        std::ofstream(Track("Track01.wav")) << "yesterday";
        std::ofstream(Track("Track02.wav")) << "yesterday too";
        auto& window = Open();
        Key(Qt::Key_F12);  // the box's default button keeps the files
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        QVERIFY(sandbox->boxes.Last().text.find("Track01.wav") != std::string::npos);
        QVERIFY(!window.Recording());
        QCOMPARE(window.Grid()->RowCount(), 1);
        QCOMPARE(ReadAll(Track("Track01.wav")), std::string("yesterday"));

        sandbox->boxes.SetAnswer(vcl::IDYES);
        Key(Qt::Key_F12);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(2));
        QVERIFY(window.Recording());
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F12);  // asked once a run
        QCOMPARE(sandbox->boxes.Count(), std::size_t(2));
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        QVERIFY(SoxSamples(Track("Track01.wav")) > 0);
        QVERIFY(SoxSamples(Track("Track02.wav")) > 0);
        for (const auto& entry : fs::directory_iterator(sandbox->folder.Path()))
            QVERIFY2(entry.path().filename().string().rfind(".", 0) != 0, "a file set aside was left behind");
    }

    // ---- renaming ---------------------------------------------------------------

    void renamingFromTheGrid()
    {
        AddDevices();
        auto& window = Open();
        for (int i = 0; i < 2; ++i) {
            Key(Qt::Key_F12);
            QVERIFY(RecordFrames(4410));
        }
        Key(Qt::Key_F10);
        const std::string track2 = ReadAll(Track("Track02.wav"));

        // The header row opens no editor.
        window.Grid()->SetRow(0);
        window.RenameCurrentTrack();
        QVERIFY(!window.TrackNameEditor()->isVisible());

        // Cancelling still normalises the name: a real rename here.
        window.Grid()->SetRow(1);
        QVERIFY(RenameSelected([](nv::TFormEdit* editor) { editor->pbCancelClick(); }));
        QCOMPARE(Cell(nv::ColName, 1), std::string("TRACK01.WAV"));
        QVERIFY(fs::exists(Track("TRACK01.WAV")));
        QVERIFY(!fs::exists(Track("Track01.wav")));

        // Refused names and an existing file leave the old name.
        for (const char* refused : {"../UP", "A/B", "", "TRACK01"}) {
            window.Grid()->SetRow(2);
            QVERIFY(RenameSelected([&](nv::TFormEdit* editor) {
                editor->SetText(refused);
                editor->pbOKClick();
            }));
            QVERIFY2(Cell(nv::ColName, 2) == "Track02.wav", refused);
            QCOMPARE(ReadAll(Track("Track02.wav")), track2);
        }
        QVERIFY(!fs::exists(sandbox->folder.Path() + "/../UP.WAV"));

        window.Grid()->SetRow(2);
        QVERIFY(RenameSelected([](nv::TFormEdit* editor) {
            editor->SetText("mysong");
            editor->pbOKClick();
        }));
        QCOMPARE(Cell(nv::ColName, 2), std::string("MYSONG.WAV"));
        QCOMPARE(ReadAll(Track("MYSONG.WAV")), track2);

        // Recorded again through the row above: its own name again, and the
        // renamed file stays.
        window.Grid()->SetRow(1);
        Key(Qt::Key_F12);
        QCOMPARE(Cell(nv::ColName, 2), std::string("Track02.wav"));
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        QCOMPARE(ReadAll(Track("MYSONG.WAV")), track2);
        QVERIFY(SoxSamples(Track("Track02.wav")) > 0);
    }

    void renameFollowsTheRowsFolder()
    {
        AddDevices();
        auto& window = Open();
        Key(Qt::Key_F12);
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        const std::string other = sandbox->folder / "other";
        fs::create_directories(other);
        window.OutputDialog()->SetPath(other);
        window.Grid()->SetRow(1);
        QVERIFY(RenameSelected([](nv::TFormEdit* editor) {
            editor->SetText("first");
            editor->pbOKClick();
        }));
        QVERIFY(fs::exists(Track("FIRST.WAV")));
        QCOMPARE(window.TrackPath(1), Track("FIRST.WAV"));
    }

    // ---- what the recorder reports ------------------------------------------------

    void aFullDiskEndsTheTrackWithOneMessage()
    {
        AddDevices();
        auto& window = Open();
        nvtest::FillableDisk disk;
        Key(Qt::Key_F12);
        QVERIFY(RecordFrames(44100 / 2));  // the display has shown the track
        disk.Fill();
        QVERIFY(vcl::testing::PumpUntil([&] { return sandbox->boxes.Count() > 0; }, std::chrono::seconds(20)));
        QVERIFY(!(window.WaveRecorder()->GetState() & mm::dsStarted));
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        QVERIFY(!window.LastRecorderReport().empty());
        QVERIFY(SoxSamples(Track("Track01.wav")) > 0);
        VerifyStoppedByItself(window);
        // The finished track shows what was written last, not a zero.
        QVERIFY2(Cell(nv::ColTime, 1) != "0:00.000", Cell(nv::ColTime, 1).c_str());
        QVERIFY2(Cell(nv::ColSize, 1) != "0", Cell(nv::ColSize, 1).c_str());
        disk.Fill(false);
        Key(Qt::Key_F12);  // the window goes on working
        QVERIFY(window.Recording());
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        QVERIFY(SoxSamples(Track("Track02.wav")) > 0);
    }

    void aLostDeviceIsReportedAndTheFileStaysComplete()
    {
        AddDevices();
        auto& window = Open();
        Key(Qt::Key_F12);
        QVERIFY(RecordFrames(4410));
        mic->Lose();
        QVERIFY(vcl::testing::PumpUntil([&] { return sandbox->boxes.Count() > 0; }, std::chrono::seconds(20)));
        QVERIFY(vcl::testing::PumpUntil([&] { return !(window.WaveRecorder()->GetState() & mm::dsStarted); }));
        QCoreApplication::processEvents();
        for (const auto& box : sandbox->boxes.Calls()) qInfo("box: %s", box.text.c_str());
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        QVERIFY(SoxSamples(Track("Track01.wav")) > 0);
        VerifyStoppedByItself(window);
        mic->Restore();
        Key(Qt::Key_F12);
        QVERIFY(window.Recording());
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        QVERIFY(SoxSamples(Track("Track02.wav")) > 0);
    }

    void overrunsDuringARecordingAreToldOnceAtStop()
    {
        AddDevices();
        auto& window = Open();
        Key(Qt::Key_F12);
        QVERIFY(RecordFrames(4410));
        mic->Overrun(3);
        QVERIFY(vcl::testing::PumpUntil([&] { return window.WaveRecorder()->Overruns() > 0; }));
        Key(Qt::Key_F10);
        QVERIFY(vcl::testing::PumpUntil([&] { return sandbox->boxes.Count() > 0; }));
        QCoreApplication::processEvents();
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        QVERIFY2(sandbox->boxes.Last().text.find("lost sound") != std::string::npos,
                 sandbox->boxes.Last().text.c_str());
        QVERIFY(SoxSamples(Track("Track01.wav")) > 0);
        // The next recording starts without a word.
        Key(Qt::Key_F12);
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        QCoreApplication::processEvents();
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
    }

    // A Record that fails says why once and leaves the window usable: the
    // grid takes clicks and renames again.
    void aFailedRecordSaysWhyAndLeavesTheGridUsable_data()
    {
        QTest::addColumn<bool>("withDevice");
        QTest::addColumn<int>("storedInput");  // -2: none stored
        QTest::newRow("no device at all") << false << -2;
        QTest::newRow("an invalid device number") << true << 7;
    }
    void aFailedRecordSaysWhyAndLeavesTheGridUsable()
    {
        QFETCH(bool, withDevice);
        QFETCH(int, storedInput);
        AddDevices(withDevice);
        if (storedInput != -2) Store("Input", storedInput);
        auto& window = Open();
        Key(Qt::Key_F12);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        QVERIFY(!sandbox->boxes.Last().text.empty());
        QVERIFY(!window.Recording());
        QVERIFY(window.Grid()->isEnabled());
        QVERIFY(window.Menu("mFile")->menuAction()->isEnabled());
        QVERIFY(window.EjectButton()->isEnabled());
        Key(Qt::Key_F10);
        QVERIFY(!window.Recording());
        QVERIFY(window.Grid()->isEnabled());
        QVERIFY(window.Menu("mFile")->menuAction()->isEnabled());
        QVERIFY(!fs::exists(Track("Track01.wav")));
    }

    // ---- an earlier run's tracks and another recorder's --------------------------

    // The question comes when Record is pressed with nothing recording, about
    // any track the run may replace, and never at a split.
    void noQuestionOpensWhileARecordingRuns()
    {
        AddDevices();
        std::ofstream(Track("Track03.wav")) << "yesterday";
        auto& window = Open();
        Key(Qt::Key_F12);  // the box's default keeps the files
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        QVERIFY2(sandbox->boxes.Last().text.find("Track03.wav") != std::string::npos,
                 sandbox->boxes.Last().text.c_str());
        QVERIFY(!window.Recording());
        QCOMPARE(window.Grid()->RowCount(), 1);

        sandbox->boxes.SetAnswer(vcl::IDYES);
        Key(Qt::Key_F12);
        QVERIFY(window.Recording());
        for (int split = 0; split < 2; ++split) {
            QVERIFY(RecordFrames(4410));
            Key(Qt::Key_F12);
            QVERIFY(window.Recording());
        }
        QCOMPARE(Cell(nv::ColName, 3), std::string("Track03.wav"));
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(2));
        QVERIFY(SoxSamples(Track("Track03.wav")) > 0);
    }

    // A file that appears during the run was never asked about: the split
    // keeps it under a free name beside it, and the recording goes on.
    void aFileTheUserWasNeverAskedAboutIsKeptAsideAtASplit()
    {
        AddDevices();
        auto& window = Open();
        Key(Qt::Key_F12);
        QVERIFY(RecordFrames(4410));
        std::ofstream(Track("Track02.wav")) << "made meanwhile";
        Key(Qt::Key_F12);
        QVERIFY(window.Recording());
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
        QCOMPARE(ReadAll(Track("Track02.earlier.wav")), std::string("made meanwhile"));
        QVERIFY(SoxSamples(Track("Track02.wav")) > 0);
    }

    // Another running recorder holds a lock on the track it records: Record
    // says so once and never replaces it, even where the user would agree.
    void aTrackAnotherRecorderRecordsIsNeverReplaced()
    {
        AddDevices();
        nvtest::LockedFile other(Track("Track01.wav"), "recorded elsewhere");
        sandbox->boxes.SetAnswer(vcl::IDYES);
        auto& window = Open();
        Key(Qt::Key_F12);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        QVERIFY2(sandbox->boxes.Last().text.find("another") != std::string::npos, sandbox->boxes.Last().text.c_str());
        QVERIFY(!window.Recording());
        QVERIFY(window.Grid()->isEnabled());
        QCOMPARE(ReadAll(Track("Track01.wav")), std::string("recorded elsewhere"));
        // The next row is free: the recording goes there.
        Key(Qt::Key_F12);
        QVERIFY(window.Recording());
        QCOMPARE(Cell(nv::ColName, 2), std::string("Track02.wav"));
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        QCOMPARE(ReadAll(Track("Track01.wav")), std::string("recorded elsewhere"));
        QVERIFY(SoxSamples(Track("Track02.wav")) > 0);
    }
};

QTEST_MAIN(TestRecorderWindow)
#include "recorder_window_qtest.moc"
