/*
 * A layout reply is unpacked into a tree of DBusMenuItem by the stream operator, and DBusMenu
 * reduces that tree to its visible top level for a test to read or choose from. No layout is kept
 * between calls: items() fetches it anew, and lines() and click() both go through items(), so they
 * see the menu as it is at that moment. A failed fetch looks the same as an empty menu.
 */
#pragma once

// Reads a menu the way a tray host does, over com.canonical.dbusmenu:
// GetLayout for the items, Event "clicked" to choose one.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QList>
#include <QVariantMap>

struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuItem> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString().remove(u'&'); }
    bool separator() const { return properties.value(QStringLiteral("type")).toString() == u"separator"; }
    // The protocol leaves out properties at their default, so a missing "enabled" or "visible" has
    // to count as true.
    bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
    bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
    bool checkable() const { return properties.value(QStringLiteral("toggle-type")).toString() == u"checkmark"; }
    bool checked() const { return properties.value(QStringLiteral("toggle-state")).toInt() == 1; }
};

// The wire form is (ia{sv}av): id, properties, then the children, each boxed in a variant holding
// the same structure, hence the recursion on the unwrapped argument. Children are appended without
// clearing, so the item passed in must be fresh.
inline const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant wrapped;
        arg >> wrapped;
        DBusMenuItem child;
        wrapped.variant().value<QDBusArgument>() >> child;
        item.children.append(child);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

class DBusMenu {
public:
    DBusMenu(QDBusConnection bus, QString service, QString path)
        : bus(std::move(bus)), service(std::move(service)), path(std::move(path))
    {
    }

    // The top-level items, in order, hidden ones left out.
    QList<DBusMenuItem> items() const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                           QStringLiteral("GetLayout"));
        // Parent 0 is the root, depth -1 asks for the whole tree, an empty name list for every
        // property. The reply carries a revision first, so the layout is argument 1.
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return {};
        DBusMenuItem root;
        reply.arguments().at(1).value<QDBusArgument>() >> root;
        QList<DBusMenuItem> shown;
        for (const DBusMenuItem& item : std::as_const(root.children))
            if (item.visible())
                shown << item;
        return shown;
    }

    // Each shown item as one line: "-" for a separator, "[x] " or "[ ] "
    // before a toggle, "(grey) " before a disabled one.
    QStringList lines() const
    {
        QStringList out;
        for (const DBusMenuItem& item : items()) {
            if (item.separator()) {
                out << QStringLiteral("-");
                continue;
            }
            QString line;
            if (!item.enabled())
                line += QStringLiteral("(grey) ");
            if (item.checkable())
                line += item.checked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ");
            out << line + item.label();
        }
        return out;
    }

    // Chooses the item whose label starts with the text; false if none.
    bool click(const QString& labelStart) const
    {
        // The first match in menu order wins, and a grey item is sent the event like any other.
        // True means the event was answered within 5 seconds, not that its action has finished.
        for (const DBusMenuItem& item : items()) {
            if (!item.separator() && item.label().startsWith(labelStart)) {
                QDBusMessage call = QDBusMessage::createMethodCall(
                    service, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
                call << item.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
                return bus.call(call, QDBus::BlockWithGui, 5000).type() == QDBusMessage::ReplyMessage;
            }
        }
        return false;
    }

    QDBusConnection bus;
    QString service;
    QString path;
};
