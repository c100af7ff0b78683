// The devices dialog over the virtual wave driver: the mapper first, the
// component's device selected, OK writing the choices back, Cancel and the
// close box changing nothing, no device giving the invalid device.
#include "app/devices_dialog.h"
#include "app/nv_button.h"
#include "engine/device/wave_in.h"
#include "engine/device/wave_out.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "tests/ui/qt_testing.h"
#include "ui/help.h"

#include <QComboBox>
#include <QTest>

#include <memory>

using nvtest::WhileModal;
using win::wave::Direction;

namespace {

// The item texts, in list order.
QStringList Entries(const QComboBox* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->itemText(i);
    return names;
}

}  // namespace

class TestDevicesDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<win::wave::ScopedVirtualDriver> driver;

    // Names are taken in order, so at most 3 inputs and 2 outputs can be added. The devices of
    // each direction are numbered from 0 in the order they were added.
    void AddDevices(int inputs, int outputs)
    {
        const char* inputNames[] = {"Mic A", "Line B", "Digital C"};
        const char* outputNames[] = {"Speakers", "Headphones"};
        for (int i = 0; i < inputs; ++i) (*driver)->AddDevice({.name = inputNames[i], .direction = Direction::Input});
        for (int i = 0; i < outputs; ++i)
            (*driver)->AddDevice({.name = outputNames[i], .direction = Direction::Output});
    }

    // The lists are found by object name. These names are also checked in the rendering test.
    static QComboBox* RecordingList(nv::TFormDevices& form) { return form.findChild<QComboBox*>("cbRecDevices"); }
    static QComboBox* PlaybackList(nv::TFormDevices& form) { return form.findChild<QComboBox*>("cbOutDevices"); }
    static void Click(nv::TFormDevices& form, const char* button)
    {
        QTest::mouseClick(form.findChild<nv::TNVButton*>(button), Qt::LeftButton, {}, QPoint(10, 10));
    }

