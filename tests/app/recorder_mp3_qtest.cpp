// The MP3 command of the recorder window, offscreen over the virtual wave
// driver, with the fake encoder program beside the test programs (where the
// default command line finds it): the menu is closed while a recording runs,
// the recorded tracks reach the encoder as files sox reads, the window goes on
// once the encoder has ended, and what goes wrong on the way.
#include "app/encoder_registry.h"
#include "app/nv_registry.h"
#include "app/output_destination.h"
#include "app/recorder_main.h"
#include "tests/app/recorder_window_testing.h"
#include "tests/support/fake_encoder_record.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "tests/ui/qt_testing.h"
#include "ui/application.h"
#include "ui/help.h"
#include "ui/string_grid.h"
#include "vcl/application.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <memory>

using nvtest::SoxSamples;

namespace {

namespace fs = std::filesystem;

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

}  // namespace

class TestRecorderMp3 : public QObject {
    Q_OBJECT

    std::optional<nvtest::WindowSandbox> sandbox;
    std::shared_ptr<win::wave::VirtualDevice> mic;
    std::unique_ptr<nv::TFormAudioRecorderMain> form;

    nv::TFormAudioRecorderMain& Open() { return nvtest::OpenRecorderWindow(form); }

    void Key(Qt::Key key) { nvtest::PressKey(*form, key); }

    bool RecordFrames(std::uint64_t frames) { return nvtest::CaptureFrames(*mic, frames); }

    // The MP3 menu's command, as a click on its item does it.
    void ConvertToMp3() { form->MenuItem("miMP3Encoder")->trigger(); }

    // What the fake wrote in the current folder, which it shares with the
    // window (the output-folder dialog moves it).
    static std::optional<nv::testing::FakeEncoderRecord> Record()
    {
        return nv::testing::ReadFakeEncoderRecord(nvtest::TemporaryCurrentFolder::CurrentFolder() + "/" +
                                                  nv::testing::kFakeEncoderRecordName);
    }

    static void Store(const std::string& name, const std::string& value)
    {
        nv::RegWriteValue(nv::NVRegistryRoot, nv::kEncoderKey, name, vcl::Variant(value));
    }

    // One error box with Text and the line on where the encoder's settings
    // are; then the window records as before.
    void OneErrorThenTheWindowRecords(nv::TFormAudioRecorderMain& window, const std::string& Text)
    {
        QCOMPARE(sandbox->boxes.Count(), std::size_t(1));
        QCOMPARE(sandbox->boxes.Last().text,
                 Text +
                     "\n\nIts folder and file name are the values \"Path\" and \"Filename\" of "
                     "the registry key \"HKEY_CURRENT_USER\\SOFTWARE\\Norvane\\Norvane MP3 "
                     "Encoder\".");
        QCOMPARE(sandbox->boxes.Last().flags, unsigned(vcl::MB_OK | vcl::MB_ICONERROR));
        Key(Qt::Key_F12);
        QVERIFY(window.Recording());
        Key(Qt::Key_F10);
    }

private slots:
    void initTestCase() { ui::StartQtApplication(); }
    void cleanupTestCase() { ui::StopQtApplication(); }

    void init()
    {
        sandbox.emplace();
        mic = sandbox->driver->AddDevice({.name = "Mic", .paced = true});
        sandbox->driver->AddDevice({.name = "Speakers", .direction = win::wave::Direction::Output, .paced = true});
    }

    void cleanup()
    {
        if (form) nvtest::CloseRecorderWindow(form);
        ui::CloseHelpWindow();
        mic.reset();
        sandbox.reset();
    }

