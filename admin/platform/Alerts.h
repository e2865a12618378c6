#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Modal alerts in front of every other application.
// Main thread only. ask() returns once the alert is gone, the event loop
// running meanwhile; where nobody can be asked it returns -1 at once.
class Alerts {
public:
    // critical: an alert about something that cannot be undone.
    enum class Style { informational, critical };

    virtual ~Alerts() = default;

    // Shows the alert with its buttons in order and returns the index of the
    // one chosen, or -1 when it was closed without a choice or cannot be
    // shown. Which button a stray Return chooses is the platform's rule
    // (show()).
    int ask(const QString& message, const QString& informative, const QStringList& buttons, Style style)
    {
        ++open;
        if (changed)
            changed();
        const int chosen = show(message, informative, buttons, style);
        --open;
        if (changed)
            changed();
        return chosen;
    }
    int ask(const QString& message, const QString& informative, const QStringList& buttons)
    {
        return ask(message, informative, buttons, Style::informational);
    }

    // Whether an alert is waiting for its answer. A modal alert keeps the
    // event loop running, so input from outside its window (the tray's
    // menu, which another process draws) still arrives meanwhile: whoever
    // acts on such input asks here first.
    bool questionOpen() const { return open > 0; }
    // Called as a question opens and as it closes, so that what shows the
    // commands can say that they wait for the answer.
    void whenQuestionsChange(std::function<void()> handler) { changed = std::move(handler); }

protected:
    virtual int show(const QString& message, const QString& informative, const QStringList& buttons,
                     Style style) = 0;

private:
    int open = 0;
    std::function<void()> changed;
};
