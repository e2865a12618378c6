#include "ui/WindowPresencePolicy.h"

#include "platform/WindowPresence.h"

void WindowPresencePolicy::iconOnlyWithoutWindows(const void* closing, const QList<Window>& windows, WindowPresence& presence)
{
    for (const Window& window : windows) {
        // The closing window may still report itself visible at this point.
        if (window.id == closing || !window.visible)
            continue;
        if (window.titled)
            return;
    }
    presence.setMode(WindowPresence::Mode::iconOnly);
}
