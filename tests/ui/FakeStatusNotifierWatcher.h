#pragma once

// org.kde.StatusNotifierWatcher as a tray host registers it, with no host
// behind it: it records the items that register, which is what a test
// needs to find the icon and its menu on the bus.

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

class FakeStatusNotifierWatcher;

class FakeWatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit FakeWatcherAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}

    QStringList items() const { return registered; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // Each item as "<bus name> <object path>".
    QStringList registered;
    QDBusConnection* bus = nullptr;

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        // A path alone means "this sender, at that path".
        if (service.startsWith(u'/'))
            registered << message.service() + u' ' + service;
        else
            registered << service + QStringLiteral(" /StatusNotifierItem");
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
};

class FakeStatusNotifierWatcher : public QObject {
public:
    bool registerOn(QDBusConnection bus)
    {
        return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this) &&
               bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    QStringList items() const { return adaptor->registered; }
    void forget() { adaptor->registered.clear(); }

private:
    FakeWatcherAdaptor* adaptor = new FakeWatcherAdaptor(this);
};
