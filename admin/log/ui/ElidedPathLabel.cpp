/*
 * Fits a path to the label's width by cutting its middle, again at each resize; the tooltip keeps
 * it whole.
 */
#include "log/ui/ElidedPathLabel.h"

#include <QFontMetrics>

ElidedPathLabel::ElidedPathLabel(QString path, QWidget* parent) : QLabel(parent), full(std::move(path))
{
    setToolTip(full);
    setTextFormat(Qt::PlainText);
    // Ignored, so the width of the text just set never drives the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elide();
}

QSize ElidedPathLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("/…/")), QLabel::minimumSizeHint().height()};
}

void ElidedPathLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedPathLabel::elide()
{
    setText(fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(width(), 1)));
}
