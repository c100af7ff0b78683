/*
 * Paints two folder pictures in code, one closed and one opened, and hands them out as icons. Each
 * picture is an antialiased back outline with a tab, with a front panel drawn over it, all on a
 * transparent pixmap. Each icon is painted once, on first use, and shared by every later call.
 */
#include "ui/pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ui {

namespace {

QPixmap PaintFolder(bool opened)
{
    constexpr int size = 28;  // drawn large, scaled down by the list
    QPixmap picture(size, size);
    // A new QPixmap's contents are undefined, so it is filled transparent first; the corners
    // outside both paths then stay clear.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge(0x50, 0x40, 0x00);
    p.setPen(QPen(edge, 1.5));
    // Back with its tab.
    QPainterPath back;
    back.moveTo(2, 7);
    back.lineTo(10, 7);
    back.lineTo(12, 4);
    back.lineTo(20, 4);
    back.lineTo(22, 7);
    back.lineTo(26, 7);
    back.lineTo(26, 24);
    back.lineTo(2, 24);
    back.closeSubpath();
    p.setBrush(QColor(0xd8, 0xb0, 0x30));
    p.drawPath(back);
    // Front: flat when closed, tilted open.
    QPainterPath front;
    // The open front starts four pixels in from the back's left edge and leans to the right, so
    // its top edge runs one pixel past the back's right side.
    if (opened) {
        front.moveTo(6, 12);
        front.lineTo(27, 12);
        front.lineTo(23, 24);
        front.lineTo(2, 24);
    } else {
        front.moveTo(2, 10);
        front.lineTo(26, 10);
        front.lineTo(26, 24);
        front.lineTo(2, 24);
    }
    front.closeSubpath();
    p.setBrush(opened ? QColor(0xff, 0xe0, 0x70) : QColor(0xf0, 0xc8, 0x40));
    p.drawPath(front);
    return picture;
}

}  // namespace

QIcon FolderIcon(bool Opened)
{
    // Function-local statics paint each picture only on the first call; every later call returns
    // the same two icons.
    static const QIcon opened(PaintFolder(true));
    static const QIcon closed(PaintFolder(false));
    return Opened ? opened : closed;
}

}  // namespace ui
