// The recorder window rendered offscreen: every control of its layout is
// there, where the layout puts it, inside the window, with its picture, and
// every caption fits in the fonts this system has.
#include "app/audio_graphics.h"
#include "app/recorder_main.h"
#include "pack/bitmap_button.h"
#include "pack/level_meter.h"
#include "pack/panel_fill.h"
#include "pack/picture_radio.h"
#include "pack/picture_slider.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/virtual_driver.h"
#include "tests/ui/qt_testing.h"
#include "ui/application.h"
#include "ui/string_grid.h"
#include "vcl/application.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <memory>

namespace {

// Whether a control shows a picture of ours, when it is a picture control.
bool HasPicture(QWidget* control, bool& isPictureControl)
{
    isPictureControl = true;
    // Each branch that matches a picture control returns with isPictureControl still true; only
    // the fall-through at the end clears it.
    if (auto* button = qobject_cast<pack::TMMBitmapButton*>(control)) return !button->Face().isNull();
    // A slider counts as pictured only when both its track and its thumb bitmaps are set.
    if (auto* slider = qobject_cast<pack::TMMPictureSlider*>(control))
        return !slider->TrackBitmap().isNull() && !slider->ThumbBitmap().isNull();
    if (auto* radio = qobject_cast<pack::TMMPictureRadioButton*>(control)) return !radio->Face().isNull();
    // The panel named PanelDisplay passes on its name alone, bitmap or not; any other fill panel
    // needs a bitmap of its own.
    if (auto* panel = qobject_cast<pack::TMMPanelFill*>(control))
        return panel->objectName() == "PanelDisplay" || !panel->Bitmap().isNull();
    // Any other widget is not a picture control, so the caller skips the picture check for it.
    isPictureControl = false;
    return false;
}

}  // namespace

// One recorder window is built in initTestCase and shared by every test, so the tests read its
// state but must not depend on each other's changes to it.
class TestRecorderWindowRendering : public QObject {
    Q_OBJECT

    std::unique_ptr<nv::testing::RegistrySandbox> registry;
    std::unique_ptr<nvtest::TemporaryCurrentFolder> folder;
    std::unique_ptr<win::wave::ScopedVirtualDriver> driver;
    std::unique_ptr<nv::TFormAudioGraphics> graphics;
    std::unique_ptr<nv::TFormAudioRecorderMain> form;

private slots:
    void initTestCase()
    {
        ui::StartQtApplication();
        // The registry sandbox, temporary current folder and virtual driver with its single "Mic"
        // device all exist before either form is constructed.
        registry = std::make_unique<nv::testing::RegistrySandbox>();
        folder = std::make_unique<nvtest::TemporaryCurrentFolder>();
        driver = std::make_unique<win::wave::ScopedVirtualDriver>();
        (*driver)->AddDevice({.name = "Mic"});
        // The graphics form is built before the recorder window and destroyed after it.
        graphics = std::make_unique<nv::TFormAudioGraphics>(nullptr);
        form = std::make_unique<nv::TFormAudioRecorderMain>(nullptr);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // QTRY_COMPARE polls until the frame reaches the minimum size, so every expected pixel
        // place below assumes the window at that size.
        QTRY_COMPARE(form->frameGeometry().size(), QSize(nv::MinWidth, nv::MinHeight));
    }
    void cleanupTestCase()
    {
        // Teardown runs in reverse order of setup: the forms go first, then the vcl application is
        // shut down and initialized again, then the driver, folder and registry.
        form.reset();
        graphics.reset();
        vcl::DoneApplication();
        vcl::Application->Initialize();
        driver.reset();
        folder.reset();
        registry.reset();
        ui::StopQtApplication();
    }

