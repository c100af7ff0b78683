// TMMLevelClock: the redraw timer of level meters. The meters that join one
// clock take their steps on the same tick, so meters that move together (the
// two channels of one feed) are painted in one pass of their window and sent
// to the display in one flush, at one wake-up of the user-interface thread a
// frame, not one each. It ticks at the redraw rate while any of its meters
// moves or its feed runs, slowly while all of them rest, and not at all
// without meters.
#pragma once

#include <QObject>
#include <QTimer>

#include <vector>

namespace pack {

class TMMLevel;

class TMMLevelClock : public QObject {
    Q_OBJECT

public:
    explicit TMMLevelClock(QObject* parent = nullptr);
    // The meters that still belong to the clock are left without one.
    ~TMMLevelClock() override;

    void Join(TMMLevel* Level);
    void Leave(TMMLevel* Level);

    // How often the meters take a step now (0: not at all).
    int Interval() const { return FTimer.isActive() ? FTimer.interval() : 0; }
    // The interval that the meters' state asks for: slow once all rest.
    void Reschedule();

private:
    // One step of every meter, then the interval for the next.
    void Tick();

    std::vector<TMMLevel*> FLevels;
    QTimer FTimer;
};

}  // namespace pack
