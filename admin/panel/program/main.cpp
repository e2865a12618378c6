// TivoroPannello: the panel window in a process of its own, started by
// TivoroAdmin while the window is open (see panel/PanelProtocol.h). Qt
// WebEngine's memory, most of which a process never gives back once a page
// has been shown, ends with this process instead of staying in the tray.

#include "panel/PanelProtocol.h"
#include "panel/PanelWindow.h"
#include "platform/linux/DesktopWebBrowser.h"
#include "platform/linux/LinuxTexts.h"
#include "platform/linux/icon/ApplicationIcon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <unistd.h>

namespace {
void send(const QByteArray& line)
{
    const QByteArray bytes = line + '\n';
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return; // TivoroAdmin is gone; standard input will tell
        done += n;
    }
}

// The web engine tells the terminal about itself each time the window
// opens: a twenty-line dump of its set-up, GPU errors of no consequence,
// the page's console. That is for whoever asks for it: the engine's
// switches and Qt's logging rules are set here only when the user set
// none of them.
void quietWebEngine()
{
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3");
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES") && !qEnvironmentVariableIsSet("QT_LOGGING_CONF"))
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\njs=false"));
}
} // namespace

int main(int argc, char** argv)
{
    quietWebEngine();
    // The window shows a notice until the server runs, then the web view,
    // which paints through the graphics pipeline. A window that starts out
    // painted the plain way is destroyed and made anew when that view
    // arrives, so it would vanish for a moment just as the server comes up;
    // painting the whole window through the pipeline from the start keeps
    // it on the screen. The user's own choice wins; the platforms without a
    // screen (offscreen, minimal) have no pipeline to paint through.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool screenless = platform.startsWith("offscreen") || platform.startsWith("minimal");
    if (!qEnvironmentVariableIsSet("QT_WIDGETS_RHI") && !screenless)
        qputenv("QT_WIDGETS_RHI", "1");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tivoro"));
    QCoreApplication::setApplicationName(QStringLiteral("TivoroAdmin"));
    // The panel is a window of Tivoro Admin: the same icon, the same desktop entry.
    QApplication::setWindowIcon(ApplicationIcon::icon());
    QGuiApplication::setDesktopFileName(ApplicationIcon::applicationId());

    QCommandLineParser options;
    options.addOption({QStringLiteral("porta"), QStringLiteral("the server's port"), QStringLiteral("porta")});
    options.addOption({QStringLiteral("fase"), QStringLiteral("the server's phase"), QStringLiteral("fase")});
    options.addOption({QStringLiteral("in-pausa"), QStringLiteral("the user paused the server")});
    options.process(app);
    bool portOk = false;
    const qint64 port = options.value(QStringLiteral("porta")).toLongLong(&portOk);
    const std::optional<ServerStatus::Phase> phase = PanelProtocol::phaseOf(options.value(QStringLiteral("fase")).toLatin1());
    if (!portOk || !phase) {
        qCritical("TivoroPannello: --porta <number> and --fase <phase> are needed");
        return 2;
    }

    DesktopWebBrowser browser;
    PanelWindow window(port, *phase, LinuxTexts::table(), browser);
    window.setPaused(options.isSet(QStringLiteral("in-pausa")));
    QObject::connect(&window, &PanelWindow::resumeRequested, [] { send(PanelProtocol::resume); });
    QObject::connect(&window, &PanelWindow::installerRequested, [] { send(PanelProtocol::showInstaller); });
    QObject::connect(&window, &PanelWindow::pageLoaded,
                     [](bool ok) { send(ok ? PanelProtocol::loadedOk : PanelProtocol::loadedFailed); });
    QObject::connect(&window, &PanelWindow::menuChosen,
                     [](MenuItem::Action action) { send(PanelProtocol::chooseLine(action)); });
    QObject::connect(&window, &PanelWindow::closed, &app, &QCoreApplication::quit);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            window.close();
            app.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == PanelProtocol::raise) {
                window.showNormal();
                window.raise();
                window.activateWindow();
            } else if (line == PanelProtocol::close) {
                window.close();
            } else if (line.startsWith(PanelProtocol::menu)) {
                if (const auto items = PanelProtocol::menuOf(line.mid(qsizetype(sizeof PanelProtocol::menu) - 1)))
                    window.setMenu(*items);
                else
                    qWarning("TivoroPannello: a menu that cannot be read, the window keeps its own");
            } else if (line.startsWith(PanelProtocol::paused)) {
                window.setPaused(line.mid(qsizetype(sizeof PanelProtocol::paused) - 1) == "1");
            } else if (line.startsWith("phase ")) {
                if (const auto next = PanelProtocol::phaseOf(line.mid(6)))
                    window.setPhase(*next);
            }
        }
    });

    window.show();
    send(PanelProtocol::shown);
    return app.exec();
}
