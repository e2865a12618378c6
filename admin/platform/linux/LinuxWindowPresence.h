#pragma once

#include "platform/WindowPresence.h"

// A Linux desktop shows a program by its windows and its tray icon alone:
// no presence to switch, no ending of idle programs, and the window
// manager decides what comes in front. The mode is remembered only so that
// the callers' "switch when it is not already" reads the same on every
// desktop.
class LinuxWindowPresence final : public WindowPresence {
public:
    void keepRunning(const QString&) override {}
    Mode mode() const override { return current; }
    void setMode(Mode next) override { current = next; }
    void bringToFront() override {}

private:
    Mode current = Mode::withWindows;
};
