#include "platform/linux/FreedesktopFileViewer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

FreedesktopFileViewer::FreedesktopFileViewer(QDBusConnection bus, QString opener, QObject* parent)
    : QObject(parent), bus(std::move(bus)), opener(std::move(opener))
{
}

void FreedesktopFileViewer::showItem(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            openFolder(folder);
    });
}

void FreedesktopFileViewer::openFolder(const QString& path)
{
    QProcess::startDetached(opener, {path});
}
