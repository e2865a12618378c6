#pragma once

#include "status/MacServer.h"

#include <QObject>
#include <QProcess>

// The panel window as TivoroAdmin holds it: the program TivoroPannello,
// started when the window opens and gone when it closes, so that the web
// engine's memory leaves with it. Carries the phase to it and its two
// actions back (see panel/PanelProtocol.h).
class PanelHost : public QObject {
    Q_OBJECT

public:
    // program: the panel program (defaultProgram() beside this executable).
    PanelHost(QString program, qint64 port, QObject* parent = nullptr);
    ~PanelHost() override;

    static QString defaultProgram();

    // Opens the window with the phase, or brings the open one to the front.
    void open(MacServer::Phase phase);
    // Carries the phase to the open window; nothing when none is open.
    void setPhase(MacServer::Phase phase);
    // Closes the open window as its close button would.
    void close();

    // From open() until the window's process has ended.
    bool isOpen() const;
    // Whether the window is on screen (after "shown", until it closed).
    bool isShown() const { return onScreen; }
    qint64 processId() const;

signals:
    // The window appeared.
    void shown();
    // The window closed (its process ended, however).
    void closed();
    void resumeRequested();
    void installerRequested();
    void pageLoaded(bool ok);

private:
    void readLines();
    void send(const QByteArray& line);

    QString program;
    qint64 port;
    QProcess* process = nullptr;
    bool onScreen = false;
};
