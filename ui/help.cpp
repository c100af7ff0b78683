#include "ui/help.h"

#include "vcl/application.h"
#include "vcl/sysutils.h"

#include <QFile>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <climits>
#include <unistd.h>

namespace ui {

namespace {

std::string helpFile;
QPointer<THelpWindow> window;

THelpWindow& TheHelpWindow()
{
    if (!window)
        window = new THelpWindow();
    return *window;
}

}  // namespace

std::string ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return vcl::IncludeTrailingPathDelimiter(vcl::GetCurrentDir());
    return vcl::ExtractFilePath(std::string(path, static_cast<std::size_t>(length)));
}

void SetApplicationHelpFile(const std::string& FileName)
{
    helpFile = FileName;
}

std::string ApplicationHelpFile()
{
    return helpFile.empty() ? ProgramFolder() + "nvlumo.hlp" : helpFile;
}

bool HelpJump(const std::string& Topic)
{
    return ShowHelp(ApplicationHelpFile(), Topic);
}

bool HelpContext(int Context)
{
    return ShowHelp(ApplicationHelpFile(), std::to_string(Context));
}

bool ShowHelp(const std::string& HelpFile, const std::string& Anchor)
{
    THelpWindow& help = TheHelpWindow();
    if (!help.Open(HelpFile, Anchor)) {
        vcl::Application->MessageBox("Cannot find the " + vcl::ExtractFileName(HelpFile) +
                                         " file. Check that the file exists at " + HelpFile + ".",
                                     "Help", vcl::MB_OK | vcl::MB_ICONEXCLAMATION);
        return false;
    }
    help.show();
    help.raise();
    help.activateWindow();
    help.ScrollToAnchor();  // again, now that the page is laid out
    return true;
}

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent), FBrowser(new QTextBrowser(this))
{
    setWindowTitle("Help");
    setWindowFlags(Qt::Window);
    resize(560, 480);
    FBrowser->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FBrowser);
}

bool THelpWindow::Open(const std::string& HelpFile, const std::string& Anchor)
{
    QFile file(QString::fromStdString(HelpFile));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString html = QString::fromUtf8(file.readAll());
    FHelpFile = HelpFile;
    FAnchor = Anchor;
    FBrowser->setHtml(html);
    const QString title = FBrowser->documentTitle();
    setWindowTitle(title.isEmpty() ? "Help" : title);
    ScrollToAnchor();
    return true;
}

void THelpWindow::ScrollToAnchor()
{
    if (FAnchor.empty())
        FBrowser->moveCursor(QTextCursor::Start);
    else
        FBrowser->scrollToAnchor(QString::fromStdString(FAnchor));
}

THelpWindow* HelpWindow()
{
    return window.data();
}

void CloseHelpWindow()
{
    delete window.data();
}

}  // namespace ui
