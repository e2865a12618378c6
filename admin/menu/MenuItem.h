#pragma once

#include <QString>

// One line of the status icon's menu, as plain data that a thin widget
// layer renders and a test reads.
struct MenuItem {
    // text: a grey line that cannot be chosen; toggle: a check-marked item.
    enum class Kind { text, separator, button, toggle };
    enum class Action {
        none,
        showInstaller,
        resume,
        pause,
        restart,
        stopSupervisor,
        openPanel,
        openLog,
        toggleOpenAtLogin,
        askLoginApproval,
        uninstall,
        quit,
    };

    Kind kind = Kind::text;
    QString label;
    bool shown = true;
    bool enabled = true;
    bool checked = false;
    // In QKeySequence's portable text form ("Ctrl+P"); empty for none.
    QString shortcut;
    Action action = Action::none;

    bool operator==(const MenuItem&) const = default;
};