private slots:
    // Each test gets a fresh virtual driver. cleanup closes the help window before the driver
    // goes, because the help test leaves it open.
    void init() { driver = std::make_unique<win::wave::ScopedVirtualDriver>(); }
    void cleanup()
    {
        ui::CloseHelpWindow();
        driver.reset();
    }

    void listsHoldTheMapperThenTheDevices()
    {
        AddDevices(2, 1);
        mm::TMMWaveIn waveIn(nullptr);
        waveIn.SetDeviceID(1);
        mm::TMMWaveOut waveOut(nullptr);
        waveOut.SetDeviceID(mm::MapperId);
        nv::TFormDevices form(nullptr);
        QStringList recording, playback;
        int recordingRow = -9, playbackRow = -9;
        QVERIFY(WhileModal([&] { form.SelectDevices(&waveIn, &waveOut); },
                           [&](QWidget*) {
                               recording = Entries(RecordingList(form));
                               playback = Entries(PlaybackList(form));
                               recordingRow = RecordingList(form)->currentIndex();
                               playbackRow = PlaybackList(form)->currentIndex();
                               // To look at it: NV_DIALOG_SHOTS=<folder>.
                               if (const QByteArray folder = qgetenv("NV_DIALOG_SHOTS"); !folder.isEmpty())
                                   form.grab().save(QString::fromLocal8Bit(folder) + "/devices_filled.png");
                               // The first entry, then OK.
                               RecordingList(form)->setCurrentIndex(0);
                               PlaybackList(form)->setCurrentIndex(1);
                               Click(form, "NVButton1");
                           }));
        QCOMPARE(recording, QStringList({"Virtual Sound Mapper", "Mic A", "Line B"}));
        QCOMPARE(playback, QStringList({"Virtual Sound Mapper", "Speakers"}));
        QCOMPARE(recordingRow, 2);
        QCOMPARE(playbackRow, 0);
        QCOMPARE(waveIn.GetDeviceID(), mm::MapperId);
        QCOMPARE(waveOut.GetDeviceID(), 0);
        QVERIFY(!form.isVisible());
    }

    void aListWithoutDevicesGivesTheInvalidDevice_data()
    {
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        // An empty list offers not even the mapper: its count is 0 and its current row is -1. OK
        // then gives the component mm::InvalidId.
        QTest::newRow("no recording device") << 0 << 1;
        QTest::newRow("no playback device") << 1 << 0;
    }

    void aListWithoutDevicesGivesTheInvalidDevice()
    {
        QFETCH(int, inputs);
        QFETCH(int, outputs);
        AddDevices(inputs, outputs);
        mm::TMMWaveIn waveIn(nullptr);
        mm::TMMWaveOut waveOut(nullptr);
        nv::TFormDevices form(nullptr);
        int recordingCount = -1, recordingRow = -9, playbackCount = -1, playbackRow = -9;
        QVERIFY(WhileModal([&] { form.SelectDevices(&waveIn, &waveOut); },
                           [&](QWidget*) {
                               recordingCount = RecordingList(form)->count();
                               recordingRow = RecordingList(form)->currentIndex();
                               playbackCount = PlaybackList(form)->count();
                               playbackRow = PlaybackList(form)->currentIndex();
                               Click(form, "NVButton1");
                           }));
        QCOMPARE(recordingCount, inputs == 0 ? 0 : 2);
        // With a device, the list holds the mapper and that device. A component with no device set
        // shows at row 1 and keeps id 0.
        QCOMPARE(recordingRow, inputs == 0 ? -1 : 1);
        QCOMPARE(playbackCount, outputs == 0 ? 0 : 2);
        QCOMPARE(playbackRow, outputs == 0 ? -1 : 1);
        QCOMPARE(waveIn.GetDeviceID(), inputs == 0 ? mm::InvalidId : 0);
        QCOMPARE(waveOut.GetDeviceID(), outputs == 0 ? mm::InvalidId : 0);
    }

    // A device that appears after the components were made is one they would
    // refuse: the lists offer only the devices the components know.
    void listsOfferOnlyTheDevicesTheComponentsKnow()
    {
        AddDevices(1, 1);
        mm::TMMWaveIn waveIn(nullptr);
        mm::TMMWaveOut waveOut(nullptr);
        (*driver)->AddDevice({.name = "Late input", .direction = Direction::Input});
        (*driver)->AddDevice({.name = "Late output", .direction = Direction::Output});
        nv::TFormDevices form(nullptr);
        QStringList recording, playback;
        QVERIFY(WhileModal([&] { form.SelectDevices(&waveIn, &waveOut); },
                           [&](QWidget*) {
                               recording = Entries(RecordingList(form));
                               playback = Entries(PlaybackList(form));
                               RecordingList(form)->setCurrentIndex(RecordingList(form)->count() - 1);
                               PlaybackList(form)->setCurrentIndex(PlaybackList(form)->count() - 1);
                               Click(form, "NVButton1");
                           }));
        QCOMPARE(recording, QStringList({"Virtual Sound Mapper", "Mic A"}));
        QCOMPARE(playback, QStringList({"Virtual Sound Mapper", "Speakers"}));
        QCOMPARE(waveIn.GetDeviceID(), 0);
        QCOMPARE(waveOut.GetDeviceID(), 0);
    }

    void cancelEscapeAndTheCloseBoxChangeNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("close box") << "close";
    }

    void cancelEscapeAndTheCloseBoxChangeNothing()
    {
        QFETCH(QString, how);
        AddDevices(3, 2);
        mm::TMMWaveIn waveIn(nullptr);
        // Device 2 is Digital C and device 1 is Headphones. Both lists are then moved to the
        // mapper before the dialog is left.
        waveIn.SetDeviceID(2);
        mm::TMMWaveOut waveOut(nullptr);
        waveOut.SetDeviceID(1);
        nv::TFormDevices form(nullptr);
        QVERIFY(WhileModal([&] { form.SelectDevices(&waveIn, &waveOut); },
                           [&](QWidget* modal) {
                               RecordingList(form)->setCurrentIndex(0);
                               PlaybackList(form)->setCurrentIndex(0);
                               // NVButton2 is Cancel. Escape is sent to the focused control, as a
                               // keypress from the user would be. modal->close() stands for the
                               // close box.
                               if (how == "Cancel")
                                   Click(form, "NVButton2");
                               else if (how == "Escape")
                                   QTest::keyClick(modal->focusWidget(), Qt::Key_Escape);
                               else
                                   modal->close();
                           }));
        QCOMPARE(waveIn.GetDeviceID(), 2);
        QCOMPARE(waveOut.GetDeviceID(), 1);
        QVERIFY(!form.isVisible());
    }

    void playbackListHasTheFocusAndAcceleratorsReachTheLists()
    {
        AddDevices(1, 1);
        mm::TMMWaveIn waveIn(nullptr);
        mm::TMMWaveOut waveOut(nullptr);
        nv::TFormDevices form(nullptr);
        QWidget* first = nullptr;
        QWidget* afterAltR = nullptr;
        QWidget* afterAltO = nullptr;
        QVERIFY(WhileModal([&] { form.SelectDevices(&waveIn, &waveOut); },
                           [&](QWidget* modal) {
                               first = modal->focusWidget();
                               // Alt+R must move the focus to the recording list, and Alt+O must
                               // move it back to the playback list.
                               QTest::keyClick(modal, Qt::Key_R, Qt::AltModifier);
                               afterAltR = modal->focusWidget();
                               QTest::keyClick(modal, Qt::Key_O, Qt::AltModifier);
                               afterAltO = modal->focusWidget();
                               form.Close();
                           }));
        QCOMPARE(first, PlaybackList(form));
        QCOMPARE(afterAltR, RecordingList(form));
        QCOMPARE(afterAltO, PlaybackList(form));
    }

    void helpOpensTheDevicesTopic()
    {
        AddDevices(1, 1);
        vcl::testing::MessageBoxRecorder boxes;
        mm::TMMWaveIn waveIn(nullptr);
        mm::TMMWaveOut waveOut(nullptr);
        nv::TFormDevices form(nullptr);
        QVERIFY(WhileModal([&] { form.SelectDevices(&waveIn, &waveOut); },
                           [&](QWidget*) {
                               // NVButton3 is Help. It opens the help window at the "Devices"
                               // anchor without a message box.
                               Click(form, "NVButton3");
                               form.Close();
                           }));
        QCOMPARE(boxes.Count(), std::size_t(0));
        QVERIFY(ui::HelpWindow());
        QCOMPARE(ui::HelpWindow()->Anchor(), std::string("Devices"));
    }
};

QTEST_MAIN(TestDevicesDialog)
#include "devices_dialog_qtest.moc"
