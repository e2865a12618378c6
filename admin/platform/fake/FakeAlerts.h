#pragma once

#include "platform/Alerts.h"

#include <QList>

#include <functional>

// Answers every alert with a chosen button and records what was asked.
class FakeAlerts final : public Alerts {
public:
    struct Asked {
        QString message;
        QString informative;
        QStringList buttons;
        Style style = Style::informational;
    };
    // Answers in turn, then answer for every later alert.
    QList<int> answers;
    // Runs while the alert is "open", as a modal alert lets the event loop run.
    std::function<void()> onAsk;

    int answer = -1;
    QList<Asked> asked;

protected:
    int show(const QString& message, const QString& informative, const QStringList& buttons, Style style) override
    {
        asked.append({message, informative, buttons, style});
        if (onAsk)
            onAsk();
        return answers.isEmpty() ? answer : answers.takeFirst();
    }
};
