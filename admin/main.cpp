#include "HeadlessMode.h"

#include "platform/linux/UnixSignalWatcher.h"
#include "status/MacServer.h"
#include "supervision/EmbeddedServer.h"

#include <QCoreApplication>

#include <csignal>

namespace {
int runHeadless(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tivoro"));
    QCoreApplication::setApplicationName(QStringLiteral("TivoroAdmin"));

    // The server is started with its own environment and never reads ours;
    // a broken pipe on our standard output must not kill the supervisor.
    std::signal(SIGPIPE, SIG_IGN);

    HeadlessMode mode(EmbeddedServer::shared(), MacServer::shared());
    UnixSignalWatcher watcher({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&watcher, &UnixSignalWatcher::received, &mode, &HeadlessMode::finish);

    mode.begin();
    return app.exec();
}
} // namespace

int main(int argc, char** argv)
{
    // The tray interface is its own layer and not part of this build yet:
    // without it the supervisor runs headless, which is what --headless asks
    // for on a machine without a desktop.
    return runHeadless(argc, argv);
}
