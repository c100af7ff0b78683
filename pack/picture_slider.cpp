/*
 * Stores a thumb value clamped to MinValue..MaxValue and derives the position from it, through the
 * logarithmic mapping below when the slider is logarithmic. Setters go through SetThumb or compare
 * Position before and after, so changed() fires only when the mapped position moves. The mouse
 * places the thumb, while keys and the wheel step it. Painting scales the thumb value to the
 * travel left after the thumb's width.
 */
#include "pack/picture_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace pack {

// The thumb value is taken as a single, the power in extended precision, and
// the product stored as a single before it is rounded (halves to even), as
// the stored gate values of earlier runs were made that way.
int LogPositionOfThumb(int Thumb, int Span, int Sensitivity)
{
    // A thumb of 0 reads 0 rather than Span * 10^(S/20), which would be 6 for Span 100 and
    // Sensitivity -24. An empty span also reads 0, which keeps the division below from dividing by
    // zero.
    if (Thumb == 0 || Span <= 0) return 0;
    const long double r = static_cast<float>(Thumb);
    // Example: Span 100, Sensitivity -24, Thumb 50 gives exponent (50 * 24 / 100 - 24) / 20 =
    // -0.6, and 100 * 10^-0.6 is about 25.1, which rounds to 25.
    const long double exponent = (r * -Sensitivity / Span + Sensitivity) / 20.0L;
    const float product = static_cast<float>(Span * std::pow(10.0L, exponent));
    return static_cast<int>(std::lrint(product));
}

int LogThumbOfPosition(int Position, int Span, int Sensitivity)
{
    if (Position == 0 || Span <= 0) return 0;
    if (Position < 0) return INT32_MIN / 2;  // no logarithm: below every thumb value
    // This is the inverse of the mapping above. Position 25 of Span 100 at -24 gives u = 20 *
    // log10(0.25) + 24, about 11.96, and 100 * 11.96 / 24 rounds to 50.
    const float u = static_cast<float>(20.0L * std::log10(static_cast<long double>(Position) / Span) - Sensitivity);
    return static_cast<int>(std::lrint(static_cast<long double>(Span) * u / -Sensitivity));
}

TMMPictureSlider::TMMPictureSlider(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

int TMMPictureSlider::ClampThumb(int Value) const { return std::clamp(Value, FMinValue, FMaxValue); }

void TMMPictureSlider::SetThumb(int Value)
{
    // Mapped positions are compared, so on a logarithmic slider a thumb step that maps to the same
    // position emits nothing.
    const int before = Position();
    FThumb = ClampThumb(Value);
    update();
    if (Position() != before) emit changed();
}

void TMMPictureSlider::SetMinValue(int Value)
{
    FMinValue = Value;
    // Raising MinValue past MaxValue pulls MaxValue up to it, and SetThumb then moves the thumb
    // into the new range, which may emit changed().
    FMaxValue = std::max(FMaxValue, FMinValue);
    SetThumb(FThumb);
}

void TMMPictureSlider::SetMaxValue(int Value)
{
    FMaxValue = std::max(Value, FMinValue);
    SetThumb(FThumb);
}

int TMMPictureSlider::Position() const
{
    if (!FLogarithmic) return FThumb;
    const int span = FMaxValue - FMinValue;
    // The thumb at the top of the range maps to exactly R, since the exponent becomes 0; the clamp
    // holds the sum within the bounds.
    return std::clamp(FMinValue + LogPositionOfThumb(FThumb - FMinValue, span, FSensitivity), FMinValue, FMaxValue);
}

void TMMPictureSlider::SetPosition(int Value)
{
    if (!FLogarithmic) {
        SetThumb(Value);
        return;
    }
    const int span = FMaxValue - FMinValue;
    const int value = std::clamp(Value, FMinValue, FMaxValue) - FMinValue;
    // The inverse mapping is not clamped, so the thumb offset is held to 0..span here.
    SetThumb(FMinValue + std::clamp(LogThumbOfPosition(value, span, FSensitivity), 0, span));
}

void TMMPictureSlider::SetLogarithmic(bool Value)
{
    const int before = Position();
    FLogarithmic = Value;
    update();
    // The thumb stays where it is, so the position it reads can jump when the mapping changes;
    // changed() reports that jump.
    if (Position() != before) emit changed();
}

void TMMPictureSlider::SetTrackBitmap(TMMBitmapRef Value)
{
    FTrack = Value;
    update();
}

void TMMPictureSlider::SetThumbBitmap(TMMBitmapRef Value)
{
    FThumbPicture = Value;
    update();
}

int TMMPictureSlider::ThumbWidth() const
{
    const QPixmap thumb = FThumbPicture.Bitmap();
    return thumb.isNull() ? 7 : thumb.width();
}

void TMMPictureSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPixmap track = FTrack.Bitmap();
    if (track.isNull())
        painter.fillRect(rect().adjusted(0, height() / 2 - 1, 0, -(height() / 2 - 1)), Qt::darkGray);
    else
        painter.drawPixmap(rect(), track);
    const int span = std::max(1, FMaxValue - FMinValue);
    const int travel = width() - ThumbWidth();
    // Example: a 107-pixel widget with the 7-pixel default thumb has 100 pixels of travel, so
    // thumb 5 of range 0..10 is drawn at x 50.
    const int x = travel * (FThumb - FMinValue) / span;
    const QPixmap thumb = FThumbPicture.Bitmap();
    if (thumb.isNull())
        painter.fillRect(QRect(x, 0, ThumbWidth(), height()), Qt::lightGray);
    else
        painter.drawPixmap(x, (height() - thumb.height()) / 2, thumb);
}

void TMMPictureSlider::MoveThumbTo(int X)
{
    // The travel is kept at least 1 so that a widget no wider than its thumb does not divide by
    // zero below.
    const int travel = std::max(1, width() - ThumbWidth());
    // Subtracting half the thumb's width centres the thumb under the pointer.
    const int offset = std::clamp(X - ThumbWidth() / 2, 0, travel);
    const int span = FMaxValue - FMinValue;
    // The result rounds to the nearest thumb value. With travel 100 and span 10, an offset of 45
    // gives (450 + 50) / 100 = 5.
    SetThumb(FMinValue + (offset * span + travel / 2) / travel);
}

void TMMPictureSlider::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) MoveThumbTo(e->position().toPoint().x());
}

void TMMPictureSlider::mouseMoveEvent(QMouseEvent* e)
{
    if (e->buttons() & Qt::LeftButton) MoveThumbTo(e->position().toPoint().x());
}

void TMMPictureSlider::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Left:
    // Keys step the thumb value, not the position, by one; SetThumb clamps the result at the
    // bounds.
    case Qt::Key_Down: SetThumb(FThumb - 1); break;
    case Qt::Key_Right:
    case Qt::Key_Up: SetThumb(FThumb + 1); break;
    case Qt::Key_Home: SetThumb(FMinValue); break;
    case Qt::Key_End: SetThumb(FMaxValue); break;
    default: QWidget::keyPressEvent(e); return;
    }
}

// Each wheel event moves exactly one step, whatever the size of the delta.
void TMMPictureSlider::wheelEvent(QWheelEvent* e) { SetThumb(FThumb + (e->angleDelta().y() > 0 ? 1 : -1)); }

}  // namespace pack
