/*
 * Draws a checkable button from one slice of a strip of glyphs and keeps it exclusive among the
 * picture radio buttons that share its parent. Every change of check state, whether from a click
 * or from code, runs the toggled handler, which unchecks the siblings and repaints. A click goes
 * through nextCheckState, so it can check the button but not uncheck it.
 */
#include "pack/picture_radio.h"

#include <QPainter>

namespace pack {

TMMPictureRadioButton::TMMPictureRadioButton(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    // The group is the parent's picture radio buttons, not Qt's auto-exclusive
    // siblings (which would take in other checkable buttons too).
    setAutoExclusive(false);
    setFocusPolicy(Qt::StrongFocus);
    // Unchecking a sibling fires that sibling's toggled with false, which only repaints it, so the
    // handler does not run the sibling loop again.
    connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked) UncheckSiblings();
        update();
    });
}

void TMMPictureRadioButton::SetChecked(bool Value) { setChecked(Value); }

void TMMPictureRadioButton::SetGlyph(TMMBitmapRef Value)
{
    FGlyph = Value;
    update();
}

void TMMPictureRadioButton::SetNumGlyphs(int Value)
{
    FNumGlyphs = Value < 1 ? 1 : Value;
    update();
}

QPixmap TMMPictureRadioButton::Face() const
{
    const QPixmap glyphs = FGlyph.Bitmap();
    if (glyphs.isNull()) return glyphs;
    // The strip is cut into FNumGlyphs equal slices, and SetNumGlyphs keeps that at least 1. For
    // example, with an 80-pixel strip and 2 glyphs, a checked button shows pixels 40..79.
    const int width = glyphs.width() / FNumGlyphs;
    const int index = isChecked() && FNumGlyphs > 1 ? 1 : 0;
    return glyphs.copy(index * width, 0, width, glyphs.height());
}

void TMMPictureRadioButton::nextCheckState()
{
    // A click checks; it never unchecks.
    setChecked(true);
}

void TMMPictureRadioButton::UncheckSiblings()
{
    if (!parentWidget()) return;
    // Only direct children of the parent take part, so picture radio buttons nested inside another
    // widget form a group of their own.
    for (auto* other : parentWidget()->findChildren<TMMPictureRadioButton*>(Qt::FindDirectChildrenOnly))
        if (other != this && other->isChecked()) other->setChecked(false);
}

void TMMPictureRadioButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPixmap face = Face();
    if (!face.isNull()) {
        painter.drawPixmap(0, (height() - face.height()) / 2, face);
    } else {
        painter.setPen(Qt::black);
        painter.setBrush(isChecked() ? FActiveColor : Qt::white);
        painter.drawEllipse(rect().adjusted(2, 2, -3, -3));
    }
    if (!text().isEmpty()) {
        painter.setPen(isChecked() ? FActiveColor : FInactiveColor);
        // The caption starts two pixels past the face's width; without a picture the width is 0.
        painter.drawText(rect().adjusted(face.width() + 2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

}  // namespace pack
