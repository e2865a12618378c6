#include "supervision/EmbeddedServer.h"

#include "platform/LaunchAgents.h"
#include "platform/LoginItem.h"
#include "platform/UserDefaults.h"
#include "supervision/CodeSelection.h"
#include "supervision/FileSteps.h"
#include "supervision/FolderMove.h"
#include "supervision/LocalPort.h"
#include "supervision/PreciseWait.h"
#include "supervision/ProcessGroupStop.h"
#include "supervision/StrayServers.h"
#include "supervision/SupervisorLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString selvaneLabel = QStringLiteral("com.selvane.server");

// Marks a data folder into which the script installation's data were
// copied.
const QString takeoverMark = QStringLiteral(".copiati-dallo-script");

// Whether a line of the log holds the text. Only a regular file is read,
// opened without waiting, so that a pipe or a device in the log's place
// cannot hold the launch.
bool logMentions(const QString& logPath, const QString& text)
{
    const int fd = ::open(QFile::encodeName(logPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const QByteArray wanted = text.toUtf8();
    while (!file.atEnd()) {
        if (file.readLine().contains(wanted))
            return true;
    }
    return false;
}

// Whether a folder holds nothing but dot-entries and folders that are
// themselves empty of anything else: what an uninstall may take with it.
bool onlyLeftovers(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.isReadable())
        return false;
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().startsWith(u'.'))
            continue;
        if (!entry.isDir() || entry.isSymLink() || !onlyLeftovers(entry.filePath()))
            return false;
    }
    return true;
}

// Names in the script installation's folder that are code, never data.
bool isCodeName(const QString& name)
{
    static const QStringList codeNames = {
        QStringLiteral("pannello.html"), QStringLiteral("icona.png"),   QStringLiteral("requirements.txt"),
        QStringLiteral("versione.txt"),  QStringLiteral(".venv"),       QStringLiteral("__pycache__"),
        QStringLiteral(".versioni"),     QStringLiteral("LEGGIMI-SERVER.md"),
    };
    return codeNames.contains(name) || name.endsWith(QLatin1String(".py")) || name.endsWith(QLatin1String(".pyc"));
}

// Removes the folders that held path, up to the home, as long as they are
// empty: what an earlier build made only for its files.
void removeEmptyParents(const QString& path, const QString& home)
{
    QString folder = QFileInfo(path).absolutePath();
    while (folder.startsWith(home + u'/') && QDir().rmdir(folder))
        folder = QFileInfo(folder).absolutePath();
}
} // namespace

EmbeddedServer::EmbeddedServer(ServerFolders folders, PlatformServices services, qint64 port, Timings timings,
                               QObject* parent)
    : QObject(parent), dirs(std::move(folders)), services(services), localPort(port), delays(timings)
{
}

EmbeddedServer::~EmbeddedServer()
{
    // The child is a QObject child of this supervisor: make sure its end is
    // not reported into a half-destroyed object.
    if (child)
        child->disconnect(this);
}

bool EmbeddedServer::childRunning() const
{
    return child && child->state() != QProcess::NotRunning;
}

void EmbeddedServer::note(const QString& message) const
{
    SupervisorLog(dirs.logFile).note(message);
}

QString EmbeddedServer::codeFolder()
{
    return CodeSelection(dirs.updates, dirs.appCode(), [this](const QString& m) { note(m); }).codeFolder();
}

void EmbeddedServer::stopOrphans()
{
    if (!services.processes)
        return;
    StrayServers(*services.processes, dirs.interpreter(), delays, [this](const QString& m) { note(m); }).stopOrphans();
}

bool EmbeddedServer::portBusy() const
{
    return StrayServers::portBusy(localPort, delays.portProbeLimit);
}

void EmbeddedServer::setProblem(const QString& text)
{
    if (text == lastProblem)
        return;
    lastProblem = text;
    emit problemChanged(lastProblem);
}

