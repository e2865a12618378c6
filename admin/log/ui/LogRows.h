#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The rows the log window shows, one per line, coloured by level. A row is
// identified by its position, not by its text.
class LogRows : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Level { plain, warning, error };

    using QAbstractListModel::QAbstractListModel;

    // Red for "ERROR" or "errore", else orange for "WARNING": plain,
    // case-sensitive substring tests in this order.
    static Level levelOf(const QString& line);

    const QStringList& rows() const { return shown; }
    // Replaces every row; returns false (and changes nothing) when the rows
    // are the same as before.
    bool setRows(QStringList rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QStringList shown;
};
