#pragma once

#include "platform/PlatformServices.h"
#include "supervision/FolderMove.h"
#include "supervision/ServerFolders.h"
#include "supervision/Timings.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

// Runs the server application as one child process on 127.0.0.1, restarts
// it when it ends by itself, gives up after five quick exits in a row, and
// stops it on request, together with whatever it started in its process
// group: SIGTERM first, SIGKILL 8 seconds later. Lives on the main thread;
// nothing here takes a lock.
class ProcessGroupStop;

class EmbeddedServer : public QObject {
    Q_OBJECT

public:
    EmbeddedServer(ServerFolders folders, PlatformServices services, qint64 port, Timings timings = {},
                   QObject* parent = nullptr);
    ~EmbeddedServer() override;

    // The supervisor of this process, built on first use from the real
    // platform: the user defaults, the home folder and the resources folder
    // beside the executable.
    static EmbeddedServer& shared();
    // The folders that the real platform gives, without building the
    // supervisor (the log viewer only needs logFile).
    static ServerFolders realFolders();

    const ServerFolders& folders() const { return dirs; }
    qint64 port() const { return localPort; }
    const Timings& timings() const { return delays; }

    // Returns at once when the port is taken: the launch then follows when
    // it is free, or the problem when it stays taken.
    void start();
    // Also calls off a launch that waits for the port.
    void stop();
    QCoro::Task<> stopAndWait();
    // Returns at once: a task on the main thread then awaits stopAndWait(),
    // clears the count of quick exits and calls start().
    void restart();

    // The child launched last, until the supervisor learns that it ended.
    QProcess* process() const { return child; }
    bool childRunning() const;
    // Whether something of the process group of a stopped server still
    // runs (a worker it forked), also after the child itself has ended.
    bool groupRunning() const;
    // A start waits for the port before it launches.
    bool launchPending() const { return portWait != nullptr; }
    bool stopping() const { return isStopping; }
    qint64 quickExits() const { return quickExitCount; }
    // The last problem worth showing; empty when there is none.
    QString problem() const { return lastProblem; }
    // The last start found no server code to run (no server.py in the
    // folder it chose): the server is not installed. Cleared by a start
    // that finds it.
    bool codeMissing() const { return missingCode; }

    // Keeps what other users of the machine must not read to this user:
    // the log and its older copy readable by their owner only (0600), the
    // support folder and every folder in it (and the data, models, code
    // and cache folders, wherever they are) by their owner only (0700),
    // whoever made them.
    // Done at every start of the program and of the server.
    void keepPrivate() const;

    // Older installations.
    bool legacyInstalled() const;
    void replaceLegacy();
    // Copies the script installation's data into the data folder unless
    // that was done before; never over an entry that is there already.
    void migrateData();
    void migrateFromSelvane();
    // Moves the support folder and the log from where an earlier build on
    // this platform kept them, under the same care: a move, all or nothing
    // (FolderMove), never over anything that is already in the new place.
    // Data that cannot be moved stay in use where they are: the server is
    // not started without them, and the problem says where they are and
    // why.
    void moveFromEarlierPlaces();

    // One thing that removeAllData() removes, as the uninstall question
    // names it: what it is, and where.
    struct Removal {
        enum class Through { file, settings, loginItem };
        QString what;
        QString path;
        Through through = Through::file;
    };
    // Everything removeAllData() removes, whether it is there now or not;
    // the question and the removal both read this one list.
    QList<Removal> removals() const;

    // Stops the server and removes everything kept for this user account.
    QCoro::Task<> removeAllData();

    // The launch agent of the old script installation and where it goes
    // once replaced.
    QString legacyAgentPath() const;
    QString disabledAgentPath() const;

signals:
    // One per successful launch.
    void launched(const QString& codeFolder, qint64 pid);
    // The child ended: its exit code, or the signal that killed it, and how
    // long it ran.
    void exited(int status, double seconds);
    // An automatic restart comes after this delay.
    void restartScheduled(std::chrono::milliseconds delay);
    void problemChanged(const QString& problem);
    // After exited, once the supervisor has decided what follows the end
    // (nothing, a restart later, or the give-up). stopAndWait() wakes on it.
    void endHandled();

private:
    QString codeFolder();
    void note(const QString& message) const;
    void markTakeover(const QString& mark) const;
    void stopOrphans();
    bool portBusy() const;
    // The wait for the port before a launch, pass by pass on the event loop.
    void waitForPort(int probesLeft);
    void launch();
    void ended(int status, double after);
    void restartOrGiveUp(int status, double after);
    void setProblem(const QString& text);
    QProcessEnvironment environment() const;

    ServerFolders dirs;
    PlatformServices services;
    qint64 localPort;
    Timings delays;

    QPointer<QProcess> child;
    // The stop under way of the last child stopped, until nothing of its
    // group runs.
    QPointer<ProcessGroupStop> groupStop;
    QPointer<QTimer> portWait;
    bool isStopping = false;
    qint64 quickExitCount = 0;
    QString lastProblem;
    bool missingCode = false;

    // Older places ---------------------------------------------------------
    enum class MovedData { serverData, log };
    // One earlier place into its new one. Failures are always noted;
    // noteMoves: also a move made, and data left beside data of the new
    // place.
    FolderMove::Outcome takeOver(const QString& from, const QString& to, MovedData what, bool noteMoves);
    // Why the server's data are still in an earlier place; empty when they
    // are not. While set, start() launches nothing.
    QString dataLeftBehind;
    // What was last noted about each earlier place, so that a restart does
    // not say it again.
    QHash<QString, QString> saidAboutMoves;
};
