// TNVButton, the program's picture button: a picture control that moves one
// pixel right and down while a mouse button holds it down; and TNVEdit, the
// single-line edit of the track-name editor.
#pragma once

#include "ui/edit.h"
#include "ui/image.h"

namespace nv {

class TNVButton : public ui::TImage {
    Q_OBJECT

public:
    // Assigns PressDown and PressUp to the mouse-down and mouse-up events; a
    // layout that assigns other handlers replaces them.
    explicit TNVButton(QWidget* parent = nullptr);

    virtual void PressDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void PressUp(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
};

class TNVEdit : public ui::TEdit {
    Q_OBJECT

public:
    using ui::TEdit::TEdit;
};

}  // namespace nv
