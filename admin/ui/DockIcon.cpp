#include "ui/DockIcon.h"

#include "platform/DockPlatform.h"

void DockIcon::hideIfNoWindows(const void* closing, const QList<Window>& windows, DockPlatform& dock)
{
    for (const Window& window : windows) {
        // The closing window may still report itself visible at this point.
        if (window.id == closing || !window.visible)
            continue;
        if (window.titled)
            return;
    }
    dock.setActivationPolicy(DockPlatform::ActivationPolicy::accessory);
}
