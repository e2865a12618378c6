#pragma once

#include "status/ServerStatus.h"

#include <QString>

// The words in which the menu tells the server's state, as plain functions
// of the status model, so that every view and headless mode say the same.
namespace StatusTexts {
// "Server avviato · <machine>", "Server in avvio…", "Server fermo", ...
QString statusLine(ServerStatus::Phase phase, bool paused, const QString& machine);
QString statusLine(const ServerStatus& model);

// "Separazione: 2 brani · 1 in preparazione".
QString separationLine(qint64 working, qint64 prefetching);
QString separationLine(const ServerStatus& model);

// "Utenti collegati: 3".
QString connectedLine(qint64 connected);
QString connectedLine(const ServerStatus& model);

// "1 richiesta di accesso…", "5 richieste di accesso…"; empty while none
// waits, when the menu shows no such item.
QString requestsLabel(qint64 pending);
QString requestsLabel(const ServerStatus& model);
} // namespace StatusTexts
