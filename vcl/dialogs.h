// The class library's message dialog, shown through the application's
// message-box hook.
#pragma once

#include <string>

namespace vcl {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
};
using TMsgDlgButtons = unsigned;  // a set of TMsgDlgBtn

// Modal results; they equal the message box results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// Shows Msg in a message box captioned "Warning", "Error", "Information",
// "Confirm" or (mtCustom) the application's title, with the type's icon and
// the buttons asked for, and returns the modal result. Button sets that a
// message box cannot show (Yes/No/OK/Cancel/Abort/Retry/Ignore combinations
// other than OK, OK+Cancel, Yes+No, Yes+No+Cancel, Abort+Retry+Ignore,
// Retry+Cancel) raise EInvalidOperation.
int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx = 0);

}  // namespace vcl
