#include "app/CommandLine.h"
#include "app/Composition.h"
#include "app/HeadlessMode.h"
#include "app/SingleInstance.h"
#include "app/SupervisorChannel.h"
#include "app/SupervisorFollower.h"
#include "app/WindowContents.h"
#include "log/ServerLog.h"
#include "platform/PlatformTexts.h"
#include "platform/linux/SystemdServiceManager.h"
#include "platform/linux/UnixSignalWatcher.h"
#include "platform/linux/icon/ApplicationIcon.h"
#include "status/ServerStatus.h"
#include "supervision/EmbeddedServer.h"
#include "ui/AdminApp.h"
#include "ui/WidgetAlerts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>

namespace {
void name(QCoreApplication&)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tivoro"));
    QCoreApplication::setApplicationName(QStringLiteral("TivoroAdmin"));
    // The server is started with its own environment and never reads ours;
    // a broken pipe on our standard output must not kill the supervisor.
    std::signal(SIGPIPE, SIG_IGN);
}

void say(const QString& line)
{
    QTextStream(stdout) << line << Qt::endl;
}

// Another TivoroAdmin of this installation runs: it has the server.
int alreadyRunning(const SingleInstance& instance, bool headless)
{
    const SingleInstance::Answer answer = instance.answer();
    if (answer == SingleInstance::Answer::reopened && !headless)
        return 0;
    if (answer == SingleInstance::Answer::noLock) {
        std::fputs(QCoreApplication::translate("main", "TivoroAdmin: non riesco a creare il file di blocco %1, che "
                                                       "tiene un solo TivoroAdmin acceso: la cartella non è "
                                                       "scrivibile. Non avvio nulla.\n")
                       .arg(instance.lockFileName())
                       .toUtf8()
                       .constData(),
                   stderr);
        return 1;
    }
    if (answer == SingleInstance::Answer::headless)
        say(QCoreApplication::translate("main", "TivoroAdmin è già in esecuzione senza interfaccia (--headless, "
                                                "forse il servizio tivoro) e tiene acceso il server: fermalo prima "
                                                "con Ctrl-C, SIGTERM o systemctl --user stop tivoro."));
    else if (answer == SingleInstance::Answer::reopened)
        say(QCoreApplication::translate("main", "TivoroAdmin è già in esecuzione con l'icona e tiene acceso il "
                                                "server: per il servizio esci prima dall'icona."));
    else
        say(QCoreApplication::translate("main", "TivoroAdmin è già in esecuzione."));
    return 1;
}

int runHeadless(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    name(app);
    // First of all: a signal that comes while the program sets itself up is
    // kept and acted on once the event loop runs, neither lost (a launch
    // that inherited SIGINT ignored) nor fatal before the server is stopped.
    UnixSignalWatcher watcher({SIGINT, SIGTERM, SIGHUP});
    // Before anything else is started: it takes NOTIFY_SOCKET out of the
    // environment.
    SystemdServiceManager serviceManager;
    SingleInstance instance(QCoreApplication::applicationDirPath(), true);
    if (!instance.becomePrimary())
        return alreadyRunning(instance, true);

    HeadlessMode mode(EmbeddedServer::shared(), ServerStatus::shared(), &serviceManager);
    QObject::connect(&watcher, &UnixSignalWatcher::received, &mode, &HeadlessMode::finish);
    // A tray of this user joins this supervisor instead of starting another.
    SupervisorChannel channel(instance, ServerStatus::shared());
    QObject::connect(&channel, &SupervisorChannel::quitRequested, &mode, &HeadlessMode::finish);

    if (!mode.begin(app.arguments()))
        return 1;
    return app.exec();
}

// The masked tail of the server log on standard output, the same that the
// log window shows: for a machine without a desktop. Needs no display and
// touches neither the server nor another running TivoroAdmin.
int printLog(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    name(app);
    QString problem;
    const QStringList lines = ServerLog::tail(EmbeddedServer::realFolders().logFile, ServerLog::windowBytes, &problem);
    if (!problem.isEmpty()) {
        std::fputs((problem + u'\n').toUtf8().constData(), stderr);
        return 1;
    }
    for (const QString& line : lines) {
        const QByteArray bytes = line.toUtf8() + '\n';
        if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int runTray(int argc, char** argv)
{
    QApplication app(argc, argv);
    name(app);
    // The windows carry the desktop entry's icon; X11 desktops match them
    // to the entry by the class (the application's name, StartupWMClass),
    // Wayland ones by the entry's name.
    QApplication::setWindowIcon(ApplicationIcon::icon());
    QGuiApplication::setDesktopFileName(ApplicationIcon::applicationId());
    SingleInstance instance(QCoreApplication::applicationDirPath(), false);
    bool primary = instance.becomePrimary();
    if (!primary && instance.answer() != SingleInstance::Answer::headless)
        return alreadyRunning(instance, false);

    // Beside a supervisor without an interface (the service, or one in a
    // terminal) the tray follows it: one supervisor, one server.
    ServerStatus& model = ServerStatus::shared();
    SupervisorFollower follower(instance, primary, model, *Composition::services().notifications);
    if (!primary) {
        if (!follower.follow())
            return alreadyRunning(instance, false);
        say(QCoreApplication::translate("main", "TivoroAdmin senza interfaccia (processo %1) tiene già acceso il "
                                                "server: l'icona lo segue.")
                .arg(follower.supervisorPid()));
    }

    WidgetAlerts alerts(Composition::services().texts->programName);
    Composition::useAlerts(&alerts);
    AdminApp admin(EmbeddedServer::shared(), model, Composition::services(), app.arguments(),
                   WindowContents::make());
    QObject::connect(&instance, &SingleInstance::reopenRequested, &admin, &AdminApp::reopen);
    UnixSignalWatcher watcher({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&watcher, &UnixSignalWatcher::received, &admin, &AdminApp::quit);
    // A quit may come while a question of the launch is open: it ends that
    // question's event loop, and no main loop may start after it.
    bool finished = false;
    QObject::connect(&admin, &AdminApp::finished, &app, [&finished] {
        finished = true;
        QCoreApplication::exit(0);
    });

    // False: the user chose to quit at the older-installation question.
    if (!admin.launch() || finished)
        return 0;
    return app.exec();
}

// Writes all of the text or reports that it could not (a closed pipe).
bool write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size()) &&
           std::fflush(stream) == 0;
}
} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine::Reading reading = CommandLine::read(arguments);
    switch (reading.request) {
    case CommandLine::Request::help:
        return write(stdout, CommandLine::usage()) ? 0 : 1;
    case CommandLine::Request::version:
        return write(stdout, CommandLine::version()) ? 0 : 1;
    case CommandLine::Request::unknownOption:
        write(stderr, QCoreApplication::translate("main", "TivoroAdmin: argomento non riconosciuto: %1\n\n")
                              .arg(reading.unknown) +
                          CommandLine::usage());
        return 2;
    case CommandLine::Request::printLog:
        return printLog(argc, argv);
    case CommandLine::Request::headless:
    case CommandLine::Request::tray:
        break;
    }
    bool headless = reading.request == CommandLine::Request::headless;
    if (!headless && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("TivoroAdmin: nessuno schermo (né DISPLAY né WAYLAND_DISPLAY): funziona senza interfaccia, "
                   "come con --headless\n",
                   stdout);
        std::fflush(stdout);
        headless = true;
    }
    return headless ? runHeadless(argc, argv) : runTray(argc, argv);
}
