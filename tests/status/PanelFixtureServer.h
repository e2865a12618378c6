#pragma once

// A small HTTP server on 127.0.0.1 that answers each path with what the
// test sets, and records every request it got. Single-threaded: it runs on
// the test's event loop beside the client under test.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <utility>

struct FixtureReply {
    int status = 200;
    QByteArray body;
    // Milliseconds before the answer goes out.
    int delay = 0;
    // Never answers (until the server is destroyed).
    bool hang = false;
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    bool hasHeader(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
};

class PanelFixtureServer : public QObject {
public:
    PanelFixtureServer()
    {
        listener.listen(QHostAddress::LocalHost, 0);
        boundPort = listener.serverPort();
        connect(&listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = listener.nextPendingConnection())
                accept(socket);
        });
    }

    quint16 port() const { return boundPort; }
    // Stops listening: from now on connections are refused.
    void close() { listener.close(); }

    // What a path (the request target up to any "?") is answered with;
    // unknown paths get 404.
    void answer(const QByteArray& path, FixtureReply reply) { replies.insert(path, std::move(reply)); }
    void answer(const QByteArray& path, int status, const QByteArray& body = {})
    {
        answer(path, FixtureReply{status, body});
    }

    int count(const QByteArray& path) const
    {
        int n = 0;
        for (const RecordedRequest& r : requests)
            n += r.target.split('?').value(0) == path;
        return n;
    }

    // While holding, answers wait until release(): a test decides what
    // has happened by the time the client hears back.
    void hold() { holding = true; }
    void release()
    {
        holding = false;
        const auto waiting = std::exchange(held, {});
        for (const auto& [socket, reply] : waiting)
            if (socket)
                send(socket, reply);
    }

    QList<RecordedRequest> requests;
    // Called as each request arrives, before it is answered.
    std::function<void(const RecordedRequest&)> onRequest;
    // Requests received but not yet answered, and the most at once.
    int open = 0;
    int mostOpen = 0;

private:
    void accept(QTcpSocket* socket)
    {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            RecordedRequest r;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.target = first.value(1);
            r.version = first.value(2);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
            r.body = buffer->mid(end + 4);
            buffer->clear();
            requests.append(r);
            if (onRequest)
                onRequest(r);
            respond(socket, replies.value(r.target.split('?').value(0), FixtureReply{404, "no route"}));
        });
    }

    void respond(QTcpSocket* socket, const FixtureReply& reply)
    {
        ++open;
        mostOpen = std::max(mostOpen, open);
        if (reply.hang)
            return;
        if (holding) {
            held.append({socket, reply});
            return;
        }
        send(socket, reply);
    }

    void send(QTcpSocket* socket, const FixtureReply& reply)
    {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delay, this, [this, guard, reply] {
            --open;
            if (!guard)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fixture\r\n";
            head += "Content-Type: application/json\r\n";
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            guard->write(head + reply.body);
            guard->disconnectFromHost();
        });
    }

    QTcpServer listener;
    quint16 boundPort = 0;
    QHash<QByteArray, FixtureReply> replies;
    bool holding = false;
    QList<QPair<QPointer<QTcpSocket>, FixtureReply>> held;
};
