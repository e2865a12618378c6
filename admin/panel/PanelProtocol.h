#pragma once

// The line protocol between TivoroAdmin and the panel program that it
// starts while the panel window is open: one command per line over the
// child's standard input and output, in plain ASCII.
//
// TivoroAdmin to the panel:  "phase <running|starting|stopped|notInstalled>",
//                            "paused <0|1>" (the user paused the server),
//                            "raise", "close",
//                            "menu <items>" (on a desktop without a tray: the
//                            server's menu for the window's menu bar, sent
//                            again whenever it changes)
// The panel to TivoroAdmin:  "shown" (the window is on screen),
//                            "loaded ok" / "loaded failed" (a page load ended),
//                            "resume" ("Riprendi il server"),
//                            "show-installer" ("Mostra l'installatore"),
//                            "choose <action>" (an item of that menu chosen)
// <items> is the menu's items as a JSON array, in base64 so that no label
// can end the line or leave ASCII; <action> is an item's action by name.
// The window's end is the end of the process. A panel whose standard input
// closes (TivoroAdmin is gone) closes its window.

#include "menu/MenuItem.h"
#include "status/ServerStatus.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaEnum>

#include <optional>
#include <utility>

namespace PanelProtocol {

inline constexpr char raise[] = "raise";
inline constexpr char close[] = "close";
inline constexpr char shown[] = "shown";
inline constexpr char loadedOk[] = "loaded ok";
inline constexpr char loadedFailed[] = "loaded failed";
inline constexpr char resume[] = "resume";
inline constexpr char showInstaller[] = "show-installer";
inline constexpr char menu[] = "menu ";
inline constexpr char paused[] = "paused ";
inline constexpr char choose[] = "choose ";

inline QByteArray phaseName(ServerStatus::Phase phase)
{
    return QMetaEnum::fromType<ServerStatus::Phase>().valueToKey(int(phase));
}

inline std::optional<ServerStatus::Phase> phaseOf(const QByteArray& name)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<ServerStatus::Phase>().keyToValue(name.constData(), &ok);
    if (!ok)
        return std::nullopt;
    return ServerStatus::Phase(value);
}

inline QByteArray phaseLine(ServerStatus::Phase phase)
{
    return "phase " + phaseName(phase);
}

inline QByteArray pausedLine(bool isPaused)
{
    return QByteArray(paused) + (isPaused ? "1" : "0");
}

// The names that travel: fixed here, so that renaming an enumerator
// cannot change what the two programs say to each other.
inline constexpr std::pair<MenuItem::Action, const char*> actionNames[] = {
    {MenuItem::Action::none, "none"},
    {MenuItem::Action::showInstaller, "showInstaller"},
    {MenuItem::Action::resume, "resume"},
    {MenuItem::Action::pause, "pause"},
    {MenuItem::Action::restart, "restart"},
    {MenuItem::Action::stopSupervisor, "stopSupervisor"},
    {MenuItem::Action::openPanel, "openPanel"},
    {MenuItem::Action::openLog, "openLog"},
    {MenuItem::Action::toggleOpenAtLogin, "toggleOpenAtLogin"},
    {MenuItem::Action::askLoginApproval, "askLoginApproval"},
    {MenuItem::Action::uninstall, "uninstall"},
    {MenuItem::Action::quit, "quit"},
};
inline constexpr std::pair<MenuItem::Kind, const char*> kindNames[] = {
    {MenuItem::Kind::text, "text"},
    {MenuItem::Kind::separator, "separator"},
    {MenuItem::Kind::button, "button"},
    {MenuItem::Kind::toggle, "toggle"},
};

template <typename Value, std::size_t n>
QByteArray nameIn(const std::pair<Value, const char*> (&names)[n], Value value)
{
    for (const auto& [v, name] : names)
        if (v == value)
            return name;
    return {};
}
template <typename Value, std::size_t n>
std::optional<Value> valueIn(const std::pair<Value, const char*> (&names)[n], const QByteArray& name)
{
    for (const auto& [v, known] : names)
        if (name == known)
            return v;
    return std::nullopt;
}

inline QByteArray chooseLine(MenuItem::Action action)
{
    return choose + nameIn(actionNames, action);
}
// The action of a "choose" line's argument; nothing for an unknown name.
inline std::optional<MenuItem::Action> actionOf(const QByteArray& name)
{
    return valueIn(actionNames, name);
}

inline QByteArray menuLine(const QList<MenuItem>& items)
{
    QJsonArray list;
    for (const MenuItem& item : items)
        list.append(QJsonObject{{QStringLiteral("kind"), QString::fromLatin1(nameIn(kindNames, item.kind))},
                                {QStringLiteral("label"), item.label},
                                {QStringLiteral("shown"), item.shown},
                                {QStringLiteral("enabled"), item.enabled},
                                {QStringLiteral("checked"), item.checked},
                                {QStringLiteral("shortcut"), item.shortcut},
                                {QStringLiteral("action"), QString::fromLatin1(nameIn(actionNames, item.action))}});
    return menu + QJsonDocument(list).toJson(QJsonDocument::Compact).toBase64();
}

// The items of a "menu" line's argument; nothing when any part of it is
// not a menu (the window then keeps the menu it has).
inline std::optional<QList<MenuItem>> menuOf(const QByteArray& argument)
{
    const auto bytes = QByteArray::fromBase64Encoding(argument, QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<MenuItem> items;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        const auto kind = valueIn(kindNames, object.value(QStringLiteral("kind")).toString().toLatin1());
        const auto action = valueIn(actionNames, object.value(QStringLiteral("action")).toString().toLatin1());
        if (!value.isObject() || !kind || !action || !object.value(QStringLiteral("label")).isString())
            return std::nullopt;
        MenuItem item;
        item.kind = *kind;
        item.label = object.value(QStringLiteral("label")).toString();
        item.shown = object.value(QStringLiteral("shown")).toBool(true);
        item.enabled = object.value(QStringLiteral("enabled")).toBool(true);
        item.checked = object.value(QStringLiteral("checked")).toBool(false);
        item.shortcut = object.value(QStringLiteral("shortcut")).toString();
        item.action = *action;
        items.append(item);
    }
    return items;
}

} // namespace PanelProtocol
