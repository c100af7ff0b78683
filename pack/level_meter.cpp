#include "pack/level_meter.h"

#include "pack/level_clock.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pack {

namespace {
constexpr int kSegment = 4;      // pixels of one segment, its last one a gap
constexpr int kMarkerWidth = 2;  // pixels of the held peak's marker
}  // namespace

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
}

TMMLevel::~TMMLevel()
{
    if (FClock) FClock->Leave(this);
}

void TMMLevel::SetFeed(std::shared_ptr<TMMLevelFeed> Feed, TMMLevelClock* Clock)
{
    if (FClock) FClock->Leave(this);
    FClock = nullptr;
    FFeed = std::move(Feed);
    if (FFeed) {
        if (!Clock) {
            if (!FOwnClock) FOwnClock = std::make_unique<TMMLevelClock>();
            Clock = FOwnClock.get();
        }
        FClock = Clock;
        FSinceStep.start();
        FClock->Join(this);
    } else {
        Update(0, 1e9);
    }
}

int TMMLevel::PollInterval() const { return FClock ? FClock->Interval() : 0; }

bool TMMLevel::AtRest() const
{
    return !(FFeed && FFeed->Running()) && FShown <= -DecibelRange && FHeld <= -DecibelRange;
}

void TMMLevel::Refresh()
{
    Step();
    if (FClock) FClock->Reschedule();
}

void TMMLevel::Step()
{
    const double elapsed = FSinceStep.isValid() ? static_cast<double>(FSinceStep.restart()) : RedrawMs;
    const bool running = FFeed && FFeed->Running();
    const std::int32_t peak = FFeed ? FFeed->Take(FChannel) : 0;
    if (AtRest()) return;  // nothing to redraw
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

// A steady level, or one that moves by less than a segment, costs no paint;
// one that moves repaints the segments between the shown end and the new one,
// and the marker where it stood and where it stands.
void TMMLevel::RepaintIfMoved()
{
    const int litEnd = LitEnd(BarLength());
    const int marker = MarkerX();
    if (FPaintedLitEnd < 0) {
        update();
        return;
    }
    if (litEnd != FPaintedLitEnd)
        update(QRect(std::min(litEnd, FPaintedLitEnd), 0, std::abs(litEnd - FPaintedLitEnd), height()));
    if (marker != FPaintedMarker) {
        if (FPaintedMarker >= 0) update(QRect(FPaintedMarker, 0, kMarkerWidth, height()));
        if (marker >= 0) update(QRect(marker, 0, kMarkerWidth, height()));
    }
}

void TMMLevel::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    FPaintedLitEnd = -1;  // the scale changed with the width
}

int TMMLevel::MarkerX() const
{
    if (FHeld <= -DecibelRange) return -1;
    return static_cast<int>(std::lround((width() - kMarkerWidth) * (FHeld + DecibelRange) / DecibelRange));
}

int TMMLevel::BarLength() const
{
    return static_cast<int>(std::lround(width() * (FShown + DecibelRange) / DecibelRange));
}

// Each segment that starts below the bar's end is lit.
int TMMLevel::LitEnd(int Length) const
{
    return std::min(width(), (std::max(Length, 0) + kSegment - 1) / kSegment * kSegment);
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
// segment: the meters repaint many times a second. The paint is clipped to
// the region that changed.
void TMMLevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    FPaintedLitEnd = LitEnd(BarLength());
    FPaintedMarker = MarkerX();
    const int litEnd = FPaintedLitEnd;
    const QPixmap& scale = Scale();
    painter.drawPixmap(QRect(0, 0, litEnd, height()), scale, QRect(0, 0, litEnd, height()));
    painter.drawPixmap(QRect(litEnd, 0, width() - litEnd, height()), scale,
                       QRect(litEnd, height(), width() - litEnd, height()));
    if (FPaintedMarker >= 0) painter.fillRect(QRect(FPaintedMarker, 0, kMarkerWidth, height()), Qt::white);
}

}  // namespace pack
