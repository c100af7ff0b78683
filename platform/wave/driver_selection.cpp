// Which driver the wave functions use: an installed one, else ALSA.
#include "platform/wave/wave_driver.h"

#include <mutex>
#include <utility>

namespace win::wave {
namespace {

// Holds the one installed driver and the ALSA fallback, both guarded by the mutex; installed wins
// whenever it is non-null, and alsa is created lazily once and then kept.
struct Selection {
    std::mutex mutex;
    std::shared_ptr<Driver> installed;
    std::shared_ptr<Driver> alsa;
};

Selection& TheSelection()
{
    static auto* selection = new Selection;  // open devices may outlive static destruction
    return *selection;
}

}  // namespace

// The first call without an installed driver creates the ALSA driver; every later fallback returns
// that same instance, including after an installed driver is cleared again.
std::shared_ptr<Driver> ActiveDriver()
{
    Selection& selection = TheSelection();
    std::lock_guard lock(selection.mutex);
    if (selection.installed) return selection.installed;
    if (!selection.alsa) selection.alsa = MakeAlsaDriver();
    return selection.alsa;
}

// Passing null clears the override, so later ActiveDriver calls fall back to ALSA.
void InstallDriver(std::shared_ptr<Driver> driver)
{
    Selection& selection = TheSelection();
    std::lock_guard lock(selection.mutex);
    selection.installed = std::move(driver);
}

// Swaps in the driver and keeps the one it replaced, which the destructor reinstalls; scopes
// destroyed in reverse order thus restore each other's drivers.
ScopedDriver::ScopedDriver(std::shared_ptr<Driver> driver)
{
    Selection& selection = TheSelection();
    std::lock_guard lock(selection.mutex);
    previous_ = std::exchange(selection.installed, std::move(driver));
}

ScopedDriver::~ScopedDriver() { InstallDriver(std::move(previous_)); }

}  // namespace win::wave
