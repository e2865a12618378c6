#include "log/ServerLog.h"

#include "text/Utf8.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QRegularExpression& secrets()
{
    // Compiled once, on first use, under the language's once-only
    // initialisation; afterwards only read, from any thread. No options:
    // the names are matched case-sensitively.
    //
    // The server decodes a parameter's name before it looks at it, so
    // "?%6B=" hands it a key just as "?k=" does: every letter of a name may
    // also stand percent-encoded, with either case in the hex digits (that
    // case is the encoding's, not the name's: "%4B" is "K", not a key).
    static const QRegularExpression pattern = [] {
        QRegularExpression p(QStringLiteral(
            R"re(([?&#](?:(?:k|%6[Bb])|(?:t|%74)|(?:c|%63)(?:h|%68)(?:i|%69)(?:a|%61)(?:v|%76)(?:e|%65))=)[^&\s"]+)re"));
        Q_ASSERT_X(p.isValid(), "ServerLog", "the pattern is a constant");
        p.optimize();
        return p;
    }();
    return pattern;
}

// Every match of the pattern in text, group 1 kept and the value replaced
// by three bullets. text must be valid UTF-16 (Utf8::decode always gives
// that): PCRE2 is told not to check it, as that check over the whole text
// at each match costs more than the matching itself.
QString masked(const QString& text)
{
    QRegularExpressionMatchIterator matches = secrets().globalMatch(
        text, 0, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
    if (!matches.hasNext())
        return text;
    static const QString bullets(3, QChar(0x2022));
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        result += QStringView(text).mid(copied, m.capturedEnd(1) - copied);
        result += bullets;
        copied = m.capturedEnd(0);
    }
    result += QStringView(text).mid(copied);
    return result;
}
} // namespace

QString ServerLog::mask(const QString& text)
{
    if (text.isValidUtf16())
        return masked(text);
    // PCRE2 refuses to search text that is not valid UTF-16 and would leave
    // every key in it as it is: a lone surrogate becomes U+FFFD first.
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
