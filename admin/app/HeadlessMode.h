#pragma once

#include <QObject>
#include <QStringList>
#include <QTextStream>

class EmbeddedServer;
class ServerStatus;
class QTimer;
class ServiceManager;

// TivoroAdmin without any window, tray or display: keeps the server running
// and tells on standard output what happens to it, one line per event, and
// what the menu would say about it (the status line, the separation line,
// the connected users, the waiting access requests, the last error) each
// time one of those changes, and a problem of the supervisor as soon as it
// is there. SIGINT, SIGTERM or SIGHUP stop the server and end the program.
// Started by a service manager, it tells the manager when the server first
// answers, the status line each time it changes, and the stop; its lines
// then go to the journal with their priorities.
class HeadlessMode : public QObject {
    Q_OBJECT

public:
    // How much a line matters, as syslog and the journal count it.
    enum class Priority { error = 3, warning = 4, notice = 5, info = 6 };

    // manager: the service manager that started the program; none outside
    // a service.
    HeadlessMode(EmbeddedServer& server, ServerStatus& model, ServiceManager* manager = nullptr,
                 QObject* parent = nullptr);

    // Settles an older installation, starts the server unless the user
    // paused it, and asks for the first poll; returns at once. False when
    // an older installation waits for an answer that only the arguments
    // can give here ("-sostituisci"): then nothing was started.
    bool begin(const QStringList& arguments);
    // Stops the server and then ends the event loop with status 0.
    void finish();
    // Where the lines go instead of standard output.
    void writeTo(QIODevice* device);

private:
    void print(const QString& line, Priority priority = Priority::info);
    void showModel();
    // Tells the service manager once that the supervisor is up.
    void becomeReady();

    EmbeddedServer& server;
    ServerStatus& model;
    QTextStream out;
    // A poll changes several fields in a row: the lines are written once
    // they have all landed.
    QTimer* coalesce = nullptr;
    bool finishing = false;
    ServiceManager* manager = nullptr;
    bool readyTold = false;
    // After the stop's last line nothing more is written.
    bool ended = false;

    // What was printed last of each text; empty for "nothing shown".
    QString statusShown;
    QString separationShown;
    QString connectedShown;
    QString requestsShown;
    QString errorShown;
};
