#pragma once

#include "platform/Alerts.h"

#include <QList>

// Answers every alert with a chosen button and records what was asked.
class FakeAlerts final : public Alerts {
public:
    struct Asked {
        QString message;
        QString informative;
        QStringList buttons;
    };

    int ask(const QString& message, const QString& informative, const QStringList& buttons) override
    {
        asked.append({message, informative, buttons});
        return answer;
    }

    int answer = -1;
    QList<Asked> asked;
};
