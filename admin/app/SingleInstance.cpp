#include "app/SingleInstance.h"

#include "platform/linux/LinuxPlatformPaths.h"
#include "supervision/FileSteps.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QSaveFile>
#include <QThread>

#include <optional>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const QByteArray reopenRequest = "reopen\n";
// A later headless launch only asks who runs: a service starting beside a
// tray must not open the tray's panel on the desktop.
const QByteArray whoRequest = "who\n";
const QByteArray reopenedAnswer = "reopened\n";
const QByteArray headlessAnswer = "headless\n";

// The holder may be starting up, or holding its main thread for a moment
// (stray servers that take their time to end): it is given this long to
// answer. One that never answers is still running, and a second instance
// would stop its server: a later launch gives way.
constexpr int answerWaitMs = 30000;

// Makes the folder and keeps it to this user.
void makePrivateFolder(const QString& folder)
{
    FileSteps::makeFolders(folder);
    struct stat st;
    const QByteArray native = QFile::encodeName(folder);
    if (::stat(native.constData(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
}

// What the note beside the lock says: none while there is no note, an empty
// path when the running instance could make no socket.
std::optional<QString> readNote(const QString& notePath)
{
    QFile note(notePath);
    if (!note.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = note.readAll();
    if (text.endsWith('\n'))
        text.chop(1);
    return QFile::decodeName(text);
}
} // namespace

SingleInstance::SingleInstance(const QString& installation, bool headless, QObject* parent)
    : SingleInstance(installation, LinuxPlatformPaths().instanceFolder(), {LinuxPlatformPaths().runtimeFolder()},
                     headless, parent)
{
}

SingleInstance::SingleInstance(const QString& installation, const QString& lockFolder,
                               const QStringList& socketFolders, bool headless, QObject* parent)
    : QObject(parent), lockFolder(QDir::cleanPath(lockFolder)), headless(headless)
{
    const QByteArray canonical = QFileInfo(installation).canonicalFilePath().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex().left(16);
    base = QStringLiteral("TivoroAdmin-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
    for (const QString& folder : socketFolders)
        if (!folder.isEmpty() && QDir::cleanPath(folder) != this->lockFolder)
            this->socketFolders << QDir::cleanPath(folder);
    // Never a shared temp folder for the lock: there the name could be taken
    // first by another account, and a different TMPDIR would not find it.
    makePrivateFolder(this->lockFolder);
    lockPath = QDir(this->lockFolder).filePath(base + QStringLiteral(".lock"));
    notePath = QDir(this->lockFolder).filePath(base + QStringLiteral(".indirizzo"));
    lock = std::make_unique<QLockFile>(lockPath);
    // Never stale by age: only a holder that no longer exists frees it.
    lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (!server && !lock->isLocked())
        return;
    // The note goes first: a launch that reads it now finds nobody to ask
    // and, once the lock is free, takes over.
    if (readNote(notePath) == std::optional<QString>(serverName()))
        QFile::remove(notePath);
    // Closing removes the socket, and the lock file goes with the lock.
    delete server;
    server = nullptr;
    if (!ownSocketFolder.isEmpty())
        QDir().rmdir(ownSocketFolder);
    lock.reset();
    // rmdir only succeeds on an empty folder. The parent is Tivoro's state
    // folder, empty only when the log went with the data.
    if (QDir().rmdir(lockFolder))
        QDir().rmdir(QFileInfo(lockFolder).absolutePath());
}

qsizetype SingleInstance::longestSocketPath()
{
    return qsizetype(sizeof(sockaddr_un::sun_path)) - 1;
}

QString SingleInstance::serverName() const
{
    if (server)
        return server->fullServerName();
    return readNote(notePath).value_or(QString());
}

bool SingleInstance::becomePrimary()
{
    const QDeadlineTimer deadline(answerWaitMs);
    int failures = 0;
    for (;;) {
        // A holder that no longer exists is noticed here and its lock taken.
        if (lock->tryLock(0)) {
            QFile::setPermissions(lockPath, QFile::ReadOwner | QFile::WriteOwner);
            listen();
            return true;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            // The folder went between its making and the lock (the last
            // instance removes it when it ends): made again, tried again.
            // A folder that cannot be written stays so.
            if (++failures >= 3) {
                lastAnswer = Answer::noLock;
                return false;
            }
            makePrivateFolder(lockFolder);
            continue;
        }
        failures = 0;
        // No note yet: the holder is between its lock and its socket. A
        // note may also name the socket of one that crashed, until the next
        // holder writes its own.
        const std::optional<QString> note = readNote(notePath);
        std::optional<Answer> answer;
        if (note && note->isEmpty())
            answer = Answer::noAnswer;
        else if (note)
            answer = askPrimary(*note, deadline);
        if (answer || deadline.hasExpired()) {
            lastAnswer = answer.value_or(Answer::noAnswer);
            return false;
        }
        QThread::msleep(100);
    }
}

void SingleInstance::listen()
{
    // Beside the lock where the path fits into a socket address (and the
    // file system holds sockets); else in the session's runtime folder.
    QStringList places{lockFolder};
    places << socketFolders;
    for (const QString& folder : places) {
        if (listenAt(QDir(folder).filePath(base))) {
            writeNote(server->fullServerName());
            return;
        }
    }
    // Else in a folder of its own in the temp folder: made with a name
    // nobody can guess and entered by this user only, and found through the
    // note, never through its name.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/TivoroAdmin-%1-XXXXXX").arg(::getuid()));
    if (::mkdtemp(pattern.data())) {
        ownSocketFolder = QFile::decodeName(pattern);
        if (listenAt(ownSocketFolder + QStringLiteral("/presa"))) {
            writeNote(server->fullServerName());
            return;
        }
        QDir().rmdir(ownSocketFolder);
        ownSocketFolder.clear();
    }
    // Still the one instance; later launches learn at once that there is
    // nobody to ask.
    writeNote(QString());
}

bool SingleInstance::listenAt(const QString& path)
{
    if (QFile::encodeName(path).size() > longestSocketPath())
        return false;
    auto* candidate = new QLocalServer(this);
    candidate->setSocketOptions(QLocalServer::UserAccessOption);
    // What is there is a socket left by a holder that crashed: the lock was
    // free.
    QLocalServer::removeServer(path);
    if (!candidate->listen(path)) {
        delete candidate;
        return false;
    }
    server = candidate;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (!peer->canReadLine())
                    return;
                const QByteArray request = peer->readLine();
                if (request != reopenRequest && request != whoRequest) {
                    if (!isSignalConnected(QMetaMethod::fromSignal(&SingleInstance::requestReceived))) {
                        peer->disconnectFromServer();
                        return;
                    }
                    // The rest of the conversation is the receiver's.
                    QObject::disconnect(peer, &QLocalSocket::readyRead, peer, nullptr);
                    emit requestReceived(peer, request);
                    return;
                }
                peer->write(headless ? headlessAnswer : reopenedAnswer);
                peer->flush();
                peer->disconnectFromServer();
                if (!headless && request == reopenRequest)
                    emit reopenRequested();
            });
        }
    });
    return true;
}

void SingleInstance::writeNote(const QString& socketPath)
{
    QSaveFile note(notePath);
    if (!note.open(QIODevice::WriteOnly))
        return;
    note.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    note.write(QFile::encodeName(socketPath) + '\n');
    note.commit();
}

std::optional<SingleInstance::Answer> SingleInstance::askPrimary(const QString& name, const QDeadlineTimer& deadline)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(500))
        return std::nullopt;
    socket.write(headless ? whoRequest : reopenRequest);
    socket.flush();
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
        answer += socket.readAll();
    answer += socket.readAll();
    if (answer == reopenedAnswer)
        return Answer::reopened;
    if (answer == headlessAnswer)
        return Answer::headless;
    return Answer::noAnswer;
}
