// TMMPanelFill: a panel whose face is a picture, stretched over it, inside a
// bevel; other controls sit on it.
#pragma once

#include "pack/bitmap_list.h"

#include <QWidget>

class QPainter;

namespace pack {

enum TPanelBevel { bvNone, bvLowered, bvRaised };

class TMMPanelFill : public QWidget {
    Q_OBJECT

public:
    explicit TMMPanelFill(QWidget* parent = nullptr);

    void SetBitmap(TMMBitmapRef Value);
    QPixmap Bitmap() const { return FBitmap.Bitmap(); }
    TPanelBevel BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TPanelBevel Value);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    TMMBitmapRef FBitmap;
    TPanelBevel FBevelOuter = bvLowered;
};

// Draws a one-pixel bevel along the inside of a rectangle: lowered is dark
// at the top and left, light at the bottom and right.
void DrawBevel(QPainter& Painter, const QRect& Rect, TPanelBevel Bevel);

}  // namespace pack
