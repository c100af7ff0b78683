/*
 * Gives the dialogs their shared look by handing off to the font and artwork helpers. Button faces
 * are drawn at the button's current size.
 */
#include "app/dialog_pictures.h"

#include "app/nv_button.h"
#include "app/resources/artwork.h"
#include "ui/form.h"

namespace nv {

void SetDialogFont(QWidget* Form) { ui::SetFontPixels(Form, "MS Sans Serif", 11); }

QPixmap DialogBackground(QSize Size) { return art::SteelBackground(Size); }

void SetButtonPicture(TNVButton* Button, const QString& Caption)
{
    Button->SetPicture(art::ButtonFace(Caption, Button->size()));
}

}  // namespace nv
