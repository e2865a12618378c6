#include "app/HeadlessMode.h"

#include "status/MacServer.h"
#include "status/StatusTexts.h"
#include "supervision/EmbeddedServer.h"
#include "supervision/LegacyTakeover.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>

HeadlessMode::HeadlessMode(EmbeddedServer& server, MacServer& model, QObject* parent)
    : QObject(parent), server(server), model(model), out(stdout)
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
    // The supervisor's problem reaches the menu through the model's
    // lastError at the next poll; here it is told at once (and not again
    // when the poll brings it).
    connect(&server, &EmbeddedServer::problemChanged, this, [this](const QString& problem) {
        if (problem.isEmpty() || problem == errorShown)
            return;
        errorShown = problem;
        print(problem);
    });
    coalesce = new QTimer(this);
    coalesce->setSingleShot(true);
    coalesce->setInterval(0);
    connect(coalesce, &QTimer::timeout, this, &HeadlessMode::showModel);
    connect(&model, &MacServer::changed, coalesce, qOverload<>(&QTimer::start));
}

void HeadlessMode::writeTo(QIODevice* device)
{
    out.setDevice(device);
}

void HeadlessMode::print(const QString& line)
{
    out << QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) << u' ' << line << Qt::endl;
}

void HeadlessMode::showModel()
{
    const auto show = [this](QString& shown, const QString& now, const QString& whenGone = {}) {
        if (now == shown)
            return;
        const bool wasShown = !shown.isEmpty();
        shown = now;
        if (!now.isEmpty())
            print(now);
        else if (wasShown && !whenGone.isEmpty())
            print(whenGone);
    };

    show(statusShown, StatusTexts::statusLine(model));
    // The counters mean something only while the server answers, which is
    // also when the menu shows them.
    const bool running = model.phase() == MacServer::Phase::running;
    show(separationShown, running ? StatusTexts::separationLine(model) : QString());
    show(connectedShown, running ? StatusTexts::connectedLine(model) : QString());
    show(requestsShown, StatusTexts::requestsLabel(model), tr("nessuna richiesta di accesso in attesa"));
    show(errorShown, model.lastError(), tr("nessun problema da segnalare"));
}

bool HeadlessMode::begin(const QStringList& arguments)
{
    if (LegacyTakeover::settle(server, arguments) == LegacyTakeover::Outcome::askFirst) {
        print(LegacyTakeover::questionMessage());
        print(LegacyTakeover::questionInformative());
        print(tr("Per rispondere «%1» avvia: TivoroAdmin --headless %2")
                  .arg(LegacyTakeover::questionButtons().constFirst(), LegacyTakeover::replaceArgument));
        return false;
    }
    print(tr("registro del server: %1").arg(server.folders().logURL));
    if (model.paused()) {
        print(tr("server in pausa: non lo avvio"));
    } else {
        // Through the model, so that its follow-up polls show the server as
        // soon as it answers.
        model.launch();
    }
    model.refreshSoon();
    return true;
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
