// Helpers of the window tests: modal windows driven from a timer, with a
// timeout that closes them, and a temporary folder that is also the current
// folder for a test's span.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <unistd.h>
#include <functional>
#include <string>

namespace nvtest {

// Calls `show`, which runs a modal loop, and `interact` with the modal window
// once it is up and active. Returns false when no modal window came, or when
// it was still open after `timeoutMs` (it is then closed, so the test ends).
inline bool WhileModal(const std::function<void()>& show, const std::function<void(QWidget*)>& interact,
                       int timeoutMs = 10000)
{
    bool interacted = false;
    bool timedOut = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (clock.elapsed() > timeoutMs) {
            timedOut = true;
            poll.stop();
            while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
            return;
        }
        if (interacted) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        interacted = true;
        modal->activateWindow();
        if (!QTest::qWaitForWindowActive(modal)) return;
        // Deliver the activation to the window before the test acts, as it
        // has been delivered before a user can type.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        interact(modal);
    });
    poll.start();
    show();
    poll.stop();
    return interacted && !timedOut;
}

// A fresh folder that is the current folder while the object lives.
class TemporaryCurrentFolder {
public:
    TemporaryCurrentFolder() : previous_(CurrentFolder())
    {
        if (::chdir(dir_.path().toLocal8Bit().constData()) != 0) qFatal("cannot enter the temporary folder");
        path_ = CurrentFolder();
    }
    ~TemporaryCurrentFolder()
    {
        if (::chdir(previous_.c_str()) != 0) qWarning("cannot go back to the previous folder");
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    static std::string CurrentFolder()
    {
        char buffer[4096];
        return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
    }

private:
    std::string previous_;
    QTemporaryDir dir_;
    std::string path_;
};

}  // namespace nvtest
