#pragma once

#include "menu/MenuItem.h"

#include <QList>
#include <QWidget>

#include <functional>

class QVBoxLayout;

// The menu's items as a small window of their own: text lines as labels,
// buttons as buttons, the toggle as a check box. Where the desktop cannot
// open our menu at the icon (Wayland), a click on the icon shows this, so
// that seeing the server's state needs no web engine. Rebuilt from the
// items whenever they change, as the menu is.
class StatusView : public QWidget {
    Q_OBJECT

public:
    explicit StatusView(std::function<void(MenuItem::Action)> chosen, QWidget* parent = nullptr);

    void setItems(const QList<MenuItem>& items);
    const QList<MenuItem>& items() const { return shown; }
    // Wide enough for a status line and a problem in a few lines, and as
    // tall as the rows then need.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The window takes exactly the rows' size: a tiling compositor then
    // floats it as the small window it is, instead of filling the screen.
    void fitWindow();

    std::function<void(MenuItem::Action)> chosen;
    QVBoxLayout* rows = nullptr;
    QList<MenuItem> shown;
};
