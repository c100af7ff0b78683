// Every dialog rendered offscreen: each control of its layout is there, where
// the layout puts it, inside its window, with its picture, and its caption
// fits; the window has its fixed client size and caption.
#include "app/about_dialog.h"
#include "app/audio_graphics.h"
#include "app/devices_dialog.h"
#include "app/nv_button.h"
#include "app/output_destination.h"
#include "app/track_name_editor.h"
#include "pack/bitmap_button.h"
#include "pack/panel_fill.h"
#include "tests/ui/qt_testing.h"
#include "ui/image.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>

namespace {

// Any other kind, here "output folder", makes the output destination dialog.
std::unique_ptr<ui::TForm> MakeDialog(const QString& kind)
{
    if (kind == "devices") return std::make_unique<nv::TFormDevices>(nullptr);
    if (kind == "track name") return std::make_unique<nv::TFormEdit>(nullptr);
    if (kind == "about")
        return std::make_unique<nv::TFormAboutNorvane>(nullptr, nv::kAboutProgramText, nv::kAboutSubtitleText,
                                                       nv::kAboutVersionText, nv::kAboutNoticeText, "");
    return std::make_unique<nv::TFormOutputDestination>(nullptr);
}

// The picture a control draws, when it is a picture control.
bool HasPicture(QWidget* control, bool& isPictureControl)
{
    // isPictureControl lets the caller tell a picture control that has no picture from a control
    // that is not a picture control at all. Only images, bitmap buttons and panel fills count.
    isPictureControl = true;
    if (auto* image = qobject_cast<ui::TImage*>(control)) return !image->Picture().isNull();
    if (auto* button = qobject_cast<pack::TMMBitmapButton*>(control)) return !button->Face().isNull();
    if (auto* panel = qobject_cast<pack::TMMPanelFill*>(control)) return !panel->Bitmap().isNull();
    isPictureControl = false;
    return false;
}

}  // namespace

class TestDialogRendering : public QObject {
    Q_OBJECT

    std::unique_ptr<nv::TFormAudioGraphics> graphics;

private slots:
    // One TFormAudioGraphics exists through every row. It is made before the first row and
    // destroyed after the last.
    void initTestCase() { graphics = std::make_unique<nv::TFormAudioGraphics>(nullptr); }
    void cleanupTestCase() { graphics.reset(); }

