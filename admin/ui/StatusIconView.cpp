/*
 * Keeps a tray icon in step with the server's phase and work. show() compares what it is given
 * with what it last set, and has icon() draw new pixmaps only on a difference.
 */
#include "ui/StatusIconView.h"

#include "ui/MenuIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

StatusIconView::StatusIconView(QMenu* menu, QObject* parent)
    : QObject(parent), tray(new QSystemTrayIcon(this)), menu(menu)
{
    tray->setContextMenu(menu);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit clicked();
    });
}

QIcon StatusIconView::icon(ServerStatus::Phase phase, qint64 working)
{
    QIcon icon;
    QList<qreal> scales{1.0, 2.0};
    // A screen at 1.5 adds a third pixmap, while one at 2.0 is already covered. With no screen the
    // two fixed scales remain.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        if (!scales.contains(screen->devicePixelRatio()))
            scales << screen->devicePixelRatio();
    for (const qreal scale : std::as_const(scales))
        icon.addPixmap(QPixmap::fromImage(MenuIcon::forWorking(phase, working, scale)));
    return icon;
}

bool StatusIconView::menuOpensAtPointer()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void StatusIconView::show(ServerStatus::Phase phase, qint64 working, const QString& statusLine)
{
    const bool busy = working > 0;
    // Until the first drawing, drawn forces it even when the values equal the members' defaults.
    // Afterwards a count going from 1 to 3 redraws nothing, as busy stays true.
    if (!drawn || phase != shownPhase || busy != shownBusy) {
        tray->setIcon(icon(phase, working));
        shownPhase = phase;
        shownBusy = busy;
    }
    if (!drawn || statusLine != shownTip) {
        tray->setToolTip(statusLine);
        shownTip = statusLine;
    }
    drawn = true;
    if (!tray->isVisible())
        tray->show();
}

void StatusIconView::hide()
{
    tray->hide();
}
