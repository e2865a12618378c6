#include "status/PanelClient.h"

#include <QCoroNetworkReply>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <memory>
#include <utility>

namespace {
// One manager per thread, the way a platform's shared HTTP session is used:
// it outlives the objects that make requests, since a request may still be
// under way when the thread's last object goes.
thread_local QNetworkAccessManager* threadManager = nullptr;

// The manager does its HTTP on a thread of its own. Left running, that
// thread would go on connecting while the exit destroys the library's
// static objects under it (a crash at the end of a run that stops with a
// poll under way, as when the port is held by a program that never
// answers). So the main thread's manager ends with the application object:
// what is under way is aborted, and its awaiting code finishes then, before
// the manager and its thread go.
void releaseMainManager()
{
    QNetworkAccessManager* manager = std::exchange(threadManager, nullptr);
    if (!manager)
        return;
    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>())
        reply->abort();
    delete manager;
}

QNetworkAccessManager& sharedManager()
{
    if (!threadManager) {
        threadManager = new QNetworkAccessManager;
        // The server is on this machine: a proxy from the environment would
        // only send the request somewhere else.
        threadManager->setProxy(QNetworkProxy::NoProxy);
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            qAddPostRoutine(releaseMainManager);
    }
    return *threadManager;
}

struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};
} // namespace

PanelClient::PanelClient(QUrl base, Auth auth) : root(std::move(base)), credential(std::move(auth)) {}

PanelClient PanelClient::forPort(qint64 port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // QUrl keeps ports as int; a number outside that range cannot be a TCP
    // port and would otherwise wrap into a wrong one.
    if (port >= 0 && port <= 65535)
        url.setPort(int(port));
    else
        url = QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(port));
    return {url, Auth::local()};
}

PanelClient::Request PanelClient::request(const QString& path, const QByteArray& method, std::optional<QByteArray> body,
                                          const QMap<QString, QString>& query,
                                          std::chrono::milliseconds timeout) const
{
    QUrl url = root;
    QString prefix = url.path(QUrl::FullyDecoded);
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    // Decoded mode: a "?" or "#" in the path is a character of the path, not
    // the start of a query or fragment.
    url.setPath(prefix + QStringLiteral("pannello/api/") + path, QUrl::DecodedMode);

    if (!query.isEmpty()) {
        // QMap iterates in ascending key order, which is the order the
        // items go out in.
        QUrlQuery items;
        for (auto it = query.cbegin(); it != query.cend(); ++it)
            items.addQueryItem(it.key(), it.value());
        QUrl withQuery = url;
        withQuery.setQuery(items);
        if (withQuery.isValid())
            url = withQuery;
    }

    QNetworkRequest r(url);
    // Not Qt's transfer time-out: its timer is coarse and gives up to 5 %
    // early (7.6 s for 8 s). run() keeps the time-out on a precise timer.
    r.setTransferTimeout(0);
    switch (credential.kind()) {
    case Auth::Kind::key:
        r.setRawHeader("X-Tivoro-Key", credential.payload().toUtf8());
        break;
    case Auth::Kind::ticket:
        r.setRawHeader("X-Tivoro-Ticket", credential.payload().toUtf8());
        break;
    case Auth::Kind::local:
        break;
    }
    return {r, method, std::move(body), timeout};
}

QCoro::Task<QJsonValue> PanelClient::get(QString path, QMap<QString, QString> query,
                                         std::chrono::milliseconds timeout) const
{
    // Everything this client holds is copied into the request before the
    // first suspension, so the client value need not outlive the call.
    Request finished = request(path, "GET", std::nullopt, query, timeout);
    QJsonValue answer = co_await run(std::move(finished));
    co_return answer;
}

QCoro::Task<QJsonValue> PanelClient::run(Request r)
{
    QNetworkAccessManager& http = sharedManager();
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        r.body ? http.sendCustomRequest(r.request, r.method, *r.body) : http.sendCustomRequest(r.request, r.method));
    // Given up when nothing has moved for the whole time-out, as a transfer
    // time-out does, on a precise timer that never ends early. A child of
    // the reply: it goes with it, and an abort from it ends the wait below.
    if (r.timeout.count() > 0) {
        QNetworkReply* pending = reply.get();
        auto* idle = new QTimer(pending);
        idle->setSingleShot(true);
        idle->setTimerType(Qt::PreciseTimer);
        idle->setInterval(r.timeout);
        QObject::connect(idle, &QTimer::timeout, pending, &QNetworkReply::abort);
        QObject::connect(pending, &QNetworkReply::downloadProgress, idle, qOverload<>(&QTimer::start));
        QObject::connect(pending, &QNetworkReply::uploadProgress, idle, qOverload<>(&QTimer::start));
        QObject::connect(pending, &QNetworkReply::finished, idle, &QTimer::stop);
        idle->start();
    }
    co_await reply.get();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below 200 are the transport's (refused, reset, timed out,
    // proxy); from 200 on Qt reports an HTTP status that did arrive.
    const bool transportFailed = error != QNetworkReply::NoError && int(error) < 200;
    if (transportFailed || !status.isValid())
        throw PanelError(0, QString());

    const int code = status.toInt();
    // Of an error answer only its start is kept.
    co_return decode(code, code == 200 ? reply->readAll() : reply->read(PanelError::textLimit));
}

QJsonValue PanelClient::decode(int code, const QByteArray& body)
{
    if (code != 200)
        throw PanelError(code, PanelError::textOf(body));

    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError)
        return QJsonObject();
    if (document.isArray())
        return document.array();
    if (document.isObject())
        return document.object();
    return QJsonObject();
}
