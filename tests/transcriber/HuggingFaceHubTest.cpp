// The hub client against a fixture hub on 127.0.0.1 that lies as a mirror
// might: an answer longer than the size the hub announced is cut off at
// that size, however much more comes; a file without a digest to check it
// by is refused before a byte of it is fetched; a hub that cannot be
// reached is told in the program's words, curl's after them.

#include "FixtureHub.h"

#include "model/HuggingFaceHub.h"
#include "speech/SpeechError.h"

#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

Q_DECLARE_METATYPE(FixtureHub::Fault)

namespace {

const std::string repository = "tivoro/prova";
constexpr qint64 weightBytes = qint64(3) << 20;

// What `attempt` threw, or nothing when it did not.
template<typename Attempt>
QByteArray failureOf(Attempt attempt)
{
    try {
        attempt();
    } catch (const SpeechError &error) {
        return QByteArray::fromStdString(error.description());
    }
    return {};
}

} // namespace

class HuggingFaceHubTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    QString model() const { return folder.filePath("modello"); }
    std::filesystem::path target(const char *name) const { return folder.filePath(name).toStdString(); }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY(FixtureHub::writeMadeUpModel(model(), weightBytes));
        qunsetenv("HF_HUB_OFFLINE");
        qunsetenv("HF_TOKEN");
        qunsetenv("HF_HUB_TOKEN");
    }

    void cleanup() { qunsetenv("HF_ENDPOINT"); }

    // A mirror that describes the weights with their size and then sends
    // far more gets no further than that size on disk, and the transfer
    // ends there instead of running through all it sends.
    void answerLongerThanAnnouncedIsCutOff_data()
    {
        QTest::addColumn<FixtureHub::Fault>("fault");
        QTest::newRow("the answer announces more") << FixtureHub::Fault::longerAnswer;
        QTest::newRow("the answer has no length") << FixtureHub::Fault::unmeasuredAnswer;
    }

    void answerLongerThanAnnouncedIsCutOff()
    {
        QFETCH(FixtureHub::Fault, fault);
        const FixtureHub fixture(model(), QString::fromStdString(repository), fault);
        qputenv("HF_ENDPOINT", fixture.endpoint().toUtf8());
        const HuggingFaceHub hub;
        const HuggingFaceHub::File described = hub.describe(repository, "model.safetensors");
        QCOMPARE(described.size, std::uint64_t(weightBytes));

        std::uint64_t mostArrived = 0;
        const QByteArray told = failureOf([&] {
            hub.download(repository, "model.safetensors", target("pesi"), described,
                         [&](std::uint64_t arrived) { mostArrived = std::max(mostArrived, arrived); });
        });
        QCOMPARE(told, "scaricamento di " + fixture.endpoint().toUtf8() + "/tivoro/prova/resolve/main/model.safetensors"
                           " interrotto: " + fixture.endpoint().toUtf8() + " manda più dei "
                           + QByteArray::number(weightBytes) + " byte che ha annunciato");
        QVERIFY(std::filesystem::file_size(target("pesi")) <= std::uint64_t(weightBytes));
        QVERIFY(mostArrived <= std::uint64_t(weightBytes));
        // What the other end took before it hung up is bounded by the
        // socket buffers, not by what the mirror had to send.
        QVERIFY2(fixture.weightBytesSent() < weightBytes + FixtureHub::extraBytes / 4,
                 qPrintable(QString::number(fixture.weightBytesSent())));
    }

    // A file that comes without a digest of the hub's kind cannot be
    // checked: it is refused, naming the mirror, before it is fetched.
    void fileWithoutDigestIsRefused_data()
    {
        QTest::addColumn<FixtureHub::Fault>("fault");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("why");
        QTest::newRow("weights with an MD5 for ETag")
            << FixtureHub::Fault::etagNoDigest << "model.safetensors"
            << QByteArray("l'ETag «\"d41d8cd98f00b204e9800998ecf8427e\"» non è uno SHA-256 né uno SHA-1");
        QTest::newRow("configuration without ETag") << FixtureHub::Fault::noEtag << "config.json" << QByteArray("nessun ETag");
    }

    void fileWithoutDigestIsRefused()
    {
        QFETCH(FixtureHub::Fault, fault);
        QFETCH(QString, file);
        QFETCH(QByteArray, why);
        const FixtureHub fixture(model(), QString::fromStdString(repository), fault);
        qputenv("HF_ENDPOINT", fixture.endpoint().toUtf8());
        const HuggingFaceHub hub;
        const HuggingFaceHub::File described = hub.describe(repository, file.toStdString());
        const QByteArray expected = fixture.endpoint().toUtf8() + " non dà di " + file.toUtf8()
                                    + " un'impronta che si possa controllare (" + why
                                    + "): un file che non si può controllare non viene installato";
        QCOMPARE(failureOf([&] { hub.requireCheckable(file.toStdString(), described); }), expected);
        const int asked = fixture.requests();
        QCOMPARE(failureOf([&] { hub.download(repository, file.toStdString(), target("senza-impronta"), described, {}); }),
                 expected);
        QVERIFY(!std::filesystem::exists(target("senza-impronta")));
        QCOMPARE(fixture.requests(), asked);
    }

    void unreachableHubIsTold()
    {
        const QByteArray endpoint = QStringLiteral("http://127.0.0.1:%1").arg(closedPort()).toUtf8();
        qputenv("HF_ENDPOINT", endpoint);
        const QByteArray told = failureOf([] { HuggingFaceHub().describe(repository, "config.json"); });
        const QByteArray start = "impossibile raggiungere " + endpoint + " per il modello tivoro/prova: "
                                 "la connessione non riesce (curl: ";
        QVERIFY2(told.startsWith(start) && told.endsWith(")"), told.constData());
    }
};

QTEST_GUILESS_MAIN(HuggingFaceHubTest)
#include "HuggingFaceHubTest.moc"
