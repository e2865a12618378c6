#pragma once

#include <QByteArrayView>
#include <QString>

// UTF-8 as the server and its log write it, read without ever failing.
namespace Utf8 {

// bytes as UTF-8, with one U+FFFD for each maximal piece of a sequence that
// could have been valid (the usual rule of Unicode's substitution practice).
// QString::fromUtf8 replaces each byte of a broken sequence instead, so a
// character cut in two would read as two or three replacement characters.
QString decode(QByteArrayView bytes);

} // namespace Utf8
