#pragma once

#include "status/ServerStatus.h"

#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

// The status icon in the desktop's tray: MenuIcon's image at 1x, 2x and
// the screen's own scale, the status line as its tooltip, the menu as its
// menu. Re-made only when what it shows changes.
class StatusIconView : public QObject {
    Q_OBJECT

public:
    StatusIconView(QMenu* menu, QObject* parent = nullptr);

    static QIcon icon(ServerStatus::Phase phase, qint64 working);
    // Whether a menu of ours can open at the pointer when the icon is
    // clicked. A Wayland client places a popup only against a window of its
    // own; the icon is the tray host's drawing, so there the menu would come
    // up as a window of its own. The host shows the same menu itself on a
    // right click.
    static bool menuOpensAtPointer();
    void show(ServerStatus::Phase phase, qint64 working, const QString& statusLine);
    void hide();

signals:
    // The icon itself was clicked (not its menu).
    void clicked();

private:
    QSystemTrayIcon* tray = nullptr;
    QMenu* menu = nullptr;
    bool drawn = false;
    ServerStatus::Phase shownPhase = ServerStatus::Phase::stopped;
    bool shownBusy = false;
    QString shownTip;
};
