// TEdit: the class library's single-line edit over QLineEdit, with its enter
// and key-down events as signals (bound in the forms' layouts).
#pragma once

#include <QLineEdit>

#include <string>

class QKeyEvent;

namespace ui {

// The virtual-key code of a key event: VK_RETURN 13, VK_ESCAPE 27, VK_TAB 9,
// VK_BACK 8, VK_DELETE 46, F1..F12 112..123, digits and capital letters by
// their ASCII codes; 0 for keys without a code here.
int VirtualKeyCode(const QKeyEvent* Event);

class TEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TEdit(QWidget* parent = nullptr);

    std::string Text() const { return text().toStdString(); }
    void SetText(const std::string& Value) { setText(QString::fromStdString(Value)); }

    // Letters typed appear in capitals (text set by code is left as it is).
    bool UpperCaseInput() const { return FUpperCase; }
    void SetUpperCaseInput(bool Value) { FUpperCase = Value; }

signals:
    // The edit received the focus.
    void entered();
    // A key went down in the edit. The event arrives ignored; a handler that
    // accepts it keeps it from the edit.
    void keyDown(QKeyEvent* event);

protected:
    void focusInEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool FUpperCase = false;
};

}  // namespace ui
