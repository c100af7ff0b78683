/*
 * Paints the program's artwork in code and returns each piece as a new pixmap of the size asked:
 * captioned button faces, transport buttons, streaked steel and inset backgrounds, slider parts, a
 * two-LED radio strip, the about background and the credits logo. Private helpers do the shared
 * work: Blank makes the filled pixmap each picture starts from, FitText shrinks a caption to its
 * box, Brush streaks a vertical gradient pixel by pixel, and Symbol draws a transport glyph inside
 * a given box. Nothing is kept between calls beyond the constant colours.
 */
#include "app/resources/artwork.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace nv::art {

namespace {

const QColor kLime(0x00, 0xff, 0x00);
const QColor kCapTop(0x4a, 0x4e, 0x55);
const QColor kCapBottom(0x16, 0x18, 0x1c);

// With the default fill the pixmap is transparent, so any part the caller leaves unpainted stays
// see-through.
QPixmap Blank(QSize size, const QColor& fill = Qt::transparent)
{
    QPixmap picture(size);
    picture.fill(fill);
    return picture;
}

// Starts at pixelSize and drops one pixel at a time while the text is wider than the box less 6
// pixels (3 a side), never going below 7 pixels even if the text still overflows; for example, 13
// px text in a 60 px box shrinks until its advance is at most 54.
void FitText(QPainter& p, const QRectF& box, const QString& text, int pixelSize, bool bold)
{
    QFont font("DejaVu Sans");
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    // Shrink until the caption fits its box.
    while (font.pixelSize() > 7 && QFontMetricsF(font).horizontalAdvance(text) > box.width() - 6)
        font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, text);
}

// Fine horizontal streaks over a vertical gradient. The streaks are blended
// into the pixels row by row: a line drawn through the painter per row costs
// the raster engine far more than the whole picture is worth.
QImage Brush(QSize size, const QColor& top, const QColor& bottom, int streakAlpha)
{
    // Format_RGB32 lets each scanline be read and written as QRgb values; the painter's scope
    // closes before the pixels are touched.
    QImage image(size, QImage::Format_RGB32);
    {
        QPainter p(&image);
        QLinearGradient gradient(0, 0, 0, size.height());
        gradient.setColorAt(0, top);
        gradient.setColorAt(1, bottom);
        p.fillRect(image.rect(), gradient);
    }
    for (int y = 0; y < size.height(); ++y) {
        // The two sines sum to between -2 and 2, so after halving, shade lies between -streakAlpha
        // and streakAlpha; a positive shade lightens the row towards white and a negative one
        // darkens it towards black, and row 0 (shade 0) is left unchanged.
        const int shade = static_cast<int>((std::sin(y * 1.7) + std::sin(y * 0.37)) * 0.5 * streakAlpha);
        const int alpha = std::abs(shade);
        const int towards = shade >= 0 ? 255 : 0;
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Moves a channel alpha/255 of the way towards the target with integer division; for
            // example, channel 200 with alpha 10 towards 255 gives 200 + 550/255 = 202.
            auto blend = [&](int channel) { return channel + (towards - channel) * alpha / 255; };
            row[x] = qRgb(blend(qRed(row[x])), blend(qGreen(row[x])), blend(qBlue(row[x])));
        }
    }
    return image;
}

// Fills the glyph with colour and no outline; triangles and bars span the box's full height, and
// Stop's square and Pause's bars are sized from the height alone, centred on the box.
void Symbol(QPainter& p, Transport kind, const QRectF& box, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double w = box.width(), h = box.height();
    const QPointF c = box.center();
    // A right-pointing triangle with its flat side at left and its apex at right, on the box's
    // centre line.
    auto triangle = [&](double left, double right) {
        QPainterPath path;
        path.moveTo(left, c.y() - h / 2);
        path.lineTo(right, c.y());
        path.lineTo(left, c.y() + h / 2);
        path.closeSubpath();
        p.drawPath(path);
    };
    switch (kind) {
    case Transport::Play: triangle(box.left() + w * 0.15, box.right()); break;
    case Transport::Next:
        triangle(box.left(), c.x() + w * 0.1);
        p.drawRect(QRectF(c.x() + w * 0.2, box.top(), w * 0.18, h));
        break;
    // The mirror of Next: a left-pointing triangle from the right edge, with the bar near the left
    // edge.
    case Transport::Previous: {
        QPainterPath path;
        path.moveTo(box.right(), box.top());
        path.lineTo(c.x() - w * 0.1, c.y());
        path.lineTo(box.right(), box.bottom());
        path.closeSubpath();
        p.drawPath(path);
        p.drawRect(QRectF(box.left() + w * 0.12, box.top(), w * 0.18, h));
        break;
    }
    case Transport::Record: p.drawEllipse(c, std::min(w, h) / 2, std::min(w, h) / 2); break;
    case Transport::Stop: p.drawRect(QRectF(c.x() - h / 2, box.top(), h, h)); break;
    case Transport::Pause:
        p.drawRect(QRectF(c.x() - h * 0.45, box.top(), h * 0.3, h));
        p.drawRect(QRectF(c.x() + h * 0.15, box.top(), h * 0.3, h));
        break;
    // An upward triangle with a base 1.2 heights wide sitting just below the centre, above a bar a
    // quarter of the height tall along the bottom.
    case Transport::Eject: {
        QPainterPath path;
        path.moveTo(c.x() - h * 0.6, c.y() + h * 0.1);
        path.lineTo(c.x(), box.top());
        path.lineTo(c.x() + h * 0.6, c.y() + h * 0.1);
        path.closeSubpath();
        p.drawPath(path);
        p.drawRect(QRectF(c.x() - h * 0.6, box.bottom() - h * 0.25, h * 1.2, h * 0.25));
        break;
    }
    }
}

}  // namespace

