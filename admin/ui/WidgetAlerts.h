#pragma once

#include "platform/Alerts.h"

// Alerts as Qt message boxes: application-modal, in front, the first
// button the default one except in a critical question, whose default is
// its last (the way out).
class WidgetAlerts final : public Alerts {
public:
    // title: the program's name, on every box.
    explicit WidgetAlerts(QString title = {}) : title(std::move(title)) {}

protected:
    int show(const QString& message, const QString& informative, const QStringList& buttons, Style style) override;

private:
    QString title;
};
