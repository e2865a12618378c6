#pragma once

#include <QLabel>

// A path on one line, shortened in the middle when it does not fit; the
// whole path is its tooltip.
class ElidedPathLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedPathLabel(QString path, QWidget* parent = nullptr);

    const QString& path() const { return full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full;
};
