// The application object's Qt side: Qt's event loop joined to the platform's
// message queue of the GUI thread, and message boxes as Qt message boxes.
//
// Once StartQtApplication has run, a message posted (or sent) to the GUI
// thread's queue from any thread wakes Qt, which then pumps that queue and the
// synchronized methods of other threads; Application->ProcessMessages pumps
// both the queue and Qt's events.
#pragma once

#include <string>

class QWidget;

namespace ui {

// Joins the running QApplication (which the caller made) to the class
// library's application object on the calling thread, which becomes the main
// thread. Installs the wake hook, the process-messages hook and the Qt message
// box. Calling it again changes nothing.
void StartQtApplication();
// Removes what StartQtApplication installed (tests, and the program's end).
void StopQtApplication();

// Runs Qt's event loop until MainForm has closed or a WM_QUIT reached the
// application object; the result is the loop's exit code.
int RunApplication(QWidget* MainForm);

// A Qt message box with the buttons, icon and default button of the flags
// (vcl MB_*); returns the IDOK .. IDNO of the button chosen, or the result of
// the box's cancel button when it is closed by its close box or Escape.
int QtMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags);

}  // namespace ui
