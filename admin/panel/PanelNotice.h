#pragma once

#include "platform/PlatformTexts.h"
#include "status/ServerStatus.h"

#include <QString>

#include <optional>

// What the panel window says while the server does not run: a title under a
// large symbol, a description and at most one action. A plain value, so that
// what each phase shows can be read without a window.
struct PanelNotice {
    enum class Symbol { ellipsisCircle, numberCircle };
    enum class Action { none, resume, showInstaller };

    QString title;
    Symbol symbol = Symbol::numberCircle;
    QString description;
    Action action = Action::none;
    // The action button's label; empty without an action.
    QString actionLabel;

    // The notice for a phase; none while the server runs (the page shows).
    // texts: the desktop's words for where the tray's menu is and what to
    // do without the server's code; paused: the user paused the server,
    // which the title says as the menu does.
    static std::optional<PanelNotice> forPhase(ServerStatus::Phase phase, const PlatformTexts& texts,
                                               bool paused = false);
};
