#include "log/ServerLog.h"

#include "text/Utf8.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace {
const QRegularExpression& secrets()
{
    // Compiled once, on first use, under the language's once-only
    // initialisation; afterwards only read, from any thread. No options:
    // the names are matched case-sensitively.
    static const QRegularExpression pattern = [] {
        QRegularExpression p(QStringLiteral(R"re(([?&#](?:k|t|chiave)=)[^&\s"]+)re"));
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

QStringList ServerLog::tail(const QString& path, qint64 bytes)
{
    bytes = std::max<qint64>(bytes, 0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The size is taken once; what the server appends after this moment and
    // before the read is simply part of the read.
    const qint64 size = std::max<qint64>(file.size(), 0);
    const qint64 start = size > bytes ? size - bytes : 0;
    // One byte before the start is read too, so that the dropped first
    // piece is only ever a partial line: when the start falls at the
    // beginning of a line, that byte is the line feed before it, the piece
    // is empty and the complete line is shown. A failed seek is ignored:
    // reading goes on from where the file stands.
    file.seek(start > 0 ? start - 1 : 0);
    const QByteArray raw = file.readAll();
    file.close();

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
