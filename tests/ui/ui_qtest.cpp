// The Qt side of the class library: the event loop joined to the platform's
// queue, message boxes, the picture control, the edit, the directory list and
// drive box, the shell opener and the help window.
#include "platform/messages.h"
#include "tests/support/vcl_testing.h"
#include "tests/ui/qt_testing.h"
#include "ui/application.h"
#include "ui/color_dialog.h"
#include "ui/directory_list.h"
#include "ui/drive_combo.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/help.h"
#include "ui/image.h"
#include "ui/shell.h"
#include "ui/string_grid.h"
#include "vcl/application.h"
#include "vcl/exception.h"
#include "vcl/thread.h"

#include <qpa/qwindowsysteminterface.h>
#include <QAction>
#include <QColorDialog>
#include <QDesktopServices>
#include <QInputDevice>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using nvtest::TemporaryCurrentFolder;
using nvtest::WhileModal;

namespace {

// A message number in the range the platform leaves to applications, from WM_USER up, so the test
// handlers can tell their own posts from any other message that reaches the same window.
constexpr win::UINT WM_TEST = win::WM_USER + 7;

// create_directories makes every missing parent along the way and does nothing when the folder
// already exists; without an error_code argument it throws if a folder cannot be made.
void MakeFolder(const std::string& path) { std::filesystem::create_directories(path); }

// Each entry's text is trimmed of surrounding blanks, so the tests can compare entries with bare
// folder names such as "music" or "a".
QStringList EntryTexts(const ui::TDirectoryListBox& list)
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text().trimmed();
    return texts;
}

// Double-clicks an entry as the window system delivers it.
void DoubleClick(ui::TDirectoryListBox& list, int row)
{
    // The item's centre is taken in viewport coordinates and mapped into the top-level window,
    // because the QWindow overload of mouseDClick takes window coordinates. Sending to the QWindow
    // runs the list's own double-click handling, as with a real click, rather than calling the
    // widget directly.
    const QPoint at = list.viewport()->mapTo(list.window(), list.visualItemRect(list.item(row)).center());
    QTest::mouseDClick(list.window()->windowHandle(), Qt::LeftButton, {}, at);
}

// Every anchor name of a rich-text document.
QStringList AnchorNames(const QTextDocument& document)
{
    // Each block is walked fragment by fragment, and the anchor names of each fragment's character
    // format are gathered. A name can appear more than once if several fragments carry it.
    QStringList names;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) names << it.fragment().charFormat().anchorNames();
    return names;
}

// A window that writes down the user's input it is given, in its order: keys,
// its F12 shortcut, mouse presses, the wheel and a close (which it refuses,
// so that it stays open).
class InputLog : public QWidget {
public:
    // The F12 action belongs to the widget, so its shortcut fires while the window is active. Qt's
    // shortcut map takes that key press before keyPressEvent sees it, which is why the expected
    // logs hold "F12 shortcut" and never "key F12".
    InputLog()
    {
        resize(200, 100);
        auto* shortcut = new QAction(this);
        shortcut->setShortcut(Qt::Key_F12);
        addAction(shortcut);
        connect(shortcut, &QAction::triggered, this, [this] { log << "F12 shortcut"; });
    }
    QStringList log;

protected:
    // QKeySequence turns the key into its text name, so Qt::Key_A is logged as "key A".
    void keyPressEvent(QKeyEvent* event) override { log << "key " + QKeySequence(event->key()).toString(); }
    void mousePressEvent(QMouseEvent*) override { log << "mouse press"; }
    void wheelEvent(QWheelEvent*) override { log << "wheel"; }
    // The close is logged and then ignored, so the window stays shown while the rest of the test
    // runs.
    void closeEvent(QCloseEvent* event) override
    {
        log << "close";
        event->ignore();
    }
};

// Gives the user's input to a window in the two ways it comes: through the
// window system's queue, as a platform hands it over, or posted as events.
void GiveInput(InputLog& window, bool throughWindowSystem)
{
    // windowHandle is only non-null once the widget has a native window, so the caller must show
    // the window first, as the test does.
    QWindow* handle = window.windowHandle();
    const QPointF at(20, 20), global = window.mapToGlobal(QPoint(20, 20));
    using Queue = QWindowSystemInterface;
    using Async = QWindowSystemInterface::AsynchronousDelivery;
    // Key events sent with a null window go to the window that has focus. Each press is followed
    // by its release, so no key is left held for later tests. These calls queue the events in the
    // window system's queue, which only the event loop drains; the hold can then keep them
    // waiting.
    if (throughWindowSystem) {
        for (Qt::Key key : {Qt::Key_A, Qt::Key_F12}) {
            Queue::handleKeyEvent<Async>(nullptr, QEvent::KeyPress, key, Qt::NoModifier);
            Queue::handleKeyEvent<Async>(nullptr, QEvent::KeyRelease, key, Qt::NoModifier);
        }
        Queue::handleMouseEvent<Async>(handle, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
        Queue::handleMouseEvent<Async>(handle, at, global, {}, Qt::LeftButton, QEvent::MouseButtonRelease);
        Queue::handleWheelEvent(handle, at, global, {}, QPoint(0, 120));
        Queue::handleCloseEvent<Async>(handle);
        return;
    }
    // Only presses are posted here, with no releases and no close. That is why the posted row of
    // the test expects no "close" entry.
    for (Qt::Key key : {Qt::Key_A, Qt::Key_F12})
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    QCoreApplication::postEvent(
        &window, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(&window,
                                new QWheelEvent(at, global, {}, QPoint(0, 120), {}, {}, Qt::NoScrollPhase, false));
}

}  // namespace

// Records the addresses the desktop was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // The list grows in the order the desktop asked for the addresses.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls its handler by slot name, so this must be a real slot named "open" in
    // a Q_OBJECT class.
    void open(const QUrl& url) { opened << url; }
};

