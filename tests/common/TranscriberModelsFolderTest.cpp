// The uninstall removes the models that trascrivi downloaded, and nothing
// else: the real program installs a model from a fixture hub into the
// folder it uses when TRASCRIVI_MODELLI is not set, then the supervisor's
// removeAllData() runs for the same home. Whatever the program added under
// the temporary root is gone afterwards, whatever was there before stays.

#include "FixtureHub.h"
#include "SupervisorFixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Every file and folder under `root`, as paths relative to it.
QStringList everythingUnder(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

// XDG_DATA_HOME of the test's own process set as `value`, or unset, for
// as long as it lives.
class DataHomeSetting {
public:
    explicit DataHomeSetting(const std::optional<QString>& value)
        : previous(qEnvironmentVariableIsSet("XDG_DATA_HOME") ? std::optional(qgetenv("XDG_DATA_HOME")) : std::nullopt)
    {
        set(value ? std::optional(value->toUtf8()) : std::nullopt);
    }
    ~DataHomeSetting() { set(previous); }

private:
    static void set(const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv("XDG_DATA_HOME", *value);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    std::optional<QByteArray> previous;
};

} // namespace

class TranscriberModelsFolderTest : public QObject {
    Q_OBJECT

private slots:
    // The values are relative to the temporary root; "" stands for a
    // relative setting, which both sides pass over.
    void uninstallRemovesWhatTheTranscriberInstalled_data()
    {
        QTest::addColumn<std::optional<QString>>("transcriberDataHome");
        QTest::addColumn<std::optional<QString>>("supervisorDataHome");
        const std::optional<QString> none;
        QTest::newRow("the desktop's data folder, under home")
            << std::optional<QString>("home/.local/share") << std::optional<QString>("home/.local/share");
        QTest::newRow("a data folder of the user's own, from a terminal")
            << std::optional<QString>("altrove/dati") << std::optional<QString>("altrove/dati");
        QTest::newRow("run by the server, with HOME alone") << none << std::optional<QString>("altrove/dati");
        QTest::newRow("no XDG_DATA_HOME at all") << none << none;
        QTest::newRow("a relative XDG_DATA_HOME") << std::optional<QString>("") << std::optional<QString>("");
    }

    void uninstallRemovesWhatTheTranscriberInstalled()
    {
        QFETCH(std::optional<QString>, transcriberDataHome);
        QFETCH(std::optional<QString>, supervisorDataHome);
        Installation inst;
        const auto resolved = [&](const std::optional<QString>& setting) -> std::optional<QString> {
            if (!setting)
                return std::nullopt;
            return setting->isEmpty() ? QStringLiteral("dati") : inst.root + u'/' + *setting;
        };
        // Others' data beside the models, in both data folders.
        writeFile(inst.home + "/.local/share/altro-programma/dati.txt", "di un altro");
        writeFile(inst.root + "/altrove/dati/altro-programma/dati.txt", "di un altro");
        const QStringList before = everythingUnder(inst.root);

        // A model the installation can convert: the build tree's
        // whisper-tiny, under a name of its own.
        const FixtureHub hub(QStringLiteral(TRASCRIVI_TEST_MODELS "/openai--whisper-tiny"), QStringLiteral("tivoro/prova"));
        QProcess transcriber;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TRASCRIVI_MODELLI", "TRASCRIVI_MODELLO", "HF_HUB_OFFLINE", "XDG_DATA_HOME"})
            env.remove(name);
        env.insert("HOME", inst.home);
        env.insert("HF_ENDPOINT", hub.endpoint());
        env.insert("LC_ALL", "C.UTF-8");
        if (const std::optional<QString> dataHome = resolved(transcriberDataHome))
            env.insert("XDG_DATA_HOME", *dataHome);
        transcriber.setProcessEnvironment(env);
        transcriber.start(TRASCRIVI_PROGRAM, {"--installa-modello", "tivoro/prova"});
        QVERIFY(transcriber.waitForFinished(120000));
        QCOMPARE(transcriber.readAllStandardError(), QByteArray());
        QCOMPARE(transcriber.exitCode(), 0);
        const QStringList installed = everythingUnder(inst.root);
        QVERIFY2(installed.size() > before.size() && installed.filter("tivoro--prova/pesi-int8.safetensors").size() == 1,
                 qPrintable(installed.join(' ')));

        {
            const DataHomeSetting supervisorSees(resolved(supervisorDataHome));
            QCoro::waitFor(inst.server(freePort(), false)->removeAllData());
        }
        QCOMPARE(everythingUnder(inst.root), before);
    }
};

QTEST_GUILESS_MAIN(TranscriberModelsFolderTest)
#include "TranscriberModelsFolderTest.moc"