QProcessEnvironment EmbeddedServer::environment() const
{
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    for (const char* name : {"HOME", "USER", "LOGNAME", "LANG", "TMPDIR", "SHELL"}) {
        const QString key = QString::fromLatin1(name);
        if (own.contains(key))
            env.insert(key, own.value(key));
    }
    const QString r = dirs.resources;
    env.insert(QStringLiteral("PATH"), QStringList{r + QStringLiteral("/python/bin"), r + QStringLiteral("/bin"),
                                                   QStringLiteral("/usr/bin"), QStringLiteral("/bin"),
                                                   QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}
                                           .join(u':'));
    env.insert(QStringLiteral("TIVORO_DATI"), dirs.data);
    env.insert(QStringLiteral("TIVORO_MODELLI"), dirs.models);
    env.insert(QStringLiteral("TIVORO_CODICE_AGGIORNABILE"), dirs.updates);
    env.insert(QStringLiteral("PYTHONNOUSERSITE"), QStringLiteral("1"));
    env.insert(QStringLiteral("PYTHONPYCACHEPREFIX"), dirs.cache + QStringLiteral("/pyc"));
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    env.insert(QStringLiteral("TIVORO_APP"), QStringLiteral("1"));
    if (localPort != LocalPort::defaultPort)
        env.insert(QStringLiteral("TIVORO_PORTA"), QString::number(localPort));
    return env;
}

void EmbeddedServer::keepPrivate() const
{
    FileSteps::makeFolderPrivate(dirs.support);
    const QStringList parts =
        QDir(dirs.support).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : parts)
        FileSteps::makeFolderPrivate(dirs.support + u'/' + name);
    for (const QString& folder : {dirs.data, dirs.models, dirs.updates, dirs.cache})
        FileSteps::makeFolderPrivate(folder);
    // Opening the log makes it private; a missing one is not made here.
    for (const QString& log : {dirs.logFile, SupervisorLog::olderCopy(dirs.logFile)}) {
        const int fd = SupervisorLog::open(log, false).fd;
        if (fd >= 0)
            ::close(fd);
    }
}

void EmbeddedServer::start()
{
    moveFromEarlierPlaces();
    migrateFromSelvane();
    // Also while an earlier start waits for the port: that one launches.
    if (childRunning() || portWait)
        return;
    if (!dataLeftBehind.isEmpty()) {
        setProblem(dataLeftBehind);
        return;
    }
    // Bounded the way desktop programs keep theirs: set aside at a start
    // once large, one older copy kept.
    if (SupervisorLog::rotate(dirs.logFile))
        note(QStringLiteral("registro precedente spostato in ") + SupervisorLog::olderCopy(dirs.logFile));

    stopOrphans();
    waitForPort(delays.portWaitProbes);
}

void EmbeddedServer::waitForPort(int probesLeft)
{
    // Each pass lasts its interval, the probe's own time included, so that a
    // port that never answers is waited for as long as a busy one. Between
    // passes the event loop runs: a stop (a signal, the quit item) is acted
    // on at once and calls the launch off.
    for (; probesLeft > 0; --probesLeft) {
        const QDeadlineTimer pass(delays.portWaitInterval, Qt::PreciseTimer);
        if (!portBusy())
            continue;
        portWait = new QTimer(this);
        portWait->setSingleShot(true);
        portWait->setTimerType(Qt::PreciseTimer);
        connect(portWait, &QTimer::timeout, this, [this, probesLeft] {
            portWait->deleteLater();
            portWait = nullptr;
            waitForPort(probesLeft - 1);
        });
        portWait->start(std::chrono::milliseconds(std::max<qint64>(pass.remainingTime(), 0)));
        return;
    }
    launch();
}

