/*
 * Carries the server's state between processes as one line of JSON. A snapshot is copied from the
 * model, written by toLine and rebuilt by fromLine. Both directions share one table of phase words
 * and must use the same keys, so a new field has to be added to the copy, the writer and the
 * reader alike.
 */
#include "status/SupervisorStatus.h"

#include "status/JsonReader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// These words travel in the "fase" field, so both ends must agree on them. They are not
// translated, unlike the menu's texts.
const char* phaseName(ServerStatus::Phase phase)
{
    switch (phase) {
    case ServerStatus::Phase::notInstalled:
        return "non installato";
    case ServerStatus::Phase::stopped:
        return "fermo";
    case ServerStatus::Phase::starting:
        return "in avvio";
    case ServerStatus::Phase::running:
        return "avviato";
    }
    // Reached only by a value outside the enumerators, which is then reported as stopped.
    return "fermo";
}

std::optional<ServerStatus::Phase> phaseNamed(const QString& name)
{
    // Inverts phaseName by trying each phase, so the words are spelled in one place. A phase
    // missing from this list could be written but not read back.
    for (ServerStatus::Phase phase : {ServerStatus::Phase::notInstalled, ServerStatus::Phase::stopped,
                                   ServerStatus::Phase::starting, ServerStatus::Phase::running})
        if (name == QLatin1String(phaseName(phase)))
            return phase;
    return std::nullopt;
}
} // namespace

SupervisorStatus SupervisorStatus::of(const ServerStatus& model, qint64 pid)
{
    SupervisorStatus s;
    s.phase = model.phase();
    s.paused = model.paused();
    s.machine = model.machine();
    s.edition = model.edition();
    s.working = model.working();
    s.prefetching = model.prefetching();
    s.connected = model.connected();
    s.pendingRequests = model.pendingRequests();
    s.lastError = model.lastError();
    s.pid = pid;
    return s;
}

QByteArray SupervisorStatus::toLine() const
{
    const QJsonObject o{
        {QStringLiteral("fase"), QLatin1String(phaseName(phase))},
        {QStringLiteral("inPausa"), paused},
        {QStringLiteral("macchina"), machine},
        {QStringLiteral("edizione"), edition},
        {QStringLiteral("lavori"), working},
        {QStringLiteral("precarico"), prefetching},
        {QStringLiteral("collegati"), connected},
        {QStringLiteral("richieste_attesa"), pendingRequests},
        {QStringLiteral("errore"), lastError},
        {QStringLiteral("processo"), pid},
    };
    // Compact output has no line breaks, and JSON escapes those inside strings, so the appended
    // line feed is the only one and marks the end of the message.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<SupervisorStatus> SupervisorStatus::fromLine(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const JsonReader r(document.object());
    const std::optional<ServerStatus::Phase> phase = phaseNamed(r.str(QStringLiteral("fase")));
    // An unknown phase rejects the whole line, so the caller never gets a status with a guessed
    // phase.
    if (!phase)
        return std::nullopt;
    SupervisorStatus s;
    s.phase = *phase;
    // Gives false when the key is absent or its value is not a boolean.
    s.paused = document.object().value(QStringLiteral("inPausa")).toBool();
    s.machine = r.str(QStringLiteral("macchina"));
    s.edition = r.str(QStringLiteral("edizione"));
    s.working = r.integer(QStringLiteral("lavori"));
    s.prefetching = r.integer(QStringLiteral("precarico"));
    s.connected = r.integer(QStringLiteral("collegati"));
    s.pendingRequests = r.integer(QStringLiteral("richieste_attesa"));
    s.lastError = r.str(QStringLiteral("errore"));
    s.pid = r.integer(QStringLiteral("processo"));
    return s;
}
