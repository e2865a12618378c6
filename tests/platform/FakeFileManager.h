/*
 * Keeps what clients send through ShowItems over D-Bus, for a test to compare afterwards.
 */
#pragma once

// org.freedesktop.FileManager1 as a test registers it on a private bus.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    bool registerOn(QDBusConnection bus)
    {
        // The object is exported before the name is taken, so a client that sees the service can
        // already call it.
        return bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                  QDBusConnection::ExportAllSlots) &&
               bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }

    // Entry n here and entry n of startupIds come from the same call.
    QList<QStringList> shownItems;
    QStringList startupIds;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        shownItems.append(uris);
        startupIds.append(startupId);
    }
};
