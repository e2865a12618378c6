#pragma once

// A Hugging Face hub on 127.0.0.1 that serves one model from a folder of
// its files, answering as the real hub does: HEAD and GET on
// /<model>/resolve/main/<file>; a small file with its git blob's SHA-1 as
// ETag; the weights through a redirect that carries X-Linked-Size and
// X-Linked-Etag (their SHA-256), to a place whose own ETag is some other
// string. A fault makes it misbehave in one way, as a broken or a lying
// mirror would.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

// A port on which nothing listens.
inline quint16 closedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

class FixtureHub
{
public:
    enum class Fault {
        none,
        smallerFile, // the weights announced and sent short, a well-formed answer
        cutOff, // the weights cut off in the middle of a full-length answer
        wrongWeights, // the weights at full length with one byte changed
        wrongSmallFile, // config.json at full length with one byte changed
        serverError, // every answer is 500
        notFound, // every answer is 404
        longerAnswer, // the weights' answer announces and sends more than HEAD said
        unmeasuredAnswer, // the weights' answer has no length and sends more than HEAD said
        etagNoDigest, // the weights' ETags are an MD5, not a digest the hub gives, and one byte is wrong
        noEtag, // config.json comes without any ETag
    };

    // A model of small made-up files, enough to be downloaded and
    // installed (never loaded): `weightBytes` of weights.
    static bool writeMadeUpModel(const QString &folder, qint64 weightBytes)
    {
        QDir().mkpath(folder);
        for (const char *name : {"config.json", "generation_config.json", "added_tokens.json", "vocab.json"}) {
            QFile file(folder + "/" + name);
            if (!file.open(QIODevice::WriteOnly) || file.write("{\"nome\": \"" + QByteArray(name) + "\"}\n") < 0)
                return false;
        }
        QFile weights(folder + "/model.safetensors");
        if (!weights.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(1 << 16, '\0');
        for (qint64 at = 0; at < weightBytes; at += block.size()) {
            for (qsizetype i = 0; i < block.size(); ++i)
                block[i] = char(quint32(at + i) * 2654435761u >> 13);
            if (weights.write(block.constData(), qMin<qint64>(block.size(), weightBytes - at)) < 0)
                return false;
        }
        return true;
    }

    FixtureHub(const QString &folder, const QString &model, Fault fault = Fault::none)
        : folder(folder)
        , model(model)
        , fault(fault)
    {
        for (const char *name : {"config.json", "generation_config.json", "added_tokens.json", "vocab.json",
                                 "model.safetensors"}) {
            QFile file(folder + "/" + name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            const bool large = QByteArray(name) == "model.safetensors";
            const QByteArray digest = large ? QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)
                                            : QCryptographicHash::hash("blob " + QByteArray::number(bytes.size()) + '\0' + bytes,
                                                                       QCryptographicHash::Sha1);
            etags[name] = '"' + digest.toHex() + '"';
        }
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        server = std::thread([this] { serve(); });
    }

    ~FixtureHub()
    {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        server.join();
    }

    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    // How many requests for the weights' bytes came.
    int weightDownloads() const { return downloads; }
    // How many requests of any kind came.
    int requests() const { return requestCount; }
    // How many bytes of the weights' answers the other end took.
    qint64 weightBytesSent() const { return weightsSent; }
    // The commit the hub says it answers from.
    static constexpr const char *revision = "c3a1e5f2b0d94e7a8f6b1c2d3e4f5a6b7c8d9e0f";
    // What the lying faults send beyond the weights.
    static constexpr qint64 extraBytes = qint64(256) << 20;

private:
    void serve()
    {
        while (!stopping) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            answer(client);
            ::close(client);
        }
    }

