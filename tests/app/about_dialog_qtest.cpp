// The about box: its texts centred across the window, the credits picture
// named by the credits key, and the links its buttons hand to the desktop
// (the credits link only when it is a web or mail address).
#include "app/about_dialog.h"
#include "app/internet_links.h"
#include "app/nv_button.h"
#include "app/nv_registry.h"
#include "app/resources/artwork.h"
#include "tests/support/fifo_watchdog.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/vcl_testing.h"
#include "tests/ui/qt_testing.h"

#include <sys/stat.h>
#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>

using nvtest::TemporaryCurrentFolder;
using nvtest::WhileModal;

// Records the addresses the desktop was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Takes over every scheme the tests use, including the ones the dialog refuses. A link handed
    // to the desktop lands in `opened` and is never launched.
    UrlRecorder()
    {
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp", "javascript"})
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The handlers are removed so no later code reaches this object once it is destroyed.
    ~UrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp", "javascript"})
            QDesktopServices::unsetUrlHandler(scheme);
    }
    // Addresses in the order they were opened. The tests compare the whole list, so both the count
    // and the order count.
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

class TestAboutDialog : public QObject {
    Q_OBJECT

    static std::unique_ptr<nv::TFormAboutNorvane> MakeAbout(const std::string& fhg = "")
    {
        return std::make_unique<nv::TFormAboutNorvane>(nullptr, nv::kAboutProgramText, "Freeware Edition",
                                                       "Version 1.0", "Copyright Norvane", fhg);
    }

    // (4, 4) lies inside every button, whatever its size.
    static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, 4)); }

    std::unique_ptr<nv::testing::RegistrySandbox> registry;

    static void WriteCredits(const char* name, const QString& value)
    {
        nv::RegWriteValue(nv::NVRegistryRoot, nv::kCreditsKey, name, vcl::Variant(value.toStdString()));
    }