void EmbeddedServer::launch()
{
    if (portBusy()) {
        setProblem(tr("La porta %1 è usata da un altro programma (forse un altro server Tivoro).").arg(localPort));
        return;
    }
    setProblem(QString());

    for (const QString& folder : {dirs.data, dirs.models, dirs.updates, dirs.cache})
        FileSteps::makeFolders(folder);
    // A Mac always has the user's log folder; other systems may not, and
    // without it the log (and every note) would be lost.
    FileSteps::makeFolders(QFileInfo(dirs.logFile).absolutePath());
    // Also what a takeover just moved in.
    keepPrivate();

    const QString code = codeFolder();
    // Without its code the server cannot start: launching it anyway would
    // only pile up quick exits and end in a give-up that points at the log.
    const QString entry = code + QStringLiteral("/server.py");
    missingCode = !QFileInfo(entry).isFile();
    if (missingCode) {
        setProblem(tr("Manca il codice del server (%1): reinstalla Tivoro, poi riaprilo.").arg(entry));
        note(QStringLiteral("il server non parte: manca ") + entry);
        return;
    }

    auto* next = new QProcess(this);
    next->setProgram(dirs.interpreter());
    next->setArguments({QStringLiteral("-s"), code + QStringLiteral("/server.py")});
    next->setWorkingDirectory(code);
    next->setProcessEnvironment(environment());
    next->setStandardInputFile(QProcess::nullDevice());

    // The child's output and errors go to the log through the descriptor
    // opened and checked here, never through its name again: what is
    // checked is what the child writes to. A log that cannot be opened
    // leaves the child's output alone; one that is not a regular file is
    // also the problem shown.
    const SupervisorLog::Opened log = SupervisorLog::open(dirs.logFile);
    if (!log.problem.isEmpty())
        setProblem(log.problem);
    next->setProcessChannelMode(QProcess::ForwardedChannels);
    const int logFd = log.fd;
    next->setChildProcessModifier([logFd] {
        // A process group of its own: a Ctrl-C in the terminal that runs
        // the supervisor reaches the supervisor, which then stops the
        // server in order, instead of interrupting the server behind its
        // back.
        ::setpgid(0, 0);
        if (logFd < 0)
            return;
        for (const int target : {STDOUT_FILENO, STDERR_FILENO}) {
            if (logFd == target)
                ::fcntl(logFd, F_SETFD, 0); // keep it across exec
            else
                ::dup2(logFd, target);
        }
    });
    const auto closeLog = qScopeGuard([logFd] {
        if (logFd >= 0)
            ::close(logFd);
    });

    auto clock = std::make_shared<QElapsedTimer>();
    connect(next, &QProcess::finished, this, [this, next, clock](int exitCode, QProcess::ExitStatus) {
        // For a child killed by a signal Qt reports the signal number as
        // its exit code, which is the termination status the rules use.
        const double seconds = double(clock->nsecsElapsed()) / 1e9;
        next->deleteLater();
        if (child == next)
            ended(exitCode, seconds);
    });

    clock->start();
    next->start();
    if (!next->waitForStarted(-1)) {
        setProblem(next->errorString());
        next->disconnect(this);
        next->deleteLater();
        return;
    }

    child = next;
    isStopping = false;
    note(QStringLiteral("avvio del server da ") + code);
    emit launched(code, next->processId());
}

void EmbeddedServer::ended(int status, double after)
{
    child = nullptr;
    emit exited(status, after);
    if (!isStopping)
        restartOrGiveUp(status, after);
    // Only now, with the decision above taken: a stopAndWait() waiting for
    // this child goes on within this call, so that a restart launches the
    // next child before anything else on the main thread (a poll) can find
    // the supervisor without one.
    emit endHandled();
}

void EmbeddedServer::restartOrGiveUp(int status, double after)
{
    const double limit = double(delays.quickExitLimit.count()) / 1000.0;
    if (after < limit) {
        ++quickExitCount;
        if (quickExitCount > delays.quickExitsBeforeGivingUp) {
            setProblem(tr("Il server si è fermato più volte appena avviato: guarda il registro."));
            return;
        }
    } else {
        quickExitCount = 0;
    }

    const auto delay = status == 0 ? delays.restartAfterCleanExit : delays.restartAfterFailure;
    emit restartScheduled(delay);
    // Precise: a default timer of this length may fire up to 5 % early.
    QTimer::singleShot(delay, Qt::PreciseTimer, this, [this] {
        if (!isStopping && !child)
            start();
    });
}

