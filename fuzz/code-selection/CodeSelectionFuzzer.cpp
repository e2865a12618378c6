// The code choice's file readers on any file contents: the downloaded
// version's name, the failed-start counter and the shipped version, with
// and without the downloaded folder's server.py. The choice is always the
// shipped folder or a folder directly inside the updates folder; the
// readers' own promises hold on any text.

#include "supervision/CodeSelection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

QByteArray bytes(FuzzedDataProvider &input, std::size_t most)
{
    const std::string text = input.ConsumeRandomLengthString(most);
    return QByteArray(text.data(), qsizetype(text.size()));
}

bool write(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    REQUIRE(folder.isValid());
    const QString updates = folder.filePath(QStringLiteral("codice"));
    const QString app = folder.filePath(QStringLiteral("app"));
    QDir(updates).removeRecursively();
    QDir(app).removeRecursively();
    REQUIRE(QDir().mkpath(updates) && QDir().mkpath(app));

    FuzzedDataProvider input(data, size);
    const QByteArray current = bytes(input, 64);
    const QByteArray counter = bytes(input, 32);
    const QByteArray shipped = bytes(input, 32);
    const bool hasServer = input.ConsumeBool();
    const bool hasShipped = input.ConsumeBool();

    REQUIRE(write(updates + QStringLiteral("/attuale"), current));
    REQUIRE(write(updates + QStringLiteral("/.avvii-falliti"), counter));
    if (hasShipped)
        REQUIRE(write(app + QStringLiteral("/versione.txt"), shipped));
    const QString name = QString::fromUtf8(current).trimmed();
    if (hasServer && !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u".."
        && !name.contains(QChar(0)) && QDir().mkpath(updates + u'/' + name))
        write(updates + u'/' + name + QStringLiteral("/server.py"), "");

    int notes = 0;
    const QString chosen = CodeSelection(updates, app, [&](const QString &) { ++notes; }).codeFolder();
    if (chosen != app) {
        REQUIRE(chosen.startsWith(updates + u'/'));
        const QString rest = chosen.mid(updates.size() + 1);
        REQUIRE(!rest.isEmpty() && !rest.contains(u'/') && rest != u"." && rest != u"..");
        REQUIRE(QFile::exists(chosen + QStringLiteral("/server.py")));
        REQUIRE(notes == 0);
    }

    // The readers on the same text.
    const std::optional<QString> read = CodeSelection::readText(updates + QStringLiteral("/attuale"));
    if (read)
        REQUIRE(read->toUtf8() == current);
    const QString text = QString::fromUtf8(counter);
    if (const std::optional<qint64> count = CodeSelection::parseCount(text))
        REQUIRE(CodeSelection::parseCount(QString::number(*count)) == count);
    const QString a = QString::fromUtf8(current), b = QString::fromUtf8(shipped);
    REQUIRE(!CodeSelection::sortsBefore(a, a));
    REQUIRE(!(CodeSelection::sortsBefore(a, b) && CodeSelection::sortsBefore(b, a)));
    return 0;
}
