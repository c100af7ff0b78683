/*
 * Paints the panel's face from its picture stretched over the whole widget, or from the palette's
 * window brush when there is no picture, and then draws the outer bevel on top. Each setter stores
 * its value and schedules a repaint.
 */
#include "pack/panel_fill.h"

#include <QPainter>

namespace pack {

void DrawBevel(QPainter& Painter, const QRect& Rect, TPanelBevel Bevel)
{
    if (Bevel == bvNone) return;
    const QColor dark(0x40, 0x40, 0x40);
    const QColor light(0xf0, 0xf0, 0xf0);
    // Raised and lowered swap the same two colours, so bvRaised draws light on the top and left
    // edges and dark on the bottom and right.
    const QColor& topLeft = Bevel == bvLowered ? dark : light;
    const QColor& bottomRight = Bevel == bvLowered ? light : dark;
    Painter.setPen(topLeft);
    Painter.drawLine(Rect.topLeft(), Rect.topRight());
    Painter.drawLine(Rect.topLeft(), Rect.bottomLeft());
    Painter.setPen(bottomRight);
    Painter.drawLine(Rect.bottomLeft(), Rect.bottomRight());
    Painter.drawLine(Rect.topRight(), Rect.bottomRight());
}

TMMPanelFill::TMMPanelFill(QWidget* parent) : QWidget(parent) {}

void TMMPanelFill::SetBitmap(TMMBitmapRef Value)
{
    FBitmap = Value;
    update();
}

void TMMPanelFill::SetBevelOuter(TPanelBevel Value)
{
    FBevelOuter = Value;
    update();
}

void TMMPanelFill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPixmap face = FBitmap.Bitmap();
    if (face.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawPixmap(rect(), face);
    // The bevel is drawn after the face so that the picture does not cover it.
    DrawBevel(painter, rect(), FBevelOuter);
}

}  // namespace pack
