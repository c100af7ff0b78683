// TMMPictureRadioButton: a radio button drawn from a picture of glyphs side by
// side (unchecked, then checked). Checking one unchecks the other picture
// radio buttons of the same parent; a click checks it and fires clicked().
#pragma once

#include "pack/bitmap_list.h"

#include <QAbstractButton>
#include <QColor>

namespace pack {

class TMMPictureRadioButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit TMMPictureRadioButton(QWidget* parent = nullptr);

    bool Checked() const { return isChecked(); }
    void SetChecked(bool Value);

    void SetGlyph(TMMBitmapRef Value);
    QPixmap Glyph() const { return FGlyph.Bitmap(); }
    int NumGlyphs() const { return FNumGlyphs; }
    void SetNumGlyphs(int Value);
    // The picture drawn for the current state.
    QPixmap Face() const;

    // Caption colours for the checked and the unchecked state.
    void SetActiveColor(const QColor& Value)
    {
        FActiveColor = Value;
        update();
    }
    void SetInactiveColor(const QColor& Value)
    {
        FInactiveColor = Value;
        update();
    }

protected:
    void paintEvent(QPaintEvent* e) override;
    void nextCheckState() override;

private:
    void UncheckSiblings();

    TMMBitmapRef FGlyph;
    int FNumGlyphs = 2;
    QColor FActiveColor = Qt::yellow;
    QColor FInactiveColor = Qt::black;
};

}  // namespace pack
