// The help window for the program's own help file: HTML with one named anchor
// per topic ("MainForm", "FAQ", "Devices") and one per help context number
// (its decimal digits). One window serves every request; it stays open beside
// the program's windows and takes input beside a modal dialog.
#pragma once

#include <QDialog>

#include <string>

class QMenuBar;
class QTextBrowser;

namespace ui {

// The property that holds the help context of a widget, a menu or a menu
// item (an int; none when unset).
inline constexpr const char* kHelpContextProperty = "helpContext";

// The folder of the running program, with a trailing separator.
std::string ProgramFolder();

// The application's help file (set by the main window); until it is set, the
// file "nvlumo.hlp" in the program's folder.
void SetApplicationHelpFile(const std::string& FileName);
std::string ApplicationHelpFile();

// Shows the topic or context of the application's help file; false, after the
// message a help viewer gives, when the file cannot be read.
bool HelpJump(const std::string& Topic);
bool HelpContext(int Context);
// Shows an anchor (empty: the top) of a help file given by its path.
bool ShowHelp(const std::string& HelpFile, const std::string& Anchor);

class THelpWindow : public QDialog {
    Q_OBJECT

public:
    explicit THelpWindow(QWidget* parent = nullptr);

    // False when the file cannot be read; the window is left as it was.
    bool Open(const std::string& HelpFile, const std::string& Anchor);
    void ScrollToAnchor();
    const std::string& HelpFile() const { return FHelpFile; }
    const std::string& Anchor() const { return FAnchor; }
    QTextBrowser* Browser() const { return FBrowser; }
    // Help takes input beside a modal dialog, as help does on every desktop.
    void TakeInputBesideModalWindow();

protected:
    bool event(QEvent* Event) override;

private:
    QTextBrowser* FBrowser;
    QMetaObject::Connection FOwnerHidden;
    std::string FHelpFile;
    std::string FAnchor;
};

// F1 in one of Bar's menus opens the help context of the highlighted item,
// or, when it has none or nothing is highlighted, of its menu, or else of
// the window that holds Bar; the open menus close. So does F1 on the bar
// itself while an entry of it is highlighted from the keyboard.
void InstallMenuHelp(QMenuBar* Bar);

// The help window once a help request has made it; null before.
THelpWindow* HelpWindow();
// Closes and frees the help window (tests, the program's end).
void CloseHelpWindow();

}  // namespace ui
