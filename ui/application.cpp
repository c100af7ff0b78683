#include "ui/application.h"

#include "vcl/application.h"
#include "vcl/thread.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <optional>
#include <vector>

namespace ui {

namespace {

std::atomic<bool> pumpQueued{false};
bool started = false;
vcl::TProcessMessagesHook previousProcessHook;
vcl::TMessageBoxHook previousBoxHook;

// Handles what waits in the GUI thread's queue and the synchronized methods;
// runs on the GUI thread as a queued call that a post scheduled.
void PumpPlatformQueue()
{
    pumpQueued = false;
    if (!started) return;
    if (const std::optional<int> quitCode = vcl::Application->HandleQueuedMessages()) QCoreApplication::exit(*quitCode);
}

// Called on the posting thread: schedule one pump on the GUI thread, however
// many posts arrive before it runs.
void WakeGuiThread()
{
    if (pumpQueued.exchange(true)) return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &PumpPlatformQueue, Qt::QueuedConnection);
    else
        pumpQueued = false;
}

struct ButtonChoice {
    QMessageBox::StandardButton button;
    int result;
};

std::vector<ButtonChoice> ButtonsOf(unsigned type)
{
    using B = QMessageBox;
    switch (type) {
    case vcl::MB_OKCANCEL: return {{B::Ok, vcl::IDOK}, {B::Cancel, vcl::IDCANCEL}};
    case vcl::MB_ABORTRETRYIGNORE:
        return {{B::Abort, vcl::IDABORT}, {B::Retry, vcl::IDRETRY}, {B::Ignore, vcl::IDIGNORE}};
    case vcl::MB_YESNOCANCEL: return {{B::Yes, vcl::IDYES}, {B::No, vcl::IDNO}, {B::Cancel, vcl::IDCANCEL}};
    case vcl::MB_YESNO: return {{B::Yes, vcl::IDYES}, {B::No, vcl::IDNO}};
    case vcl::MB_RETRYCANCEL: return {{B::Retry, vcl::IDRETRY}, {B::Cancel, vcl::IDCANCEL}};
    default: return {{B::Ok, vcl::IDOK}};
    }
}

QMessageBox::Icon IconOf(unsigned flags)
{
    switch (flags & vcl::MB_ICONMASK) {
    case vcl::MB_ICONHAND: return QMessageBox::Critical;
    case vcl::MB_ICONQUESTION: return QMessageBox::Question;
    case vcl::MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case vcl::MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// Ends the event loop when the main form has closed (hidden for good).
class MainFormWatcher : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !static_cast<QWidget*>(watched)->isVisible()) QCoreApplication::quit();
        return false;
    }
};

}  // namespace

int QtMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags)
{
    QMessageBox box(IconOf(Flags), QString::fromStdString(Caption), QString::fromStdString(Text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    const std::vector<ButtonChoice> choices = ButtonsOf(Flags & vcl::MB_TYPEMASK);
    for (const ButtonChoice& choice : choices) box.addButton(choice.button);
    const std::size_t defaultIndex = (Flags & vcl::MB_DEFMASK) >> 8;
    box.setDefaultButton(choices[defaultIndex < choices.size() ? defaultIndex : 0].button);
    box.exec();
    const auto chosen = box.standardButton(box.clickedButton());
    for (const ButtonChoice& choice : choices)
        if (choice.button == chosen) return choice.result;
    // Closed without a button: what Escape would give.
    for (const ButtonChoice& choice : choices)
        if (choice.result == vcl::IDCANCEL || choice.result == vcl::IDNO) return choice.result;
    return choices.front().result;
}

void StartQtApplication()
{
    if (started) return;
    started = true;
    vcl::SetMainThread();
    vcl::Application->SetMainQueueWakeHook(&WakeGuiThread);
    previousProcessHook =
        vcl::Application->SetProcessMessagesHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    previousBoxHook = vcl::Application->SetMessageBoxHook(&QtMessageBox);
    // Messages that were posted before the hook existed.
    WakeGuiThread();
}

void StopQtApplication()
{
    if (!started) return;
    started = false;
    vcl::Application->SetMainQueueWakeHook({});
    vcl::Application->SetProcessMessagesHook(std::move(previousProcessHook));
    vcl::Application->SetMessageBoxHook(std::move(previousBoxHook));
    previousProcessHook = {};
    previousBoxHook = {};
}

int RunApplication(QWidget* MainForm)
{
    StartQtApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    MainFormWatcher watcher;
    if (MainForm) {
        MainForm->installEventFilter(&watcher);
        MainForm->show();
    }
    if (vcl::Application->Terminated()) return 0;
    return QApplication::exec();
}

}  // namespace ui
