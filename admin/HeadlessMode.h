#pragma once

#include <QObject>
#include <QTextStream>

class EmbeddedServer;
class UserDefaults;

// TivoroAdmin without any window, tray or display: keeps the server running
// and tells on standard output what happens to it, one line per event.
// SIGINT or SIGTERM stop the server and end the program.
class HeadlessMode : public QObject {
    Q_OBJECT

public:
    HeadlessMode(EmbeddedServer& server, UserDefaults& defaults, QObject* parent = nullptr);

    // Starts the server unless the user paused it; returns at once.
    void begin();
    // Stops the server and then ends the event loop with status 0.
    void finish();

private:
    void print(const QString& line);

    EmbeddedServer& server;
    UserDefaults& defaults;
    QTextStream out;
    bool finishing = false;
};
