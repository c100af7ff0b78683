#include "pack/level_meter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pack {

double PeakToDecibels(std::int32_t Peak)
{
    if (Peak <= 0) return -TMMLevel::DecibelRange;
    const double db = 20.0 * std::log10(static_cast<double>(Peak) / kFullScalePeak);
    return std::clamp(db, -TMMLevel::DecibelRange, 0.0);
}

TMMLevel::TMMLevel(QWidget* parent) : QWidget(parent)
{
    FRedraw.setInterval(RedrawMs);
    connect(&FRedraw, &QTimer::timeout, this, &TMMLevel::Refresh);
}

void TMMLevel::SetFeed(std::shared_ptr<TMMLevelFeed> Feed)
{
    FFeed = std::move(Feed);
    if (FFeed) {
        FClock.start();
        FRedraw.start();
    } else {
        FRedraw.stop();
        Update(0, 1e9);
    }
}

void TMMLevel::Refresh()
{
    const double elapsed = FClock.isValid() ? static_cast<double>(FClock.restart()) : RedrawMs;
    const bool running = FFeed && FFeed->Running();
    const std::int32_t peak = FFeed ? FFeed->Take(FChannel) : 0;
    const bool resting = !running && FShown <= -DecibelRange && FHeld <= -DecibelRange;
    // At rest the feed is only looked at now and then: an idle window wakes
    // a few times a second, not at the redraw rate.
    const int interval = resting ? RestPollMs : RedrawMs;
    if (FRedraw.interval() != interval) FRedraw.setInterval(interval);
    if (resting) return;  // nothing to redraw
    Update(running ? peak : 0, elapsed);
}

void TMMLevel::Update(std::int32_t Peak, double ElapsedMs)
{
    const double level = PeakToDecibels(Peak);
    FShown = std::max(level, FShown - DecayRate * ElapsedMs / 1000.0);
    FShown = std::max(FShown, -DecibelRange);
    if (level >= FHeld) {
        FHeld = level;
        FHeldFor = 0;
    } else {
        FHeldFor += ElapsedMs;
        if (FHeldFor > PeakHoldMs) FHeld = std::max(FShown, FHeld - DecayRate * ElapsedMs / 1000.0);
    }
    RepaintIfMoved();
}

// A steady level, or one that moves by less than a pixel, costs no paint.
void TMMLevel::RepaintIfMoved()
{
    if (BarLength() != FPaintedBar || MarkerX() != FPaintedMarker) update();
}

void TMMLevel::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    FPaintedBar = -1;  // the scale changed with the width
}

int TMMLevel::MarkerX() const
{
    if (FHeld <= -DecibelRange) return -1;
    return static_cast<int>(std::lround((width() - 2) * (FHeld + DecibelRange) / DecibelRange));
}

int TMMLevel::BarLength() const
{
    return static_cast<int>(std::lround(width() * (FShown + DecibelRange) / DecibelRange));
}

void TMMLevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Dim segments show the scale; the lit ones the level.
    const int segment = 4;
    const int lit = BarLength();
    FPaintedBar = lit;
    FPaintedMarker = MarkerX();
    const QColor dim = FBarColor.darker(400);
    for (int x = 0; x < width(); x += segment) {
        const bool on = x < lit;
        QColor colour = on ? FBarColor : dim;
        if (on && x >= width() * 9 / 10) colour = Qt::red;  // the top 6 dB
        painter.fillRect(QRect(x, 0, segment - 1, height()), colour);
    }
    if (FPaintedMarker >= 0) painter.fillRect(QRect(FPaintedMarker, 0, 2, height()), Qt::white);
}

}  // namespace pack
