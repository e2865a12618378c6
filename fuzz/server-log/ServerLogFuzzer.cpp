// The log masking as the log window uses it: any bytes as the end of the
// server log, read from any offset, and any text (lone surrogates
// included) masked directly. No key survives: in what comes out every
// "k", "t" or "chiave" link parameter (its name percent-encoded or not)
// holds exactly the three bullets,
// masking again changes nothing, and the lines hold no line feed and are
// never empty.

#include "log/ServerLog.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A broken promise ends the run like a crash, naming what broke.
[[noreturn]] void broken(const char *what, int line)
{
    std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, line, what);
    std::abort();
}
#define REQUIRE(condition) ((condition) ? void(0) : broken(#condition, __LINE__))

// A name as the server reads it: each "%" with two hex digits after it is
// the byte they spell, anything else stays as it is (Qt's own decoder
// does not check the digits: it reads "%6k" as "k").
QString decodedName(const QString &name)
{
    const auto hex = [](QChar c) {
        return (c >= u'0' && c <= u'9') ? c.unicode() - u'0'
             : (c >= u'a' && c <= u'f') ? c.unicode() - u'a' + 10
             : (c >= u'A' && c <= u'F') ? c.unicode() - u'A' + 10
                                        : -1;
    };
    QString decoded;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == u'%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
            decoded += QChar(hex(name[i + 1]) * 16 + hex(name[i + 2]));
            i += 2;
        } else {
            decoded += name[i];
        }
    }
    return decoded;
}

// Written here from the rule, not taken from the code under test: after
// each "?", "&" or "#", the text up to the next "=" is a parameter's name;
// when it decodes (percent-encoding undone, as the server does) to exactly
// k, t or chiave, the value after the "=" (up to "&", whitespace or a
// double quote) is either empty or the three bullets.
bool everyKeyMasked(const QString &text)
{
    static const QString bullets(3, QChar(0x2022));
    static const QRegularExpression valueEnd(QStringLiteral(R"re([&\s"])re"));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'?' && text[i] != u'&' && text[i] != u'#')
            continue;
        const qsizetype equals = text.indexOf(u'=', i + 1);
        if (equals < 0)
            break;
        const QString name = decodedName(text.mid(i + 1, equals - i - 1));
        if (name != u"k" && name != u"t" && name != u"chiave")
            continue;
        qsizetype end = text.indexOf(valueEnd, equals + 1);
        if (end < 0)
            end = text.size();
        const QString value = text.mid(equals + 1, end - equals - 1);
        if (!value.isEmpty() && value != bullets)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    REQUIRE(folder.isValid());
    FuzzedDataProvider input(data, size);
    const qint64 bytes = input.ConsumeIntegralInRange<qint64>(-2, 4096);
    const bool asUtf16 = input.ConsumeBool();
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray raw(rest.data(), qsizetype(rest.size()));

    // Any UTF-16, valid or not.
    const QString text = asUtf16 ? QString(reinterpret_cast<const QChar *>(raw.constData()), raw.size() / 2)
                                 : QString::fromUtf8(raw);
    const QString masked = ServerLog::mask(text);
    REQUIRE(everyKeyMasked(masked));
    REQUIRE(ServerLog::mask(masked) == masked);

    const QString path = folder.filePath(QStringLiteral("Tivoro.log"));
    QFile log(path);
    REQUIRE(log.open(QIODevice::WriteOnly | QIODevice::Truncate) && log.write(raw) == raw.size());
    log.close();
    const QStringList lines = ServerLog::tail(path, bytes);
    for (const QString &line : lines) {
        REQUIRE(!line.isEmpty() && !line.contains(u'\n'));
        REQUIRE(everyKeyMasked(line));
    }
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = strict.decode(raw);
    if (bytes >= raw.size() && !strict.hasError()) {
        // The whole of a valid file: every line of it that is not empty,
        // masked.
        QStringList whole;
        for (const QString &line : ServerLog::mask(decoded).split(u'\n'))
            if (!line.isEmpty())
                whole << line;
        REQUIRE(lines == whole);
    }
    return 0;
}
