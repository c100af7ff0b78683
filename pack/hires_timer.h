// TMMHiTimer: a periodic timer of millisecond resolution whose ticks arrive on
// the thread that made it (the user-interface thread). Ticks never pile up:
// a tick that comes while the last one is still waiting is merged with it.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace pack {

class TMMHiTimer : public QObject {
    Q_OBJECT

public:
    explicit TMMHiTimer(QObject* parent = nullptr);

    int Interval() const { return FTimer.interval(); }
    void SetInterval(int Milliseconds);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);

    std::function<void(QObject* Sender)> OnTimer;

signals:
    void timer();

private:
    void Tick();

    QTimer FTimer;
    bool FEnabled = false;
};

}  // namespace pack
