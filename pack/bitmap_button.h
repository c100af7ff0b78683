// TMMBitmapButton: a push button whose face is a picture. The picture's
// transparent colour (white, when asked for) lets the window show through;
// the face moves one pixel down and right while pressed, and a disabled
// button draws greyed.
#pragma once

#include "pack/bitmap_list.h"

#include <QAbstractButton>

namespace pack {

class TMMBitmapButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit TMMBitmapButton(QWidget* parent = nullptr);

    void SetBitmap(TMMBitmapRef Value);
    // The face as drawn: the list's picture, with white made transparent when
    // WhiteTransparent is set.
    QPixmap Face() const;
    bool WhiteTransparent() const { return FWhiteTransparent; }
    void SetWhiteTransparent(bool Value);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    TMMBitmapRef FBitmap;
    bool FWhiteTransparent = false;
};

}  // namespace pack