    static bool send(int client, const QByteArray &bytes)
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            // A client that hangs up makes this fail, not kill the test.
            const ssize_t count = ::send(client, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            sent += count;
        }
        return true;
    }

    static QByteArray head(const char *status, const QByteArray &headers)
    {
        return QByteArray("HTTP/1.1 ") + status + "\r\n" + headers + "Connection: close\r\n\r\n";
    }

    void answer(int client)
    {
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t count = ::read(client, buffer, sizeof buffer);
            if (count <= 0)
                return;
            request.append(buffer, count);
        }
        ++requestCount;
        const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
        const bool onlyHead = first.value(0) == "HEAD";
        const QByteArray path = first.value(1);
        if (fault == Fault::serverError) {
            send(client, head("500 Internal Server Error", "Content-Length: 0\r\n"));
            return;
        }
        const QByteArray resolve = "/" + model.toUtf8() + "/resolve/main/";
        const QByteArray storage = "/storage/";
        QByteArray name;
        if (path.startsWith(resolve))
            name = path.mid(resolve.size());
        else if (path.startsWith(storage))
            name = "model.safetensors";
        QFile file(folder + "/" + QString::fromUtf8(name));
        if (fault == Fault::notFound || !etags.count(name) || !file.open(QIODevice::ReadOnly)) {
            send(client, head("404 Not Found", "Content-Length: 0\r\n"));
            return;
        }
        qint64 size = file.size();
        // An MD5 in place of the hub's digest, as a mirror of its own makes.
        const QByteArray md5 = "\"d41d8cd98f00b204e9800998ecf8427e\"";
        if (name == "model.safetensors" && path.startsWith(resolve)) {
            // The real hub sends the weights from elsewhere.
            const QByteArray linkedEtag = fault == Fault::etagNoDigest ? md5 : etags[name];
            send(client, head("302 Found", "Location: " + storage + etags[name].mid(1, 64) + "\r\nX-Linked-Size: "
                                               + QByteArray::number(size) + "\r\nX-Linked-Etag: " + linkedEtag
                                               + "\r\nETag: " + linkedEtag + "\r\nX-Repo-Commit: " + revision
                                               + "\r\nContent-Length: 0\r\n"));
            return;
        }
        const bool weights = name == "model.safetensors";
        const bool lying = weights && !onlyHead && (fault == Fault::longerAnswer || fault == Fault::unmeasuredAnswer);
        const QByteArray etag = weights ? md5 : etags[name];
        qint64 announced = weights && fault == Fault::smallerFile ? size / 2 : size;
        if (lying)
            announced += extraBytes;
        QByteArray headers = "Content-Type: application/octet-stream\r\n";
        if (!(lying && fault == Fault::unmeasuredAnswer))
            headers += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        if (!(name == "config.json" && fault == Fault::noEtag))
            headers += "ETag: " + etag + "\r\n";
        if (!send(client, head("200 OK", headers)) || onlyHead)
            return;
        if (weights)
            ++downloads;
        const qint64 sent = weights && (fault == Fault::smallerFile || fault == Fault::cutOff) ? size / 2 : size;
        const qint64 changed = (weights && (fault == Fault::wrongWeights || fault == Fault::etagNoDigest))
                                       || (name == "config.json" && fault == Fault::wrongSmallFile)
                                   ? size / 2
                                   : -1;
        for (qint64 at = 0; at < sent;) {
            QByteArray block = file.read(qMin<qint64>(1 << 20, sent - at));
            if (block.isEmpty())
                return;
            if (changed >= at && changed < at + block.size())
                block[changed - at] = char(block[changed - at] ^ 0x20);
            at += block.size();
            if (!send(client, block))
                return;
            if (weights)
                weightsSent += block.size();
        }
        // The lie goes on for as long as the other end takes it.
        const QByteArray more(1 << 20, 'x');
        for (qint64 at = 0; lying && at < extraBytes; at += more.size()) {
            if (!send(client, more))
                return;
            weightsSent += more.size();
        }
    }

    QString folder;
    QString model;
    Fault fault;
    std::map<QByteArray, QByteArray> etags;
    int listener = -1;
    quint16 port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> downloads{0};
    std::atomic<int> requestCount{0};
    std::atomic<qint64> weightsSent{0};
    std::thread server;
};
