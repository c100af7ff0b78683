// TImage: the class library's picture control. It draws its picture at the
// top left, centred or stretched over the control; pictures with an alpha
// channel draw transparent. Clicks are delivered as clicked(); the mouse-down
// and mouse-up events are assignable, as in a window layout.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <string>

namespace ui {

class TImage : public QWidget {
    Q_OBJECT

public:
    using TMouseEvent =
        std::function<void(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;

    explicit TImage(QWidget* parent = nullptr);

    const QPixmap& Picture() const { return FPicture; }
    void SetPicture(const QPixmap& Value);
    // Loads a picture file; false (and no picture) when it cannot be read or
    // is not a regular file (a FIFO or a device is refused, never waited on).
    bool LoadPicture(const std::string& FileName);

    bool Stretch() const { return FStretch; }
    void SetStretch(bool Value);
    bool Center() const { return FCenter; }
    void SetCenter(bool Value);

    int Left() const { return x(); }
    int Top() const { return y(); }
    void SetLeft(int Value) { move(Value, y()); }
    void SetTop(int Value) { move(x(), Value); }

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QPixmap FPicture;
    bool FStretch = false;
    bool FCenter = false;
    bool FPressed = false;
};

}  // namespace ui