QPixmap ButtonFace(const QString& Caption, QSize Size, bool WhiteOutside)
{
    QPixmap picture = Blank(Size, WhiteOutside ? Qt::white : Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing, !WhiteOutside);  // white-keyed faces need hard edges
    p.setRenderHint(QPainter::TextAntialiasing);
    // The half-pixel inset puts the 1-pixel outline on whole pixels inside the pixmap.
    const QRectF cap = QRectF(0.5, 0.5, Size.width() - 1.0, Size.height() - 1.0);
    QLinearGradient gradient(0, 0, 0, Size.height());
    gradient.setColorAt(0, kCapTop);
    gradient.setColorAt(0.5, QColor(0x2a, 0x2d, 0x33));
    gradient.setColorAt(1, kCapBottom);
    p.setBrush(gradient);
    p.setPen(QPen(QColor(0x0a, 0x0a, 0x0a), 1));
    p.drawRoundedRect(cap, 5, 5);
    // Highlight along the top edge.
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    // Ends 5 pixels from each side, matching the corner radius, so the highlight stays on the
    // straight part of the top edge.
    p.drawLine(QPointF(5, 1.5), QPointF(Size.width() - 5, 1.5));
    p.setPen(kLime);
    // Captions start at 13 px on faces 28 px tall or more and at 12 px otherwise; FitText may then
    // shrink them.
    FitText(p, cap, Caption, Size.height() >= 28 ? 13 : 12, true);
    return picture;
}

QPixmap SteelBackground(QSize Size)
{
    // Streaks of strength 10 here against 8 for the darker inset background.
    return QPixmap::fromImage(Brush(Size, QColor(0xc9, 0xcd, 0xd2), QColor(0x9a, 0x9f, 0xa6), 10));
}

QPixmap InsetBackground(QSize Size)
{
    return QPixmap::fromImage(Brush(Size, QColor(0x5c, 0x61, 0x68), QColor(0x3a, 0x3e, 0x44), 8));
}

QPixmap AboutBackground(QSize Size)
{
    QPixmap picture = Blank(Size);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, Size.height());
    gradient.setColorAt(0, QColor(0x06, 0x10, 0x24));
    gradient.setColorAt(1, QColor(0x00, 0x02, 0x08));
    p.fillRect(picture.rect(), gradient);
    // A faint sound wave across the middle.
    QPainterPath wave;
    // The wave's baseline lies at 62% of the height; its swing reaches at most 40 pixels, and the
    // envelope is 0 at both edges and 1 in the middle, so the wave fades in and out across the
    // width.
    const double mid = Size.height() * 0.62;
    wave.moveTo(0, mid);
    for (int x = 0; x <= Size.width(); x += 2) {
        const double envelope = std::sin(M_PI * x / Size.width());
        wave.lineTo(x, mid + std::sin(x * 0.11) * std::sin(x * 0.013) * 40 * envelope);
    }
    p.setPen(QPen(QColor(0x00, 0xc0, 0x40, 60), 2));
    p.drawPath(wave);
    return picture;
}