// Qt Test runs init before each test function and cleanup after it. cleanup closes the help window
// before stopping the application, so a help window left open by one test is never seen by the
// next.
class TestUi : public QObject {
    Q_OBJECT

private slots:
    void init() { ui::StartQtApplication(); }
    void cleanup()
    {
        ui::CloseHelpWindow();
        ui::StopQtApplication();
    }

    // A post from another thread wakes Qt's own loop, which pumps the queue:
    // no ProcessMessages call is made here.
    void postFromAnotherThreadWakesQt()
    {
        // The counter is atomic because it is shared between the handler and the test's closing
        // check.
        std::atomic<int> handled{0};
        win::HWND window = win::AllocateHWnd([&](win::TMessage& m) {
            if (m.Msg == WM_TEST) handled += static_cast<int>(m.WParam);
        });
        // Three posts, each with WParam 1, so a handled sum of 3 means each one was delivered
        // exactly once.
        std::thread poster([window] {
            for (int i = 0; i < 3; ++i) win::PostMessageA(window, WM_TEST, 1, 0);
        });
        poster.join();
        // QTRY_COMPARE runs Qt's event loop while it waits, for up to 5000 ms. That loop is the
        // only pump here, so the messages arrive only if the post woke it.
        QTRY_COMPARE_WITH_TIMEOUT(handled.load(), 3, 5000);
        // The window is freed only after the check, so no later message can reach the handler's
        // references once the test returns.
        win::DeallocateHWnd(window);
    }

    void synchronizeFromAThreadRunsInQtsLoop()
    {
        class Worker : public vcl::TThread {
        public:
            // Passing true creates the thread suspended, so it runs only when Start is called.
            Worker() : vcl::TThread(true) {}
            std::atomic<bool> ran{false};
            std::atomic<bool> onMain{false};

        protected:
            void Execute() override
            {
                // Synchronize blocks the worker until the main thread has run the call. The
                // QTRY_VERIFY loop below is what gives the main thread the chance to run it.
                Synchronize([this] {
                    onMain = vcl::IsMainThread();
                    ran = true;
                });
            }
        };
        auto* worker = new Worker();
        worker->Start();
        QTRY_VERIFY_WITH_TIMEOUT(worker->ran.load(), 5000);
        QVERIFY(worker->onMain.load());
        // The thread is waited for before it is freed, so Free never runs while Execute is still
        // running.
        worker->WaitFor();
        vcl::Free(worker);
    }

    // One ProcessMessages call handles both a platform message and a Qt event.
    void processMessagesPumpsBoth()
    {
        int platform = 0;
        bool qt = false;
        win::HWND window = win::AllocateHWnd([&](win::TMessage& m) {
            if (m.Msg == WM_TEST) ++platform;
        });
        QWidget widget;
        // A queued call runs only when Qt processes its events, so qt becomes true only if
        // ProcessMessages reaches Qt's queue.
        QMetaObject::invokeMethod(
            &widget, [&] { qt = true; }, Qt::QueuedConnection);
        ui::StopQtApplication();  // no wake hook: only ProcessMessages may pump
        // The hook makes each ProcessMessages call also run Qt's pending events. It is cleared
        // again after the call, so later code pumps only the platform queue.
        vcl::Application->SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
        win::PostMessageA(window, WM_TEST, 0, 0);
        vcl::Application->ProcessMessages();
        vcl::Application->SetProcessMessagesHook({});
        QCOMPARE(platform, 1);
        QVERIFY(qt);
        win::DeallocateHWnd(window);
    }

