#pragma once

#include "status/ServerStatus.h"

#include <QColor>
#include <QImage>

// The status icon's picture: an orange number sign in a circle, outlined
// while idle and filled while songs are being separated, with a dot in the
// lower right corner whose colour tells the server's phase. All sizes are
// in points; an image of scale 2 has twice the pixels and the same size in
// points.
namespace MenuIcon {
QColor orange();
// Red, yellow and green close to the system colours of a Mac.
QColor dotColour(ServerStatus::Phase phase);

// The number sign in a circle, 16 by 16 points, in orange: outlined, or a
// filled disc with the sign cut out of it.
QImage symbol(bool filled, qreal scale = 1.0);

// The icon for a phase: symbol(busy), then the dot in a ring cut out of
// the symbol, so that the tray's background shows around it.
QImage image(ServerStatus::Phase phase, bool busy, qreal scale = 1.0);
// The icon for the model's phase and count of jobs: busy while the
// count is above 0 (a negative count is not busy).
QImage forWorking(ServerStatus::Phase phase, qint64 working, qreal scale = 1.0);
// The same around a given symbol; a null symbol gives a 4 by 18 icon that
// holds only the dot.
QImage compose(const QImage& symbol, ServerStatus::Phase phase, qreal scale);

// Size in points of an image made here.
QSizeF pointSize(const QImage& image);
} // namespace MenuIcon
