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
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray reopenRequest = "reopen\n";
const QByteArray reopenedAnswer = "reopened\n";
const QByteArray headlessAnswer = "headless\n";
} // namespace

SingleInstance::SingleInstance(const QString& installation, bool headless, QObject* parent)
    : SingleInstance(installation, LinuxPlatformPaths().runtimeFolder(), headless, parent)
{
    // The session's runtime folder belongs to the desktop. The one made under
    // the state folder when there is none is ours, and goes with the last
    // instance, so that nothing is left behind once the data are removed.
    const QString folder = QFileInfo(name).absolutePath();
    if (folder != QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR")))
        ownFolder = folder;
}

SingleInstance::SingleInstance(const QString& installation, const QString& folder, bool headless, QObject* parent)
    : QObject(parent), headless(headless)
{
    const QByteArray canonical = QFileInfo(installation).canonicalFilePath().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex().left(16);
    // Never a shared temp folder: there the name could be taken first by
    // another account, and a different TMPDIR would not find this one.
    FileSteps::makeFolders(folder);
    struct stat st;
    const QByteArray native = QFile::encodeName(folder);
    if (::stat(native.constData(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    const QString base = QStringLiteral("TivoroAdmin-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
    name = QDir(folder).filePath(base);
    lockPath = name + QStringLiteral(".lock");
    lock = std::make_unique<QLockFile>(lockPath);
    // Never stale by age: only a holder that no longer exists frees it.
    lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (!server)
        return;
    // Closing removes the socket, and the lock file goes with the lock.
    delete server;
    server = nullptr;
    lock.reset();
    // rmdir only succeeds on an empty folder. The parent is Tivoro's state
    // folder, empty only when the log went with the data.
    if (!ownFolder.isEmpty() && QDir().rmdir(ownFolder))
        QDir().rmdir(QFileInfo(ownFolder).absolutePath());
}

bool SingleInstance::becomePrimary()
{
    // A holder that no longer exists is noticed here and its lock taken.
    if (lock->tryLock(0)) {
        QFile::setPermissions(lockPath, QFile::ReadOwner | QFile::WriteOwner);
        listen();
        return true;
    }
    // The holder lives. It may be starting up, or holding its main thread
    // while it waits for the port (up to 20 s): it is given that long to
    // answer. One that never answers is still running, and a second
    // instance would stop its server: this one gives way.
    lastAnswer = askPrimary(30000);
    return false;
}

void SingleInstance::listen()
{
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name);
    server->listen(name);
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (!peer->canReadLine())
                    return;
                const QByteArray request = peer->readLine();
                if (request != reopenRequest) {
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
                if (!headless)
                    emit reopenRequested();
            });
        }
    });
}

SingleInstance::Answer SingleInstance::askPrimary(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(500)) {
            socket.write(reopenRequest);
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
        QThread::msleep(100);
    }
    return Answer::noAnswer;
}