    // While a wait for the engine holds the user's input, ProcessMessages
    // carries out the platform's messages and Qt's queued calls, but keys,
    // shortcuts, clicks, the wheel and a close wait; once the hold ends they
    // come in their order.
    void userInputWaitsForTheEndOfAHold_data()
    {
        QTest::addColumn<bool>("throughWindowSystem");
        QTest::addColumn<QStringList>("arrived");
        // Only the window-system path delivers a close, so only that row expects "close" at the
        // end.
        QTest::newRow("through the window system")
            << true << QStringList{"key A", "F12 shortcut", "mouse press", "wheel", "close"};
        QTest::newRow("posted") << false << QStringList{"key A", "F12 shortcut", "mouse press", "wheel"};
    }
    void userInputWaitsForTheEndOfAHold()
    {
        QFETCH(bool, throughWindowSystem);
        QFETCH(QStringList, arrived);
        QInputDevice::primaryKeyboard();
        InputLog window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        int platform = 0;
        bool queued = false;
        // Adding the comparison's result counts WM_TEST messages: 1 for each one, 0 for any other.
        win::HWND notices = win::AllocateHWnd([&](win::TMessage& m) { platform += m.Msg == WM_TEST; });
        {
            // The hold lasts until the end of this block. Five rounds of ProcessMessages, with 5
            // ms sleeps between them, give the held input time to arrive if it were not held, so
            // an empty log shows it really waited.
            const vcl::TUserInputHold hold;
            GiveInput(window, throughWindowSystem);
            QMetaObject::invokeMethod(
                &window, [&] { queued = true; }, Qt::QueuedConnection);
            win::PostMessageA(notices, WM_TEST, 0, 0);
            for (int i = 0; i < 5; ++i) {
                vcl::Application->ProcessMessages();
                QTest::qSleep(5);
            }
            QCOMPARE(platform, 1);
            QVERIFY(queued);
            QCOMPARE(window.log, QStringList{});
        }
        // After the hold ends, QTRY_COMPARE spins the loop until the released input has arrived in
        // the order it was given.
        QTRY_COMPARE(window.log, arrived);
        win::DeallocateHWnd(notices);
    }

