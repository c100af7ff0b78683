// TMMPictureSlider: a horizontal slider drawn from two pictures, a track and
// a thumb. It holds an integer Position within MinValue..MaxValue and fires
// changed() whenever the position changes, by the user or by code.
//
// A logarithmic slider keeps its thumb value r linear and maps it to the
// position over Sensitivity decibels (negative): with R = MaxValue - MinValue,
// a thumb at r reads R * 10^((r * -S / R + S) / 20), and r = 0 reads 0, so
// most of the thumb's travel covers the low positions where a level gate is
// set.
#pragma once

#include "pack/bitmap_list.h"

#include <QWidget>

namespace pack {

// The two mappings of a logarithmic slider over a range of Span thumb values
// (from 0) and Sensitivity decibels; results are not clamped.
int LogPositionOfThumb(int Thumb, int Span, int Sensitivity);
int LogThumbOfPosition(int Position, int Span, int Sensitivity);

class TMMPictureSlider : public QWidget {
    Q_OBJECT

public:
    explicit TMMPictureSlider(QWidget* parent = nullptr);

    int MinValue() const { return FMinValue; }
    int MaxValue() const { return FMaxValue; }
    // A new bound keeps MaxValue at least MinValue and moves a thumb outside
    // the range to the nearest bound.
    void SetMinValue(int Value);
    void SetMaxValue(int Value);

    // The mapped value of the thumb (the thumb itself when linear).
    int Position() const;
    // Places the thumb for Value, clamped to the range.
    void SetPosition(int Value);
    int Thumb() const { return FThumb; }
    void SetThumb(int Value);

    bool Logarithmic() const { return FLogarithmic; }
    void SetLogarithmic(bool Value);
    int Sensitivity() const { return FSensitivity; }
    void SetSensitivity(int Value) { FSensitivity = Value < 0 ? Value : -Value; }

    void SetTrackBitmap(TMMBitmapRef Value);
    void SetThumbBitmap(TMMBitmapRef Value);
    QPixmap TrackBitmap() const { return FTrack.Bitmap(); }
    QPixmap ThumbBitmap() const { return FThumbPicture.Bitmap(); }

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    int ClampThumb(int Value) const;
    int ThumbWidth() const;
    void MoveThumbTo(int X);

    int FMinValue = 0;
    int FMaxValue = 10;
    int FThumb = 0;
    bool FLogarithmic = false;
    int FSensitivity = -24;
    TMMBitmapRef FTrack;
    TMMBitmapRef FThumbPicture;
};

}  // namespace pack
