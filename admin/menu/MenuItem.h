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

    // A line is made by what it is, then told when it shows, whether it can
    // be chosen and its shortcut:
    //   MenuItem::button(tr("Riavvia"), Action::restart).shownIf(installed).enabledIf(!stopped)
    static MenuItem line(QString label) { return {Kind::text, std::move(label), true, false, false, {}, Action::none}; }
    static MenuItem separator() { return {Kind::separator, {}, true, true, false, {}, Action::none}; }
    static MenuItem button(QString label, Action action)
    {
        return {Kind::button, std::move(label), true, true, false, {}, action};
    }
    static MenuItem toggle(QString label, bool checked, Action action)
    {
        return {Kind::toggle, std::move(label), true, true, checked, {}, action};
    }
    MenuItem shownIf(bool when) const
    {
        MenuItem item = *this;
        item.shown = when;
        return item;
    }
    MenuItem enabledIf(bool when) const
    {
        MenuItem item = *this;
        item.enabled = when;
        return item;
    }
    MenuItem withShortcut(QString keys) const
    {
        MenuItem item = *this;
        item.shortcut = std::move(keys);
        return item;
    }
};
