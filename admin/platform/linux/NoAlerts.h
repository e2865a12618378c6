#pragma once

#include "platform/Alerts.h"

// Without a display there is nobody to ask: every alert counts as closed
// without a choice. The tray interface brings its own alerts.
class NoAlerts final : public Alerts {
protected:
    int show(const QString&, const QString&, const QStringList&, Style) override { return -1; }
};
