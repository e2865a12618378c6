#include "HeadlessMode.h"

#include "platform/UserDefaults.h"
#include "supervision/EmbeddedServer.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

HeadlessMode::HeadlessMode(EmbeddedServer& server, UserDefaults& defaults, QObject* parent)
    : QObject(parent), server(server), defaults(defaults), out(stdout)
{
    connect(&server, &EmbeddedServer::launched, this, [this](const QString& code, qint64 pid) {
        print(tr("avvio del server da %1 (processo %2)").arg(code).arg(pid));
    });
    connect(&server, &EmbeddedServer::exited, this, [this](int status, double seconds) {
        print(tr("il server è terminato con stato %1 dopo %2 s").arg(status).arg(seconds, 0, 'f', 1));
    });
    connect(&server, &EmbeddedServer::restartScheduled, this, [this](std::chrono::milliseconds delay) {
        print(tr("riavvio del server fra %1 s").arg(double(delay.count()) / 1000.0, 0, 'g', 3));
    });
    connect(&server, &EmbeddedServer::problemChanged, this, [this](const QString& problem) {
        if (!problem.isEmpty())
            print(problem);
    });
}

void HeadlessMode::print(const QString& line)
{
    out << QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) << u' ' << line << Qt::endl;
}

void HeadlessMode::begin()
{
    print(tr("registro del server: %1").arg(server.folders().logURL));
    if (defaults.boolean(QStringLiteral("inPausa"))) {
        print(tr("server in pausa: non lo avvio"));
        return;
    }
    server.start();
}

void HeadlessMode::finish()
{
    if (finishing)
        return;
    finishing = true;
    print(tr("fermo il server"));
    [](HeadlessMode* self) -> QCoro::Task<> {
        co_await self->server.stopAndWait();
        self->print(self->server.childRunning() ? tr("il server non si è fermato in tempo") : tr("server fermato"));
        QCoreApplication::exit(0);
    }(this);
}
