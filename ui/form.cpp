/*
 * Implements TForm's modal show, caption, centring and activation on QDialog, plus one-time font
 * substitutions. ShowModal clears FModalResult before exec(), and done() fills it in only when
 * nothing set it, so the value ShowModal returns comes from whichever close path ran.
 */
#include "ui/form.h"

#include "vcl/dialogs.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

namespace ui {

void InstallFontSubstitutes()
{
    // A function-local static runs its initialiser once, so the substitutions are inserted only on
    // the first call.
    static const bool installed = [] {
        // Condensed faces come nearest the widths the layouts were made for.
        QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "DejaVu Sans Condensed", "DejaVu Sans"});
        QFont::insertSubstitutions("Times New Roman", {"Liberation Serif", "DejaVu Serif Condensed", "DejaVu Serif"});
        return true;
    }();
    (void)installed;
}

void SetFontPixels(QWidget* Widget, const char* Family, int Pixels)
{
    QFont font = Widget->font();
    font.setFamily(Family);
    font.setPixelSize(Pixels);
    Widget->setFont(font);
}

TForm::TForm(vcl::TComponent* AOwner) : QDialog(nullptr), vcl::TComponent(AOwner)
{
    InstallFontSubstitutes();
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

TForm::~TForm() = default;

int TForm::ShowModal()
{
    // Reset first so a result left from an earlier show is not returned.
    FModalResult = vcl::mrNone;
    exec();
    return FModalResult;
}

void TForm::Close() { close(); }

void TForm::done(int result)
{
    // exec() ends through here: an OK-style close keeps the result that was
    // set, the close box and Escape (QDialog's reject) give mrCancel.
    if (FModalResult == vcl::mrNone) FModalResult = result == QDialog::Accepted ? vcl::mrOk : vcl::mrCancel;
    QDialog::done(result);
}

std::string TForm::Caption() const { return windowTitle().toStdString(); }

void TForm::SetCaption(const std::string& Value) { setWindowTitle(QString::fromStdString(Value)); }

void TForm::SetFixedClientSize(int Width, int Height) { setFixedSize(Width, Height); }

bool TForm::event(QEvent* e)
{
    // Activate runs before QDialog handles the activation.
    if (e->type() == QEvent::WindowActivate) Activate();
    return QDialog::event(e);
}

void TForm::showEvent(QShowEvent* e)
{
    // Only a show made by the program, not one the window system reports, is centred: the frame's
    // centre goes to the centre of the primary screen's available area.
    if (!e->spontaneous() && FPosition == poScreenCenter) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QDialog::showEvent(e);
}

}  // namespace ui
