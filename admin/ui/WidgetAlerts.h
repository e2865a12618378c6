#pragma once

#include "platform/Alerts.h"

// Alerts as Qt message boxes: application-modal, in front, the first
// button the default one.
class WidgetAlerts final : public Alerts {
public:
    using Alerts::ask;
    int ask(const QString& message, const QString& informative, const QStringList& buttons, Style style) override;
};
