#pragma once

#include <QString>
#include <QStringList>

// The last part of the server log as whole lines, with every access key or
// token that stands in a link parameter masked. Stateless apart from its
// one compiled pattern; safe to call from any thread.
namespace ServerLog {

// How much the log window and --registro read from the end of the log.
inline constexpr qint64 windowBytes = 400000;

// The lines (oldest first, none empty, none with a line feed) of the last
// bytes bytes of the file at path, the partial first line dropped when the
// file was cut, each value of a "k", "t" or "chiave" parameter after "?",
// "&" or "#" replaced by three bullets. Never fails: a file that cannot be
// read gives no lines. A negative bytes counts as 0.
QStringList tail(const QString& path, qint64 bytes);

// The masking step alone, on any text: what tail does to each line.
QString mask(const QString& text);

} // namespace ServerLog
