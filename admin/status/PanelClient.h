#pragma once

#include "status/PanelError.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QMap>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>
#include <optional>

// The client of the server's panel API ("pannello/api") over plain HTTP on
// the loopback interface. An immutable value: any copy may be used from any
// thread, and every request is independent of the others.
class PanelClient {
public:
    // The credential sent with each request.
    class Auth {
    public:
        enum class Kind { key, ticket, local };

        // An administrator key, sent as "X-Tivoro-Key".
        static Auth key(QString key) { return {Kind::key, std::move(key)}; }
        // A ticket, sent as "X-Tivoro-Ticket".
        static Auth ticket(QString ticket) { return {Kind::ticket, std::move(ticket)}; }
        // No credential header: the server answers its panel API over the
        // loopback interface without one.
        static Auth local() { return {Kind::local, {}}; }

        Kind kind() const { return which; }
        const QString& payload() const { return value; }

    private:
        Auth(Kind kind, QString value) : which(kind), value(std::move(value)) {}
        Kind which;
        QString value;
    };

    // A finished request: what to send, how and to where, and how long to
    // wait while nothing arrives before giving up.
    struct Request {
        QNetworkRequest request;
        QByteArray method;
        std::optional<QByteArray> body;
        std::chrono::milliseconds timeout{0};
    };

    PanelClient(QUrl base, Auth auth);

    // The one client of this application: the local server's port, no
    // credential. Built on first use.
    static const PanelClient& local();
    // The client of a server on 127.0.0.1 at port, without a credential.
    static PanelClient forPort(qint64 port);

    const QUrl& base() const { return root; }
    const Auth& auth() const { return credential; }

    // GETs the endpoint below "pannello/api" and returns the JSON value of a
    // 200 answer (an object or an array; an empty object when the body is
    // not JSON). Throws PanelError for anything else. Resumes on the calling
    // thread, whose event loop runs meanwhile.
    QCoro::Task<QJsonValue> get(QString path, QMap<QString, QString> query, std::chrono::milliseconds timeout) const;

    // The JSON value of an answer that arrived with HTTP status `code` and
    // `body`: for 200 an object or an array (an empty object when the body
    // is not JSON); for any other status it throws PanelError with the
    // start of the body.
    static QJsonValue decode(int code, const QByteArray& body);

    Request request(const QString& path, const QByteArray& method, std::optional<QByteArray> body,
                    const QMap<QString, QString>& query, std::chrono::milliseconds timeout) const;

private:
    static QCoro::Task<QJsonValue> run(Request request);

    QUrl root;
    Auth credential;
};