void EmbeddedServer::stop()
{
    isStopping = true;
    // A launch still waiting for the port never comes.
    delete portWait;
    if (childRunning()) {
        // The whole process group: what the server forked goes with it.
        if (groupStop && groupStop->running() && groupStop->leaderPid() == child->processId()) {
            groupStop->terminate();
            return;
        }
        groupStop = new ProcessGroupStop(*child, services.processes, delays.killAfter, delays.stopWaitInterval, this);
        connect(groupStop, &ProcessGroupStop::ended, groupStop, &QObject::deleteLater);
        return;
    }
    child = nullptr;
}

bool EmbeddedServer::groupRunning() const
{
    return groupStop && groupStop->running();
}

QCoro::Task<> EmbeddedServer::stopAndWait()
{
    stop();
    for (int i = 0; i < delays.stopWaitTries; ++i) {
        // Also what the server forked: a worker left behind keeps the port
        // (and, once the program has quit, nobody would ever stop it).
        if (!childRunning() && !groupRunning())
            co_return;
        // Also ends when the child's end has been handled, so the caller
        // goes on in that same turn of the event loop.
        co_await PreciseWait(delays.stopWaitInterval, this, &EmbeddedServer::endHandled);
    }
}

void EmbeddedServer::restart()
{
    [](QPointer<EmbeddedServer> self) -> QCoro::Task<> {
        // A task of its own: the caller goes on at once, and the stop, the
        // waits and the launch all come after it has returned.
        co_await PreciseWait(std::chrono::milliseconds(0));
        if (!self)
            co_return;
        co_await self->stopAndWait();
        if (!self)
            co_return;
        self->quickExitCount = 0;
        self->start();
    }(this);
}

// Older installations -------------------------------------------------------

QString EmbeddedServer::legacyAgentPath() const
{
    return dirs.home + QStringLiteral("/Library/LaunchAgents/") + selvaneLabel + QStringLiteral(".plist");
}

QString EmbeddedServer::disabledAgentPath() const
{
    return legacyAgentPath() + QStringLiteral(".disattivato");
}

bool EmbeddedServer::legacyInstalled() const
{
    if (dirs.testMode())
        return false;
    return QFileInfo::exists(legacyAgentPath());
}

void EmbeddedServer::replaceLegacy()
{
    if (services.launchAgents)
        services.launchAgents->bootOut(selvaneLabel);
    FileSteps::removeItem(disabledAgentPath());
    FileSteps::moveItem(legacyAgentPath(), disabledAgentPath());
    if (services.loginItem)
        services.loginItem->registerItem();
    migrateData();
}

