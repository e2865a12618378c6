#pragma once

#include "menu/MenuItem.h"

#include <QList>

#include <functional>

class QMenu;

// Puts the shown items into a menu, replacing what it held: text lines as
// disabled actions, the toggle as a check-marked action. Choosing an
// action calls chosen() with its action, once the menu's own handling is
// over (so that chosen() may rebuild the menu).
namespace MenuRenderer {
void render(QMenu& menu, const QList<MenuItem>& items, const std::function<void(MenuItem::Action)>& chosen);
} // namespace MenuRenderer
