#pragma once

#include "platform/FileViewer.h"

#include <QDBusConnection>
#include <QObject>

// The desktop's file manager through org.freedesktop.FileManager1 on the
// session bus; where no file manager offers it, the folder is handed to
// the desktop's opener ("xdg-open"), which shows it without a selection.
// Nothing waits for the file manager; an opener that cannot be run or that
// ends in failure (no file manager installed) is reported as nothing opened.
class FreedesktopFileViewer final : public QObject, public FileViewer {
    Q_OBJECT

public:
    explicit FreedesktopFileViewer(QDBusConnection bus, QString opener = QStringLiteral("xdg-open"),
                                   QObject* parent = nullptr);

    void showItem(const QString& path) override;
    void openFolder(const QString& path) override;

private:
    QDBusConnection bus;
    QString opener;
};
