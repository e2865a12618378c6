/*
 * Runs the panel window as a child process and talks to it in lines of text over its standard
 * input and output. open() passes the port, phase and pause as arguments, and later changes go out
 * through send(). Lines coming back pass through readLines(), which turns them into signals. The
 * pause and the menu are remembered here, so a window opened later starts with the current ones.
 */
#include "ui/PanelHost.h"

#include "panel/PanelProtocol.h"

#include <QCoreApplication>
#include <QDir>

PanelHost::PanelHost(QString program, qint64 port, QObject* parent)
    : QObject(parent), program(std::move(program)), port(port)
{
}

PanelHost::~PanelHost()
{
    // Signals are cut first, so that the process ending here does not emit closed() from an object
    // being destroyed. The waits block: up to 3 seconds for the window to close, then up to 3 more
    // after the kill.
    if (!process)
        return;
    // The window does not outlive the application.
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        send(PanelProtocol::close);
        process->closeWriteChannel();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    delete process;
}

QString PanelHost::defaultProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("TivoroPannello"));
}

bool PanelHost::isOpen() const
{
    // A process that is still starting counts as open, so a second open() at that moment does not
    // launch another one.
    return process && process->state() != QProcess::NotRunning;
}

qint64 PanelHost::processId() const
{
    return isOpen() ? process->processId() : 0;
}

void PanelHost::open(ServerStatus::Phase phase)
{
    if (isOpen()) {
        setPhase(phase);
        send(PanelProtocol::raise);
        return;
    }
    // The ended one may still be on the stack (open() from its closed()).
    if (process) {
        process->disconnect(this);
        process->deleteLater();
    }
    process = new QProcess(this);
    process->setProgram(program);
    process->setArguments({QStringLiteral("--porta"), QString::number(port), QStringLiteral("--fase"),
                           QString::fromLatin1(PanelProtocol::phaseName(phase))});
    if (pausedNow)
        process->setArguments(process->arguments() << QStringLiteral("--in-pausa"));
    // The web engine's own messages go where ours go.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::readyReadStandardOutput, this, &PanelHost::readLines);
    // The menu goes out only once the process has started; a list set during the start is just
    // stored and sent from here.
    connect(process, &QProcess::started, this, [this] {
        if (menu)
            send(PanelProtocol::menuLine(*menu));
    });
    connect(process, &QProcess::finished, this, [this] {
        onScreen = false;
        emit closed();
    });
    // A process that fails to start never emits finished, so closed() is emitted here. A crash
    // does emit finished, and handling it here too would announce the close twice.
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qWarning("TivoroAdmin: cannot start the panel window (%s)", qPrintable(process->errorString()));
            emit closed();
        }
    });
    process->start();
}

void PanelHost::setPhase(ServerStatus::Phase phase)
{
    if (isOpen())
        send(PanelProtocol::phaseLine(phase));
}

void PanelHost::setPaused(bool paused)
{
    if (paused == pausedNow)
        return;
    // Kept even with no window open, for the next open() to pass on as an argument.
    pausedNow = paused;
    if (isOpen())
        send(PanelProtocol::pausedLine(paused));
}

void PanelHost::setMenu(const QList<MenuItem>& items)
{
    if (menu == items)
        return;
    menu = items;
    // While the process is starting, the handler of started sends the stored list; writing it here
    // as well would send it twice.
    if (isOpen() && process->state() == QProcess::Running)
        send(PanelProtocol::menuLine(items));
}

void PanelHost::close()
{
    // Only asks: isOpen() stays true until the process has ended, and closed() follows then.
    if (isOpen())
        send(PanelProtocol::close);
}

void PanelHost::send(const QByteArray& line)
{
    // Callers make sure that there is a process, since the pointer is null until the first open().
    process->write(line + '\n');
}

void PanelHost::readLines()
{
    // One signal may bring several lines or part of one; an unfinished line stays buffered until
    // its end arrives.
    while (process->canReadLine()) {
        const QByteArray line = process->readLine().trimmed();
        if (line == PanelProtocol::shown) {
            onScreen = true;
            emit shown();
        } else if (line == PanelProtocol::resume) {
            emit resumeRequested();
        } else if (line == PanelProtocol::showInstaller) {
            emit installerRequested();
        } else if (line.startsWith(PanelProtocol::choose)) {
            // sizeof counts the terminating zero of a character array, hence the minus one to get
            // the prefix length; a pointer in its place would give a wrong length. Text that names
            // no action is dropped.
            if (const auto action = PanelProtocol::actionOf(line.mid(qsizetype(sizeof PanelProtocol::choose) - 1)))
                emit chosen(*action);
        } else if (line == PanelProtocol::loadedOk || line == PanelProtocol::loadedFailed) {
            emit pageLoaded(line == PanelProtocol::loadedOk);
        }
    }
}
