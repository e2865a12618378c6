// The panel answers as the status model reads them: any bytes with any HTTP
// status through PanelClient's decoding, every JSON value through
// JsonReader, and error bodies through PanelError's text. Beyond not
// crashing, each must keep its promise: decode gives an object or an array
// or throws the status it was given, the readers never fail, and the error
// text is valid, bounded and the body itself when that was valid UTF-8.

#include "status/JsonReader.h"
#include "status/PanelClient.h"
#include "status/PanelError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const char *context()
{
    return "";
}

// A broken promise ends the run like a crash, naming what broke.
[[noreturn]] void broken(const char *what, int line)
{
    std::fprintf(stderr, "%s:%d: %s does not hold%s\n", __FILE__, line, what, context());
    std::abort();
}
#define REQUIRE(condition) ((condition) ? void(0) : broken(#condition, __LINE__))

void readEveryKey(const QJsonObject &object, int depth)
{
    const JsonReader reader(object);
    for (const QString &key : object.keys() + QStringList{QStringLiteral("macchina"), QStringLiteral("lavori"),
                                                          QStringLiteral("collegati"), QStringLiteral("richieste_attesa")}) {
        const QJsonValue value = object.value(key);
        const QString text = reader.str(key);
        const qint64 number = reader.integer(key);
        const QList<QJsonObject> list = reader.list(key);
        if (value.isString())
            REQUIRE(text == value.toString());
        if (value.isBool())
            REQUIRE(number == (value.toBool() ? 1 : 0));
        if (!value.isArray())
            REQUIRE(list.isEmpty());
        if (value.isDouble() && value.toDouble() >= 0 && value.toDouble() < 9.0e15)
            REQUIRE(number == qint64(value.toDouble()));
        if (depth < 4)
            for (const QJsonObject &element : list)
                readEveryKey(element, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const int code = input.PickValueInArray({200, 200, 200, 401, 404, 500, 503, 0, input.ConsumeIntegral<int>()});
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray body(rest.data(), qsizetype(rest.size()));

    try {
        const QJsonValue answer = PanelClient::decode(code, body);
        REQUIRE(code == 200);
        REQUIRE(answer.isObject() || answer.isArray());
        if (answer.isObject())
            readEveryKey(answer.toObject(), 0);
        for (const QJsonValue &element : answer.toArray())
            if (element.isObject())
                readEveryKey(element.toObject(), 0);
    } catch (const PanelError &error) {
        REQUIRE(code != 200 && error.code == code);
        REQUIRE(!error.errorDescription().isEmpty());
    }

    const QString text = PanelError::textOf(body);
    // At most one character (two UTF-16 units past the basic plane, from
    // four bytes) per byte kept.
    REQUIRE(text.size() <= PanelError::textLimit);
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = strict.decode(body.left(PanelError::textLimit));
    if (!strict.hasError())
        REQUIRE(text == decoded);
    else
        REQUIRE(text.contains(QChar::ReplacementCharacter));
    REQUIRE(QString::fromUtf8(text.toUtf8()) == text);
    return 0;
}
