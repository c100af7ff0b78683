// TMMLevel: a peak meter bar of one channel. It shows the peak of the samples
// that reached it, on a decibel scale of DecibelRange below full scale: a new
// higher peak shows at once, a lower one lets the bar fall at DecayRate
// decibels a second, and a peak marker holds the highest recent peak for
// PeakHoldMs before it falls too. It reads its peaks from a TMMLevelFeed on
// its own redraw timer, so the thread that measures never touches it; at
// rest (no buffers flowing, the bar fallen) the timer slows down.
#pragma once

#include "pack/level_feed.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace pack {

enum TMMLevelChannel { chLeft = 0, chRight = 1 };

class TMMLevel : public QWidget {
    Q_OBJECT

public:
    explicit TMMLevel(QWidget* parent = nullptr);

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
    void SetFeed(std::shared_ptr<TMMLevelFeed> Feed);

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
    // How often the meter looks at its feed now.
    int PollInterval() const { return FRedraw.interval(); }

    // One step of the redraw timer: takes the feed's peak when it runs.
    void Refresh();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // Where the bar ends and the held peak's marker stands, in pixels (-1: no marker).
    int MarkerX() const;
    void RepaintIfMoved();
    // The scale at the meter's size, every segment lit (top) and every one
    // dim (bottom half); a paint copies its two parts from it.
    const QPixmap& Scale();

    TMMLevelChannel FChannel = chLeft;
    QColor FBarColor = Qt::green;
    std::shared_ptr<TMMLevelFeed> FFeed;
    QTimer FRedraw;
    QElapsedTimer FClock;
    double FShown = -DecibelRange;
    double FHeld = -DecibelRange;
    double FHeldFor = 0;
    int FPaintedBar = -1;     // what the last paint showed
    int FPaintedMarker = -2;  // ... and where its marker stood
    QPixmap FScale;
};

// The decibels below full scale of a peak, not below -DecibelRange.
double PeakToDecibels(std::int32_t Peak);

}  // namespace pack