    void windowAndShot()
    {
        // The title is compared exactly, trailing space included.
        QCOMPARE(form->windowTitle(), QString("Norvane Audio Recorder "));
        const QPixmap shot = form->grab();
        QCOMPARE(shot.size(), form->size());
        // To look at it: NV_DIALOG_SHOTS=<folder> saves it there.
        if (const QByteArray shots = qgetenv("NV_DIALOG_SHOTS"); !shots.isEmpty())
            QVERIFY(shot.save(QString::fromLocal8Bit(shots) + "/recorder_window.png"));
        // The panel holds the bottom 150 pixels; the grid fills the rest.
        auto* panel = form->findChild<QWidget*>("PanelButtons");
        QCOMPARE(panel->height(), 150);
        // Mapping the panel's bottom edge into window coordinates must give the window's height,
        // so the panel ends flush with the window's bottom.
        QCOMPARE(panel->mapTo(form.get(), QPoint(0, panel->height())).y(), form->height());
        QCOMPARE(form->Grid()->width(), form->width());
    }

    // Every text the grid shows fits its column whole, as Qt's style
    // measures an item view's cell: the header, and the longest texts of a
    // track (time past ten minutes and past an hour, up to the 6 h 45 min of
    // a 4 GiB file, and that file's size in kB).
    void gridTextsFit_data()
    {
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("text");
        QTest::newRow("header Nb") << int(nv::ColNb) << "Nb";
        QTest::newRow("header Track Name") << int(nv::ColName) << "Track Name";
        QTest::newRow("header Time") << int(nv::ColTime) << "Time";
        QTest::newRow("header Size") << int(nv::ColSize) << "Size (kB)";
        QTest::newRow("row number 99") << int(nv::ColNb) << "99";
        // "59:59.999" is the widest minutes-only time before the hour field appears.
        QTest::newRow("time past ten minutes") << int(nv::ColTime) << "59:59.999";
        QTest::newRow("time past an hour") << int(nv::ColTime) << "6:45:47.295";
        // 4 GiB in kB is 4 × 1024 × 1024 = 4194304.
        QTest::newRow("size of a 4 GiB file") << int(nv::ColSize) << "4194304";
    }
    void gridTextsFit()
    {
        QFETCH(int, col);
        QFETCH(QString, text);
        ui::TStringGrid* grid = form->Grid();
        // The grid's font must be bold, and the measurement below uses that same font.
        QVERIFY(grid->font().bold());
        QStyleOptionViewItem cell;
        cell.initFrom(grid->viewport());
        cell.font = grid->font();
        cell.fontMetrics = grid->fontMetrics();
        // Only display text is set, with no icon or check box, so the style returns the text width
        // plus its own cell margins.
        cell.features = QStyleOptionViewItem::HasDisplay;
        cell.text = text;
        // An empty QSize is passed because CT_ItemViewItem derives the size from the option's text
        // and font.
        const int needed = grid->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), grid).width();
        QVERIFY2(
            needed <= grid->ColWidths(col),
            qPrintable(QString("%1 needs %2 px, the column has %3").arg(text).arg(needed).arg(grid->ColWidths(col))));
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");  // in the button panel; width and height 0 where none is laid out
        // The control's object name serves both as the row tag and as the name looked up.
        auto row = [](const char* name, QRect place) { QTest::newRow(name) << QString(name) << place; };
        row("sbPlay", {83, 8, 70, 70});
        row("sbPrevious", {28, 24, 50, 50});
        row("sbNext", {158, 24, 50, 50});
        row("sbRecord", {26, 83, 64, 28});
        row("sbStop", {89, 83, 60, 28});
        row("sbEject", {148, 83, 63, 28});
        row("NoiseGate", {336, 64, 78, 9});
        row("WhideGate", {336, 81, 78, 10});
        row("MinSec", {336, 99, 78, 10});
        row("rbAutoOn", {490, 78, 17, 15});
        row("rbAutoOff", {490, 95, 17, 15});
        row("lblWhideGateStr", {419, 77, 0, 0});
        row("lblMinSecStr", {419, 95, 0, 0});
        row("lblOutputFolder", {105, 124, 0, 0});
        row("PanelDisplay", {224, 7, 297, 42});
        // The level meters sit inside the display panel: 9 px in from its left edge, and 8 and 24
        // px down from its top, so the left meter starts at 224 + 9 = 233.
        row("levelLeft", {224 + 9, 7 + 8, 280, 9});
        row("levelRight", {224 + 9, 7 + 24, 280, 9});
        row("Label1", {225, 61, 0, 0});
        row("Label2", {225, 78, 0, 0});
        row("Label3", {225, 96, 0, 0});
        row("Label4", {451, 55, 0, 0});
        row("Label5", {481, 55, 0, 0});
        row("Label6", {465, 77, 0, 0});
        row("Label7", {464, 94, 0, 0});
        row("Label8", {17, 124, 0, 0});
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        auto* panel = form->findChild<QWidget*>("PanelButtons");
        QWidget* control = form->findChild<QWidget*>(name);
        QVERIFY2(control, "the control is missing");
        QVERIFY(control->isVisible());
        // mapTo walks up through every parent, so controls nested deeper than the button panel are
        // still placed in panel coordinates.
        QCOMPARE(control->mapTo(panel, QPoint(0, 0)), place.topLeft());
        // Rows with a zero-sized place check position only; those controls size themselves.
        if (place.width() > 0) QCOMPARE(control->size(), place.size());
        const QRect inWindow(control->mapTo(form.get(), QPoint(0, 0)), control->size());
        // The control's rectangle in window coordinates must lie wholly inside the window's
        // rectangle.
        QVERIFY2(form->rect().contains(inWindow), "the control lies outside the window");
        bool isPictureControl = false;
        const bool picture = HasPicture(control, isPictureControl);
        // Non-picture controls come back with isPictureControl false and skip this check.
        if (isPictureControl) QVERIFY2(picture, "the control has no picture");
        if (auto* label = qobject_cast<QLabel*>(control)) {
            // Every label must use an 11-pixel bold font.
            QCOMPARE(label->font().pixelSize(), 11);
            QVERIFY(label->font().bold());
            const QString text = label->text();
            // The caption's measured advance in the label's own font must not exceed the label's
            // width.
            QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->width(), "the caption is clipped");
            // Fixed captions do not run into the control to their right.
            for (QWidget* other : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other == label || !other->isVisible()) continue;
                // The drawn span is the measured text width from the label's position, not the
                // label's full width, so spare width after the text never counts as a collision.
                QRect drawn(label->pos(), QSize(label->fontMetrics().horizontalAdvance(text), label->height()));
                QVERIFY2(
                    !drawn.intersects(other->geometry()) || qobject_cast<QLabel*>(other) == nullptr || text.isEmpty(),
                    qPrintable(name + " runs into " + other->objectName()));
            }
        }
    }

    void menus()
    {
        QStringList titles;
        // Menu titles are read with their ampersand mnemonics, so "File" and "MP3" are expected
        // without one.
        for (QAction* action : form->menuBar()->actions()) titles << action->text();
        QCOMPARE(titles, QStringList({"File", "&Input", "MP3", "&Options", "&Help"}));
        QCOMPARE(form->MenuItem("miRecordSplit")->shortcut(), QKeySequence(Qt::Key_F12));
        QCOMPARE(form->MenuItem("miStop")->shortcut(), QKeySequence(Qt::Key_F10));
        // These items exist but must be hidden.
        QVERIFY(!form->MenuItem("Split1")->isVisible());
        QVERIFY(!form->MenuItem("miWaveFormat")->isVisible());
        // The index item must carry an icon.
        QVERIFY(!form->MenuItem("miIndex")->icon().isNull());
    }
};

// QTEST_MAIN supplies main(), and the moc include is needed because this Q_OBJECT class is
// declared in a .cpp file.
QTEST_MAIN(TestRecorderWindowRendering)
#include "recorder_window_rendering_qtest.moc"