void EmbeddedServer::migrateData()
{
    // Whether the script installation's data were taken over already is
    // told by a mark in the data folder, or, for takeovers made before the
    // mark existed, by the note in the log. A data folder alone tells
    // nothing: a server started before the takeover makes one of its own,
    // and skipping the copy then would leave the user's keys and
    // invitations behind.
    const QString scriptFolder = dirs.support + QStringLiteral("/server");
    const QString mark = dirs.data + u'/' + takeoverMark;
    if (FileSteps::exists(mark) || !FileSteps::exists(scriptFolder))
        return;
    const QString copiedNote = QStringLiteral("dati del server installato con lo script copiati in ") + dirs.data;
    const bool dataExisted = FileSteps::exists(dirs.data);
    if (dataExisted && logMentions(dirs.logFile, copiedNote)) {
        markTakeover(mark);
        return;
    }
    FileSteps::makeFolders(dirs.data);
    const QStringList names =
        QDir(scriptFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList kept;
    for (const QString& name : names) {
        if (isCodeName(name))
            continue;
        const QString target = dirs.data + u'/' + name;
        // Never over what is there: an entry of the same name stays, and
        // the note says which, so that the old one can be looked at.
        if (dataExisted && FileSteps::exists(target)) {
            kept << name;
            continue;
        }
        FileSteps::copyItem(scriptFolder + u'/' + name, target);
    }
    markTakeover(mark);
    note(copiedNote);
    if (!kept.isEmpty())
        note(QStringLiteral("già presenti e non sostituiti (l'originale resta in ") + scriptFolder +
             QStringLiteral("): ") + kept.join(QStringLiteral(", ")));
}

void EmbeddedServer::markTakeover(const QString& mark) const
{
    QFile file(mark);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.write("I dati del server installato con lo script sono stati copiati qui.\n");
}

void EmbeddedServer::migrateFromSelvane()
{
    if (dirs.testMode())
        return;
    const QString formerSupport = dirs.home + QStringLiteral("/Library/Application Support/Selvane");
    const QString formerLog = dirs.home + QStringLiteral("/Library/Logs/Selvane.log");
    // Not while the earlier build's data wait to come over: the support
    // folder is theirs.
    if (dataLeftBehind.isEmpty() && (QFileInfo(formerSupport).isDir() || !FileSteps::exists(formerSupport)))
        takeOver(formerSupport, dirs.support, MovedData::serverData, false);
    if (!QFileInfo(formerLog).isDir())
        takeOver(formerLog, dirs.logFile, MovedData::log, false);
}

void EmbeddedServer::moveFromEarlierPlaces()
{
    dataLeftBehind.clear();
    if (dirs.testMode())
        return;
    // The log first: the notes below go to its new place.
    if (!dirs.earlierLog.isEmpty() && !QFileInfo(dirs.earlierLog).isDir() &&
        takeOver(dirs.earlierLog, dirs.logFile, MovedData::log, true) == FolderMove::Outcome::moved)
        removeEmptyParents(dirs.earlierLog, dirs.home);
    if (dirs.earlierSupport.isEmpty() ||
        (FileSteps::exists(dirs.earlierSupport) && !QFileInfo(dirs.earlierSupport).isDir()))
        return;
    const bool moved =
        takeOver(dirs.earlierSupport, dirs.support, MovedData::serverData, true) == FolderMove::Outcome::moved;
    if (moved)
        removeEmptyParents(dirs.earlierSupport, dirs.home);
    // The earlier build kept its cache inside the support folder: it
    // follows the support folder's move, or finishes a move of its own that
    // was cut off. Only a cache: a move that fails leaves it where it is,
    // unsaid.
    const QString formerCache = dirs.support + QStringLiteral("/cache");
    if (formerCache == dirs.cache)
        return;
    FolderMove cacheMove(formerCache, dirs.cache);
    if (moved || FileSteps::exists(cacheMove.stagingPath()) || FileSteps::exists(cacheMove.markPath()))
        cacheMove.run();
}

FolderMove::Outcome EmbeddedServer::takeOver(const QString& from, const QString& to, MovedData what, bool noteMoves)
{
    FolderMove move(from, to);
    const FolderMove::Outcome outcome = move.run();
    // This runs before anything else has made the log's folder: without it
    // the note that says where the data are would be lost.
    const auto noteMade = [&](const QString& text) {
        FileSteps::makeFolders(QFileInfo(dirs.logFile).absolutePath());
        note(text);
    };
    // Each trouble is said once, not at every restart, until it changes.
    const auto sayOnce = [&](const QString& text) {
        if (saidAboutMoves.value(from) == text)
            return;
        saidAboutMoves.insert(from, text);
        noteMade(text);
    };
    switch (outcome) {
    case FolderMove::Outcome::nothingToMove:
        break;
    case FolderMove::Outcome::moved:
        // The data are in place; an original that could not be removed is
        // tried again at every start, and said once.
        if (!move.reason().isEmpty()) {
            sayOnce(move.reason());
            break;
        }
        saidAboutMoves.remove(from);
        if (noteMoves)
            noteMade(QStringLiteral("spostato ") + from + QStringLiteral(" in ") + to);
        break;
    case FolderMove::Outcome::destinationTaken:
        if (noteMoves && what == MovedData::serverData && !QDir(from).isEmpty())
            sayOnce(QStringLiteral("i dati di prima restano in ") + from + QStringLiteral(": in ") + to +
                    QStringLiteral(" ce ne sono già altri, che restano in uso"));
        break;
    case FolderMove::Outcome::failed:
        if (what == MovedData::log) {
            sayOnce(QStringLiteral("il registro di prima resta in ") + from + QStringLiteral(": ") + move.reason());
            break;
        }
        // A server started on a new, empty place would make a fresh
        // installation beside the user's: it stays stopped instead.
        dataLeftBehind = tr("I dati del server sono ancora in %1: non si sono potuti spostare in %2 perché %3. Il "
                            "server resta fermo per non partire senza di loro; lo spostamento si riprova a ogni avvio.")
                             .arg(from, to, move.reason());
        sayOnce(QStringLiteral("i dati restano in ") + from + QStringLiteral(", non spostati in ") + to +
                QStringLiteral(": ") + move.reason() + QStringLiteral("; il server non parte senza di loro"));
        setProblem(dataLeftBehind);
        break;
    }
    return outcome;
}

// Removal --------------------------------------------------------------------

QList<EmbeddedServer::Removal> EmbeddedServer::removals() const
{
    using Through = Removal::Through;
    QList<Removal> list{
        {tr("dati del server: chiavi, inviti, utenti"), dirs.data},
        {tr("modelli del server"), dirs.models},
        {tr("codice del server scaricato"), dirs.updates},
        {tr("cache"), dirs.cache},
        {tr("dati dell'installazione con lo script"), dirs.support + QStringLiteral("/server")},
        {tr("ambiente Python dell'installazione con lo script"), dirs.support + QStringLiteral("/uv")},
        {tr("lancio dell'installazione con lo script, disattivato"), disabledAgentPath()},
        {tr("registro"), dirs.logFile},
        {tr("registro precedente"), SupervisorLog::olderCopy(dirs.logFile)},
    };
    // Test mode keeps to its folder.
    if (dirs.testMode())
        return list;
    for (const QString& models : dirs.transcriberModels())
        list.append({tr("modelli del trascrittore"), models});
    list.append({tr("impostazioni"), services.defaults ? services.defaults->location() : QString(), Through::settings});
    list.append({tr("avvio all'accesso"), services.loginItem ? services.loginItem->location() : QString(),
                 Through::loginItem});
    return list;
}

QCoro::Task<> EmbeddedServer::removeAllData()
{
    QPointer<EmbeddedServer> guard(this);
    co_await stopAndWait();
    if (!guard)
        co_return;

    for (const Removal& removal : removals()) {
        switch (removal.through) {
        case Removal::Through::file:
            FileSteps::removeItem(removal.path);
            break;
        case Removal::Through::settings:
            if (services.defaults)
                services.defaults->removeAll();
            break;
        case Removal::Through::loginItem:
            if (services.loginItem)
                services.loginItem->unregisterItem();
            break;
        }
    }
    // The folders that held the log and the transcriber's models, when they
    // are Tivoro's and nothing else is left in them (rmdir fails on
    // anything else).
    if (QFileInfo(QFileInfo(dirs.logFile).absolutePath()).fileName() == QLatin1String("Tivoro"))
        QDir().rmdir(QFileInfo(dirs.logFile).absolutePath());
    if (!dirs.testMode())
        for (const QString& models : dirs.transcriberModels())
            QDir().rmdir(QFileInfo(models).absolutePath());

    // The support folder goes only when nothing is left in it but
    // dot-entries and empty folders. When it is a link, only the link goes
    // (removeItem never follows one).
    if (!QFileInfo(dirs.support).isDir())
        co_return;
    const QFileInfoList entries =
        QDir(dirs.support).entryInfoList(QDir::AllDirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        if (!entry.fileName().startsWith(u'.') && !entry.isSymLink() && onlyLeftovers(entry.filePath()))
            FileSteps::removeItem(entry.filePath());
    if (onlyLeftovers(dirs.support))
        FileSteps::removeItem(dirs.support);
}
