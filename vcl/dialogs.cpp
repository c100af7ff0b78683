/*
 * Turns a dialog type and button set into message-box flags and a caption, then shows the box
 * through the global Application object.
 */
#include "vcl/dialogs.h"

#include "vcl/application.h"

namespace vcl {

namespace {

struct ButtonSet {
    TMsgDlgButtons buttons;
    unsigned flags;
};

constexpr ButtonSet kButtonSets[] = {
    {mbOK, MB_OK},
    {mbOK | mbCancel, MB_OKCANCEL},
    {mbYes | mbNo, MB_YESNO},
    {mbYes | mbNo | mbCancel, MB_YESNOCANCEL},
    {mbAbort | mbRetry | mbIgnore, MB_ABORTRETRYIGNORE},
    {mbRetry | mbCancel, MB_RETRYCANCEL},
};

unsigned ButtonFlags(TMsgDlgButtons buttons)
{
    // Only an exact set matches, so mbYes | mbOK finds no entry and raises.
    for (const ButtonSet& set : kButtonSets)
        if (set.buttons == buttons) return set.flags;
    throw EInvalidOperation("A message box cannot show this set of buttons");
}

std::string Caption(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirm";
    case mtCustom: break;
    }
    // mtCustom, like any value outside the enumeration, takes the application's title.
    return Application->Title();
}

unsigned IconFlags(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return MB_ICONWARNING;
    case mtError: return MB_ICONERROR;
    case mtInformation: return MB_ICONINFORMATION;
    case mtConfirmation: return MB_ICONQUESTION;
    case mtCustom: break;
    }
    return 0;
}

}  // namespace

int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int)
{
    // The help context is ignored; an unsupported button set raises before any box is shown.
    const unsigned flags = ButtonFlags(Buttons) | IconFlags(DlgType);
    return Application->MessageBox(Msg, Caption(DlgType), flags);
}

}  // namespace vcl
