/*
 * Picks the folder the server is launched from: the downloaded version named in "attuale", or the
 * application's own code. The download wins only if its name is valid, it sorts after the
 * application's version, its server.py exists and its tries are not used up. Choosing it also
 * raises the counter on disk, so codeFolder should be called once per launch, not as a harmless
 * query.
 */
#include "supervision/CodeSelection.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

// The note callback is called without a check, so it must hold a function.
CodeSelection::CodeSelection(QString updates, QString appCode, Note note)
    : updates(std::move(updates)), appCode(std::move(appCode)), note(std::move(note))
{
}

std::optional<QString> CodeSelection::readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so the error state is checked to keep a
    // partial text from passing as whole.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Stateless makes a character cut off at the end of the file count as an error, instead of
    // being held for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<qint64> CodeSelection::parseCount(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    if (text[0] == u'+' || text[0] == u'-')
        i = 1;
    if (i == text.size())
        return std::nullopt;
    // Needed because toLongLong alone would also accept surrounding whitespace.
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    bool ok = false;
    // toLongLong accepts the sign forms above and reports overflow.
    const qint64 value = text.toLongLong(&ok, 10);
    // Out of range, for example 9223372036854775808.
    if (!ok)
        return std::nullopt;
    return value;
}

bool CodeSelection::sortsBefore(const QString& a, const QString& b)
{
    // Decomposing both sides makes an accented letter compare equal whether stored as one
    // character or as letter plus accent.
    const QString na = a.normalized(QString::NormalizationForm_D);
    const QString nb = b.normalized(QString::NormalizationForm_D);
    // Code point order: compare as UCS-4 so that characters beyond the basic
    // plane sort by their value, not by their surrogates.
    const QList<uint> ua = na.toUcs4();
    const QList<uint> ub = nb.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

QString CodeSelection::codeFolder() const
{
    const QString counterFile = updates + QStringLiteral("/.avvii-falliti");
    const QString currentFile = updates + QStringLiteral("/attuale");

    const std::optional<QString> currentText = readText(currentFile);
    if (!currentText)
        return appCode;
    const QString current = currentText->trimmed();
    // The version names a subfolder of the updates folder; a name that would
    // reach outside it (a separator, "." or "..") is no version.
    if (current.isEmpty() || current.contains(u'/') || current == u"." || current == u"..")
        return appCode;

    if (const std::optional<QString> appText = readText(appCode + QStringLiteral("/versione.txt"))) {
        const QString appVersion = appText->trimmed();
        // Equal versions also choose the application's code. A missing or empty versione.txt skips
        // this comparison, leaving the download eligible.
        if (!appVersion.isEmpty() && !sortsBefore(appVersion, current))
            return appCode;
    }

    const QString candidate = updates + u'/' + current;

    qint64 count = 0;
    // A missing, unreadable or malformed counter counts as no tries yet.
    if (const std::optional<QString> counterText = readText(counterFile))
        count = parseCount(counterText->trimmed()).value_or(0);

    // Counts 0, 1 and 2 launch the download and store 1, 2 and 3; the next call reads 3 and falls
    // back.
    if (QFileInfo::exists(candidate + QStringLiteral("/server.py")) && count <= 2) {
        // QSaveFile replaces the old counter only on commit, so an interrupted write leaves the
        // earlier count intact.
        QSaveFile counter(counterFile);
        if (counter.open(QIODevice::WriteOnly)) {
            counter.write(QByteArray::number(count + 1));
            counter.commit();
        }
        return candidate;
    }
    if (count >= 3)
        note(QStringLiteral("la versione ") + current + QStringLiteral(" non parte: uso il codice dell'app"));
    return appCode;
}
