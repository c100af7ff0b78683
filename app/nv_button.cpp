/*
 * Makes the picture control behave as a pressed button by shifting it while the mouse holds it
 * down.
 */
#include "app/nv_button.h"

namespace nv {

TNVButton::TNVButton(QWidget* parent) : ui::TImage(parent)
{
    OnMouseDown = [this](QObject* s, Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
        PressDown(s, b, m, x, y);
    };
    OnMouseUp = [this](QObject* s, Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
        PressUp(s, b, m, x, y);
    };
}

// Press moves the button one pixel right and down, and release moves it back, so it returns to its
// place only when each press is paired with a release.
void TNVButton::PressDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { move(x() + 1, y() + 1); }

void TNVButton::PressUp(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { move(x() - 1, y() - 1); }

}  // namespace nv
