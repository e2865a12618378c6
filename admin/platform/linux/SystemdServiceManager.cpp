#include "platform/linux/SystemdServiceManager.h"

#include <QList>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

SystemdServiceManager::SystemdServiceManager()
{
    journal = isJournalStream(STDOUT_FILENO, qgetenv("JOURNAL_STREAM"));

    const QByteArray socketName = qgetenv("NOTIFY_SOCKET");
    qunsetenv("NOTIFY_SOCKET");
    // A path must be absolute; '@' starts a name in the abstract namespace.
    if (socketName.size() < 2 || (socketName[0] != '/' && socketName[0] != '@'))
        return;
    if (socketName.size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return;
    address = socketName;
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

SystemdServiceManager::~SystemdServiceManager()
{
    if (fd >= 0)
        ::close(fd);
}

bool SystemdServiceManager::isJournalStream(int descriptor, const QByteArray& journalStream)
{
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return false;
    bool deviceRead = false;
    bool inodeRead = false;
    const qulonglong device = parts[0].toULongLong(&deviceRead);
    const qulonglong inode = parts[1].toULongLong(&inodeRead);
    if (!deviceRead || !inodeRead)
        return false;
    // Standard output may since have been sent elsewhere (a shell started
    // from the service with its output redirected): only the same stream
    // counts.
    struct stat st {};
    if (::fstat(descriptor, &st) != 0)
        return false;
    return qulonglong(st.st_dev) == device && qulonglong(st.st_ino) == inode;
}

void SystemdServiceManager::ready()
{
    send("READY=1");
}

void SystemdServiceManager::status(const QString& line)
{
    // One line: a line feed would start another assignment.
    QString text = line;
    text.replace(u'\n', u' ');
    send("STATUS=" + text.toUtf8());
}

void SystemdServiceManager::stopping()
{
    send("STOPPING=1");
}

void SystemdServiceManager::send(const QByteArray& message)
{
    if (fd < 0)
        return;
    sockaddr_un to {};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, address.constData(), size_t(address.size()));
    socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()));
    if (address[0] == '@')
        to.sun_path[0] = '\0';
    else
        ++length; // the path's terminating zero
    ::sendto(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
             length);
}