    // A box that opens during a hold (an engine's error) is answered as usual;
    // were its keys held, it would never close.
    void aBoxDuringAHoldTakesItsInput()
    {
        const vcl::TUserInputHold hold;
        // A zero-time single shot runs once the box's modal loop is running. Escape on a yes/no
        // box gives IDNO, so the call returns only if the box got its key during the hold.
        QTimer::singleShot(0, [] {
            if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, Qt::Key_Escape);
        });
        QCOMPARE(ui::QtMessageBox("Go on?", "Hold", vcl::MB_YESNO), vcl::IDNO);
    }

    void runApplicationEndsWhenTheMainFormCloses()
    {
        ui::TForm form(nullptr);
        // Close is queued, so it runs once RunApplication's loop is going; the loop then ends with
        // code 0.
        QTimer::singleShot(0, &form, [&] { form.Close(); });
        QCOMPARE(ui::RunApplication(&form), 0);
        QVERIFY(!form.isVisible());
    }

    void runApplicationEndsOnWmQuit()
    {
        ui::TForm form(nullptr);
        const win::DWORD mainThread = vcl::MainThreadID();
        std::thread quitter;
        // The quitting thread is started from inside the running loop, so WM_QUIT arrives while
        // RunApplication waits. Its WParam of 3 becomes the returned code.
        QTimer::singleShot(0, &form, [&] {
            quitter = std::thread([mainThread] { win::PostThreadMessageA(mainThread, win::WM_QUIT, 3, 0); });
        });
        const int code = ui::RunApplication(&form);
        quitter.join();
        QCOMPARE(code, 3);
        QVERIFY(vcl::Application->Terminated());
        // The form is still shown after a WM_QUIT, so it is closed here by hand.
        form.Close();
    }

    void messageBoxButtons_data()
    {
        QTest::addColumn<unsigned>("flags");
        // A press of 0 means the box is closed, not answered. The rows expect a close to give
        // IDCANCEL for OK+Cancel and IDNO for yes/no boxes.
        QTest::addColumn<int>("press");  // a QMessageBox::StandardButton, 0 for the close box
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << vcl::MB_OK << int(QMessageBox::Ok) << vcl::IDOK;
        QTest::newRow("OK+Cancel: cancel") << vcl::MB_OKCANCEL << int(QMessageBox::Cancel) << vcl::IDCANCEL;
        QTest::newRow("Yes/No: no") << vcl::MB_YESNO << int(QMessageBox::No) << vcl::IDNO;
        QTest::newRow("Yes/No/Cancel: yes") << vcl::MB_YESNOCANCEL << int(QMessageBox::Yes) << vcl::IDYES;
        QTest::newRow("Abort/Retry/Ignore: ignore")
            << vcl::MB_ABORTRETRYIGNORE << int(QMessageBox::Ignore) << vcl::IDIGNORE;
        QTest::newRow("Retry/Cancel: retry") << vcl::MB_RETRYCANCEL << int(QMessageBox::Retry) << vcl::IDRETRY;
        QTest::newRow("OK+Cancel closed") << vcl::MB_OKCANCEL << 0 << vcl::IDCANCEL;
        QTest::newRow("Yes/No closed") << vcl::MB_YESNO << 0 << vcl::IDNO;
    }

    void messageBoxButtons()
    {
        QFETCH(unsigned, flags);
        QFETCH(int, press);
        QFETCH(int, result);
        // Starting at -1 makes the check fail if MessageBox never returned a value.
        int answer = -1;
        QString caption, text;
        QVERIFY(WhileModal([&] { answer = vcl::Application->MessageBox("Overwrite?", "Recorder", flags); },
                           [&](QWidget* modal) {
                               auto* box = qobject_cast<QMessageBox*>(modal);
                               QVERIFY(box);
                               caption = box->windowTitle();
                               text = box->text();
                               if (press == 0)
                                   box->close();
                               else
                                   box->button(QMessageBox::StandardButton(press))->click();
                           }));
        QCOMPARE(answer, result);
        QCOMPARE(caption, QString("Recorder"));
        QCOMPARE(text, QString("Overwrite?"));
    }

    void messageBoxDefaultButtonAndIcon()
    {
        QMessageBox::Icon icon{};
        QString defaultText;
        int answer = -1;
        QVERIFY(WhileModal(
            [&] {
                // MB_DEFBUTTON2 makes the second button, No, the default. The Return key below
                // then presses it, which is what IDNO checks.
                answer = vcl::Application->MessageBox("Sure?", "Q",
                                                      vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_DEFBUTTON2);
            },
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                icon = box->icon();
                defaultText = box->defaultButton()->text();
                QTest::keyClick(box, Qt::Key_Return);
            }));
        QCOMPARE(icon, QMessageBox::Question);
        QCOMPARE(answer, vcl::IDNO);
    }

    void handleExceptionShowsAQtBox()
    {
        QString text;
        QMessageBox::Icon icon{};
        QVERIFY(WhileModal(
            [&] {
                try {
                    throw vcl::Exception("Unable to open device");
                } catch (...) {
                    // HandleException is called while the exception is being handled. The expected
                    // text ends with a full stop that the thrown message lacks, so the box adds
                    // it.
                    vcl::Application->HandleException(nullptr);
                }
            },
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                text = box->text();
                icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            }));
        QCOMPARE(text, QString("Unable to open device."));
        QCOMPARE(icon, QMessageBox::Critical);
    }

    void imageClickAndMouseEvents()
    {
        ui::TImage image;
        image.resize(40, 20);
        int downs = 0, ups = 0;
        // The handlers count raw presses and releases, apart from the clicked signal.
        image.OnMouseDown = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++downs; };
        image.OnMouseUp = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++ups; };
        QSignalSpy clicks(&image, &ui::TImage::clicked);
        image.show();
        QVERIFY(QTest::qWaitForWindowExposed(&image));
        QTest::mouseClick(&image, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(downs, 1);
        QCOMPARE(ups, 1);
        // Released outside: no click.
        QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(5, 5));
        // The release at x=100 falls outside the 40-pixel-wide image, so no click follows, but the
        // press still counts: downs is 2 from here on.
        QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(100, 5));
        QCOMPARE(clicks.count(), 1);
        // Disabled: nothing at all.
        image.setEnabled(false);
        QTest::mouseClick(&image, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(clicks.count(), 1);
        // downs staying at 2 shows that the disabled image took no press at all.
        QCOMPARE(downs, 2);
    }

    void imageDrawsItsPictureStretchedOrCentred()
    {
        QPixmap red(10, 10);
        red.fill(Qt::red);
        ui::TImage image;
        image.resize(40, 40);
        image.SetPicture(red);
        image.SetCenter(true);
        // Centred, the 10x10 picture covers pixels 15 to 24 of the 40x40 image, so (20,20) is red
        // and (2,2) is not.
        QImage centred = image.grab().toImage();
        QCOMPARE(centred.pixelColor(20, 20), QColor(Qt::red));
        QVERIFY(centred.pixelColor(2, 2) != QColor(Qt::red));
        image.SetStretch(true);
        QImage stretched = image.grab().toImage();
        // Stretched, the picture fills all 40x40 pixels, so both corners near (2,2) and (37,37)
        // are red.
        QCOMPARE(stretched.pixelColor(2, 2), QColor(Qt::red));
        QCOMPARE(stretched.pixelColor(37, 37), QColor(Qt::red));
        QVERIFY(!image.LoadPicture("/nonexistent/picture.bmp"));
        // The picture was red before; after the failed load it is null, so a failed load clears
        // the picture.
        QVERIFY(image.Picture().isNull());
    }

    void editUpperCaseInputAndKeyDown()
    {
        ui::TEdit edit;
        edit.SetUpperCaseInput(true);
        // Text set by code keeps its case; only typed characters are upper-cased.
        edit.SetText("mixed ö");  // set by code: left alone
        edit.show();
        edit.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&edit));
        edit.setFocus();
        edit.end(false);
        QTest::keyClick(&edit, Qt::Key_A);
        // A key event carrying text but no key code checks that a non-ASCII typed letter is
        // upper-cased too, é becoming É. The digit 1 has no case and is kept as it is.
        QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QString::fromUtf8("é"), Qt::NoModifier);
        QTest::keyClick(&edit, Qt::Key_1);
        QCOMPARE(edit.text(), QString::fromUtf8("mixed öAÉ1"));
        // A handler that accepts a key keeps it from the edit.
        connect(&edit, &ui::TEdit::keyDown, &edit, [](QKeyEvent* e) {
            if (e->key() == Qt::Key_X) e->accept();
        });
        // The handler accepts x, so it never reaches the edit; y is typed and upper-cased, adding
        // only "Y".
        QTest::keyClicks(&edit, "xy");
        QCOMPARE(edit.text(), QString::fromUtf8("mixed öAÉ1Y"));
    }

    void virtualKeyCodes_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("code");
        QTest::newRow("Return") << int(Qt::Key_Return) << 13;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << 13;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 27;
        QTest::newRow("F10") << int(Qt::Key_F10) << 121;
        QTest::newRow("F12") << int(Qt::Key_F12) << 123;
        QTest::newRow("A") << int(Qt::Key_A) << 65;
        // Home is expected to give 0.
        QTest::newRow("Home") << int(Qt::Key_Home) << 0;
    }

    void virtualKeyCodes()
    {
        QFETCH(int, key);
        QFETCH(int, code);
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCOMPARE(ui::VirtualKeyCode(&event), code);
    }

    void directoryListShowsParentsAndSubFolders()
    {
        TemporaryCurrentFolder here;
        MakeFolder(here / "music/Zeta");
        MakeFolder(here / "music/alpha");
        MakeFolder(here / "music/.hidden");
        std::ofstream(here / "music/file.wav") << "x";
        ::chdir((here / "music").c_str());
        ui::TDirectoryListBox list;
        QCOMPARE(list.Directory(), here / "music");
        const QStringList texts = EntryTexts(list);
        // Root first, then each parent, the folder itself, then its visible sub-folders.
        QCOMPARE(texts.first(), QString("/"));
        const int self = texts.indexOf("music");
        QVERIFY(self > 0);
        QCOMPARE(list.currentRow(), self);
        // The folder named with a dot and the plain file are left out, and the folders are sorted
        // without regard to case, so "alpha" comes before "Zeta". Zeta is therefore at self + 2.
        QCOMPARE(texts.mid(self + 1), QStringList({"alpha", "Zeta"}));
        QCOMPARE(list.EntryDirectory(0), std::string("/"));
        QCOMPARE(list.EntryDirectory(self + 2), here / "music/Zeta");
    }

    void directoryListMoves()
    {
        TemporaryCurrentFolder here;
        MakeFolder(here / "a/b");
        ui::TDirectoryListBox list;
        QSignalSpy changes(&list, &ui::TDirectoryListBox::changed);

        // SetDirectory changes the process's current folder too, as the check below shows.
        list.SetDirectory(here / "a/b/");  // written with a trailing separator
        QCOMPARE(changes.count(), 1);
        QCOMPARE(list.Directory(), here / "a/b");  // as the system reports it
        QCOMPARE(TemporaryCurrentFolder::CurrentFolder(), here / "a/b");

        // The folder it shows, written otherwise: nothing happens.
        list.SetDirectory(".");
        // "." and the path through ".." both name the folder already shown, so neither one emits
        // changed.
        list.SetDirectory(here / "a/../a/b");
        QCOMPARE(changes.count(), 1);

        // Double-clicking a parent moves there.
        const int parent = EntryTexts(list).indexOf("a");
        list.OpenEntry(parent);
        QCOMPARE(list.Directory(), here / "a");
        QCOMPARE(changes.count(), 2);

        // A folder that does not exist raises and leaves the list alone.
        QVERIFY_THROWS_EXCEPTION(vcl::EInOutError, list.SetDirectory(here / "missing"));
        QVERIFY_THROWS_EXCEPTION(vcl::EInOutError, list.SetDirectory(""));
        QCOMPARE(list.Directory(), here / "a");
        QCOMPARE(changes.count(), 2);
    }

    // A folder removed after the list showed it: double-clicking it shows the
    // error, and the list goes on where it was, without the vanished entry.
    void directoryListDoubleClickOnAVanishedFolderShowsTheError()
    {
        // Boxes are read through the recorder's Count and Last, so the test can check the error
        // box's text.
        vcl::testing::MessageBoxRecorder boxes;
        TemporaryCurrentFolder here;
        MakeFolder(here / "a/gone");
        MakeFolder(here / "a/kept");
        ui::TDirectoryListBox list;
        list.SetDirectory(here / "a");
        list.resize(300, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QSignalSpy changes(&list, &ui::TDirectoryListBox::changed);
        const int gone = EntryTexts(list).indexOf("gone");
        QVERIFY(gone > 0);
        // The folder is removed after the list was filled, so its entry is still shown when it is
        // double-clicked.
        std::filesystem::remove(here / "a/gone");

        DoubleClick(list, gone);
        QCOMPARE(boxes.Count(), std::size_t(1));
        QVERIFY2(QString::fromStdString(boxes.Last().text).contains("gone"), boxes.Last().text.c_str());
        QCOMPARE(list.Directory(), here / "a");
        QCOMPARE(TemporaryCurrentFolder::CurrentFolder(), here / "a");
        QCOMPARE(changes.count(), 0);
        QVERIFY(!EntryTexts(list).contains("gone"));

        const int kept = EntryTexts(list).indexOf("kept");
        // The second double-click shows that the list still works after the error: it moves, emits
        // once, and shows no new box.
        DoubleClick(list, kept);
        QCOMPARE(list.Directory(), here / "a/kept");
        QCOMPARE(changes.count(), 1);
        QCOMPARE(boxes.Count(), std::size_t(1));
    }

    void directoryListOfAnUnreadableFolderHasNoSubFolders()
    {
        // Permission bits do not stop root, so the unreadable-folder case cannot happen there.
        if (::geteuid() == 0) QSKIP("permissions do not hold for root");
        TemporaryCurrentFolder here;
        MakeFolder(here / "locked/inner");
        ::chmod((here / "locked").c_str(), 0311);  // enter, but not list
        ui::TDirectoryListBox list;
        list.SetDirectory(here / "locked");
        QCOMPARE(EntryTexts(list).last(), QString("locked"));
        ::chmod((here / "locked").c_str(), 0755);
    }

    void mountTable_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("mounts");
        // clang-format off
        QTest::newRow("pseudo file systems left out")
            << "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\nsysfs /sys sysfs rw 0 0\n"
               "/dev/sdb1 /media/usb vfat rw 0 0\n"
            << QStringList({"/", "/media/usb"});
        // The mount table writes a blank in a path as the octal escape \040, which the parser
        // turns back into a space.
        QTest::newRow("escaped blanks") << "/dev/sdc1 /media/My\\040Disk ext4 rw 0 0\n"
                                        << QStringList({"/", "/media/My Disk"});
        // Mounts over the same point are expected to appear once, and the empty table still gives
        // "/".
        QTest::newRow("a later mount over the same point") << "a / ext4 rw 0 0\nb /data ext4 rw 0 0\nc /data xfs rw 0 0\n"
                                                           << QStringList({"/", "/data"});
        QTest::newRow("empty table") << "" << QStringList({"/"});
        // clang-format on
    }

    void mountTable()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, mounts);
        QStringList points;
        for (const ui::MountedFileSystem& m : ui::ParseMountTable(table.toStdString()))
            points << QString::fromStdString(m.mountPoint);
        QCOMPARE(points, mounts);
    }

    void driveBoxFollowsAndMovesItsList()
    {
        TemporaryCurrentFolder here;
        ui::TDirectoryListBox list;
        ui::TDriveComboBox drives;
        // Linking the list lets the drive box move the list and follow its folder.
        drives.SetDirList(&list);
        QVERIFY(drives.count() >= 1);
        const std::string shown = drives.Drive();
        QVERIFY(!shown.empty());
        // The shown drive must be the mount point holding the temporary folder: the path either
        // equals it or starts with it plus a separator. "/" is special-cased so the prefix is not
        // written "//".
        QVERIFY(here.Path().rfind(shown == "/" ? "/" : shown + "/", 0) == 0 || here.Path() == shown);
        const int root = drives.findData(QString("/"));
        QVERIFY(root >= 0);
        drives.setCurrentIndex(root);
        // QComboBox emits activated only on user interaction, not on setCurrentIndex, so the test
        // emits it itself.
        emit drives.activated(root);
        QCOMPARE(list.Directory(), std::string("/"));
        QCOMPARE(drives.Drive(), std::string("/"));
    }

    void shellTargets_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("target");
        // clang-format off
        QTest::newRow("web address") << "https://example.org/a?b=1" << "" << "https://example.org/a?b=1";
        QTest::newRow("mail") << "mailto:someone@example.org" << "" << "mailto:someone@example.org";
        // A relative file is joined to the directory and turned into a file URL.
        QTest::newRow("relative file in a folder") << "nvlumo.hlp" << "/opt/rec" << "file:///opt/rec/nvlumo.hlp";
        // An absolute file ignores the directory. FullyEncoded writes its blank as %20.
        QTest::newRow("absolute file") << "/tmp/x y.txt" << "/ignored" << "file:///tmp/x%20y.txt";
        // clang-format on
    }

    void shellTargets()
    {
        QFETCH(QString, file);
        QFETCH(QString, directory);
        QFETCH(QString, target);
        QCOMPARE(ui::ShellTarget(file.toStdString(), directory.toStdString()).toString(QUrl::FullyEncoded), target);
    }

    void shellExecuteHandsAddressesToTheDesktop()
    {
        UrlRecorder recorder;
        // The handlers send https and file URLs to the recorder's open slot, so nothing is really
        // opened on the desktop.
        QDesktopServices::setUrlHandler("https", &recorder, "open");
        QDesktopServices::setUrlHandler("file", &recorder, "open");
        TemporaryCurrentFolder here;
        std::ofstream(here / "doc.txt") << "x";
        // Following the ShellExecute convention, a result above 32 means success.
        QVERIFY(ui::ShellExecute(nullptr, "open", "https://example.org/", "", "", ui::SW_SHOW) > 32);
        QVERIFY(ui::ShellExecute(nullptr, "open", "doc.txt", "", "", ui::SW_SHOW) > 32);
        QCOMPARE(ui::ShellExecute(nullptr, "open", "missing.txt", "", "", ui::SW_SHOW), ui::SE_ERR_FNF);
        // A missing file gives SE_ERR_FNF, and a verb other than open gives SE_ERR_NOASSOC.
        // Neither one reaches the recorder, so it holds only the two URLs.
        QCOMPARE(ui::ShellExecute(nullptr, "print", "doc.txt", "", "", ui::SW_SHOW), ui::SE_ERR_NOASSOC);
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(recorder.opened, QList<QUrl>({QUrl("https://example.org/"),
                                               QUrl::fromLocalFile(QString::fromStdString(here / "doc.txt"))}));
    }

    void helpOpensTopicsAndContexts_data()
    {
        QTest::addColumn<QString>("anchor");
        QTest::newRow("MainForm") << "MainForm";
        QTest::newRow("FAQ") << "FAQ";
        QTest::newRow("Devices") << "Devices";
        QTest::newRow("window context") << "3000";
        QTest::newRow("panel context") << "3300";
        QTest::newRow("FAQ context") << "10000";
    }

    // Every topic and context the program asks for is an anchor of the file.
    void helpOpensTopicsAndContexts()
    {
        QFETCH(QString, anchor);
        vcl::testing::MessageBoxRecorder boxes;
        bool ok = false;
        bool isNumber = false;
        const int context = anchor.toInt(&isNumber);
        // Rows holding a number go through HelpContext and all other rows through HelpJump, so
        // both kinds of request are checked against the same file's anchors.
        ok = isNumber ? ui::HelpContext(context) : ui::HelpJump(anchor.toStdString());
        QVERIFY(ok);
        QCOMPARE(boxes.Count(), std::size_t(0));
        ui::THelpWindow* help = ui::HelpWindow();
        QVERIFY(help && help->isVisible());
        QCOMPARE(help->HelpFile(), ui::ProgramFolder() + "nvlumo.hlp");
        // On failure the message lists every anchor found, which shows which topic is missing.
        QVERIFY2(AnchorNames(*help->Browser()->document()).contains(anchor),
                 qPrintable(AnchorNames(*help->Browser()->document()).join(",")));
    }

    void helpWithAMissingFileSaysSo()
    {
        vcl::testing::MessageBoxRecorder boxes;
        TemporaryCurrentFolder here;
        // The temporary folder is empty, so the help file named here does not exist. The setting
        // is reset afterwards so later tests use the default file.
        ui::SetApplicationHelpFile(here / "nvlumo.hlp");
        const bool ok = ui::HelpJump("FAQ");
        ui::SetApplicationHelpFile("");
        QVERIFY(!ok);
        QCOMPARE(boxes.Count(), std::size_t(1));
        QVERIFY(QString::fromStdString(boxes.Last().text).contains(QString::fromStdString(here / "nvlumo.hlp")));
        QVERIFY(!ui::HelpWindow() || !ui::HelpWindow()->isVisible());
    }

    // Help asked for from a modal dialog, and help already open when a modal
    // dialog opens, take clicks and keys while the dialog is open. Input is
    // sent as the window system sends it, which a blocked window never gets.
    void helpTakesInputBesideAModalDialog_data()
    {
        QTest::addColumn<bool>("openBefore");
        QTest::newRow("asked for from the dialog") << false;
        QTest::newRow("open before the dialog") << true;
    }

    void helpTakesInputBesideAModalDialog()
    {
        QFETCH(bool, openBefore);
        vcl::testing::MessageBoxRecorder boxes;
        const std::string file = ui::ProgramFolder() + "nvlumo.hlp";
        if (openBefore) QVERIFY(ui::ShowHelp(file, ""));
        QDialog dialog;
        dialog.resize(240, 120);
        QStringList followed;
        bool scrolled = false;
        QVERIFY(WhileModal([&] { dialog.exec(); },
                           [&](QWidget*) {
                               if (!openBefore) ui::ShowHelp(file, "");
                               ui::THelpWindow* help = ui::HelpWindow();
                               // If no help window appears, the dialog is rejected so exec returns
                               // and the test does not hang.
                               if (!help || !QTest::qWaitForWindowExposed(help)) return dialog.reject();
                               QTextBrowser* browser = help->Browser();
                               browser->moveCursor(QTextCursor::Start);
                               QSignalSpy clicks(browser, &QTextBrowser::anchorClicked);
                               QTextCursor link = browser->document()->find("Questions and answers");
                               QTextCursor inside(browser->document());
                               // The click goes two characters into the link text, so it lands on
                               // the link and not on its edge.
                               inside.setPosition(link.selectionStart() + 2);
                               const QPoint at = browser->viewport()->mapTo(help, browser->cursorRect(inside).center());
                               // Clicks and keys go to the help window's QWindow, the
                               // window-system path; a window blocked by the modal dialog would
                               // not get them.
                               QTest::mouseClick(help->windowHandle(), Qt::LeftButton, {}, at);
                               for (const QList<QVariant>& click : clicks) followed << click.first().toUrl().fragment();
                               browser->setFocus();
                               browser->verticalScrollBar()->setValue(0);
                               // The scroll bar was set to 0 first, so a value above 0 afterwards
                               // shows that the End key reached the browser.
                               QTest::keyClick(help->windowHandle(), Qt::Key_End);
                               scrolled = browser->verticalScrollBar()->value() > 0;
                               dialog.accept();
                           }));
        QCOMPARE(followed, QStringList({"FAQ"}));
        QVERIFY(scrolled);
        QCOMPARE(boxes.Count(), std::size_t(0));
    }

    void colours_data()
    {
        QTest::addColumn<unsigned>("color");
        QTest::addColumn<QColor>("qt");
        QTest::newRow("lime") << unsigned(ui::clLime) << QColor(0, 255, 0);
        // Colours keep red in the low byte, so 0x123456 gives red 0x56, green 0x34 and blue 0x12.
        // Both directions are checked.
        QTest::newRow("red is the low byte") << unsigned(ui::clRed) << QColor(255, 0, 0);
        QTest::newRow("mixed") << 0x123456u << QColor(0x56, 0x34, 0x12);
    }

    void colours()
    {
        QFETCH(unsigned, color);
        QFETCH(QColor, qt);
        QCOMPARE(ui::ToQColor(color), qt);
        QCOMPARE(ui::FromQColor(qt), color);
    }

    void gridCells()
    {
        ui::TStringGrid grid;
        grid.SetDefaultColWidth(110);
        grid.SetColCount(4);
        grid.SetRowCount(1);
        const char* header[] = {"Nb", "Track Name", "Time", "Size (kB)"};
        for (int c = 0; c < 4; ++c) grid.SetCells(c, 0, header[c]);
        QCOMPARE(grid.Cells(1, 0), std::string("Track Name"));
        QCOMPARE(grid.ColWidths(3), 110);
        // SetCells takes the column first. Writing at row 2 of a one-row grid raises the row count
        // to 3, and the new row 1 reads as empty.
        grid.SetCells(1, 2, "TRACK02.WAV");  // outside: the grid grows
        QCOMPARE(grid.RowCount(), 3);
        QCOMPARE(grid.Cells(1, 1), std::string());
        // A cell far outside the grid reads as empty rather than failing.
        QCOMPARE(grid.Cells(9, 9), std::string());
        grid.SetRow(2);
        QCOMPARE(grid.Row(), 2);
        grid.SetColWidths(1, 355);
        QCOMPARE(grid.ColWidths(1), 355);
        grid.SetColor(ui::clBlack);
        grid.SetFontColor(ui::clLime);
        QCOMPARE(grid.FontColor(), ui::clLime);
    }

    void colourDialogConfirmedOrCancelled_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }

    void colourDialogConfirmedOrCancelled()
    {
        QFETCH(bool, confirm);
        ui::TColorDialog dialog;
        dialog.SetColor(ui::clLime);
        // Starting at the opposite of the expected result makes the check fail if Execute never
        // returned.
        bool result = !confirm;
        QVERIFY(WhileModal([&] { result = dialog.Execute(); },
                           [&](QWidget* modal) {
                               auto* chooser = qobject_cast<QColorDialog*>(modal);
                               QVERIFY(chooser);
                               QCOMPARE(chooser->currentColor(), QColor(0, 255, 0));
                               chooser->setCurrentColor(QColor(255, 0, 0));
                               if (confirm)
                                   chooser->accept();
                               else
                                   chooser->reject();
                           }));
        QCOMPARE(result, confirm);
        // The red chosen in the dialog is kept only when the dialog is confirmed; a cancel leaves
        // lime.
        QCOMPARE(dialog.Color(), confirm ? ui::clRed : ui::clLime);
    }

    void formModalResultAndCentre()
    {
        ui::TForm form(nullptr);
        form.SetFixedClientSize(200, 100);
        form.SetPosition(ui::poScreenCenter);
        int closedBox = -1;
        // Closing the window itself, with no modal result set, ends ShowModal.
        QVERIFY(WhileModal([&] { closedBox = form.ShowModal(); }, [&](QWidget*) { form.close(); }));
        QCOMPARE(closedBox, 2);  // mrCancel
        int ok = -1;
        QVERIFY(WhileModal([&] { ok = form.ShowModal(); },
                           [&](QWidget*) {
                               form.SetModalResult(1);
                               form.Close();
                           }));
        QCOMPARE(ok, 1);
        // The fixed client size is unchanged after two modal runs with screen centring.
        QCOMPARE(form.size(), QSize(200, 100));
    }
};

QTEST_MAIN(TestUi)
#include "ui_qtest.moc"
