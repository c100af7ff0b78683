// TFormEdit: the track-name editor. The caller fills it (SetText), shows it
// modally where it wants it, and then asks for the confirmed name in capitals
// with the extension forced (GetTrackName). Enter and OK keep the edit's
// text; Escape and Cancel put back the text the edit held when it was filled
// or entered.
#pragma once

#include "ui/form.h"

#include <memory>
#include <string>

class QKeyEvent;

namespace Ui {
class FormEdit;
}

namespace nv {

class TNVEdit;

class TFormEdit : public ui::TForm {
    Q_OBJECT

public:
    explicit TFormEdit(vcl::TComponent* AOwner);
    ~TFormEdit() override;

    // The edit's text unchanged.
    virtual std::string GetText() const;
    // Fills the edit and keeps Text as the text to restore.
    virtual void SetText(const std::string& Text);
    // Upper-cases the edit's text (writing it back into the edit) and returns
    // it with "." and Extension (in capitals) unless it ends in them already.
    virtual std::string GetTrackName(const std::string& Extension);

    TNVEdit* Edit() const;

public slots:
    void dfsEditEnter();
    void dfsEditKeyDown(QKeyEvent* Key);
    void pbOKClick();
    void pbCancelClick();

private:
    void RestoreSavedText();

    std::unique_ptr<Ui::FormEdit> FUi;
    std::string FSavedText;
};

}  // namespace nv
