#pragma once

#include <QString>
#include <QStringList>

// Modal alerts in front of every other application.
class Alerts {
public:
    // critical: an alert about something that cannot be undone.
    enum class Style { informational, critical };

    virtual ~Alerts() = default;

    // Shows the alert with its buttons in order (the first is the default)
    // and returns the index of the one chosen, or -1 when it was closed
    // without a choice or cannot be shown.
    virtual int ask(const QString& message, const QString& informative, const QStringList& buttons,
                    Style style) = 0;
    int ask(const QString& message, const QString& informative, const QStringList& buttons)
    {
        return ask(message, informative, buttons, Style::informational);
    }
};
