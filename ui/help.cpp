#include "ui/help.h"

#include "vcl/application.h"
#include "vcl/sysutils.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWindow>

namespace ui {

namespace {

std::string helpFile;
QPointer<THelpWindow> window;

THelpWindow& TheHelpWindow()
{
    if (!window) window = new THelpWindow();
    return *window;
}

}  // namespace

std::string ProgramFolder()
{
    const std::string folder = vcl::ExtractFilePath(vcl::Application->ExeName());
    return folder.empty() ? vcl::IncludeTrailingPathDelimiter(vcl::GetCurrentDir()) : folder;
}

void SetApplicationHelpFile(const std::string& FileName) { helpFile = FileName; }

std::string ApplicationHelpFile() { return helpFile.empty() ? ProgramFolder() + "nvlumo.hlp" : helpFile; }

bool HelpJump(const std::string& Topic) { return ShowHelp(ApplicationHelpFile(), Topic); }

bool HelpContext(int Context) { return ShowHelp(ApplicationHelpFile(), std::to_string(Context)); }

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
    help.TakeInputBesideModalWindow();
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

// A modal window blocks every other window of the program but those that
// belong to it; help is made one of its windows (a transient window of it,
// which the window manager also keeps above it), so it can be scrolled and
// its links followed while the dialog that asked for it is open.
void THelpWindow::TakeInputBesideModalWindow()
{
    QWindow* own = windowHandle();
    if (!own) return;
    QWidget* modal = QApplication::activeModalWidget();
    QWindow* owner = modal && modal != this ? modal->window()->windowHandle() : nullptr;
    if (own->transientParent() == owner) return;
    disconnect(FOwnerHidden);
    own->setTransientParent(owner);
    if (!owner) return;
    // Once that window closes, help stands on its own again, or beside the
    // modal window under it; asked after the close has been carried out.
    FOwnerHidden = connect(owner, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) QMetaObject::invokeMethod(this, &THelpWindow::TakeInputBesideModalWindow, Qt::QueuedConnection);
    });
}

// A modal window opened while help is shown, or a nested one closed.
bool THelpWindow::event(QEvent* Event)
{
    if (Event->type() == QEvent::WindowBlocked) TakeInputBesideModalWindow();
    return QDialog::event(Event);
}

bool THelpWindow::Open(const std::string& HelpFile, const std::string& Anchor)
{
    QFile file(QString::fromStdString(HelpFile));
    if (!file.open(QIODevice::ReadOnly)) return false;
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

namespace {

int HelpContextOf(const QObject* Object)
{
    const QVariant value = Object ? Object->property(kHelpContextProperty) : QVariant();
    return value.isValid() ? value.toInt() : 0;
}

// The context of a highlighted entry, else of the menus it lies in, else of
// the window.
int MenuEntryHelpContext(QAction* Entry, QWidget* Menu)
{
    if (const int context = HelpContextOf(Entry)) return context;
    for (QWidget* w = Menu; w; w = w->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(w))
            if (const int context = HelpContextOf(menu->menuAction())) return context;
        if (w->isWindow() && !qobject_cast<QMenu*>(w)) return HelpContextOf(w);
    }
    return 0;
}

bool IsF1(const QEvent* Event)
{
    return (Event->type() == QEvent::KeyPress || Event->type() == QEvent::ShortcutOverride) &&
           static_cast<const QKeyEvent*>(Event)->key() == Qt::Key_F1 &&
           static_cast<const QKeyEvent*>(Event)->modifiers() == Qt::NoModifier;
}

// Watches a menu bar and its menus for F1.
class TMenuHelp : public QObject {
public:
    explicit TMenuHelp(QMenuBar* Bar) : QObject(Bar) {}

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (!IsF1(Event)) return false;
        QAction* entry = nullptr;
        QWidget* menu = nullptr;
        if (auto* popup = qobject_cast<QMenu*>(Watched)) {
            entry = popup->activeAction();
            menu = popup;
        } else if (auto* bar = qobject_cast<QMenuBar*>(Watched); bar && bar->activeAction()) {
            entry = bar->activeAction();
            menu = bar;
        } else {
            return false;  // the window's own F1
        }
        // The bar's highlighted entry takes F1 before the window's shortcut does.
        if (Event->type() == QEvent::ShortcutOverride) {
            Event->accept();
            return true;
        }
        const int context = MenuEntryHelpContext(entry, menu);
        while (QWidget* open = QApplication::activePopupWidget()) open->close();
        if (auto* bar = qobject_cast<QMenuBar*>(menu)) bar->setActiveAction(nullptr);
        HelpContext(context);
        return true;
    }
};

}  // namespace

void InstallMenuHelp(QMenuBar* Bar)
{
    auto* help = new TMenuHelp(Bar);
    Bar->installEventFilter(help);
    for (QAction* entry : Bar->actions())
        if (QMenu* menu = entry->menu()) menu->installEventFilter(help);
}

THelpWindow* HelpWindow() { return window.data(); }

void CloseHelpWindow() { delete window.data(); }

}  // namespace ui
