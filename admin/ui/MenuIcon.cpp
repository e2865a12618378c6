#include "ui/MenuIcon.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
constexpr qreal symbolSide = 16.0;

QImage blank(QSizeF points, qreal scale)
{
    QImage image(QSize(int(std::ceil(points.width() * scale)), int(std::ceil(points.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    return image;
}

// The number sign, centred on (8, 8): two slanted uprights and two bars,
// at the stroke weight of a semibold 15-point glyph.
QPainterPath numberSign()
{
    QPainterPath sign;
    const qreal c = symbolSide / 2;
    sign.moveTo(c - 1.2, c - 4.3);
    sign.lineTo(c - 2.2, c + 4.3);
    sign.moveTo(c + 2.2, c - 4.3);
    sign.lineTo(c + 1.2, c + 4.3);
    sign.moveTo(c - 4.2, c - 1.7);
    sign.lineTo(c + 4.4, c - 1.7);
    sign.moveTo(c - 4.4, c + 1.7);
    sign.lineTo(c + 4.2, c + 1.7);
    return sign;
}
} // namespace

QColor MenuIcon::orange()
{
    static const QColor colour = QColor::fromRgbF(0.95f, 0.55f, 0.12f, 1.0f);
    return colour;
}

QColor MenuIcon::dotColour(ServerStatus::Phase phase)
{
    switch (phase) {
    case ServerStatus::Phase::starting:
        return QColor(255, 204, 0);
    case ServerStatus::Phase::running:
        return QColor(52, 199, 89);
    case ServerStatus::Phase::notInstalled:
    case ServerStatus::Phase::stopped:
        break;
    }
    return QColor(255, 59, 48);
}

QImage MenuIcon::symbol(bool filled, qreal scale)
{
    QImage image = blank({symbolSide, symbolSide}, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0.75, 0.75, symbolSide - 1.5, symbolSide - 1.5);
    QPen stroke(orange(), 1.5, Qt::SolidLine, Qt::RoundCap);
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(orange());
        p.drawEllipse(circle.adjusted(-0.75, -0.75, 0.75, 0.75));
        // The sign is a hole in the disc, so the menu bar shows through.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        stroke.setColor(Qt::black);
        p.setPen(stroke);
        p.setBrush(Qt::NoBrush);
        p.drawPath(numberSign());
    } else {
        p.setPen(stroke);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
        p.drawPath(numberSign());
    }
    return image;
}

QImage MenuIcon::image(ServerStatus::Phase phase, bool busy, qreal scale)
{
    return compose(symbol(busy, scale), phase, scale);
}

QImage MenuIcon::forWorking(ServerStatus::Phase phase, qint64 working, qreal scale)
{
    return image(phase, working > 0, scale);
}

QSizeF MenuIcon::pointSize(const QImage& image)
{
    if (image.isNull())
        return {0, 0};
    return QSizeF(image.size()) / image.devicePixelRatio();
}

QImage MenuIcon::compose(const QImage& symbol, ServerStatus::Phase phase, qreal scale)
{
    const QSizeF symbolSize = pointSize(symbol);
    const QSizeF size(symbolSize.width() + 4, std::max<qreal>(18, symbolSize.height()));

    QImage image = blank(size, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (!symbol.isNull())
        p.drawImage(QRectF(QPointF(0, (size.height() - symbolSize.height()) * 0.5), symbolSize), symbol);

    // 7 by 7, 1 point from the right and the bottom edge, in a 9 by 9 ring
    // cut out of the symbol beneath: the ring is the tray's own background,
    // whatever colour the panel has and whoever draws it (a tray host over
    // D-Bus tells no program its colour).
    const QRectF dot(size.width() - 8, size.height() - 8, 7, 7);
    p.setPen(Qt::NoPen);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::black);
    p.drawEllipse(dot.adjusted(-1, -1, 1, 1));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // A rim of the dot's own colour, darker, keeps the yellow and the green
    // apart from a light panel as the disc itself does from a dark one.
    const QColor colour = dotColour(phase);
    p.setBrush(colour.darker(150));
    p.drawEllipse(dot);
    p.setBrush(colour);
    p.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
    return image;
}
