#include "log/ServerLog.h"

#include "text/Utf8.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// What is masked, told as a pattern: ([?&#](?:k|t|chiave)=)[^&\s"]+ with
// group 1 kept and the rest, the value, replaced by three bullets; matches
// do not overlap and are searched from left to right. The names are
// compared case-sensitively. The server decodes a parameter's name before
// it looks at it, so "?%6B=" hands it a key just as "?k=" does: every
// letter of a name may also stand percent-encoded, with either case in the
// hex digits (that case is the encoding's, not the name's: "%4B" is "K",
// not a key).
//
// It is matched by hand, in one pass: as a regular expression the encoded
// letters took PCRE2's fast search for the start of a match away, and the
// masking cost twice as much.

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

bool isDelimiter(char16_t c)
{
    return c == u'?' || c == u'&' || c == u'#';
}

// A value ends at an ampersand, a double quote or white space (space, tab,
// line feed, vertical tab, form feed, carriage return).
bool endsValue(char16_t c)
{
    return c == u'&' || c == u'"' || c == u' ' || (c >= u'\t' && c <= u'\r');
}

// When the name that starts at from is k, t or chiave once decoded and is
// followed by "=", the position of that "="; otherwise -1.
qsizetype secretNameEnd(const char16_t* text, qsizetype from, qsizetype length)
{
    char decoded[6];
    int count = 0;
    qsizetype i = from;
    while (i < length && text[i] != u'=') {
        if (count == 6)
            return -1; // longer than any masked name
        char16_t c = text[i];
        if (c == u'%' && i + 2 < length && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            c = char16_t(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 3;
        } else {
            i += 1;
        }
        if (c > 0x7f)
            return -1;
        decoded[count++] = char(c);
    }
    if (i >= length)
        return -1;
    const bool secret = (count == 1 && (decoded[0] == 'k' || decoded[0] == 't')) ||
                        (count == 6 && std::memcmp(decoded, "chiave", 6) == 0);
    return secret ? i : -1;
}

QString masked(const QString& text)
{
    static const QString bullets(3, QChar(0x2022));
    const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype length = text.size();
    QString result;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < length; ++i) {
        if (!isDelimiter(chars[i]))
            continue;
        const qsizetype equals = secretNameEnd(chars, i + 1, length);
        if (equals < 0)
            continue;
        qsizetype end = equals + 1;
        while (end < length && !endsValue(chars[end]))
            ++end;
        if (end == equals + 1)
            continue; // an empty value is not masked
        if (copied == 0)
            result.reserve(length);
        result += QStringView(text).mid(copied, equals + 1 - copied);
        result += bullets;
        copied = end;
        i = end - 1; // the next match starts after this one
    }
    if (copied == 0)
        return text;
    result += QStringView(text).mid(copied);
    return result;
}
} // namespace

QString ServerLog::mask(const QString& text)
{
    if (text.isValidUtf16())
        return masked(text);
    // A lone surrogate is no character: it becomes U+FFFD, as in the
    // lines of a tail (whose decoding never leaves one).
    QString valid = text;
    for (qsizetype i = 0; i < valid.size(); ++i) {
        if (valid[i].isHighSurrogate() && i + 1 < valid.size() && valid[i + 1].isLowSurrogate())
            ++i;
        else if (valid[i].isSurrogate())
            valid[i] = QChar(QChar::ReplacementCharacter);
    }
    return masked(valid);
}

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("ServerLog", text);
}

// Reads up to count bytes at offset; fewer when the file ends first (it may
// have been cut meanwhile). A read that fails keeps what came before it.
QByteArray readAt(int fd, qint64 offset, qint64 count)
{
    QByteArray raw(count, Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, raw.data() + done, size_t(count - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    raw.truncate(done);
    return raw;
}
} // namespace

QStringList ServerLog::tail(const QString& path, qint64 bytes, QString* problem)
{
    bytes = std::max<qint64>(bytes, 0);
    if (problem)
        problem->clear();
    const auto fail = [problem](const QString& text) {
        if (problem)
            *problem = text;
        return QStringList();
    };
    const auto unreadable = [&](int error) {
        if (error == EACCES || error == EPERM)
            return fail(tr("Non hai il permesso di leggere il registro %1.").arg(path));
        return fail(tr("Il registro %1 non si può leggere: %2.").arg(path, qt_error_string(error)));
    };
    const auto notAFile = [&] { return fail(tr("Il registro %1 non è un file normale: non viene letto.").arg(path)); };

    // Only a regular file is read. A pipe or a device in the log's place
    // would block the open or the read, or never end (/dev/zero): it is
    // looked at before it is opened, and opened without waiting, and what
    // was opened is looked at again, in case the name changed in between.
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {}; // no log yet: nothing to show, nothing wrong
        return unreadable(errno);
    }
    if (!S_ISREG(st.st_mode))
        return notAFile();
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return unreadable(errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notAFile();
    }

    // The size is taken once, and nothing beyond it is read: what the
    // server appends after this moment waits for the next tail, so a tail
    // never holds more than its bytes.
    const qint64 size = std::max<qint64>(st.st_size, 0);
    const qint64 start = size > bytes ? size - bytes : 0;
    // One byte before the start is read too, so that the dropped first
    // piece is only ever a partial line: when the start falls at the
    // beginning of a line, that byte is the line feed before it, the piece
    // is empty and the complete line is shown.
    const qint64 readFrom = start > 0 ? start - 1 : 0;
    const QByteArray raw = readAt(fd, readFrom, size - readFrom);
    ::close(fd);

    // The whole text is masked in one pass rather than line by line: no
    // match can hold a line feed (neither the delimiter nor the value can be
    // one), so the matches are exactly those of each line on its own, and
    // one pass over the text costs far less than thousands of small ones.
    const QString text = masked(Utf8::decode(raw));

    QStringList lines;
    lines.reserve(text.size() / 64 + 1);
    qsizetype from = 0;
    bool first = true;
    const qsizetype length = text.size();
    while (from <= length) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        if (end < 0)
            end = length;
        // The first piece of a cut file is the tail of a line that began
        // before the start (or empty, see above): it is never shown.
        const bool dropped = first && start > 0;
        first = false;
        if (!dropped && end > from)
            lines.append(text.mid(from, end - from));
        from = end + 1;
    }
    return lines;
}
