#include "ui/application.h"

#include "vcl/application.h"
#include "vcl/thread.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ui {

namespace {

std::atomic<bool> pumpQueued{false};
bool started = false;
vcl::TProcessMessagesHook previousProcessHook;
vcl::TMessageBoxHook previousBoxHook;
vcl::TUserInputHoldHook previousHoldHook;

void WakeGuiThread();

// Handles what waits in the GUI thread's queue and the synchronized methods,
// a turn's share at a time; runs on the GUI thread as a queued call that a
// post scheduled, and schedules the next turn when messages are left.
void PumpPlatformQueue()
{
    pumpQueued = false;
    if (!started) return;
    bool more = false;
    if (const std::optional<int> quitCode =
            vcl::Application->HandleQueuedMessages(vcl::TApplication::MessagesPerTurn, more)) {
        QCoreApplication::exit(*quitCode);
        return;
    }
    if (more) WakeGuiThread();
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

// What a person does to the program: keys (and the shortcuts they trigger),
// the mouse, the wheel, touch and pen, text input, and closing a window.
// A close the program asks for itself is sent, not spontaneous, and runs.
bool IsUserInput(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture: return true;
    case QEvent::Close: return event.spontaneous();
    default: return false;
    }
}

// Holds the user's input while a wait for the engine pumps the event loop,
// and hands it back afterwards in its order. Input from the window system
// stays in Qt's own queue (the hold pumps with ExcludeUserInputEvents); this
// keeps what that lets through: input posted as events, the shortcuts it
// triggers, a close from a platform that does not count it as input. A
// message box opened during the hold takes its input as usual.
class UserInputKeeper : public QObject {
public:
    void Hold(bool Held)
    {
        FHeld = Held;
        Watch(Held && FOpenBoxes == 0);
        if (!Held) HandBack();
    }
    bool ExcludesWindowSystemInput() const { return FHeld && FOpenBoxes == 0; }

    // A box asks the person something: it takes their input while it is open.
    void BoxOpens() { Watch(++FOpenBoxes == 0 && FHeld); }
    void BoxCloses() { Watch(--FOpenBoxes == 0 && FHeld); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!IsUserInput(*event)) return false;
        FKept.emplace_back(watched, event->clone());
        return true;
    }

private:
    void Watch(bool On)
    {
        if (On == FWatching) return;
        FWatching = On;
        if (On)
            QCoreApplication::instance()->installEventFilter(this);
        else
            QCoreApplication::instance()->removeEventFilter(this);
    }

    // Posted in their order; the window-system input Qt held comes once the
    // loop runs without the hold, which a wake makes sure of.
    void HandBack()
    {
        std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> kept = std::move(FKept);
        FKept.clear();
        for (auto& [receiver, event] : kept)
            if (receiver) QCoreApplication::postEvent(receiver, event.release());
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
    }

    bool FHeld = false;
    bool FWatching = false;
    int FOpenBoxes = 0;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> FKept;
};

UserInputKeeper* inputKeeper = nullptr;

void ProcessGuiEvents()
{
    const bool held = inputKeeper && inputKeeper->ExcludesWindowSystemInput();
    QCoreApplication::processEvents(held ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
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
    if (inputKeeper) inputKeeper->BoxOpens();
    box.exec();
    if (inputKeeper) inputKeeper->BoxCloses();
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
    inputKeeper = new UserInputKeeper;
    previousProcessHook = vcl::Application->SetProcessMessagesHook(&ProcessGuiEvents);
    previousHoldHook = vcl::Application->SetUserInputHoldHook([](bool Held) { inputKeeper->Hold(Held); });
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
    vcl::Application->SetUserInputHoldHook(std::move(previousHoldHook));
    previousProcessHook = {};
    previousBoxHook = {};
    previousHoldHook = {};
    if (inputKeeper) inputKeeper->Hold(false);
    delete inputKeeper;
    inputKeeper = nullptr;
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
