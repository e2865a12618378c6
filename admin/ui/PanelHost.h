#pragma once

#include "menu/MenuItem.h"
#include "status/ServerStatus.h"

#include <QObject>
#include <QList>
#include <QProcess>

#include <optional>

// The panel window as TivoroAdmin holds it: the program TivoroPannello,
// started when the window opens and gone when it closes, so that the web
// engine's memory leaves with it. Carries the phase (and, on a desktop
// without a tray, the server's menu) to it and its actions back (see
// panel/PanelProtocol.h).
class PanelHost : public QObject {
    Q_OBJECT

public:
    // program: the panel program (defaultProgram() beside this executable).
    PanelHost(QString program, qint64 port, QObject* parent = nullptr);
    ~PanelHost() override;

    static QString defaultProgram();

    // Opens the window with the phase, or brings the open one to the front.
    void open(ServerStatus::Phase phase);
    // Carries the phase to the open window; nothing when none is open.
    void setPhase(ServerStatus::Phase phase);
    // Carries the pause to the open window, and to the next one opened.
    void setPaused(bool paused);
    // Gives the window the server's menu in its menu bar, now and at each
    // opening; sent again only when it changed.
    void setMenu(const QList<MenuItem>& items);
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
    // An item of the window's menu was chosen.
    void chosen(MenuItem::Action action);

private:
    void readLines();
    void send(const QByteArray& line);

    QString program;
    qint64 port;
    QProcess* process = nullptr;
    bool onScreen = false;
    bool pausedNow = false;
    std::optional<QList<MenuItem>> menu;
};
