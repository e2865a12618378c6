#pragma once

#include "panel/PanelNotice.h"

#include <QWidget>

class QLabel;
class QPushButton;

// The empty-state view of the panel window: a large symbol, the title under
// it, the description in smaller secondary text, the action button below.
class PanelNoticeView : public QWidget {
    Q_OBJECT

public:
    explicit PanelNoticeView(PanelNotice notice, QWidget* parent = nullptr);

    const PanelNotice& notice() const { return shown; }
    // The action button; null when the notice has no action.
    QPushButton* actionButton() const { return button; }

    // The symbol drawn at size × size pixels (device independent), in the
    // palette's secondary text colour.
    static QPixmap symbol(PanelNotice::Symbol symbol, int size, QColor colour, qreal devicePixelRatio);

signals:
    void actionTriggered(PanelNotice::Action action);

private:
    PanelNotice shown;
    QPushButton* button = nullptr;
};
