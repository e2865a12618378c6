#include "log/ui/LogRows.h"

#include <QColor>

LogRows::Level LogRows::levelOf(const QString& line)
{
    if (line.contains(QLatin1String("ERROR")) || line.contains(QLatin1String("errore")))
        return Level::error;
    if (line.contains(QLatin1String("WARNING")))
        return Level::warning;
    return Level::plain;
}

bool LogRows::setRows(QStringList rows)
{
    if (rows == shown)
        return false;
    beginResetModel();
    shown = std::move(rows);
    endResetModel();
    return true;
}

int LogRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(shown.size());
}

QVariant LogRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shown.size())
        return {};
    const QString& line = shown[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        return line;
    case Qt::ForegroundRole:
        // Close to the system red and orange, dark enough to read on a
        // light background and light enough on a dark one.
        switch (levelOf(line)) {
        case Level::error:
            return QColor(0xE0, 0x36, 0x2C);
        case Level::warning:
            return QColor(0xE0, 0x82, 0x00);
        case Level::plain:
            return {};
        }
    }
    return {};
}

Qt::ItemFlags LogRows::flags(const QModelIndex& index) const
{
    // Editable only so that a double click opens a read-only field in which
    // part of a line can be selected; nothing is ever written back.
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}
