/*
 * Maps Qt key codes to virtual-key codes and gives TEdit key handling in which a keyDown handler
 * can consume keys and typed letters can be capitalised.
 */
#include "ui/edit.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace ui {

int VirtualKeyCode(const QKeyEvent* Event)
{
    const int key = Event->key();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Delete: return 46;
    default: break;
    }
    // F-keys are consecutive, so F5 gives 112 + 4 = 116; Qt's codes for digits and capital letters
    // equal their ASCII codes.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 112 + (key - Qt::Key_F1);
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return key;
    return 0;
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

void TEdit::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    emit entered();
}

void TEdit::keyPressEvent(QKeyEvent* e)
{
    e->ignore();
    emit keyDown(e);
    if (e->isAccepted()) return;
    e->accept();
    const QString typed = e->text();
    // Typed lowercase is replaced by a copy of the event carrying upper-case text.
    if (FUpperCase && !typed.isEmpty() && typed.toUpper() != typed) {
        QKeyEvent upper(e->type(), e->key(), e->modifiers(), typed.toUpper(), e->isAutoRepeat(),
                        static_cast<ushort>(e->count()));
        QLineEdit::keyPressEvent(&upper);
        return;
    }
    QLineEdit::keyPressEvent(e);
}

}  // namespace ui
