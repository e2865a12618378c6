// The real trascrivi program on the Whisper engine: the model downloaded
// from the Hugging Face hub into an empty models folder, real inference on
// singing made here, a download that comes short refused with nothing left
// behind, and PocketSphinx taking over when the hub cannot be reached.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

const QString model = QStringLiteral("openai/whisper-tiny");
const QString modelFolderName = QStringLiteral("openai--whisper-tiny");
const QString debianModels = QStringLiteral("/usr/share/pocketsphinx/model");
const QString testData = QStringLiteral("/usr/share/pocketsphinx/test/data");
// Lines of song, each a beat a word and then held (the words after the
// bar) for four beats a word.
const QStringList seamLyrics{"the rain is falling on the ground|low", "and I am walking home alone|tonight",
                             "the city lights are fading slow|down", "while the wind is singing soft|and low",
                             "hold my hand and we will run|away", "across the fields into the morning|sun"};

struct Outcome
{
    int code = -1;
    QByteArray output;
    QByteArray error;
};

struct Line
{
    double start = 0, end = 0;
    QString text;
};

QList<Line> lines(const QByteArray &transcript)
{
    QList<Line> found;
    for (const QByteArray &line : transcript.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        found.append({fields.value(0).toDouble(), fields.value(1).toDouble(), QString::fromUtf8(fields.mid(2).join(' '))});
    }
    return found;
}

// "Rain," -> "rain"
QString plain(const QString &word)
{
    QString kept;
    for (const QChar c : word.toLower())
        if (c.isLetter() || c == '\'')
            kept += c;
    return kept;
}

// A hub that answers like the real one from a folder of files, except
// that model.safetensors comes short: either announced short (the whole
// answer is well formed, only smaller than the size the hub gives) or cut
// off in the middle of a full-length answer.
class ShortHub
{
public:
    enum class Fault { smallerFile, cutOff };

    ShortHub(const QString &folder, Fault fault)
        : folder(folder)
        , fault(fault)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        server = std::thread([this] { serve(); });
    }

    ~ShortHub()
    {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        server.join();
    }

    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

private:
    void serve()
    {
        while (!stopping) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            answer(client);
            ::close(client);
        }
    }

    static void send(int client, const QByteArray &bytes)
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t count = ::write(client, bytes.constData() + sent, size_t(bytes.size() - sent));
            if (count <= 0)
                return;
            sent += count;
        }
    }

    void answer(int client)
    {
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t count = ::read(client, buffer, sizeof buffer);
            if (count <= 0)
                return;
            request.append(buffer, count);
        }
        const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
        const bool head = first.value(0) == "HEAD";
        const QString name = QString::fromUtf8(first.value(1)).section('/', -1);
        QFile file(folder + "/" + name);
        if (!first.value(1).startsWith("/" + model.toUtf8() + "/resolve/main/") || !file.open(QIODevice::ReadOnly)) {
            send(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        QByteArray body = head ? QByteArray() : file.readAll();
        qint64 announced = file.size();
        if (name == "model.safetensors" && !head) {
            if (fault == Fault::smallerFile)
                announced = body.size() / 2;
            body.truncate(body.size() / 2);
        }
        send(client, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                         + QByteArray::number(announced) + "\r\nConnection: close\r\n\r\n");
        send(client, body);
    }

    QString folder;
    Fault fault;
    int listener = -1;
    quint16 port = 0;
    std::atomic<bool> stopping{false};
    std::thread server;
};

// A port on which nothing listens.
quint16 closedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

} // namespace

Q_DECLARE_METATYPE(ShortHub::Fault)

class WhisperEngineTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    QString installed; // the models folder the first download filled

    QString file(const QString &name) const { return folder.filePath(name); }

    static Outcome run(const QStringList &arguments, const QStringList &environment)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        for (const char *name : {"TRASCRIVI_MODELLI", "TRASCRIVI_MOTORE", "HF_HUB_OFFLINE"})
            env.remove(name);
        env.insert("TRASCRIVI_MODELLO", model);
        for (const QString &setting : environment)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        process.setProcessEnvironment(env);
        process.start(TRASCRIVI_PROGRAM, arguments);
        // The first run downloads about 150 MB.
        if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit)
            return {};
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    static void shell(const QString &command)
    {
        QProcess process;
        process.start("sh", {"-c", command});
        QVERIFY2(process.waitForFinished(120000) && process.exitCode() == 0,
                 qPrintable(command + ": " + process.readAllStandardError()));
    }

    // One line of song, a note per word: festival's singing voice, or
    // its Italian voice, at 90 beats a minute. The notes last a beat and
    // a half every third word, or, with `held` words, a beat each but the
    // last `held`, four each.
    void sing(const QString &name, const QStringList &words, const QString &voice, qsizetype held = 0)
    {
        static const char *notes[] = {"G3", "A3", "B3", "C4", "B3", "A3", "G3", "E3"};
        QString xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE SINGING PUBLIC \"-//SINGING//DTD SINGING mark up//EN\" "
                      "\"Singing.v0_1.dtd\" []>\n<SINGING BPM=\"90\">\n";
        for (qsizetype i = 0; i < words.size(); ++i)
            xml += QStringLiteral("<PITCH NOTE=\"%1\"><DURATION BEATS=\"%2\">%3</DURATION></PITCH>\n")
                       .arg(notes[i % 8], held ? (i + held >= words.size() ? "4" : "1") : i % 3 == 1 ? "1.5" : "1", words[i]);
        xml += "</SINGING>\n";
        QFile score(file(name + ".xml"));
        QVERIFY(score.open(QIODevice::WriteOnly));
        score.write(xml.toUtf8());
        score.close();
        shell(QStringLiteral("text2wave %1 -mode singing '%2' -o '%3'")
                  .arg(voice.isEmpty() ? QString() : "-eval '(" + voice + ")'", score.fileName(), file(name + ".wav")));
    }

    static QStringList modelFolderEntries(const QString &models)
    {
        return QDir(models).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        sing("rain", {"the", "rain", "is", "falling", "on", "the", "ground"}, {});
        sing("pioggia", {"la", "pioggia", "cade", "sulla", "terra"}, "voice_lp_diphone");
        // The same song over a quiet instrumental bed (a chord 20 dB down).
        shell(QStringLiteral("sox -n -r 16000 -c 1 '%1' synth 6 sine 98 sine 123.5 sine 146.8 gain -n -23")
                  .arg(file("bed.wav")));
        shell(QStringLiteral("sox -m '%1' '%2' '%3' trim 0 5").arg(file("rain.wav"), file("bed.wav"), file("rain-bed.wav")));
        shell(QStringLiteral("sox -t raw -r 16000 -e signed -b 16 -c 1 '%1/goforward.raw' '%2'")
                  .arg(testData, file("goforward.wav")));
        shell(QStringLiteral("sox -n -r 16000 -c 1 -b 16 '%1' trim 0 4").arg(file("silence.wav")));

        // Six lines sung without a pause, each ending on held notes: the
        // first 30 s window ends inside the fifth line.
        QStringList parts;
        for (qsizetype i = 0; i < seamLyrics.size(); ++i) {
            sing(QStringLiteral("seam-%1").arg(i), QString(seamLyrics[i]).replace('|', ' ').split(' '), {},
                 seamLyrics[i].section('|', 1).split(' ').size());
            parts << "'" + file(QStringLiteral("seam-%1.wav").arg(i)) + "'";
        }
        shell(QStringLiteral("sox %1 -r 16000 -c 1 '%2'").arg(parts.join(' '), file("seam-joined.wav")));
        shell(QStringLiteral("sox '%1' '%2' pad 0.5 1").arg(file("seam-joined.wav"), file("seam.wav")));
    }

    // Runs first: everything after it needs the model it installs.
    void downloadsTheModelAndSingsBack()
    {
        installed = file("models");
        const Outcome outcome = run({file("rain-bed.wav"), "en-US"}, {"TRASCRIVI_MODELLI=" + installed});
        QCOMPARE(outcome.error, QByteArray());
        QCOMPARE(outcome.code, 0);
        // Installed whole, under its own name, nothing temporary left.
        QCOMPARE(modelFolderEntries(installed), QStringList{modelFolderName});
        QCOMPARE(QDir(installed + "/" + modelFolderName).entryList(QDir::Files, QDir::Name),
                 (QStringList{"added_tokens.json", "config.json", "generation_config.json", "model.safetensors", "vocab.json"}));

        // One word a line, in order, each inside the song, most of the
        // lyrics there (PocketSphinx gets two of seven on this file).
        const QList<Line> found = lines(outcome.output);
        QStringList heard;
        double previous = 0;
        for (const Line &line : found) {
            QVERIFY2(!line.text.contains(' '), qPrintable(line.text));
            QVERIFY(line.start >= previous - 0.001 && line.end >= line.start && line.end <= 5.1);
            previous = line.start;
            heard << plain(line.text);
        }
        int right = 0;
        for (const QString &word : {"rain", "falling", "on", "ground"})
            right += heard.contains(word);
        QVERIFY2(right >= 3, qPrintable(heard.join(' ')));
        // "ground" is sung from 4.0 s (six beats in) to the end.
        for (const Line &line : found)
            if (plain(line.text) == "ground")
                QVERIFY2(line.start > 3.3 && line.start < 4.7, qPrintable(QString::number(line.start)));
    }

    // A line that the first window cuts off is heard whole by the next,
    // which starts where the first window's last complete line ends, and
    // the times run on without overlapping or vanishing.
    void lineAcrossAWindowSeam()
    {
        QVERIFY2(!installed.isEmpty(), "the download test runs first");
        const Outcome outcome = run({file("seam.wav"), "en-US"},
                                    {"TRASCRIVI_MODELLI=" + installed, QStringLiteral("HF_ENDPOINT=http://127.0.0.1:%1").arg(closedPort())});
        QCOMPARE(outcome.error, QByteArray());
        QCOMPARE(outcome.code, 0);
        const QList<Line> found = lines(outcome.output);
        QStringList heard;
        for (qsizetype i = 0; i < found.size(); ++i) {
            QVERIFY2(found[i].end > found[i].start, qPrintable(outcome.output));
            QVERIFY2(i == 0 || found[i].start >= found[i - 1].end, qPrintable(outcome.output));
            heard << plain(found[i].text);
        }
        // The fifth line, from 25.8 s to 31.9 s, in the order it is sung.
        const QStringList across = seamLyrics[4].section('|', 0, 0).split(' ');
        qsizetype at = 0;
        int inOrder = 0;
        for (const QString &word : across) {
            const qsizetype next = heard.indexOf(word, at);
            if (next >= 0) {
                ++inOrder;
                at = next + 1;
            }
        }
        QVERIFY2(inOrder >= across.size() - 1, qPrintable(heard.join(' ')));
    }

    void installedModelNeedsNoHub_data()
    {
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("wordsExpected");
        // Italian comes from Whisper alone: PocketSphinx has en-US only.
        QTest::newRow("Italian song") << "pioggia.wav" << "it-IT" << true;
        QTest::newRow("Italian as a bare language") << "pioggia.wav" << "it" << true;
        QTest::newRow("speech") << "goforward.wav" << "en-US" << true;
        QTest::newRow("silence") << "silence.wav" << "en-US" << false;
    }

    void installedModelNeedsNoHub()
    {
        QFETCH(QString, audio);
        QFETCH(QString, language);
        QFETCH(bool, wordsExpected);
        QVERIFY2(!installed.isEmpty(), "the download test runs first");
        const Outcome outcome = run({file(audio), language},
                                    {"TRASCRIVI_MODELLI=" + installed, QStringLiteral("HF_ENDPOINT=http://127.0.0.1:%1").arg(closedPort())});
        QCOMPARE(outcome.error, QByteArray());
        QCOMPARE(outcome.code, 0);
        QCOMPARE(!outcome.output.isEmpty(), wordsExpected);
        if (audio == "goforward.wav") {
            QStringList heard;
            for (const Line &line : lines(outcome.output))
                heard << plain(line.text);
            QVERIFY2(heard.contains("forward") && heard.contains("meters"), qPrintable(heard.join(' ')));
        }
    }

    void shortDownloadIsRefused_data()
    {
        QTest::addColumn<ShortHub::Fault>("fault");
        QTest::newRow("smaller than the hub says") << ShortHub::Fault::smallerFile;
        QTest::newRow("cut off midway") << ShortHub::Fault::cutOff;
    }

    void shortDownloadIsRefused()
    {
        QFETCH(ShortHub::Fault, fault);
        QVERIFY2(!installed.isEmpty(), "the download test runs first");
        const ShortHub hub(installed + "/" + modelFolderName, fault);
        QTemporaryDir models;
        const Outcome outcome = run({file("rain.wav"), "en-US"},
                                    {"TRASCRIVI_MODELLI=" + models.path(), "HF_ENDPOINT=" + hub.endpoint()});
        QCOMPARE(outcome.code, 5);
        QCOMPARE(outcome.output, QByteArray());
        QVERIFY2(outcome.error.startsWith("errore: ") && outcome.error.endsWith("\n")
                     && outcome.error.count('\n') == 1 && outcome.error.contains("model.safetensors"),
                 outcome.error.constData());
        // Nothing half-installed: the next run starts clean.
        QCOMPARE(modelFolderEntries(models.path()), QStringList());
    }

    void unreachableHubFallsBackToPocketSphinx_data()
    {
        QTest::addColumn<QString>("hubSetting");
        QTest::newRow("nothing listening") << QStringLiteral("HF_ENDPOINT=http://127.0.0.1:%1").arg(closedPort());
        QTest::newRow("offline") << QStringLiteral("HF_HUB_OFFLINE=1");
    }

    void unreachableHubFallsBackToPocketSphinx()
    {
        QFETCH(QString, hubSetting);
        // A models folder without a Whisper model but with Debian's English
        // PocketSphinx model, as the fallback expects it there.
        QTemporaryDir models;
        QVERIFY(QFile::link(debianModels + "/en-us", models.filePath("en-us")));
        const QStringList environment{"TRASCRIVI_MODELLI=" + models.path(), hubSetting};

        const Outcome english = run({file("goforward.wav"), "en-US"}, environment);
        QCOMPARE(english.error, QByteArray());
        QCOMPARE(english.code, 0);
        QCOMPARE(english.output, QByteArray("0.46 0.64 go\n0.64 1.17 forward\n1.17 1.53 ten\n1.53 2.12 meters\n"));

        const Outcome italian = run({file("pioggia.wav"), "it-IT"}, environment);
        QCOMPARE(italian.code, 4);
        QCOMPARE(italian.output, QByteArray());
        QCOMPARE(italian.error, QByteArray());
        QCOMPARE(modelFolderEntries(models.path()), QStringList{"en-us"});
    }
};

QTEST_GUILESS_MAIN(WhisperEngineTest)
#include "WhisperEngineTest.moc"
