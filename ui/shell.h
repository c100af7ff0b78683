// Opening a document or link with the desktop's opener, as the shell's
// ShellExecute does.
#pragma once

#include <string>

class QUrl;
class QWidget;

namespace ui {

constexpr int SW_SHOW = 5;
// Results below 33 are failures.
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_NOASSOC = 31;
constexpr int kShellOk = 42;

// The address File names: itself when it carries a scheme of two or more
// letters (http:, mailto:, file: ...), otherwise a local file, relative names
// taken from Directory or, when that is empty, from the current folder.
QUrl ShellTarget(const std::string& File, const std::string& Directory);

// Asks the desktop to open File with the verb Operation ("open" or empty;
// other verbs are refused with SE_ERR_NOASSOC). Parameters and ShowCmd are
// accepted for the caller's sake: the opener takes neither. Returns above 32
// when the opener took it, SE_ERR_FNF for a local file that does not exist.
int ShellExecute(QWidget* Owner, const std::string& Operation, const std::string& File, const std::string& Parameters,
                 const std::string& Directory, int ShowCmd);

}  // namespace ui
