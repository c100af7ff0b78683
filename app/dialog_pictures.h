// The look the dialogs share: their font, their background and the faces of
// their picture buttons.
#pragma once

#include <QPixmap>
#include <QString>

class QWidget;

namespace nv {

class TNVButton;

// "MS Sans Serif" of 11 pixels.
void SetDialogFont(QWidget* Form);
QPixmap DialogBackground(QSize Size);
// A button face with Caption, as large as the button.
void SetButtonPicture(TNVButton* Button, const QString& Caption);

}  // namespace nv
