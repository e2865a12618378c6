#pragma once

#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class QDeadlineTimer;
class QLocalServer;
class QLocalSocket;

// One running TivoroAdmin per user and installation. The first launch takes
// a lock in a folder that only this user can reach and that every launch of
// the user finds, whatever its environment (a desktop session, cron, su, ssh
// without a session); it listens on a local socket and notes beside the lock
// where that socket is. A later launch of the same installation finds the
// lock held, reads the note, tells the first to reopen and learns whether it
// did. A lock left by an instance that crashed shows itself when its holder
// is gone, and is taken over. Another installation has another name and
// never talks to this one.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // What the running instance answered a later launch; noLock: the lock
    // file could not be made at all, so whether another instance runs is
    // not known.
    enum class Answer { reopened, headless, noAnswer, noLock };

    // installation: the folder that holds the executable. The lock goes into
    // the platform's instance folder; the socket beside it, or into the
    // session's runtime folder when a path there would be too long for a
    // socket, or else into a private folder of its own.
    SingleInstance(const QString& installation, bool headless, QObject* parent = nullptr);
    // lockFolder: where the lock and the note go; made private to this user.
    // socketFolders: where the socket may go, the first that takes it wins;
    // a private folder made for it in the temp folder comes after them.
    SingleInstance(const QString& installation, const QString& lockFolder, const QStringList& socketFolders,
                   bool headless, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one instance (it holds the lock and
    // listens where it can); false when another one runs, and then answer()
    // tells what it said.
    bool becomePrimary();
    Answer answer() const { return lastAnswer; }

    // The lock file: the same for every launch of this user and installation.
    QString lockFileName() const { return lockPath; }
    // Where the running instance listens, as its note beside the lock says:
    // this process's own socket once it is the primary. Empty while there is
    // no note, or when the primary could make no socket anywhere.
    QString serverName() const;

    // The longest path a local socket may have (the socket address holds
    // it with its terminating zero).
    static qsizetype longestSocketPath();

signals:
    // A later launch asked this instance to reopen (only with an interface).
    void reopenRequested();
    // A request other than a reopen, and the connection it came on: a
    // receiver takes the connection over (it is closed when none is
    // connected).
    void requestReceived(QLocalSocket* peer, const QByteArray& request);

private:
    // Listens in the first place that takes the socket, and notes where.
    void listen();
    bool listenAt(const QString& path);
    void writeNote(const QString& socketPath);
    // Asks the instance listening there to reopen and waits for its answer;
    // none when nobody listens there.
    std::optional<Answer> askPrimary(const QString& name, const QDeadlineTimer& deadline);

    QString base;
    QString lockFolder;
    QString lockPath;
    QString notePath;
    QStringList socketFolders;
    // The folder made for the socket when no other place took it; removed
    // at the end.
    QString ownSocketFolder;
    bool headless = false;
    Answer lastAnswer = Answer::noAnswer;
    std::unique_ptr<QLockFile> lock;
    QLocalServer* server = nullptr;
};
