#pragma once

#include <QList>

class WindowPresence;

// Returns the program to its status icon alone when its last titled window
// closes.
namespace WindowPresencePolicy {
// What the decision needs to know of one window of the application; id
// compares windows by identity.
struct Window {
    const void* id = nullptr;
    bool visible = false;
    // Has a title bar (menus, tooltips and frameless windows do not).
    bool titled = false;
};

// Goes through the windows in order, skipping the one about to close and
// every hidden one; when none of the rest is titled, switches the
// presence to the icon alone.
void iconOnlyWithoutWindows(const void* closing, const QList<Window>& windows, WindowPresence& presence);
} // namespace WindowPresencePolicy
