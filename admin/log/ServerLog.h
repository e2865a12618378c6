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
// "&" or "#" replaced by three bullets (the name also when written with
// percent-encoded letters, as the server decodes it). A negative bytes
// counts as 0; no more than bytes (and the one before them) are read.
//
// A missing file gives no lines and no problem. A file that cannot be read,
// or anything in its place that is not a regular file (a pipe, a device, a
// folder: opened without waiting, never read), gives no lines and, in
// problem when given, a sentence for the person who asked.
QStringList tail(const QString& path, qint64 bytes, QString* problem = nullptr);

// The masking step alone, on any text: what tail does to each line.
QString mask(const QString& text);

} // namespace ServerLog
