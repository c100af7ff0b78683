/*
 * Shows a non-native QColorDialog modally from FColor and copies its selected colour into FColor
 * only when it is accepted.
 */
#include "ui/color_dialog.h"

#include <QColorDialog>

namespace ui {

bool TColorDialog::Execute(QWidget* Parent)
{
    QColorDialog dialog(ToQColor(FColor), Parent);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    FColor = FromQColor(dialog.selectedColor());
    return true;
}

}  // namespace ui
