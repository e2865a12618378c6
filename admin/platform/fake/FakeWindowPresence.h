#pragma once

#include "platform/WindowPresence.h"

#include <QStringList>

// Records every call, in order.
class FakeWindowPresence final : public WindowPresence {
public:
    void keepRunning(const QString& reason) override { calls << "keepRunning:" + reason; }
    Mode mode() const override { return current; }
    void setMode(Mode next) override
    {
        current = next;
        calls << (next == Mode::withWindows ? QStringLiteral("withWindows") : QStringLiteral("iconOnly"));
    }
    void bringToFront() override { calls << QStringLiteral("front"); }

    Mode current = Mode::withWindows;
    QStringList calls;
};
