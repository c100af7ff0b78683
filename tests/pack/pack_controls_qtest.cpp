// The component pack's window controls: the logarithmic slider's mapping as
// stored gate values rely on it, the range rules, the radio buttons' group,
// the level meter's fall and hold and what its frames paint, and the periodic
// timer's ticks.
#include "pack/connector.h"
#include "pack/hires_timer.h"
#include "pack/level_meter.h"
#include "pack/picture_radio.h"
#include "pack/picture_slider.h"

#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <map>
#include <set>

// Counts the paint events a widget gets.
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

// Which meters each pass of a window's paint painted (bit 1 the first, bit 2
// the second), by the number of the window's update requests so far.
struct PassRecorder : QObject {
    PassRecorder(QWidget& window, QWidget& first, QWidget& second) : first(&first)
    {
        window.installEventFilter(this);
        first.installEventFilter(this);
        second.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest) ++pass;
        if (event->type() == QEvent::Paint && pass > 0) painted[pass] |= watched == first ? 1 : 2;
        return false;
    }
    QObject* first;
    int pass = 0;
    std::map<int, int> painted;
};

class TestPackControls : public QObject {
    Q_OBJECT

    static void MakeGate(pack::TMMPictureSlider& slider)
    {
        slider.SetMinValue(0);
        slider.SetMaxValue(100);
        slider.SetLogarithmic(true);
    }

private slots:
    void logarithmicThumbReadsMappedPosition_data()
    {
        QTest::addColumn<int>("thumb");
        QTest::addColumn<int>("position");
        const int table[][2] = {{0, 0},   {1, 6},   {2, 7},   {6, 7},   {7, 8},   {10, 8},
                                {25, 13}, {50, 25}, {75, 50}, {90, 76}, {99, 97}, {100, 100}};
        for (const auto& row : table) QTest::addRow("thumb %d", row[0]) << row[0] << row[1];
    }
    void logarithmicThumbReadsMappedPosition()
    {
        QFETCH(int, thumb);
        QFETCH(int, position);
        pack::TMMPictureSlider slider;
        MakeGate(slider);
        slider.SetThumb(thumb);
        QCOMPARE(slider.Position(), position);
    }

