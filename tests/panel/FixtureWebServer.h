#pragma once

// A tiny HTTP server on 127.0.0.1 that answers GETs with fixed pages (or
// redirects), for the panel window's web view; it counts the requests per
// path.

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

class FixtureWebServer : public QTcpServer {
public:
    QHash<QByteArray, QByteArray> pages; // path -> HTML
    QHash<QByteArray, QByteArray> redirects; // path -> Location, answered 302
    QHash<QByteArray, int> requests;

    FixtureWebServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost);
    }
    qint64 port() const { return serverPort(); }

private:
    void answer(QTcpSocket* socket)
    {
        QByteArray& head = buffers[socket];
        head += socket->readAll();
        if (!head.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
        buffers.remove(socket);
        const QByteArray path = first.size() > 1 ? first[1] : QByteArray("/");
        requests[path] += 1;
        if (redirects.contains(path)) {
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + redirects.value(path) +
                          "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const bool found = pages.contains(path);
        const QByteArray body = found ? pages.value(path) : QByteArray("<html><body>non trovata</body></html>");
        socket->write((found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                      QByteArray("Content-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: ") +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    QHash<QTcpSocket*, QByteArray> buffers;
};
