/*
 * Paints a button face from a picture named by a list reference, looked up again at every paint so
 * that a list filled later still shows. Face adds the optional white mask. paintEvent fades a
 * disabled face, centres it, nudges it while pressed and draws the style's focus frame inset by 3
 * pixels.
 */
#include "pack/bitmap_button.h"

#include <QBitmap>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace pack {

TMMBitmapButton::TMMBitmapButton(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::StrongFocus); }

void TMMBitmapButton::SetBitmap(TMMBitmapRef Value)
{
    FBitmap = Value;
    update();
}

void TMMBitmapButton::SetWhiteTransparent(bool Value)
{
    FWhiteTransparent = Value;
    update();
}

QPixmap TMMBitmapButton::Face() const
{
    QPixmap face = FBitmap.Bitmap();
    if (FWhiteTransparent && !face.isNull()) face.setMask(face.createMaskFromColor(Qt::white, Qt::MaskInColor));
    return face;
}

QSize TMMBitmapButton::sizeHint() const
{
    const QPixmap face = FBitmap.Bitmap();
    // Without a picture the hint falls back to 75 by 25 pixels; with one it is exactly the
    // picture's size.
    return face.isNull() ? QSize(75, 25) : face.size();
}

void TMMBitmapButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QPixmap face = Face();
    if (!face.isNull()) {
        if (!isEnabled()) {
            QPixmap grey(face.size());
            // The transparent fill keeps the masked areas see-through once the face is drawn over
            // it at 40 percent opacity.
            grey.fill(Qt::transparent);
            QPainter greyPainter(&grey);
            greyPainter.setOpacity(0.4);
            greyPainter.drawPixmap(0, 0, face);
            face = grey;
        }
        const QPoint shift = isDown() ? QPoint(1, 1) : QPoint(0, 0);
        QRect place(QPoint(0, 0), face.size());
        place.moveCenter(rect().center());
        painter.drawPixmap(place.topLeft() + shift, face);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

}  // namespace pack
