/*
 * Builds the Italian sentences that describe the server's state. The overloads taking a model only
 * read its values and pass them to the overloads taking plain values, which hold all the wording,
 * so both routes give the same text.
 */
#include "status/StatusTexts.h"

#include <QCoreApplication>

namespace {
// Looks texts up in the "MenuContent" translation context; Qt returns the source text itself when
// no translation is found.
QString tr(const char* text)
{
    return QCoreApplication::translate("MenuContent", text);
}
} // namespace

QString StatusTexts::statusLine(ServerStatus::Phase phase, bool paused, const QString& machine)
{
    switch (phase) {
    case ServerStatus::Phase::notInstalled:
        return tr("Server non installato");
    case ServerStatus::Phase::stopped:
        // The pause flag matters only in this phase; the other phases ignore it.
        return paused ? tr("Server in pausa") : tr("Server fermo");
    case ServerStatus::Phase::starting:
        return tr("Server in avvio…");
    case ServerStatus::Phase::running:
        break;
    }
    const QString running = tr("Server avviato");
    return machine.isEmpty() ? running : running + QStringLiteral(" · ") + machine;
}

QString StatusTexts::statusLine(const ServerStatus& model)
{
    return statusLine(model.phase(), model.paused(), model.machine());
}

QString StatusTexts::separationLine(qint64 working, qint64 prefetching)
{
    // The second part is independent of the first: 0 working and 2 prefetching give "Separazione:
    // nessun brano · 2 in preparazione".
    QString line = tr("Separazione: ");
    // No singular on purpose: "1 brani" is how the menu has always read.
    line += working == 0 ? tr("nessun brano") : QString::number(working) + tr(" brani");
    if (prefetching > 0)
        line += QStringLiteral(" · ") + QString::number(prefetching) + tr(" in preparazione");
    return line;
}

QString StatusTexts::separationLine(const ServerStatus& model)
{
    return separationLine(model.working(), model.prefetching());
}

QString StatusTexts::connectedLine(qint64 connected)
{
    return tr("Utenti collegati: ") + QString::number(connected);
}

QString StatusTexts::connectedLine(const ServerStatus& model)
{
    return connectedLine(model.connected());
}

QString StatusTexts::requestsLabel(qint64 pending)
{
    // Zero and negative counts both give an empty string.
    if (pending <= 0)
        return {};
    if (pending == 1)
        return tr("1 richiesta di accesso…");
    return QString::number(pending) + tr(" richieste di accesso…");
}

QString StatusTexts::requestsLabel(const ServerStatus& model)
{
    return requestsLabel(model.pendingRequests());
}
