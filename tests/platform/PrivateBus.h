#pragma once

// A D-Bus daemon of the test's own. Its configuration lists no service
// folders, so a call to a service that nobody registered fails at once
// instead of starting some desktop daemon.

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class PrivateBus {
public:
    // everyUser: processes of other users may connect too (a desktop whose
    // compositor cannot run as the tests' user).
    explicit PrivateBus(bool everyUser = false)
    {
        if (everyUser)
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                  QFile::ExeOther);
        const QString config = dir.path() + QStringLiteral("/bus.conf");
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig>\n"
                    "  <type>session</type>\n"
                    "  <listen>unix:dir=" +
                    dir.path().toUtf8() +
                    "</listen>\n"
                    "  <auth>EXTERNAL</auth>\n"
                    "  <policy context=\"default\">\n" +
                    (everyUser ? QByteArray("    <allow user=\"*\"/>\n") : QByteArray()) +
                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "    <allow eavesdrop=\"true\"/>\n"
                    "    <allow own=\"*\"/>\n"
                    "  </policy>\n"
                    "</busconfig>\n");
        f.close();
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--config-file=") + config});
        if (daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }

    ~PrivateBus()
    {
        for (const QString& name : std::as_const(names))
            QDBusConnection::disconnectFromBus(name);
        daemon.terminate();
        daemon.waitForFinished(2000);
    }

    // A new connection to this bus; each has its own unique name.
    QDBusConnection connect()
    {
        const QString name = QStringLiteral("private-%1").arg(names.size());
        names << name;
        return QDBusConnection::connectToBus(address, name);
    }

    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    QStringList names;
};
