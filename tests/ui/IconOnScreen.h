#pragma once

#include "ui/MenuIcon.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <optional>

// The centre of the icon's orange symbol in a screenshot, if a tray shows
// it in the top rows (where the tests' bars are).
inline std::optional<QPoint> findIcon(const QImage& shot, int rows = 80)
{
    const QColor orange = MenuIcon::orange();
    QRect box;
    for (int y = 0; y < std::min(shot.height(), rows); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - orange.red()) < 12 && std::abs(c.green() - orange.green()) < 12 &&
                std::abs(c.blue() - orange.blue()) < 12)
                box |= QRect(x, y, 1, 1);
        }
    if (box.isEmpty())
        return std::nullopt;
    return box.center();
}
