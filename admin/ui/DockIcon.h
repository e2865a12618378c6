#pragma once

#include <QList>

class DockPlatform;

// Takes the Dock icon away again when the last titled window closes.
namespace DockIcon {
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
// activation policy to accessory.
void hideIfNoWindows(const void* closing, const QList<Window>& windows, DockPlatform& dock);
} // namespace DockIcon