    void logarithmicPositionWrittenPlacesThumb_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("thumb");
        const int table[][2] = {{0, 0}, {1, 0}, {6, 0}, {7, 4}, {25, 50}, {99, 100}, {100, 100}, {-5, 0}, {1000, 100}};
        for (const auto& row : table) QTest::addRow("value %d", row[0]) << row[0] << row[1];
    }
    void logarithmicPositionWrittenPlacesThumb()
    {
        QFETCH(int, value);
        QFETCH(int, thumb);
        pack::TMMPictureSlider slider;
        MakeGate(slider);
        slider.SetPosition(value);
        QCOMPARE(slider.Thumb(), thumb);
    }

    void logarithmicPositionsTheThumbCanGive()
    {
        pack::TMMPictureSlider slider;
        MakeGate(slider);
        std::set<int> positions;
        for (int thumb = 0; thumb <= 100; ++thumb) {
            slider.SetThumb(thumb);
            positions.insert(slider.Position());
        }
        QCOMPARE(positions.size(), std::size_t(69));
        for (int p = 6; p <= 42; ++p)
            QVERIFY2(positions.count(p), qPrintable(QString("position %1 unreachable").arg(p)));
        // A gate of 6 stored at close comes back as 0.
        slider.SetPosition(6);
        QCOMPARE(slider.Position(), 0);
    }

    void rangeChangesMoveThePositionInside()
    {
        pack::TMMPictureSlider slider;
        slider.SetMinValue(1);
        slider.SetMaxValue(180);
        slider.SetPosition(500);
        QCOMPARE(slider.Position(), 180);
        slider.SetMaxValue(400);  // widening does not bring the earlier value back
        QCOMPARE(slider.Position(), 180);
        slider.SetMaxValue(60);
        QCOMPARE(slider.Position(), 60);
        slider.SetMaxValue(-3);
        QCOMPARE(slider.MaxValue(), 1);
        QCOMPARE(slider.Position(), 1);
    }

    void changeFiresOnlyWhenThePositionMoves()
    {
        pack::TMMPictureSlider slider;
        slider.SetMinValue(2);
        slider.SetMaxValue(20);
        slider.SetPosition(8);
        QSignalSpy changed(&slider, &pack::TMMPictureSlider::changed);
        slider.SetPosition(8);
        QCOMPARE(changed.count(), 0);
        slider.SetPosition(12);
        QCOMPARE(changed.count(), 1);
        slider.resize(78, 10);
        QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(0, 5));
        QCOMPARE(slider.Position(), 2);
        QCOMPARE(changed.count(), 2);
    }

    void radioButtonsOfOnePanelExcludeEachOther()
    {
        QWidget panel;
        pack::TMMPictureRadioButton on(&panel), off(&panel);
        QWidget otherPanel;
        pack::TMMPictureRadioButton elsewhere(&otherPanel);
        elsewhere.SetChecked(true);
        on.resize(17, 15);
        off.resize(17, 15);
        QSignalSpy clicked(&off, &QAbstractButton::clicked);
        on.SetChecked(true);
        QVERIFY(!off.Checked());
        QTest::mouseClick(&off, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(off.Checked());
        QVERIFY(!on.Checked());
        QTest::mouseClick(&off, Qt::LeftButton);  // a click never unchecks
        QVERIFY(off.Checked());
        QVERIFY(elsewhere.Checked());
    }

    void levelRisesAtOnceAndFallsAtItsRate()
    {
        pack::TMMLevel level;
        level.resize(280, 9);
        QCOMPARE(level.ShownDecibels(), -pack::TMMLevel::DecibelRange);
        QCOMPARE(level.BarLength(), 0);
        level.Update(pack::kFullScalePeak, 0);
        QCOMPARE(level.ShownDecibels(), 0.0);
        QCOMPARE(level.BarLength(), 280);
        level.Update(0, 500);  // half a second of silence
        QCOMPARE(level.ShownDecibels(), -pack::TMMLevel::DecayRate / 2);
        QCOMPARE(level.HeldDecibels(), 0.0);  // still held
        level.Update(0, 1100);
        QVERIFY(level.HeldDecibels() < 0.0);
        level.Update(3277, 10);  // a tenth of full scale: -20 dB
        QVERIFY(std::abs(level.ShownDecibels() - -20.0) < 0.01);
        level.Update(0, 60000);
        QCOMPARE(level.ShownDecibels(), -pack::TMMLevel::DecibelRange);
    }

    void levelFollowsItsFeedOnlyWhileRunning()
    {
        pack::TMMLevel level;
        auto feed = std::make_shared<pack::TMMLevelFeed>();
        level.SetChannel(pack::chRight);
        level.SetFeed(feed);
        feed->Raise(pack::chRight, 20000);
        level.Refresh();  // not running: the peak is not shown
        QCOMPARE(level.ShownDecibels(), -pack::TMMLevel::DecibelRange);
        feed->SetRunning(true);
        feed->Raise(pack::chLeft, 32000);
        feed->Raise(pack::chRight, 16384);
        // One step of the redraw timer (waiting for the timer's own would
        // race the bar's fall after it).
        level.Refresh();
        QVERIFY(level.ShownDecibels() > -6.1);
        QVERIFY(level.ShownDecibels() < -5.9);  // the right channel's -6 dB, not the left's
    }

    // A meter paints a frame only where its bar or its peak marker moved by a
    // pixel: a steady level costs no paint; a falling one paints each frame,
    // and what it paints is the bar it reports.
    void levelPaintsOnlyFramesThatMove()
    {
        pack::TMMLevel level;
        level.resize(280, 9);
        level.show();
        QVERIFY(QTest::qWaitForWindowExposed(&level));
        PaintCounter paints(level);
        const auto framesPainted = [&](std::int32_t peak, int frames) {
            paints.count = 0;
            for (int i = 0; i < frames; ++i) {
                level.Update(peak, pack::TMMLevel::RedrawMs);
                QCoreApplication::processEvents();
            }
            return paints.count;
        };
        QVERIFY(framesPainted(16384, 1) >= 1);  // -6 dB comes up at once
        QCOMPARE(framesPainted(16384, 10), 0);  // and stays
        QCOMPARE(framesPainted(1638, 5), 5);    // -26 dB: the bar falls a few pixels a frame
        const QImage shown = level.grab().toImage();
        const int bar = level.BarLength();
        QVERIFY(bar > 8 && bar < 272);
        const int lastLit = (bar - 1) / 4 * 4;  // the segments are 4 pixels apart
        QCOMPARE(shown.pixelColor(lastLit, 4), level.BarColor());
        QVERIFY(shown.pixelColor(lastLit + 4, 4) != level.BarColor());
    }

    // Every segment as the scale says: lit up to the bar's end (red in the
    // top tenth), dim past it, a black gap after each; also after the
    // colour changes, which the meter's picture of its scale must follow.
    void levelShowsEverySegmentOfItsScale_data()
    {
        QTest::addColumn<int>("peak");
        QTest::addColumn<QColor>("colour");
        // clang-format off
        QTest::newRow("at rest")     << 0     << QColor(Qt::green);
        QTest::newRow("-26 dB")      << 1638  << QColor(Qt::green);
        QTest::newRow("-6 dB")       << 16384 << QColor(Qt::green);
        QTest::newRow("full scale")  << 32767 << QColor(Qt::green);
        QTest::newRow("new colour")  << 16384 << QColor(Qt::cyan);
        // clang-format on
    }
    void levelShowsEverySegmentOfItsScale()
    {
        QFETCH(int, peak);
        QFETCH(QColor, colour);
        pack::TMMLevel level;
        level.resize(281, 9);
        level.show();
        QVERIFY(QTest::qWaitForWindowExposed(&level));
        level.grab();  // the scale drawn once in the first colour
        level.SetBarColor(colour);
        level.Update(peak, pack::TMMLevel::RedrawMs);
        const QImage shown = level.grab().toImage();
        const int bar = level.BarLength();
        const double marker =
            (level.width() - 2) * (level.HeldDecibels() + pack::TMMLevel::DecibelRange) / pack::TMMLevel::DecibelRange;
        for (int x = 0; x < level.width(); x += 4) {
            const QColor lit = x >= level.width() * 9 / 10 ? QColor(Qt::red) : colour;
            const QColor expected = x < bar ? lit : colour.darker(400);
            if (peak > 0 && std::abs(x - marker) < 6) continue;  // the held peak's white marker
            QCOMPARE(shown.pixelColor(x, 4).rgb(), expected.rgb());
            if (x + 3 < level.width()) QCOMPARE(shown.pixelColor(x + 3, 4).rgb(), QColor(Qt::black).rgb());
        }
    }

    // A frame repaints only what moved: after every frame of a level that
    // rises, falls and holds its peak, the meter on the screen shows what a
    // paint of the whole meter shows.
    void levelOnTheScreenIsWhatAWholePaintShows()
    {
        pack::TMMLevel level;
        level.resize(281, 9);
        level.show();
        QVERIFY(QTest::qWaitForWindowExposed(&level));
        // clang-format off
        const std::int32_t peaks[] = {16384, 16384, 1638, 1638, 1638, 32767, 3277, 3277, 20000, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // clang-format on
        int frame = 0;
        for (const std::int32_t peak : peaks) {
            level.Update(peak, pack::TMMLevel::RedrawMs * 3);  // falls fast enough that the marker moves too
            QCoreApplication::processEvents();
            const QImage onScreen =
                level.screen()->grabWindow(level.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const QImage whole = level.grab().toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY2(onScreen == whole, qPrintable(QString("frame %1").arg(frame)));
            ++frame;
        }
    }

    // The two meters of one connector step on one clock: each pass of the
    // window's paint that paints one of them paints the other, so the two
    // cost one flush a frame; also after they came to rest at different
    // times (a loud left channel and a quiet right one before a stop).
    void metersOfOneConnectorPaintInOnePass()
    {
        QWidget window;
        window.resize(300, 40);
        auto* left = new pack::TMMLevel(&window);
        auto* right = new pack::TMMLevel(&window);
        left->setGeometry(9, 8, 280, 9);
        right->setGeometry(9, 24, 280, 9);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        pack::TMMConnector connector(nullptr);
        connector.SetLevel1(left);
        connector.SetLevel2(right);
        connector.Feed()->SetRunning(true);
        connector.Feed()->Raise(pack::chLeft, 3277);
        connector.Feed()->Raise(pack::chRight, 300);
        QTRY_VERIFY_WITH_TIMEOUT(left->ShownDecibels() > -21, 5000);
        connector.Feed()->SetRunning(false);
        QTRY_VERIFY_WITH_TIMEOUT(left->AtRest() && right->AtRest(), 10000);
        QTest::qWait(pack::TMMLevel::RestPollMs);

        PassRecorder passes(window, *left, *right);
        connector.Feed()->SetRunning(true);
        // Loud and soft by turns on both channels: both bars move at every frame.
        QTimer source;
        bool loud = false;
        connect(&source, &QTimer::timeout, [&] {
            loud = !loud;
            for (const int channel : {pack::chLeft, pack::chRight})
                connector.Feed()->Raise(channel, loud ? 32000 : 300);
        });
        source.start(pack::TMMLevel::RedrawMs * 3 / 2);
        QTRY_VERIFY_WITH_TIMEOUT(passes.painted.size() >= 12, 10000);
        connector.Feed()->SetRunning(false);
        for (const auto& [pass, meters] : passes.painted)
            QVERIFY2(meters == 3, qPrintable(QString("pass %1 painted only meter %2").arg(pass).arg(meters)));
    }

    void levelLooksAtItsFeedSlowlyOnlyAtRest()
    {
        pack::TMMLevel level;
        auto feed = std::make_shared<pack::TMMLevelFeed>();
        level.SetFeed(feed);
        level.Refresh();
        QCOMPARE(level.PollInterval(), pack::TMMLevel::RestPollMs);
        feed->SetRunning(true);
        level.Refresh();
        QCOMPARE(level.PollInterval(), pack::TMMLevel::RedrawMs);
        feed->Raise(pack::chLeft, 32000);
        level.Refresh();
        feed->SetRunning(false);
        level.Refresh();  // the bar still falls at the redraw rate
        QCOMPARE(level.PollInterval(), pack::TMMLevel::RedrawMs);
        QTRY_COMPARE_WITH_TIMEOUT(level.ShownDecibels(), -pack::TMMLevel::DecibelRange, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(level.PollInterval(), pack::TMMLevel::RestPollMs, 5000);
    }

    void timerTicksOnItsOwnThreadWhileEnabled()
    {
        pack::TMMHiTimer timer;
        timer.SetInterval(5);
        int ticks = 0;
        bool onThisThread = true;
        timer.OnTimer = [&](QObject*) {
            ++ticks;
            onThisThread = onThisThread && QThread::currentThread() == thread();
        };
        QTest::qWait(20);
        QCOMPARE(ticks, 0);
        timer.SetEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);
        timer.SetEnabled(false);
        const int seen = ticks;
        QTest::qWait(30);
        QCOMPARE(ticks, seen);
        QVERIFY(onThisThread);
    }
};

QTEST_MAIN(TestPackControls)
#include "pack_controls_qtest.moc"
