// TMMLevel: a peak meter bar of one channel. It shows the peak of the samples
// that reached it, on a decibel scale of DecibelRange below full scale: a new
// higher peak shows at once, a lower one lets the bar fall at DecayRate
// decibels a second, and a peak marker holds the highest recent peak for
// PeakHoldMs before it falls too. It reads its peaks from a TMMLevelFeed on
// the ticks of a redraw clock (TMMLevelClock: its own, or one it shares with
// the other meters of its feed), so the thread that measures never touches
// it; at rest (no buffers flowing, the bar fallen) the clock slows down. A
// frame repaints only the pixels that changed.
#pragma once

#include "pack/level_feed.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

#include <memory>

namespace pack {

class TMMLevelClock;

enum TMMLevelChannel { chLeft = 0, chRight = 1 };

class TMMLevel : public QWidget {
    Q_OBJECT

public:
    explicit TMMLevel(QWidget* parent = nullptr);
    ~TMMLevel() override;

    TMMLevelChannel Channel() const { return FChannel; }
    void SetChannel(TMMLevelChannel Value) { FChannel = Value; }
    void SetBarColor(const QColor& Value)
    {
        FBarColor = Value;
        FScale = {};  // drawn again in the new colour
        update();
    }
    QColor BarColor() const { return FBarColor; }

    // Where the peaks come from (the connector sets it); null: at rest.
    // The meter steps on Clock's ticks, or on a clock of its own when none
    // is given; the clock must outlive its use or leave the meter first.
    void SetFeed(std::shared_ptr<TMMLevelFeed> Feed, TMMLevelClock* Clock = nullptr);

    // Feeds one peak (0..32768) as if it had come from the feed, Elapsed
    // milliseconds after the previous update; for the redraw timer and tests.
    void Update(std::int32_t Peak, double ElapsedMs);
    // Shown level and held peak in decibels (-DecibelRange at rest).
    double ShownDecibels() const { return FShown; }
    double HeldDecibels() const { return FHeld; }
    // The bar's length in pixels for the shown level.
    int BarLength() const;

    static constexpr double DecibelRange = 60.0;
    static constexpr double DecayRate = 24.0;  // decibels a second
    static constexpr double PeakHoldMs = 1500.0;
    // 25 frames a second, the rate motion looks smooth at; a frame that would
    // show the same pixels is not painted.
    static constexpr int RedrawMs = 40;
    static constexpr int RestPollMs = 250;  // how often a meter at rest looks at its feed
    // How often the meter looks at its feed now (0: not at all, without one).
    int PollInterval() const;

    // One step of the redraw clock: takes the feed's peak when it runs.
    void Refresh();
    // No buffers flowing and nothing left to fall: no frame to paint.
    bool AtRest() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class TMMLevelClock;
    // Refresh without the clock's new interval, which its tick sets once for all meters.
    void Step();
    void ClockGone() { FClock = nullptr; }

    // Where the bar ends and the held peak's marker stands, in pixels (-1: no marker).
    int MarkerX() const;
    // Where the lit segments end for a bar of Length pixels.
    int LitEnd(int Length) const;
    void RepaintIfMoved();
    // The scale at the meter's size, every segment lit (top) and every one
    // dim (bottom half); a paint copies its two parts from it.
    const QPixmap& Scale();

    TMMLevelChannel FChannel = chLeft;
    QColor FBarColor = Qt::green;
    std::shared_ptr<TMMLevelFeed> FFeed;
    TMMLevelClock* FClock = nullptr;
    std::unique_ptr<TMMLevelClock> FOwnClock;  // made for a feed given without a clock
    QElapsedTimer FSinceStep;
    double FShown = -DecibelRange;
    double FHeld = -DecibelRange;
    double FHeldFor = 0;
    int FPaintedLitEnd = -1;  // where the last paint's lit segments ended (-1: paint it all)
    int FPaintedMarker = -2;  // ... and where its marker stood
    QPixmap FScale;
};

// The decibels below full scale of a peak, not below -DecibelRange.
double PeakToDecibels(std::int32_t Peak);

}  // namespace pack