    void windows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("client");
        // clang-format off
        QTest::newRow("devices") << "devices" << "Devices" << QSize(383, 167);
        QTest::newRow("track name") << "track name" << "Edit Track Name" << QSize(397, 72);
        QTest::newRow("about") << "about" << "About Norvane" << QSize(510, 303);
        QTest::newRow("output folder") << "output folder" << "Output Folder" << QSize(437, 252);
        // clang-format on
    }

    void windows()
    {
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        QFETCH(QSize, client);
        auto form = MakeDialog(kind);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->windowTitle(), caption);
        // Size, minimum and maximum are all equal, so the window cannot be resized. The grab must
        // then match the client size.
        QCOMPARE(form->size(), client);
        QCOMPARE(form->minimumSize(), client);
        QCOMPARE(form->maximumSize(), client);
        const QPixmap shot = form->grab();
        QCOMPARE(shot.size(), client);
        // To look at the dialogs: NV_DIALOG_SHOTS=<folder> saves each one there.
        if (const QByteArray folder = qgetenv("NV_DIALOG_SHOTS"); !folder.isEmpty())
            QVERIFY(shot.save(QString::fromLocal8Bit(folder) + "/" + QString(kind).replace(' ', '_') + ".png"));
    }

    void controls_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");  // in the window; width and height 0 when the layout sets none
        QTest::addColumn<bool>("visible");
        auto row = [](const char* kind, const char* name, QRect place, bool visible = true) {
            QTest::addRow("%s %s", kind, name) << QString(kind) << QString(name) << place << visible;
        };
        row("devices", "Image1", {0, 0, 383, 167});
        row("devices", "Label1", {16, 16, 0, 0});
        row("devices", "Label2", {16, 64, 0, 0});
        row("devices", "cbRecDevices", {16, 32, 345, 21});
        row("devices", "cbOutDevices", {16, 80, 345, 21});
        row("devices", "NVButton1", {16, 120, 108, 26});
        row("devices", "NVButton2", {136, 120, 108, 26});
        row("devices", "NVButton3", {256, 120, 108, 26});
        // In the track name dialog, NVButton1 fills the whole 397 × 72 client area.
        row("track name", "NVButton1", {0, 0, 397, 72});
        row("track name", "dfsEdit", {7, 8, 382, 21});
        row("track name", "pbOK", {80, 40, 108, 26});
        row("track name", "pbCancel", {200, 39, 108, 26});
        // The track name dialog's help button exists but is expected hidden.
        row("track name", "pbHelp", {264, 40, 108, 26}, false);
        row("about", "Image", {0, 0, 510, 303});
        row("about", "lblProgram", {2, 13, 506, 42});
        row("about", "lblEdition", {2, 56, 506, 24});
        row("about", "lblVersion", {2, 88, 506, 19});
        row("about", "lblCopyright", {2, 131, 506, 19});
        row("about", "lblFhGText", {2, 168, 506, 38});
        row("about", "pbCredits", {64, 208, 401, 33});
        row("about", "pbEmail", {152, 264, 108, 26});
        row("about", "pbHomepage", {272, 264, 108, 25});
        row("about", "NVButton4", {396, 264, 108, 26});
        row("output folder", "PanelBackground", {0, 0, 437, 252});
        row("output folder", "MMPanelFill2", {8, 8, 273, 225});
        row("output folder", "dfsPath", {16, 16, 257, 21});
        row("output folder", "lbSelectPath", {16, 40, 257, 153});
        row("output folder", "cbDrives", {16, 200, 257, 19});
        row("output folder", "pbCreateFolder", {305, 33, 110, 29});
        row("output folder", "pbOK", {305, 129, 110, 29});
        row("output folder", "pbCancel", {305, 161, 110, 29});
        row("output folder", "pbHelp", {305, 193, 110, 29});
    }

    void controls()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(bool, visible);
        auto form = MakeDialog(kind);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QWidget* control = form->findChild<QWidget*>(name);
        QVERIFY2(control, "the control is missing");
        QCOMPARE(control->isVisible(), visible);
        // mapTo gives the position in window coordinates, even for a control held inside other
        // widgets.
        const QRect inWindow(control->mapTo(form.get(), QPoint(0, 0)), control->size());
        QCOMPARE(inWindow.topLeft(), place.topLeft());
        if (place.width() > 0) QCOMPARE(inWindow.size(), place.size());
        // QRect::contains with a rectangle requires the control to lie wholly inside the window.
        QVERIFY2(form->rect().contains(inWindow), "the control lies outside its window");
        bool isPictureControl = false;
        const bool picture = HasPicture(control, isPictureControl);
        // The credits picture comes from a file that is not in the test's folder.
        if (isPictureControl && name != "pbCredits") QVERIFY2(picture, "the control has no picture");
        if (auto* label = qobject_cast<QLabel*>(control)) {
            // An '&' marks an accelerator and is not drawn, so it is left out of the width
            // measured.
            const QString text = label->text().remove('&');
            const int needed = label->fontMetrics().horizontalAdvance(text);
            // A label that wraps is exempt from the width check. The height check uses the tight
            // bounds of the text drawn.
            QVERIFY2(label->wordWrap() || needed <= label->width(), "the caption is clipped");
            if (!text.isEmpty())
                QVERIFY2(label->fontMetrics().tightBoundingRect(text).height() <= label->height(),
                         "the caption is cut off");
        }
    }
};

QTEST_MAIN(TestDialogRendering)
#include "dialog_rendering_qtest.moc"
