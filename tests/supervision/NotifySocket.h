#pragma once

// The service manager's end of sd_notify: a datagram socket that a test
// names in NOTIFY_SOCKET, collecting what the program under test sends.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct NotifySocket {
    // path: a file path, or a name starting with '@' for the abstract
    // namespace; the value to give as NOTIFY_SOCKET.
    explicit NotifySocket(const QByteArray& path) : name(path)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un at {};
        at.sun_family = AF_UNIX;
        std::memcpy(at.sun_path, path.constData(), size_t(path.size()));
        socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
        if (path.startsWith('@'))
            at.sun_path[0] = '\0';
        else
            ++length;
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), length) == 0;
    }
    ~NotifySocket()
    {
        ::close(fd);
        if (!name.startsWith('@'))
            ::unlink(name.constData());
    }

    // Collects messages until one starts with the text; true when it came
    // within the time.
    bool waitFor(const QByteArray& text, int timeoutMs = 20000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (qsizetype seen = 0;; ) {
            for (; seen < messages.size(); ++seen)
                if (matches(messages[seen], text))
                    return true;
            if (deadline.hasExpired())
                return false;
            receive(100);
        }
    }
    // Everything that arrives within the time.
    void drain(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired())
            receive(50);
    }
    int count(const QByteArray& text) const
    {
        int n = 0;
        for (const QByteArray& m : messages)
            n += matches(m, text) ? 1 : 0;
        return n;
    }
    qsizetype indexOf(const QByteArray& text) const
    {
        for (qsizetype i = 0; i < messages.size(); ++i)
            if (matches(messages[i], text))
                return i;
        return -1;
    }
    QString all() const { return QString::fromUtf8(messages.join('|')); }

    QByteArray name;
    int fd = -1;
    bool bound = false;
    QList<QByteArray> messages;

private:
    static bool matches(const QByteArray& message, const QByteArray& text) { return message.startsWith(text); }
    void receive(int waitMs)
    {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got >= 0)
            messages << QByteArray(buffer, got);
    }
};
