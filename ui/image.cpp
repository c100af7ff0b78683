#include "ui/image.h"

#include "platform/whole_file.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(const QPixmap& Value)
{
    FPicture = Value;
    update();
}

bool TImage::LoadPicture(const std::string& FileName)
{
    // Read as a regular file first: a name that a setting points at a FIFO
    // or a device must not hang the window that shows it.
    std::string bytes;
    QPixmap loaded;
    const bool ok = win::ReadRegularFile(FileName, bytes) == 0 &&
                    loaded.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()));
    SetPicture(ok ? loaded : QPixmap());
    return ok;
}

void TImage::SetStretch(bool Value)
{
    FStretch = Value;
    update();
}

void TImage::SetCenter(bool Value)
{
    FCenter = Value;
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (FPicture.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (FStretch) {
        painter.drawPixmap(rect(), FPicture);
        return;
    }
    QRect place(QPoint(0, 0), FPicture.deviceIndependentSize().toSize());
    if (FCenter) place.moveCenter(rect().center());
    painter.drawPixmap(place, FPicture);
}

void TImage::mousePressEvent(QMouseEvent* e)
{
    FPressed = e->button() == Qt::LeftButton;
    if (OnMouseDown)
        OnMouseDown(this, e->button(), e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TImage::mouseReleaseEvent(QMouseEvent* e)
{
    // Inside test in the control's coordinates before the handler moves it.
    const bool inside = rect().contains(e->position().toPoint());
    const bool click = FPressed && e->button() == Qt::LeftButton && inside;
    FPressed = false;
    if (OnMouseUp)
        OnMouseUp(this, e->button(), e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y());
    if (click) emit clicked();
}

}  // namespace ui