private slots:
    // Each test, and each data row, gets its own registry sandbox. Credits values written by one
    // row therefore never reach the next.
    void init() { registry = std::make_unique<nv::testing::RegistrySandbox>(); }
    void cleanup() { registry.reset(); }

    void textsAreCentredAcrossTheWindow()
    {
        // This text wraps to two lines, which fill the 38-pixel height expected for lblFhGText.
        auto about = MakeAbout("Two lines of text that wrap inside the box at the bottom of the about box");
        QCOMPARE(about->GetProgramText(), std::string("Norvane Audio Recorder"));
        QCOMPARE(about->GetSubtitleText(), std::string("Freeware Edition"));
        QCOMPARE(about->GetVersionText(), std::string("Version 1.0"));
        QCOMPARE(about->GetNoticeText(), std::string("Copyright Norvane"));
        struct Expected {
            const char* name;
            int top;
            int height;
        };
        // Every label starts at x 2 and is 506 wide, which leaves 2 pixels on each side of the
        // 510-wide window.
        for (const Expected& e :
             {Expected{"lblProgram", 13, 42}, Expected{"lblEdition", 56, 24}, Expected{"lblVersion", 88, 19},
              Expected{"lblCopyright", 131, 19}, Expected{"lblFhGText", 168, 38}}) {
            const QLabel* label = about->findChild<QLabel*>(e.name);
            QVERIFY2(label, e.name);
            QCOMPARE(label->geometry(), QRect(2, e.top, 506, e.height));
            QVERIFY(label->alignment() & Qt::AlignHCenter);
        }
        // Moved by hand, a label comes back when the box is activated.
        about->findChild<QLabel*>("lblVersion")->setGeometry(40, 88, 52, 19);
        // WhileModal runs the first function and calls the second while the box is shown modal.
        // Close ends the modal loop.
        QVERIFY(WhileModal([&] { about->ShowModal(); }, [&](QWidget*) { about->Close(); }));
        QCOMPARE(about->findChild<QLabel*>("lblVersion")->geometry(), QRect(2, 88, 506, 19));
    }

    void creditsPicture_data()
    {
        // "<missing>" means no value is written at all, which the "empty" row, with an empty
        // value, does not mean.
        QTest::addColumn<QString>("logo");          // "<missing>" for no value
        QTest::addColumn<QString>("fileInFolder");  // a file written into the current folder
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("picture");
        // clang-format off
        QTest::newRow("missing, norvane.bmp there") << "<missing>" << "norvane.bmp" << true << true;
        QTest::newRow("missing, no norvane.bmp") << "<missing>" << "" << true << false;
        QTest::newRow("empty") << "" << "norvane.bmp" << false << false;
        QTest::newRow("named file") << "credits.png" << "credits.png" << true << true;
        QTest::newRow("named file absent") << "credits.png" << "" << true << false;
        QTest::newRow("not a picture") << "garbage.bmp" << "garbage.bmp" << true << false;
        // clang-format on
    }

    void creditsPicture()
    {
        QFETCH(QString, logo);
        QFETCH(QString, fileInFolder);
        QFETCH(bool, enabled);
        QFETCH(bool, picture);
        TemporaryCurrentFolder here;
        if (fileInFolder == "garbage.bmp") {
            // The text starts the way a bitmap does but holds no picture, so the loader must
            // reject the content and not just trust the name.
            std::ofstream(here / "garbage.bmp") << "BM not really a picture";
        } else if (!fileInFolder.isEmpty()) {
            const char* format = fileInFolder.endsWith(".bmp") ? "BMP" : "PNG";
            QVERIFY(nv::art::CreditsLogo({397, 29}).save(QString::fromStdString(here / fileInFolder.toStdString()),
                                                         format));
        }
        if (logo != "<missing>") WriteCredits("logo", logo);
        auto about = MakeAbout();
        QCOMPARE(about->Credits()->isEnabled(), enabled);
        QCOMPARE(!about->Credits()->Picture().isNull(), picture);
        if (picture) QCOMPARE(about->Credits()->Picture().size(), QSize(397, 29));
    }

    // A "logo" that names a FIFO, a device or a folder: the about box is made
    // at once, its credits button enabled and without a picture.
    void creditsPictureThatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "FIFO";
        QTest::newRow("device") << "device";
        QTest::newRow("folder") << "folder";
    }

    void creditsPictureThatIsNoFile()
    {
        QFETCH(QString, kind);
        TemporaryCurrentFolder here;
        std::string logo = here / "norvane.bmp";
        if (kind == "FIFO")
            QCOMPARE(::mkfifo(logo.c_str(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(std::filesystem::create_directory(logo));
        else
            logo = "/dev/zero";
        WriteCredits("logo", QString::fromStdString(logo));
        std::unique_ptr<nv::TFormAboutNorvane> about;
        {
            // The watchdog covers only the building of the box, where the credits picture is read.
            nv::testing::FifoWatchdog watchdog(logo);
            about = MakeAbout();
            QVERIFY2(!watchdog.Fired(), "the about box waited on the credits picture");
        }
        QVERIFY(about->Credits()->isEnabled());
        QVERIFY(about->Credits()->Picture().isNull());
    }

    void creditsLink_data()
    {
        QTest::addColumn<QString>("homepage");  // "<missing>" for no value
        QTest::addColumn<QString>("opened");
        const QString maker = QString::fromStdString(nv::kMakerHomepage);
        // clang-format off
        QTest::newRow("missing") << "<missing>" << maker;
        QTest::newRow("https") << "https://credits.example/thanks" << "https://credits.example/thanks";
        QTest::newRow("http") << "http://credits.example/" << "http://credits.example/";
        QTest::newRow("mailto") << "mailto:credits@example.org" << "mailto:credits@example.org";
        // QUrl writes the scheme in lower case, so the opened address differs from the stored
        // value.
        QTest::newRow("capitals in the scheme") << "HTTPS://credits.example/" << "https://credits.example/";
        QTest::newRow("local file") << "file:///etc/passwd" << maker;
        QTest::newRow("bare path") << "/usr/bin/xterm" << maker;
        QTest::newRow("program name") << "xterm" << maker;
        QTest::newRow("script") << "javascript:alert(1)" << maker;
        QTest::newRow("other scheme") << "ftp://files.example/" << maker;
        QTest::newRow("empty") << "" << maker;
        QTest::newRow("scheme only") << "https://" << maker;
        // clang-format on
        const QString longest = "https://credits.example/" + QString(355 - 24, 'a');
        QTest::newRow("355 characters") << longest << longest;
        QTest::newRow("356 characters") << longest + "a" << maker;
    }

    void creditsLink()
    {
        QFETCH(QString, homepage);
        QFETCH(QString, opened);
        UrlRecorder desktop;
        vcl::testing::MessageBoxRecorder boxes;
        if (homepage != "<missing>") WriteCredits("homepage", homepage);
        auto about = MakeAbout();
        // The button is enabled by hand, and its click handler is called directly, so each row
        // reaches the link code whatever picture was found.
        about->Credits()->setEnabled(true);
        about->pbCreditsClick();
        QCOMPARE(desktop.opened, QStringList({opened}));
        // A refused link falls back silently, without a message box.
        QCOMPARE(boxes.Count(), std::size_t(0));
    }

    void buttonsOpenTheMakersPagesAndClose()
    {
        UrlRecorder desktop;
        auto about = MakeAbout();
        QVERIFY(WhileModal([&] { about->ShowModal(); },
                           [&](QWidget*) {
                               Click(about->findChild<nv::TNVButton*>("pbEmail"));
                               Click(about->findChild<nv::TNVButton*>("pbHomepage"));
                               Click(about->findChild<nv::TNVButton*>("NVButton4"));
                           }));
        QCOMPARE(desktop.opened, QStringList({QString::fromStdString(nv::kMakerSupportMail),
                                              QString::fromStdString(nv::kMakerHomepage)}));
        QVERIFY(!about->isVisible());
    }
};

QTEST_MAIN(TestAboutDialog)
#include "about_dialog_qtest.moc"
