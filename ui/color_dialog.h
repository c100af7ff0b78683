// TColorDialog: the class library's colour chooser over QColorDialog.
#pragma once

#include "ui/string_grid.h"

class QWidget;

namespace ui {

class TColorDialog {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    // Shows the chooser modally, starting from Color; true, with Color set to
    // the choice, when it was confirmed; false, Color unchanged, otherwise.
    bool Execute(QWidget* Parent = nullptr);

private:
    TColor FColor = clBlack;
};

}  // namespace ui
