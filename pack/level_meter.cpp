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
    // The paint covers every pixel: what lies beneath is never drawn for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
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

namespace {
constexpr int kSegment = 4;  // pixels of one segment, its last one a gap
}

const QPixmap& TMMLevel::Scale()
{
    if (FScale.size() == QSize(width(), 2 * height())) return FScale;
    FScale = QPixmap(width(), 2 * height());
    FScale.fill(Qt::black);
    QPainter painter(&FScale);
    const QColor dim = FBarColor.darker(400);
    for (int x = 0; x < width(); x += kSegment) {
        const QColor lit = x >= width() * 9 / 10 ? QColor(Qt::red) : FBarColor;  // the top 6 dB
        painter.fillRect(QRect(x, 0, kSegment - 1, height()), lit);
        painter.fillRect(QRect(x, height(), kSegment - 1, height()), dim);
    }
    return FScale;
}

// Dim segments show the scale; the lit ones, each that starts below the
// bar's end, the level. Two copies from the scale picture, not a fill a
// segment: the meters repaint many times a second.
void TMMLevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    FPaintedBar = BarLength();
    FPaintedMarker = MarkerX();
    const int litEnd = std::min(width(), (std::max(FPaintedBar, 0) + kSegment - 1) / kSegment * kSegment);
    const QPixmap& scale = Scale();
    painter.drawPixmap(QRect(0, 0, litEnd, height()), scale, QRect(0, 0, litEnd, height()));
    painter.drawPixmap(QRect(litEnd, 0, width() - litEnd, height()), scale,
                       QRect(litEnd, height(), width() - litEnd, height()));
    if (FPaintedMarker >= 0) painter.fillRect(QRect(FPaintedMarker, 0, 2, height()), Qt::white);
}

}  // namespace pack
