/*
 * The constructor turns a notice into a centred column of labels, with a button only when the
 * notice has an action; a click passes that action on through actionTriggered() and does nothing
 * else. The symbol is painted by a static function that needs no view, with its measures derived
 * from the requested size so that it scales as a whole.
 */
#include "panel/PanelNoticeView.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

PanelNoticeView::PanelNoticeView(PanelNotice notice, QWidget* parent) : QWidget(parent), shown(std::move(notice))
{
    const QColor secondary = palette().color(QPalette::PlaceholderText);

    auto* image = new QLabel(this);
    image->setPixmap(symbol(shown.symbol, 64, secondary, devicePixelRatioF()));
    image->setAlignment(Qt::AlignCenter);
    image->setAccessibleName(shown.title);

    auto* title = new QLabel(shown.title, this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    title->setObjectName(QStringLiteral("title"));

    auto* description = new QLabel(shown.description, this);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);
    // A fixed width with its own height: centred in the column, a wrapped
    // label would otherwise get the height of one line.
    description->setFixedWidth(520);
    description->setObjectName(QStringLiteral("description"));
    QFont smaller = description->font();
    smaller.setPointSizeF(smaller.pointSizeF() * 0.9);
    description->setFont(smaller);
    // Measured after the smaller font is set, and for the same 520 as the fixed width; otherwise
    // the reserved height would belong to another layout of the text.
    description->setMinimumHeight(description->heightForWidth(520));
    QPalette p = description->palette();
    p.setColor(QPalette::WindowText, secondary);
    description->setPalette(p);

    auto* column = new QVBoxLayout(this);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // vertically centred.
    column->addStretch(1);
    column->addWidget(image, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    column->addWidget(description, 0, Qt::AlignHCenter);
    if (shown.action != PanelNotice::Action::none) {
        button = new QPushButton(shown.actionLabel, this);
        column->addSpacing(12);
        column->addWidget(button, 0, Qt::AlignHCenter);
        connect(button, &QPushButton::clicked, this, [this] { emit actionTriggered(shown.action); });
    }
    column->addStretch(1);
}

QPixmap PanelNoticeView::symbol(PanelNotice::Symbol symbol, int size, QColor colour, qreal devicePixelRatio)
{
    // Size 64 at a ratio of 2 allocates 128 × 128 real pixels; with the ratio set on the pixmap,
    // the painting below still counts in 64 units.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = size / 16.0;
    painter.setPen(QPen(colour, line));
    painter.setBrush(Qt::NoBrush);
    // The inset leaves room for the stroke, half of which lies outside the ellipse. At size 64 the
    // line is 4 wide and the ring spans 4 to 60, so the ink reaches 2 to 62 and is not clipped.
    const QRectF ring = QRectF(0, 0, size, size).adjusted(line, line, -line, -line);
    painter.drawEllipse(ring);
    const QPointF c = ring.center();
    const qreal r = ring.width() / 2;
    if (symbol == PanelNotice::Symbol::ellipsisCircle) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // Three filled dots, left, centre and right: at size 64 the radius r is 28, so they sit
        // 11.76 apart, each 4.8 in radius.
        for (int i = -1; i <= 1; ++i)
            painter.drawEllipse(QPointF(c.x() + i * r * 0.42, c.y()), line * 1.2, line * 1.2);
    } else {
        // A number sign: two slanted uprights across two bars.
        painter.setPen(QPen(colour, line * 1.1, Qt::SolidLine, Qt::RoundCap));
        const qreal h = r * 0.5, w = r * 0.5, slant = r * 0.1;
        // The step of 2 skips 0, so each of the two passes draws one upright and one bar. At size
        // 64 the left upright runs from x 28.5 at the top to 22.9 at the bottom, and the bars lie
        // 5.32 above and below the centre.
        for (int i = -1; i <= 1; i += 2) {
            painter.drawLine(QPointF(c.x() + i * w * 0.45 + slant, c.y() - h), QPointF(c.x() + i * w * 0.45 - slant, c.y() + h));
            painter.drawLine(QPointF(c.x() - w, c.y() + i * h * 0.38), QPointF(c.x() + w, c.y() + i * h * 0.38));
        }
    }
    return pixmap;
}
