#include "app/HeadlessMode.h"

#include "app/Composition.h"
#include "platform/PlatformTexts.h"

#include "platform/ServiceManager.h"
#include "status/ServerStatus.h"
#include "status/StatusTexts.h"
#include "supervision/EmbeddedServer.h"
#include "supervision/LegacyTakeover.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>

HeadlessMode::HeadlessMode(EmbeddedServer& server, ServerStatus& model, ServiceManager* manager, QObject* parent)
    : QObject(parent), server(server), model(model), out(stdout), manager(manager)
{
    connect(&server, &EmbeddedServer::launched, this, [this](const QString& code, qint64 pid) {
        print(tr("avvio del server da %1 (processo %2)").arg(code).arg(pid));
    });
    connect(&server, &EmbeddedServer::exited, this, [this](int status, double seconds) {
        // An end that nobody asked for is worth a look in the journal.
        print(tr("il server è terminato con stato %1 dopo %2 s").arg(status).arg(seconds, 0, 'f', 1),
              this->server.stopping() ? Priority::info : Priority::warning);
    });
    connect(&server, &EmbeddedServer::restartScheduled, this, [this](std::chrono::milliseconds delay) {
        print(tr("riavvio del server fra %1 s").arg(double(delay.count()) / 1000.0, 0, 'g', 3), Priority::notice);
    });
    // The supervisor's problem reaches the menu through the model's
    // lastError at the next poll; here it is told at once (and not again
    // when the poll brings it).
    connect(&server, &EmbeddedServer::problemChanged, this, [this](const QString& problem) {
        if (problem.isEmpty() || problem == errorShown)
            return;
        errorShown = problem;
        print(problem, Priority::error);
        // A supervisor that gave up, or could not launch at all, is as far
        // up as it gets: a service manager waiting for it would otherwise
        // wait until its start timed out, and kill it with the reason
        // unsaid.
        if (!this->server.childRunning()) {
            if (this->manager)
                this->manager->status(problem);
            becomeReady();
        }
    });
    coalesce = new QTimer(this);
    coalesce->setSingleShot(true);
    coalesce->setInterval(0);
    connect(coalesce, &QTimer::timeout, this, &HeadlessMode::showModel);
    connect(&model, &ServerStatus::changed, coalesce, qOverload<>(&QTimer::start));
}

void HeadlessMode::writeTo(QIODevice* device)
{
    out.setDevice(device);
}

void HeadlessMode::print(const QString& line, Priority priority)
{
    if (ended)
        return;
    // The journal stamps each line itself, and reads the priority from the
    // "<n>" in front (sd-daemon's prefixes).
    if (manager && manager->outputToJournal())
        out << u'<' << int(priority) << u'>' << line << Qt::endl;
    else
        out << QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) << u' ' << line << Qt::endl;
}

void HeadlessMode::becomeReady()
{
    if (readyTold || !manager)
        return;
    readyTold = true;
    manager->ready();
}

void HeadlessMode::showModel()
{
    const auto show = [this](QString& shown, const QString& now, Priority priority, const QString& whenGone = {}) {
        if (now == shown)
            return false;
        const bool wasShown = !shown.isEmpty();
        shown = now;
        if (!now.isEmpty())
            print(now, priority);
        else if (wasShown && !whenGone.isEmpty())
            print(whenGone);
        return true;
    };

    if (show(statusShown, StatusTexts::statusLine(model), Priority::info) && manager)
        manager->status(statusShown);
    // The counters mean something only while the server answers, which is
    // also when the menu shows them.
    const bool running = model.phase() == ServerStatus::Phase::running;
    show(separationShown, running ? StatusTexts::separationLine(model) : QString(), Priority::info);
    show(connectedShown, running ? StatusTexts::connectedLine(model) : QString(), Priority::info);
    show(requestsShown, StatusTexts::requestsLabel(model), Priority::notice,
         tr("nessuna richiesta di accesso in attesa"));
    show(errorShown, model.lastError(), Priority::error, tr("nessun problema da segnalare"));
    // Ready once the server has answered, and not before: a unit ordered
    // after this one finds the server listening.
    if (running && !finishing)
        becomeReady();
}

bool HeadlessMode::begin(const QStringList& arguments)
{
    if (LegacyTakeover::settle(server, arguments) == LegacyTakeover::Outcome::askFirst) {
        print(LegacyTakeover::questionMessage(), Priority::error);
        print(Composition::services().texts->legacyQuestionInformative, Priority::error);
        print(tr("Per rispondere «%1» avvia: TivoroAdmin --headless %2")
                  .arg(LegacyTakeover::questionButtons().constFirst(), LegacyTakeover::replaceArgument),
              Priority::error);
        return false;
    }
    print(tr("registro del server: %1").arg(server.folders().logFile));
    if (model.paused()) {
        print(tr("server in pausa: non lo avvio"), Priority::notice);
        // Nothing to wait for: the service is up, its server paused.
        if (manager)
            manager->status(StatusTexts::statusLine(model));
        becomeReady();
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
    if (manager)
        manager->stopping();
    print(tr("fermo il server"));
    [](HeadlessMode* self) -> QCoro::Task<> {
        co_await self->server.stopAndWait();
        const bool stuck = self->server.childRunning();
        self->print(stuck ? tr("il server non si è fermato in tempo") : tr("server fermato"),
                    stuck ? Priority::warning : Priority::info);
        // The last line: what the model still publishes in this turn of
        // the event loop (a poll that ends now) stays unsaid.
        self->ended = true;
        QCoreApplication::exit(0);
    }(this);
}
