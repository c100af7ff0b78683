/*
 * Implements the track-name dialog: the constructor builds the generated form, paints its
 * background and buttons, and turns on capital input in the edit. SetText and entering the edit
 * both record the text that Cancel and Escape put back, while OK and Enter only close.
 * GetTrackName reads the edit after the dialog closes and forces capitals and the extension.
 */
#include "app/track_name_editor.h"

#include "app/dialog_pictures.h"
#include "app/nv_button.h"
#include "app/string_functions.h"
#include "ui_track_name.h"

#include <QKeyEvent>

namespace nv {

namespace {
// Virtual-key values of Enter and Escape, compared with the low byte of ui::VirtualKeyCode.
constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;
}  // namespace

TFormEdit::TFormEdit(vcl::TComponent* AOwner) : ui::TForm(AOwner), FUi(std::make_unique<Ui::FormEdit>())
{
    FUi->setupUi(this);
    SetDialogFont(this);
    FUi->NVButton1->SetStretch(true);
    FUi->NVButton1->SetPicture(DialogBackground(FUi->NVButton1->size()));
    SetButtonPicture(FUi->pbOK, "OK");
    SetButtonPicture(FUi->pbCancel, "Cancel");
    SetButtonPicture(FUi->pbHelp, "Help");
    FUi->dfsEdit->SetUpperCaseInput(true);
    FUi->dfsEdit->setFocus();
}

TFormEdit::~TFormEdit() = default;

TNVEdit* TFormEdit::Edit() const { return FUi->dfsEdit; }

std::string TFormEdit::GetText() const { return FUi->dfsEdit->Text(); }

void TFormEdit::SetText(const std::string& Text)
{
    FUi->dfsEdit->SetText(Text);
    FSavedText = Text;
}

std::string TFormEdit::GetTrackName(const std::string& Extension)
{
    // The capitals are written back, so the edit shows the name as returned.
    const std::string text = UpperCaseText(FUi->dfsEdit->Text());
    FUi->dfsEdit->SetText(text);
    const std::string extension = UpperCaseText(Extension);
    std::string afterDot, beforeDot;
    SplitAtLastDot(text, afterDot, beforeDot);
    // "song.wav" with "wav" gives "SONG.WAV"; "song" gives "SONG.WAV"; "a.b" gives "A.B.WAV",
    // since only a matching last extension is kept.
    if (afterDot == extension) return beforeDot + "." + afterDot;
    return text + "." + extension;
}

// Each entry moves the restore point, so Escape undoes only changes made since the edit was last
// entered.
void TFormEdit::dfsEditEnter() { FSavedText = FUi->dfsEdit->Text(); }

void TFormEdit::dfsEditKeyDown(QKeyEvent* Key)
{
    switch (ui::VirtualKeyCode(Key) & 0xFF) {
    case VK_RETURN:
        // Accepting the event marks the key handled.
        Key->accept();
        Close();
        break;
    case VK_ESCAPE:
        Key->accept();
        RestoreSavedText();
        Close();
        break;
    default: break;
    }
}

void TFormEdit::pbOKClick() { Close(); }

void TFormEdit::pbCancelClick()
{
    RestoreSavedText();
    Close();
}

void TFormEdit::RestoreSavedText() { FUi->dfsEdit->SetText(FSavedText); }

}  // namespace nv
