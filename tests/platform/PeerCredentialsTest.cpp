/*
 * Asks PeerCredentials::sameUser about real socket connections made by a forked child that can
 * first switch to another user. The order matters: acceptFrom leaves the child blocked in a read,
 * closing the accepted end lets it finish, and only then can release collect it. Descriptors that
 * are no sockets must give false.
 */
#include "platform/linux/PeerCredentials.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// A listening local socket in a folder that every user may enter.
struct Listener {
    explicit Listener(const QString& folder)
    {
        path = QFile::encodeName(folder + QStringLiteral("/s"));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed first, so a null byte follows the copied path, which is copied without one.
        sockaddr_un at {};
        at.sun_family = AF_UNIX;
        std::memcpy(at.sun_path, path.constData(), size_t(path.size()));
        // bind creates the socket file, so its mode can be changed only afterwards. Connecting
        // needs write permission on that file, which another user would otherwise lack.
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::chmod(path.constData(), 0777) == 0 &&
             ::listen(fd, 4) == 0;
    }
    ~Listener() { ::close(fd); }

    // Connects from a child process running as uid, and returns the
    // accepted end.
    int acceptFrom(uid_t uid) const
    {
        const pid_t child = ::fork();
        if (child == 0) {
            // The user is switched before connecting, since the kernel records a peer's
            // credentials at connect time.
            if (uid != ::getuid() && ::setuid(uid) != 0)
                ::_exit(2);
            const int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un to {};
            to.sun_family = AF_UNIX;
            std::memcpy(to.sun_path, path.constData(), size_t(path.size()));
            if (::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                ::_exit(3);
            // _exit ends the child without running the exit handlers and destructors it inherited
            // from the test process.
            char byte = 0;
            // Held open until the parent has looked.
            (void)::read(c, &byte, 1);
            ::_exit(0);
        }
        const int accepted = ::accept(fd, nullptr, nullptr);
        children << child;
        return accepted;
    }
    // Waits for the children and forgets them. Close the accepted ends first: a child exits only
    // when its read returns, so waitpid would otherwise block forever.
    void release() const
    {
        for (pid_t child : std::as_const(children)) {
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        children.clear();
    }

    QByteArray path;
    int fd = -1;
    bool ok = false;
    // Mutable because acceptFrom and release are const and the test holds a const Listener.
    mutable QList<pid_t> children;
};
} // namespace

// The kernel's word on who is at the other end of the supervisor's socket.
class PeerCredentialsTest : public QObject {
    Q_OBJECT

private slots:
    void sameUserOnly_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<bool>("same");
        QTest::newRow("this user") << false << true;
        QTest::newRow("another user") << true << false;
    }
    void sameUserOnly()
    {
        QFETCH(bool, otherUser);
        QFETCH(bool, same);
        if (otherUser && ::geteuid() != 0)
            QSKIP("a process of another user can be made only as root");
        QTemporaryDir folder;
        // A QTemporaryDir is open to its owner only, so another user could not reach the socket
        // inside it.
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
        const Listener listener(folder.path());
        QVERIFY(listener.ok);
        const int accepted = listener.acceptFrom(otherUser ? uid_t(65534) : ::getuid());
        QVERIFY(accepted >= 0);
        QCOMPARE(PeerCredentials::sameUser(accepted), same);
        ::close(accepted);
        listener.release();
    }

    // With no peer to ask about, the answer must be false, both for an invalid descriptor and for
    // a valid one that belongs to a regular file.
    void notASocket()
    {
        QVERIFY(!PeerCredentials::sameUser(-1));
        QTemporaryDir folder;
        QFile file(folder.filePath("f"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(!PeerCredentials::sameUser(file.handle()));
    }
};

QTEST_GUILESS_MAIN(PeerCredentialsTest)
#include "PeerCredentialsTest.moc"