QPixmap TransportButton(Transport Kind, QSize Size)
{
    // Play, Next and Previous are round, antialiased buttons on a transparent ground; the rest are
    // square buttons on white drawn with hard edges.
    const bool round = Kind == Transport::Play || Kind == Transport::Next || Kind == Transport::Previous;
    QPixmap picture = Blank(Size, round ? Qt::transparent : Qt::white);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing, round);
    const QRectF box(1, 1, Size.width() - 2.0, Size.height() - 2.0);
    if (round) {
        // The gradient's bright centre sits up and to the left of the middle by a fifth of the
        // box, lighting the dome from above.
        QRadialGradient gradient(box.center() - QPointF(box.width() * 0.2, box.height() * 0.2), box.width() * 0.7);
        gradient.setColorAt(0, QColor(0x6a, 0x70, 0x78));
        gradient.setColorAt(1, QColor(0x14, 0x16, 0x1a));
        p.setBrush(gradient);
        p.setPen(QPen(QColor(0x08, 0x08, 0x08), 1.5));
        p.drawEllipse(box);
        // The glyph box is 36% of the button's width, centred on it.
        const double s = box.width() * 0.36;
        Symbol(p, Kind, QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s), kLime);
    } else {
        QLinearGradient gradient(0, 0, 0, Size.height());
        gradient.setColorAt(0, kCapTop);
        gradient.setColorAt(1, kCapBottom);
        p.setBrush(gradient);
        p.setPen(QColor(0x08, 0x08, 0x08));
        // With a 1-pixel pen this rectangle covers columns 1 to width-2, leaving a one-pixel white
        // margin on every side.
        p.drawRect(QRect(1, 1, Size.width() - 3, Size.height() - 3));
        const double s = Size.height() * 0.45;
        // Record's glyph is red; every other square button uses lime.
        const QColor colour = Kind == Transport::Record ? QColor(0xff, 0x20, 0x20) : kLime;
        p.setRenderHint(QPainter::Antialiasing, false);
        Symbol(p, Kind, QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s), colour);
    }
    return picture;
}

QPixmap SliderThumb(QSize Size)
{
    QPixmap picture = Blank(Size);
    QPainter p(&picture);
    QLinearGradient gradient(0, 0, Size.width(), 0);
    gradient.setColorAt(0, QColor(0xe8, 0xe8, 0xe8));
    gradient.setColorAt(1, QColor(0x70, 0x70, 0x70));
    p.fillRect(picture.rect(), gradient);
    p.setPen(QColor(0x20, 0x20, 0x20));
    // Shrinking the rectangle by one keeps the 1-pixel outline inside the pixmap.
    p.drawRect(picture.rect().adjusted(0, 0, -1, -1));
    return picture;
}

QPixmap SliderTrack(QSize Size)
{
    QPixmap picture = Blank(Size, QColor(0x10, 0x10, 0x10));
    QPainter p(&picture);
    p.setPen(QColor(0x00, 0x80, 0x00));
    const int mid = Size.height() / 2;
    // A green centre line, inset 2 pixels at each end.
    p.drawLine(2, mid, Size.width() - 3, mid);
    p.setPen(QColor(0x60, 0x60, 0x60));
    p.drawRect(picture.rect().adjusted(0, 0, -1, -1));
    return picture;
}

QPixmap RadioGlyphs(QSize GlyphSize)
{
    // A strip twice the glyph's width: glyph 0 on the left is the dark off LED, glyph 1 on the
    // right the lime on LED.
    QPixmap picture = Blank(QSize(GlyphSize.width() * 2, GlyphSize.height()));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    for (int glyph = 0; glyph < 2; ++glyph) {
        // Each LED is inset 2.5 pixels at the sides and 1.5 at top and bottom of its own cell.
        const QRectF led(glyph * GlyphSize.width() + 2.5, 1.5, GlyphSize.width() - 5.0, GlyphSize.height() - 3.0);
        p.setPen(QPen(QColor(0x10, 0x10, 0x10), 1));
        p.setBrush(glyph == 0 ? QColor(0x20, 0x40, 0x20) : kLime);
        p.drawEllipse(led);
    }
    return picture;
}

QPixmap CreditsLogo(QSize Size)
{
    QPixmap picture = Blank(Size, QColor(0x00, 0x00, 0x00));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient band(0, 0, Size.width(), 0);
    band.setColorAt(0, QColor(0x00, 0x20, 0x08));
    band.setColorAt(0.5, QColor(0x00, 0x50, 0x18));
    band.setColorAt(1, QColor(0x00, 0x20, 0x08));
    p.fillRect(picture.rect(), band);
    p.setPen(QColor(0x00, 0xff, 0x60));
    QFont font("DejaVu Serif");
    // The letters are 8 pixels shorter than the logo's height, but never below 10 pixels.
    font.setPixelSize(std::max(10, Size.height() - 8));
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(font);
    p.drawText(picture.rect(), Qt::AlignCenter, "NORVANE");
    return picture;
}

}  // namespace nv::art
