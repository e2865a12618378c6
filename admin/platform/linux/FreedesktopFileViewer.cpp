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
    // A child of the viewer, which lives as long as the process and is
    // never destroyed: a file manager that the opener runs in the
    // foreground outlives the application instead of being killed with it.
    auto* run = new QProcess(this);
    run->setProcessChannelMode(QProcess::MergedChannels);
    run->setStandardInputFile(QProcess::nullDevice());
    connect(run, &QProcess::finished, this, [this, run, path](int code, QProcess::ExitStatus status) {
        run->deleteLater();
        if (status == QProcess::NormalExit && code == 0)
            return;
        // xdg-open lists every program it tried, then says why in its last
        // line ("no method available for opening ..."): that line is the
        // reason.
        const QString said =
            QString::fromLocal8Bit(run->readAll()).trimmed().split(u'\n').last().trimmed();
        nothingOpened(path, said.isEmpty() ? tr("%1 è terminato con stato %2.").arg(opener).arg(code) : said);
    });
    connect(run, &QProcess::errorOccurred, this, [this, run, path](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        run->deleteLater();
        nothingOpened(path, tr("%1 non si avvia (%2).").arg(opener, run->errorString()));
    });
    run->start(opener, {path});
}
