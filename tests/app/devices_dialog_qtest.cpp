// The devices dialog over the virtual wave driver: the mapper first, the
// component's device selected, OK writing the choices back, Cancel and the
// close box changing nothing, no device giving the invalid device.
#include "tests/support/virtual_driver.h"
#include "tests/support/vcl_testing.h"
#include "tests/ui/qt_testing.h"
#include "app/devices_dialog.h"
#include "app/nv_button.h"
#include "engine/device/wave_in.h"
#include "ui/help.h"

#include <QComboBox>
#include <QTest>

#include <memory>

using nvtest::WhileModal;
using win::wave::Direction;

namespace {

// A playback component that only carries its device number, with the rule of
// the device components: a number outside the devices present is InvalidId.
class PlaybackDeviceChoice : public mm::TMMCustomSoundComponent {
public:
    PlaybackDeviceChoice() : mm::TMMCustomSoundComponent(nullptr) {}
    void SetNumBuffers(std::int32_t) override {}
    std::int32_t GetNumBuffers() const override { return 0; }
    void SetDeviceID(mm::TMMDeviceId Value) override
    {
        const auto count = static_cast<mm::TMMDeviceId>(win::waveOutGetNumDevs());
        id = Value >= mm::MapperId && Value < count ? Value : mm::InvalidId;
    }
    mm::TMMDeviceId GetDeviceID() const override { return id; }
    void SetProductName(const std::string&) override {}
    std::string GetProductName() const override { return {}; }
    void SetCallBackMode(mm::TMMCBMode) override {}
    mm::TMMCBMode GetCallBackMode() const override { return mm::cmWindow; }

    mm::TMMDeviceId id = 0;
};

QStringList Entries(const QComboBox* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->itemText(i);
    return names;
}

}  // namespace

class TestDevicesDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<win::wave::ScopedVirtualDriver> driver;

    void AddDevices(int inputs, int outputs)
    {
        const char* inputNames[] = {"Mic A", "Line B", "Digital C"};
        const char* outputNames[] = {"Speakers", "Headphones"};
        for (int i = 0; i < inputs; ++i)
            (*driver)->AddDevice({.name = inputNames[i], .direction = Direction::Input});
        for (int i = 0; i < outputs; ++i)
            (*driver)->AddDevice({.name = outputNames[i], .direction = Direction::Output});
    }

    static QComboBox* RecordingList(nv::TFormDevices& form) { return form.findChild<QComboBox*>("cbRecDevices"); }
    static QComboBox* PlaybackList(nv::TFormDevices& form) { return form.findChild<QComboBox*>("cbOutDevices"); }
    static void Click(nv::TFormDevices& form, const char* button)
    {
        QTest::mouseClick(form.findChild<nv::TNVButton*>(button), Qt::LeftButton, {}, QPoint(10, 10));
    }

private slots:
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
        PlaybackDeviceChoice waveOut;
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

    void noRecordingDeviceGivesTheInvalidDevice()
    {
        AddDevices(0, 1);
        mm::TMMWaveIn waveIn(nullptr);
        PlaybackDeviceChoice waveOut;
        nv::TFormDevices form(nullptr);
        int count = -1, row = -9;
        QVERIFY(WhileModal([&] { form.SelectDevices(&waveIn, &waveOut); },
                           [&](QWidget*) {
                               count = RecordingList(form)->count();
                               row = RecordingList(form)->currentIndex();
                               Click(form, "NVButton1");
                           }));
        QCOMPARE(count, 0);
        QCOMPARE(row, -1);
        QCOMPARE(waveIn.GetDeviceID(), mm::InvalidId);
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
        waveIn.SetDeviceID(2);
        PlaybackDeviceChoice waveOut;
        waveOut.SetDeviceID(1);
        nv::TFormDevices form(nullptr);
        QVERIFY(WhileModal([&] { form.SelectDevices(&waveIn, &waveOut); },
                           [&](QWidget* modal) {
                               RecordingList(form)->setCurrentIndex(0);
                               PlaybackList(form)->setCurrentIndex(0);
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
        PlaybackDeviceChoice waveOut;
        nv::TFormDevices form(nullptr);
        QWidget* first = nullptr;
        QWidget* afterAltR = nullptr;
        QWidget* afterAltO = nullptr;
        QVERIFY(WhileModal([&] { form.SelectDevices(&waveIn, &waveOut); },
                           [&](QWidget* modal) {
                               first = modal->focusWidget();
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
        PlaybackDeviceChoice waveOut;
        nv::TFormDevices form(nullptr);
        QVERIFY(WhileModal([&] { form.SelectDevices(&waveIn, &waveOut); },
                           [&](QWidget*) {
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
