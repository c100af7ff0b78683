/*
 * Wraps a precise QTimer that starts at one second. Each tick, while enabled, calls OnTimer first
 * and then emits timer.
 */
#include "pack/hires_timer.h"

namespace pack {

TMMHiTimer::TMMHiTimer(QObject* parent) : QObject(parent)
{
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, &TMMHiTimer::Tick);
}

// An interval of zero or less becomes 1 millisecond.
void TMMHiTimer::SetInterval(int Milliseconds) { FTimer.setInterval(Milliseconds < 1 ? 1 : Milliseconds); }

void TMMHiTimer::SetEnabled(bool Value)
{
    FEnabled = Value;
    if (Value)
        FTimer.start();
    else
        FTimer.stop();
}

void TMMHiTimer::Tick()
{
    if (!FEnabled) return;
    if (OnTimer) OnTimer(this);
    emit timer();
}

}  // namespace pack
