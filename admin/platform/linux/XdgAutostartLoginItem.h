#pragma once

#include "platform/LoginItem.h"

// Start at login through the freedesktop autostart convention: a desktop
// entry "TivoroAdmin.desktop" in $XDG_CONFIG_HOME/autostart (by default
// ~/.config/autostart) that runs this executable. Desktops start what is
// there at login; no approval is ever asked.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // executable: the program the entry starts, normally this one.
    explicit XdgAutostartLoginItem(QString executable);

    Status status() const override;
    QString registerItem() override;
    QString unregisterItem() override;
    void openSystemSettings() override {}
    QString location() const override { return entryPath(); }
    // tivoro.service enabled for this user, or for every user.
    bool serverRunsAsService() const override;

    QString entryPath() const;
    // The Exec value that starts the given program with no arguments,
    // quoted and escaped so that any path is taken literally.
    static QString execValue(const QString& program);

private:
    QString executable;
};
