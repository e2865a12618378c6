#pragma once

#include <QString>

// How the program is present on the desktop beside its status icon: as an
// application with windows of its own, or through the icon alone. Where
// the desktop tracks that (macOS: the Dock icon and the activation policy)
// it also keeps a supervising program from being ended on its own and
// brings the program in front. Desktops that only have windows and a tray
// do nothing here; the decisions about when to ask stay in the callers.
// Main thread only; every call returns at once and reports no failure.
class WindowPresence {
public:
    // withWindows: present as an application (macOS: a Dock icon and a menu
    // bar of its own); iconOnly: present only through the status icon.
    enum class Mode { withWindows, iconOnly };

    virtual ~WindowPresence() = default;

    // The system's own ending of idle programs off, with the reason it shows.
    virtual void keepRunning(const QString& reason) = 0;
    virtual Mode mode() const = 0;
    virtual void setMode(Mode mode) = 0;
    // Brings the program in front of every other one.
    virtual void bringToFront() = 0;
};
