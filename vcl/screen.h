// The screen's cursor, as the class library's screen object keeps it: a
// number the program sets around long operations (the hourglass) and puts
// back afterwards. The GUI installs a hook that shows the cursor; without one
// the value is only kept.
#pragma once

#include <functional>

namespace vcl {

using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crHourGlass = -11;

using TCursorHook = std::function<void(TCursor)>;

class TScreen {
public:
    TCursor Cursor() const;
    // Keeps the cursor and tells the hook; any thread may call it.
    void SetCursor(TCursor Value);
    // Installs a hook (empty: none) and returns the previous one.
    TCursorHook SetCursorHook(TCursorHook Hook);
};

// The one screen object.
extern TScreen* const Screen;

}  // namespace vcl