    void threeRecordedTracksReachTheEncoderAndTheWindowGoesOn()
    {
        auto& window = Open();
        for (int track = 0; track < 3; ++track) {
            Key(Qt::Key_F12);
            QVERIFY(!window.Menu("mMP3")->menuAction()->isEnabled());
            QVERIFY(RecordFrames(4410));
        }
        Key(Qt::Key_F10);
        QVERIFY(window.Menu("mMP3")->menuAction()->isEnabled());

        ConvertToMp3();
        const auto got = Record();
        QVERIFY(got);
        QCOMPARE(got->program, nv::testing::FakesFolder() + "/.//NorvaneMP3EncoderDemo.exe");
        QVERIFY(got->arguments.empty());
        QCOMPARE(got->folder, sandbox->folder.Path());
        std::string expected;
        for (const char* name : {"Track01.wav", "Track02.wav", "Track03.wav"})
            expected += sandbox->folder / name + "\r\n";
        QCOMPARE(got->fileList, std::optional(expected));
        // Every listed file is a wave file of what was recorded.
        for (const char* name : {"Track01.wav", "Track02.wav", "Track03.wav"})
            QVERIFY2(SoxSamples(sandbox->folder / name) > 0, name);
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));

        // Once the encoder has ended the window paints and records again.
        PaintCounter paints(&window);
        window.update();
        QTRY_VERIFY_WITH_TIMEOUT(paints.count > 0, 10000);
        Key(Qt::Key_F12);
        QVERIFY(window.Recording());
        Key(Qt::Key_F10);
    }

    void eachTrackIsListedInTheFolderItWasRecordedIn()
    {
        auto& window = Open();
        Key(Qt::Key_F12);
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);
        const std::string other = sandbox->folder / "other";
        fs::create_directories(other);
        window.OutputDialog()->SetPath(other);
        Key(Qt::Key_F12);
        QVERIFY(RecordFrames(4410));
        Key(Qt::Key_F10);

        ConvertToMp3();
        const auto got = Record();
        QVERIFY(got);
        const std::string first = sandbox->folder / "Track01.wav";
        const std::string second = other + "/Track02.wav";
        QCOMPARE(got->fileList, std::optional(first + "\r\n" + second + "\r\n"));
        QVERIFY(SoxSamples(first) > 0);
        QVERIFY(SoxSamples(second) > 0);
    }

    void anEmptyListStillStartsTheEncoder()
    {
        Open();
        ConvertToMp3();
        const auto got = Record();
        QVERIFY(got);
        QCOMPARE(got->fileList, std::optional(std::string()));
        QCOMPARE(sandbox->boxes.Count(), std::size_t(0));
    }

    // An encoder program that is not there, or is there but cannot be run:
    // one message that names the command line the settings make, and the
    // window goes on.
    void anEncoderThatCannotBeStartedIsSaidOnce_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << "nv-no-such-encoder"
                                 << "there is no such program";
        QTest::newRow("not executable") << "nv-encoder-not-executable"
                                        << "it may not be run";
        QTest::newRow("a folder") << "nv-encoder-folder"
                                  << "it may not be run";
    }
    void anEncoderThatCannotBeStartedIsSaidOnce()
    {
        QFETCH(QString, filename);
        QFETCH(QString, why);
        const fs::path place = sandbox->folder / "encoder";
        fs::create_directories(place / "nv-encoder-folder");
        fs::copy_file(nv::testing::FakeEncoderPath(), place / "nv-encoder-not-executable");
        fs::permissions(place / "nv-encoder-not-executable", fs::perms::owner_read | fs::perms::owner_write);
        Store("Path", place.string());
        Store("Filename", filename.toStdString());
        auto& window = Open();
        ConvertToMp3();
        QVERIFY(!Record());
        const std::string command = (place / filename.toStdString()).string();
        OneErrorThenTheWindowRecords(window,
                                     "Can not start the MP3 encoder \"" + command + "\": " + why.toStdString() + ".");
    }

    // The list is saved all the same; the message says what is wrong.
    void aCommandLineTooLongForItsBufferIsItsOwnMessage()
    {
        Store("Path", "/opt");
        Store("Filename", std::string(nv::EncoderCommandBufferSize, 'e'));
        auto& window = Open();
        ConvertToMp3();
        QVERIFY(!Record());
        vcl::Variant list;
        nv::RegReadValue(nv::NVRegistryRoot, nv::kEncoderKey, "FileList", vcl::Variant("?"), list);
        QCOMPARE(list.AsString(), std::string());  // saved: an empty list
        OneErrorThenTheWindowRecords(window, "The MP3 encoder's command line \"/opt/" + std::string(59, 'e') +
                                                 "...\" has 517 characters; it can have 511 at most.");
    }
};

QTEST_MAIN(TestRecorderMp3)
#include "recorder_mp3_qtest.moc"
