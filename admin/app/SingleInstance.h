#pragma once

#include <QLockFile>
#include <QObject>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One running TivoroAdmin per user and installation. The first launch
// takes a lock and listens on a local socket, both in a folder that only
// this user can reach; a later launch of the same installation finds the
// lock, tells the first to reopen and learns whether it did. A lock left by
// an instance that crashed shows itself when nobody answers, and is taken
// over. Another installation has another name and never talks to this one.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // What the running instance answered a later launch.
    enum class Answer { reopened, headless, noAnswer };

    // installation: the folder that holds the executable. The lock and the
    // socket go into the platform's runtime folder.
    SingleInstance(const QString& installation, bool headless, QObject* parent = nullptr);
    // folder: where the lock and the socket go; made private to this user.
    SingleInstance(const QString& installation, const QString& folder, bool headless, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one instance (it listens); false
    // when another one runs, and then answer() tells what it said.
    bool becomePrimary();
    Answer answer() const { return lastAnswer; }

    // The local socket's path.
    QString serverName() const { return name; }

signals:
    // A later launch asked this instance to reopen (only with an interface).
    void reopenRequested();
    // A request other than a reopen, and the connection it came on: a
    // receiver takes the connection over (it is closed when none is
    // connected).
    void requestReceived(QLocalSocket* peer, const QByteArray& request);

private:
    void listen();
    // Asks the running instance to reopen and waits for its answer.
    Answer askPrimary(int waitMs);

    QString name;
    QString lockPath;
    // The folder to remove when it is left empty; none when it is the session's.
    QString ownFolder;
    bool headless = false;
    Answer lastAnswer = Answer::noAnswer;
    std::unique_ptr<QLockFile> lock;
    QLocalServer* server = nullptr;
};
