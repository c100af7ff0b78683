#include "pack/level_clock.h"

#include "pack/level_meter.h"

#include <algorithm>

namespace pack {

TMMLevelClock::TMMLevelClock(QObject* parent) : QObject(parent)
{
    connect(&FTimer, &QTimer::timeout, this, &TMMLevelClock::Tick);
}

TMMLevelClock::~TMMLevelClock()
{
    for (TMMLevel* level : FLevels) level->ClockGone();
}

void TMMLevelClock::Join(TMMLevel* Level)
{
    if (std::find(FLevels.begin(), FLevels.end(), Level) != FLevels.end()) return;
    FLevels.push_back(Level);
    // A meter that joins looks at its feed within a frame.
    FTimer.start(TMMLevel::RedrawMs);
}

void TMMLevelClock::Leave(TMMLevel* Level)
{
    FLevels.erase(std::remove(FLevels.begin(), FLevels.end(), Level), FLevels.end());
    if (FLevels.empty()) FTimer.stop();
}

void TMMLevelClock::Reschedule()
{
    if (FLevels.empty()) return;
    const bool moving = std::any_of(FLevels.begin(), FLevels.end(), [](const TMMLevel* l) { return !l->AtRest(); });
    // At rest the feed is only looked at now and then: an idle window wakes
    // a few times a second, not at the redraw rate.
    const int interval = moving ? TMMLevel::RedrawMs : TMMLevel::RestPollMs;
    if (FTimer.interval() != interval) FTimer.setInterval(interval);
}

void TMMLevelClock::Tick()
{
    // Every meter's update() lands in the same pass of the window's paint.
    for (TMMLevel* level : FLevels) level->Step();
    Reschedule();
}

}  // namespace pack
