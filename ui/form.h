// TForm: a window of the class library over QDialog. It is a component (its
// owner frees it) and a top-level Qt window with a fixed client size, a
// caption, a place on the screen, a modal show and the window's activate
// event.
#pragma once

#include "vcl/component.h"

#include <QDialog>

#include <string>

namespace ui {

enum TPosition { poDesigned, poScreenCenter };

// Maps the fonts the window layouts name ("MS Sans Serif", "Times New Roman")
// to fonts this system has. Every TForm does it once; calling it again
// changes nothing.
void InstallFontSubstitutes();
// Sets a widget's font family and size in pixels (its children inherit it).
void SetFontPixels(QWidget* Widget, const char* Family, int Pixels);

class TForm : public QDialog, public vcl::TComponent {
    Q_OBJECT

public:
    explicit TForm(vcl::TComponent* AOwner);
    ~TForm() override;

    // Shows the window modally and returns its modal result when it has
    // closed (mrCancel when it was closed by its close box or Escape).
    virtual int ShowModal();
    // Closes the window; a modal show returns.
    void Close();
    int ModalResult() const { return FModalResult; }
    void SetModalResult(int Value) { FModalResult = Value; }

    std::string Caption() const;
    void SetCaption(const std::string& Value);

    // Where the window goes when it is shown.
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition Value) { FPosition = Value; }
    // A fixed dialog border around a client area of this size.
    void SetFixedClientSize(int Width, int Height);

protected:
    // The window has become the program's active window.
    virtual void Activate() {}
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void done(int result) override;

private:
    TPosition FPosition = poDesigned;
    int FModalResult = 0;
};

}  // namespace ui
