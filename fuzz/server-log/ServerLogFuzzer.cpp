// The log masking as the log window uses it: any bytes as the end of the
// server log, read from any offset, and any text (lone surrogates
// included) masked directly. No key survives: in what comes out every
// "k", "t" or "chiave" link parameter holds exactly the three bullets,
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

// Written here from the rule, not taken from the code under test.
bool everyKeyMasked(const QString &text)
{
    static const QRegularExpression parameter(QStringLiteral(R"re([?&#](?:k|t|chiave)=([^&\s"]+))re"));
    static const QString bullets(3, QChar(0x2022));
    QRegularExpressionMatchIterator matches = parameter.globalMatch(text);
    while (matches.hasNext())
        if (matches.next().captured(1) != bullets)
            return false;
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
