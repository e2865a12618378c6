// The real trascrivi program on the Whisper engine: the model downloaded
// on the first run into an empty models folder, real inference on singing
// made here, downloads that come short or damaged refused with nothing
// left behind, an installed model that does not load installed again, the
// installed 8-bit form checked at every load and healed, a folder of the
// older form converted in place whatever point an earlier attempt was cut at,
// PocketSphinx taking over when the hub cannot be reached, and the
// download's progress on a terminal only. The hub is a fixture on
// 127.0.0.1 serving the model that the build tree holds (fetched once
// from the real hub by the WhisperTestModel test).

#include "FixtureHub.h"
#include "HostileModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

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

} // namespace

Q_DECLARE_METATYPE(FixtureHub::Fault)

class WhisperEngineTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    // The build tree's models folder: read, never changed.
    const QString installed = QStringLiteral(TRASCRIVI_TEST_MODELS);

    QString file(const QString &name) const { return folder.filePath(name); }
    QString installedModel() const { return installed + "/" + modelFolderName; }

    static QProcessEnvironment environmentFor(const QStringList &environment)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        for (const char *name : {"TRASCRIVI_MODELLI", "TRASCRIVI_MOTORE", "HF_HUB_OFFLINE", "HF_ENDPOINT"})
            env.remove(name);
        env.insert("TRASCRIVI_MODELLO", model);
        for (const QString &setting : environment)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        return env;
    }

    static Outcome run(const QStringList &arguments, const QStringList &environment,
                       const QString &program = QStringLiteral(TRASCRIVI_PROGRAM))
    {
        QProcess process;
        process.setProcessEnvironment(environmentFor(environment));
        process.start(program, arguments);
        if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit)
            return {};
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // The program with its standard error on a terminal of its own and its
    // standard output on a pipe: `error` is what the terminal showed.
    static Outcome runOnTerminal(const QStringList &arguments, const QStringList &environment)
    {
        int output[2];
        if (::pipe(output) != 0)
            return {};
        const QProcessEnvironment env = environmentFor(environment);
        QList<QByteArray> settings;
        for (const QString &key : env.keys())
            settings << (key + "=" + env.value(key)).toLocal8Bit();
        std::vector<char *> envp;
        for (QByteArray &setting : settings)
            envp.push_back(setting.data());
        envp.push_back(nullptr);
        QList<QByteArray> words{QByteArray(TRASCRIVI_PROGRAM)};
        for (const QString &argument : arguments)
            words << argument.toLocal8Bit();
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        int terminal = -1;
        const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            ::dup2(output[1], 1);
            ::close(output[0]);
            ::close(output[1]);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(output[1]);
        if (child < 0)
            return {};
        Outcome outcome;
        // Both ends are read until the program has closed them.
        pollfd ends[2] = {{terminal, POLLIN, 0}, {output[0], POLLIN, 0}};
        int open = 2;
        char buffer[65536];
        while (open > 0 && ::poll(ends, 2, 600000) > 0) {
            for (pollfd &end : ends) {
                if (end.fd < 0 || !(end.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t count = ::read(end.fd, buffer, sizeof buffer);
                if (count > 0) {
                    (end.fd == terminal ? outcome.error : outcome.output).append(buffer, count);
                } else {
                    ::close(end.fd);
                    end.fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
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

    // The forms a model's folder can be found in.
    enum class Form {
        older,   // the hub's files alone, as installations before the 8-bit form kept them
        current, // the hub's small files, the 8-bit form and its record, as an installation makes them
    };

    // A models folder of its own holding a copy of the installed model in
    // `form`. The build tree's keeps the hub's weights beside the 8-bit
    // form; a copy of the current form does not, as its record says.
    static bool copyModel(const QString &from, const QString &models, Form form = Form::older)
    {
        const QString target = models + "/" + modelFolderName;
        if (!QDir().mkpath(target))
            return false;
        QStringList names{"added_tokens.json", "config.json", "generation_config.json", "vocab.json"};
        names << (form == Form::older ? QStringList{"model.safetensors"} : QStringList{"pesi-int8.safetensors"});
        for (const QString &name : names)
            if (!QFile::copy(from + "/" + name, target + "/" + name))
                return false;
        if (form == Form::older)
            return true;
        QJsonObject record = QJsonDocument::fromJson(contents(from + "/installazione.json")).object();
        if (!record.contains("tieneOriginale"))
            return false;
        record["tieneOriginale"] = false;
        return replaceContents(target + "/installazione.json", QJsonDocument(record).toJson());
    }

    // The files of the current form, as an installation leaves them.
    static QStringList currentForm()
    {
        return {"added_tokens.json",     "config.json", "generation_config.json", "installazione.json",
                "pesi-int8.safetensors", "vocab.json"};
    }

    static QStringList filesOf(const QString &modelFolder)
    {
        return QDir(modelFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // The record in `modelFolder` fits the 8-bit form beside it.
    static bool recordFits(const QString &modelFolder)
    {
        const QJsonObject converted
            = QJsonDocument::fromJson(contents(modelFolder + "/installazione.json")).object()["convertito"].toObject();
        const QByteArray bytes = contents(modelFolder + "/pesi-int8.safetensors");
        return converted["byte"].toInteger() == bytes.size()
               && converted["sha256"].toString().toLatin1() == QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }

    static QByteArray contents(const QString &path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    static bool replaceContents(const QString &path, const QByteArray &bytes)
    {
        QFile out(path);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
    }

    // Damage done to an installed model's copy, named by the test rows.
    bool damage(const QString &modelFolder, const QString &how)
    {
        if (how == "weights cut short") {
            const QByteArray weights = contents(modelFolder + "/model.safetensors");
            return replaceContents(modelFolder + "/model.safetensors", weights.left(weights.size() / 2));
        }
        if (how == "configuration not JSON")
            return replaceContents(modelFolder + "/config.json", "{ \"d_model\": ");
        if (!how.startsWith("alignment head")) {
            HostileModel::apply(modelFolder.toStdString(), how.toStdString());
            return true;
        }
        // Layer 99 of a four-layer decoder, or head 99 of six.
        QJsonObject generation = QJsonDocument::fromJson(contents(modelFolder + "/generation_config.json")).object();
        if (!generation.contains("alignment_heads"))
            return false;
        generation["alignment_heads"] = how == "alignment head in no layer" ? QJsonArray{QJsonArray{99, 0}}
                                                                            : QJsonArray{QJsonArray{2, 99}};
        return replaceContents(modelFolder + "/generation_config.json", QJsonDocument(generation).toJson());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY2(QFile::exists(installedModel() + "/model.safetensors"),
                 "the WhisperTestModel test installs the model into the build tree first");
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

    // The first run installs the model, then transcribes with it; with
    // standard error not a terminal (as the server runs it) it says nothing.
    void firstRunDownloadsTheModelAndSingsBack()
    {
        const FixtureHub hub(installedModel(), model);
        QTemporaryDir models;
        const Outcome outcome = run({file("rain-bed.wav"), "en-US"},
                                    {"TRASCRIVI_MODELLI=" + models.path(), "HF_ENDPOINT=" + hub.endpoint()});
        QCOMPARE(outcome.error, QByteArray());
        QCOMPARE(outcome.code, 0);
        // Installed whole, under its own name, nothing temporary left.
        // The 8-bit form made from the download, which is gone; the record
        // names the hub's file it came from and fits the form.
        QCOMPARE(modelFolderEntries(models.path()), QStringList{modelFolderName});
        const QString installedHere = models.filePath(modelFolderName);
        QCOMPARE(filesOf(installedHere), currentForm());
        QCOMPARE(hub.weightDownloads(), 1);
        QVERIFY(recordFits(installedHere));
        const QJsonObject record = QJsonDocument::fromJson(contents(installedHere + "/installazione.json")).object();
        const QJsonObject download = record["scaricato"].toObject();
        QCOMPARE(record["modello"].toString(), model);
        QCOMPARE(download["revisione"].toString(), QString(FixtureHub::revision));
        QCOMPARE(download["byte"].toInteger(), QFileInfo(installedModel() + "/model.safetensors").size());
        QCOMPARE(download["impronta"].toString().toLatin1(),
                 QCryptographicHash::hash(contents(installedModel() + "/model.safetensors"), QCryptographicHash::Sha256)
                     .toHex());
        QCOMPARE(record["tieneOriginale"].toBool(), false);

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
    // the times run on without overlapping or vanishing. The first window
    // closes early, inside the third line; the next one, started there with
    // the first one's words as its prompt, still hears the fourth line and
    // the fifth (whisper-tiny, prompted, repeats itself there at every
    // temperature but the hottest, which mishears the fourth line).
    void lineAcrossAWindowSeam_data()
    {
        QTest::addColumn<int>("line");
        QTest::newRow("the line after an early close") << 3;
        QTest::newRow("the line the window cuts off") << 4;
    }

    void lineAcrossAWindowSeam()
    {
        QFETCH(int, line);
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
        // The line's words before the held notes, in the order they are sung
        // (the fifth line from 25.8 s to 31.9 s).
        const QStringList across = seamLyrics[line].section('|', 0, 0).split(' ');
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

    // The accompaniment that bleeds through the voice separation, with no
    // voice over it, gives no words in either language (whisper-tiny wrote
    // "You" over it, and full stops in Italian).
    void accompanimentAloneGivesNoWords_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en-US";
        QTest::newRow("Italian") << "it-IT";
    }

    void accompanimentAloneGivesNoWords()
    {
        QFETCH(QString, language);
        const QString accompaniment = file("accompaniment.wav");
        if (!QFile::exists(accompaniment))
            shell(QStringLiteral("sh '%1' accompaniment '%2' 25").arg(SONG_MATERIAL, accompaniment));
        const Outcome outcome = run({accompaniment, language},
                                    {"TRASCRIVI_MODELLI=" + installed, QStringLiteral("HF_ENDPOINT=http://127.0.0.1:%1").arg(closedPort())});
        QCOMPARE(outcome.error, QByteArray());
        QCOMPARE(outcome.code, 0);
        QCOMPARE(outcome.output, QByteArray());
    }

    // Over a song no word starts in the music, more than 0.3 s outside a
    // verse (as songs-bench.sh counts them): not on the rise of the music
    // before a verse (whisper-tiny started every verse's first word 0.35
    // to 0.39 s early, where the gate's margin around the voice begins),
    // nor in the music after one.
    void wordsStartWithinTheVerses_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("locale");
        QTest::newRow("English") << "en" << "en-US";
        QTest::newRow("Italian") << "it" << "it-IT";
    }

    void wordsStartWithinTheVerses()
    {
        QFETCH(QString, language);
        QFETCH(QString, locale);
        const QString song = file("song-" + language + ".wav");
        if (!QFile::exists(song))
            shell(QStringLiteral("sh '%1' song '%2' %3 10 2").arg(SONG_MATERIAL, song, language));
        QFile voice(song + ".voice");
        QVERIFY(voice.open(QIODevice::ReadOnly | QIODevice::Text));
        QList<std::pair<double, double>> verses;
        for (const QByteArray &line : voice.readAll().split('\n'))
            if (const QList<QByteArray> parts = line.split(' '); parts.size() > 2)
                verses.append({parts[0].toDouble(), parts[1].toDouble()});
        QCOMPARE(verses.size(), 2);

        const Outcome outcome = run({song, locale},
                                    {"TRASCRIVI_MODELLI=" + installed, QStringLiteral("HF_ENDPOINT=http://127.0.0.1:%1").arg(closedPort())});
        QCOMPARE(outcome.code, 0);
        const QList<Line> found = lines(outcome.output);
        QVERIFY(found.size() >= 10);
        QStringList outside;
        for (const Line &line : found)
            if (std::none_of(verses.begin(), verses.end(), [&](const auto &verse) {
                    return line.start >= verse.first - 0.3 && line.start <= verse.second + 0.3;
                }))
                outside << QStringLiteral("%1 %2").arg(line.start, 0, 'f', 2).arg(line.text);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(", ")));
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

    // A download that is not the model the hub describes is refused, the
    // reason told, nothing left behind; the next attempt, with a hub that
    // behaves, installs it.
    void badDownloadIsRefused_data()
    {
        QTest::addColumn<FixtureHub::Fault>("fault");
        QTest::addColumn<QByteArrayList>("told");
        QTest::newRow("weights smaller than the hub says")
            << FixtureHub::Fault::smallerFile << QByteArrayList{"model.safetensors incompleto"};
        QTest::newRow("weights cut off midway") << FixtureHub::Fault::cutOff << QByteArrayList{"model.safetensors"};
        QTest::newRow("weights at full size, one byte wrong")
            << FixtureHub::Fault::wrongWeights << QByteArrayList{"model.safetensors danneggiato", "SHA-256"};
        QTest::newRow("configuration at full size, one byte wrong")
            << FixtureHub::Fault::wrongSmallFile << QByteArrayList{"config.json danneggiato", "SHA-1"};
        QTest::newRow("hub failing") << FixtureHub::Fault::serverError
                                     << QByteArrayList{"500 Internal Server Error", "guasto del server"};
        QTest::newRow("no such model") << FixtureHub::Fault::notFound << QByteArrayList{"non si trova su http://127.0.0.1:"};
        // A mirror that lies about the size is stopped at what it said.
        for (const auto &[name, fault] : {std::pair{"weights' answer longer than announced", FixtureHub::Fault::longerAnswer},
                                          std::pair{"weights' answer without a length", FixtureHub::Fault::unmeasuredAnswer}})
            QTest::newRow(name) << fault << QByteArrayList{"model.safetensors interrotto: http://127.0.0.1:", " manda più dei "};
        // One that gives no digest to check a file by gets nothing installed.
        QTest::newRow("weights' ETag an MD5, one byte wrong")
            << FixtureHub::Fault::etagNoDigest
            << QByteArrayList{"errore: http://127.0.0.1:", " non dà di model.safetensors un'impronta che si possa controllare"};
        QTest::newRow("configuration without an ETag")
            << FixtureHub::Fault::noEtag << QByteArrayList{" non dà di config.json un'impronta", "(nessun ETag)"};
    }

    void badDownloadIsRefused()
    {
        QFETCH(FixtureHub::Fault, fault);
        QFETCH(QByteArrayList, told);
        QTemporaryDir models;
        {
            const FixtureHub hub(installedModel(), model, fault);
            const Outcome outcome = run({file("rain.wav"), "en-US"},
                                        {"TRASCRIVI_MODELLI=" + models.path(), "HF_ENDPOINT=" + hub.endpoint(),
                                         "TRASCRIVI_MOTORE=whisper"});
            QCOMPARE(outcome.code, 5);
            QCOMPARE(outcome.output, QByteArray());
            QVERIFY2(outcome.error.startsWith("errore: ") && outcome.error.endsWith("\n") && outcome.error.count('\n') == 1,
                     outcome.error.constData());
            for (const QByteArray &part : told)
                QVERIFY2(outcome.error.contains(part), outcome.error.constData());
            if (fault == FixtureHub::Fault::serverError)
                QVERIFY2(!outcome.error.contains("non si trova"), outcome.error.constData());
            QCOMPARE(modelFolderEntries(models.path()), QStringList());
            if (fault == FixtureHub::Fault::etagNoDigest || fault == FixtureHub::Fault::noEtag)
                QCOMPARE(hub.weightDownloads(), 0);
            // The transfer ended near the announced size, not after all the
            // mirror had to send.
            const qint64 weights = QFileInfo(installedModel() + "/model.safetensors").size();
            QVERIFY2(hub.weightBytesSent() < weights + FixtureHub::extraBytes / 4,
                     qPrintable(QString::number(hub.weightBytesSent())));
        }
        // What an attempt that was killed midway left goes too.
        QProcess gone;
        gone.start("true");
        QVERIFY(gone.waitForStarted());
        const qint64 deadProcess = gone.processId();
        QVERIFY(gone.waitForFinished());
        const QString abandoned = models.filePath("." + modelFolderName + ".parziale-" + QString::number(deadProcess));
        QVERIFY(QDir().mkpath(abandoned) && replaceContents(abandoned + "/model.safetensors", "half"));

        const FixtureHub hub(installedModel(), model);
        const Outcome next = run({"--installa-modello"}, {"TRASCRIVI_MODELLI=" + models.path(), "HF_ENDPOINT=" + hub.endpoint()});
        QCOMPARE(next.error, QByteArray());
        QCOMPARE(next.code, 0);
        QCOMPARE(next.output, "trascrivi: il modello " + model.toUtf8() + " è installato in "
                                  + models.filePath(modelFolderName).toUtf8() + "\n");
        QCOMPARE(modelFolderEntries(models.path()), QStringList{modelFolderName});
    }

    // TRASCRIVI_MODELLO is held to the rule of --installa-modello's
    // argument: a value that is no repository's name ends the run with
    // that said, before the hub is asked anything, whether the model is
    // installed ahead or on the first transcription.
    void modelSettingThatNamesNoModel_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("installAhead");
        for (const char *setting : {".", "..", "../../etc", "openai/..", "openai/whisper-tiny/../..", "/etc"}) {
            QTest::addRow("%s, --installa-modello", setting) << setting << true;
            QTest::addRow("%s, first transcription", setting) << setting << false;
        }
    }

    void modelSettingThatNamesNoModel()
    {
        QFETCH(QString, setting);
        QFETCH(bool, installAhead);
        const FixtureHub hub(installedModel(), model);
        QTemporaryDir models;
        const Outcome outcome = run(installAhead ? QStringList{"--installa-modello"} : QStringList{file("rain.wav"), "en-US"},
                                    {"TRASCRIVI_MODELLI=" + models.path(), "HF_ENDPOINT=" + hub.endpoint(),
                                     "TRASCRIVI_MODELLO=" + setting});
        QCOMPARE(outcome.error, "errore: TRASCRIVI_MODELLO vale «" + setting.toUtf8()
                                    + "», che non è il nome di un modello dell'hub (come openai/whisper-base)\n");
        QCOMPARE(outcome.output, QByteArray());
        QCOMPARE(outcome.code, 5);
        QCOMPARE(hub.requests(), 0);
        QCOMPARE(modelFolderEntries(models.path()), QStringList());
    }

    // A disk that fills up during the download is named as full, the
    // system's words after the program's, and nothing stays on it. The
    // models folder is a 1 MB tmpfs in a mount namespace of the program's
    // own (a user namespace lets an ordinary user mount it).
    void fullDiskIsNamed()
    {
        const QString models = file("pieno");
        QVERIFY(QDir().mkpath(models));
        const QString mountAndRun = QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$0\" || exit 99; \"$@\"; "
                                                   "status=$?; ls -A \"$0\"; exit $status");
        QProcess probe;
        probe.start("unshare", {"-Urm", "sh", "-c", mountAndRun, models, "true"});
        if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP(qPrintable("no tmpfs of its own can be mounted here: " + probe.readAllStandardError()));

        const FixtureHub hub(installedModel(), model);
        const Outcome outcome = run({"-Urm", "sh", "-c", mountAndRun, models, TRASCRIVI_PROGRAM, "--installa-modello"},
                                    {"TRASCRIVI_MODELLI=" + models, "HF_ENDPOINT=" + hub.endpoint()}, "unshare");
        QVERIFY2(outcome.error.startsWith("errore: scaricamento di " + hub.endpoint().toUtf8() + "/" + model.toUtf8()
                                          + "/resolve/main/model.safetensors non riuscito: impossibile scrivere "),
                 outcome.error.constData());
        QVERIFY2(outcome.error.endsWith("/model.safetensors: il disco è pieno (No space left on device)\n"),
                 outcome.error.constData());
        QCOMPARE(outcome.code, 5);
        // What ls found on the tmpfs once the program had ended.
        QCOMPARE(outcome.output, QByteArray());
    }

    void damagedModelIsInstalledAgain_data()
    {
        QTest::addColumn<QString>("how");
        // What the run that must use Whisper says.
        QTest::addColumn<QString>("told");
        QTest::newRow("weights cut short") << "weights cut short" << "model.safetensors sono danneggiati";
        QTest::newRow("configuration not JSON") << "configuration not JSON" << "config.json non è leggibile";
        QTest::newRow("alignment head in no layer") << "alignment head in no layer" << "testa di allineamento";
        QTest::newRow("alignment head beyond the layer's heads") << "alignment head beyond the layer's heads"
                                                                 << "testa di allineamento";
        // Made by someone who means harm: each crashed the program once.
        QTest::newRow("end of text -1") << "end of text numbered -1" << "il simbolo <|endoftext|> ha il numero -1";
        QTest::newRow("token 2^31 - 1") << "a text token numbered 2^31 - 1" << "ha il numero 2147483647";
        QTest::newRow("d_model 2^62") << "d_model 2^62 over zero-byte tensors"
                                      << "il tensore model.encoder.conv1.bias ha forma [4611686018427387904] ma 0 byte";
        QTest::newRow("max_target_positions 2^62")
            << "max_target_positions 2^62 over an empty embed_positions"
            << "il tensore model.decoder.embed_positions.weight ha forma [4611686018427387904, 384]";
    }

    // An installed model that does not load is installed again and used;
    // where the hub cannot be reached, PocketSphinx takes over as it does
    // offline, and the model stays as it was for a later attempt.
    void damagedModelIsInstalledAgain()
    {
        QFETCH(QString, how);
        QFETCH(QString, told);
        QTemporaryDir models;
        QVERIFY(copyModel(installedModel(), models.path()));
        const QString copy = models.filePath(modelFolderName);
        QVERIFY(damage(copy, how));
        QVERIFY(QFile::link(debianModels + "/en-us", models.filePath("en-us")));
        const QStringList small{"config.json", "generation_config.json", "vocab.json"};
        const auto smallFiles = [&] {
            QByteArray all;
            for (const QString &name : small)
                all += contents(copy + "/" + name);
            return all;
        };
        const QByteArray damaged = smallFiles();

        const QStringList unreachable{"TRASCRIVI_MODELLI=" + models.path(),
                                      QStringLiteral("HF_ENDPOINT=http://127.0.0.1:%1").arg(closedPort())};
        const Outcome english = run({file("goforward.wav"), "en-US"}, unreachable);
        QCOMPARE(english.error, QByteArray());
        QCOMPARE(english.code, 0);
        QCOMPARE(english.output, QByteArray("0.46 0.64 go\n0.64 1.17 forward\n1.17 1.53 ten\n1.53 2.12 meters\n"));
        const Outcome italian = run({file("pioggia.wav"), "it-IT"}, unreachable);
        QCOMPARE(italian.code, 4);
        QCOMPARE(italian.output + italian.error, QByteArray());
        QCOMPARE(smallFiles(), damaged);
        QCOMPARE(modelFolderEntries(models.path()), (QStringList{"en-us", modelFolderName}));

        // Told to use Whisper, the run fails on the damage instead.
        const Outcome required = run({file("goforward.wav"), "en-US"}, unreachable + QStringList{"TRASCRIVI_MOTORE=whisper"});
        QCOMPARE(required.code, 5);
        QCOMPARE(required.output, QByteArray());
        QVERIFY2(required.error.startsWith("errore: ") && required.error.count('\n') == 1, required.error.constData());
        QVERIFY2(QString::fromUtf8(required.error).contains(told), required.error.constData());

        const FixtureHub hub(installedModel(), model);
        const Outcome repaired = run({file("pioggia.wav"), "it-IT"},
                                     {"TRASCRIVI_MODELLI=" + models.path(), "HF_ENDPOINT=" + hub.endpoint()});
        QCOMPARE(repaired.error, QByteArray());
        QCOMPARE(repaired.code, 0);
        QVERIFY(!repaired.output.isEmpty());
        QCOMPARE(hub.weightDownloads(), 1);
        QCOMPARE(modelFolderEntries(models.path()), (QStringList{"en-us", modelFolderName}));
        for (const QString &name : small)
            QCOMPARE(contents(copy + "/" + name), contents(installedModel() + "/" + name));
        QCOMPARE(filesOf(copy), currentForm());
        QVERIFY(recordFits(copy));
    }

    // The 8-bit form damaged on disk (or its record) is found before it
    // is read, and the model installed again; where the hub cannot be
    // reached, PocketSphinx takes over, and a run told to use Whisper says
    // what is damaged and that installing it again failed.
    void damagedConvertedFormIsInstalledAgain_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("told");
        QTest::newRow("8-bit form cut short") << "cut short" << "pesi-int8.safetensors ha ";
        QTest::newRow("8-bit form one byte wrong") << "one byte wrong" << "pesi-int8.safetensors non ha più lo SHA-256";
        QTest::newRow("record not JSON") << "record not JSON" << "installazione.json non è leggibile";
        // Behind a record that fits it: the file's own header is checked.
        QTest::newRow("8-bit form of another layout") << "another layout" << "pesi-int8.safetensors sono di un altro formato";
    }

    void damagedConvertedFormIsInstalledAgain()
    {
        QFETCH(QString, how);
        QFETCH(QString, told);
        QTemporaryDir models;
        QVERIFY(copyModel(installedModel(), models.path(), Form::current));
        const QString copy = models.filePath(modelFolderName);
        const QString weights = copy + "/pesi-int8.safetensors";
        QByteArray bytes = contents(weights);
        if (how == "cut short") {
            QVERIFY(replaceContents(weights, bytes.left(bytes.size() / 2)));
        } else if (how == "one byte wrong") {
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
            QVERIFY(replaceContents(weights, bytes));
        } else if (how == "record not JSON") {
            QVERIFY(replaceContents(copy + "/installazione.json", "{ \"modello\": "));
        } else {
            // The layout's name changed in place, the record made to fit.
            const qsizetype at = bytes.indexOf("trascrivi int8 ");
            QVERIFY(at > 0);
            bytes[at + 10] = 'I';
            QVERIFY(replaceContents(weights, bytes));
            QJsonObject record = QJsonDocument::fromJson(contents(copy + "/installazione.json")).object();
            QJsonObject converted = record["convertito"].toObject();
            converted["sha256"] = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            record["convertito"] = converted;
            QVERIFY(replaceContents(copy + "/installazione.json", QJsonDocument(record).toJson()));
        }
        QVERIFY(QFile::link(debianModels + "/en-us", models.filePath("en-us")));

        const QStringList unreachable{"TRASCRIVI_MODELLI=" + models.path(),
                                      QStringLiteral("HF_ENDPOINT=http://127.0.0.1:%1").arg(closedPort())};
        const Outcome english = run({file("goforward.wav"), "en-US"}, unreachable);
        QCOMPARE(english.error, QByteArray());
        QCOMPARE(english.code, 0);
        QCOMPARE(english.output, QByteArray("0.46 0.64 go\n0.64 1.17 forward\n1.17 1.53 ten\n1.53 2.12 meters\n"));

        const Outcome required = run({file("goforward.wav"), "en-US"}, unreachable + QStringList{"TRASCRIVI_MOTORE=whisper"});
        QCOMPARE(required.code, 5);
        QCOMPARE(required.output, QByteArray());
        const QString error = QString::fromUtf8(required.error);
        QVERIFY2(error.startsWith("errore: ") && error.contains(copy) && error.count('\n') == 1, required.error.constData());
        QVERIFY2(error.contains(told), required.error.constData());
        QVERIFY2(error.contains("; installarlo di nuovo non è riuscito: impossibile raggiungere http://127.0.0.1:"),
                 required.error.constData());

        const FixtureHub hub(installedModel(), model);
        const Outcome repaired = run({file("pioggia.wav"), "it-IT"},
                                     {"TRASCRIVI_MODELLI=" + models.path(), "HF_ENDPOINT=" + hub.endpoint()});
        QCOMPARE(repaired.error, QByteArray());
        QCOMPARE(repaired.code, 0);
        QVERIFY(!repaired.output.isEmpty());
        QCOMPARE(hub.weightDownloads(), 1);
        QCOMPARE(modelFolderEntries(models.path()), (QStringList{"en-us", modelFolderName}));
        QCOMPARE(filesOf(copy), currentForm());
        QVERIFY(recordFits(copy));
        QCOMPARE(contents(weights), contents(installedModel() + "/pesi-int8.safetensors"));
    }

    // A folder of the older form becomes the current one on its next run,
    // from the hub weights it holds, with nothing downloaded, and
    // transcribes as the model installed afresh does: whether it was
    // never converted or an earlier conversion was cut short at any point.
    void olderFormIsConvertedInPlace_data()
    {
        QTest::addColumn<QString>("cutAt");
        QTest::newRow("never converted, the older 8-bit copy beside it") << "never";
        QTest::newRow("cut while converting") << "converting";
        QTest::newRow("cut once the 8-bit form was in place") << "form in place";
        QTest::newRow("cut once the record was in place") << "record in place";
    }

    void olderFormIsConvertedInPlace()
    {
        QFETCH(QString, cutAt);
        QTemporaryDir models;
        const QString copy = models.filePath(modelFolderName);
        if (cutAt == "record in place") {
            QVERIFY(copyModel(installedModel(), models.path(), Form::current));
            QVERIFY(QFile::copy(installedModel() + "/model.safetensors", copy + "/model.safetensors"));
        } else {
            QVERIFY(copyModel(installedModel(), models.path(), Form::older));
        }
        if (cutAt == "never" || cutAt == "record in place")
            QVERIFY(replaceContents(copy + "/.trascrivi-int8", "8-bit layers of the older form"));
        if (cutAt == "form in place")
            QVERIFY(replaceContents(copy + "/pesi-int8.safetensors", "the first half of an 8-bit form"));
        if (cutAt == "converting") {
            QProcess gone;
            gone.start("true");
            QVERIFY(gone.waitForStarted());
            const qint64 deadProcess = gone.processId();
            QVERIFY(gone.waitForFinished());
            const QString abandoned = models.filePath("." + modelFolderName + ".conversione-" + QString::number(deadProcess));
            QVERIFY(QDir().mkpath(abandoned) && replaceContents(abandoned + "/pesi-int8.safetensors", "half"));
        }

        const Outcome reference = run({file("goforward.wav"), "en-US"},
                                      {"TRASCRIVI_MODELLI=" + installed, "TRASCRIVI_MOTORE=whisper",
                                       QStringLiteral("HF_ENDPOINT=http://127.0.0.1:%1").arg(closedPort())});
        QCOMPARE(reference.code, 0);
        QVERIFY(!reference.output.isEmpty());
        const FixtureHub hub(installedModel(), model);
        const Outcome converted = run({file("goforward.wav"), "en-US"},
                                      {"TRASCRIVI_MODELLI=" + models.path(), "HF_ENDPOINT=" + hub.endpoint(),
                                       "TRASCRIVI_MOTORE=whisper"});
        QCOMPARE(converted.error, QByteArray());
        QCOMPARE(converted.code, 0);
        QCOMPARE(converted.output, reference.output);
        QCOMPARE(hub.requests(), 0);
        QCOMPARE(modelFolderEntries(models.path()), QStringList{modelFolderName});
        QCOMPARE(filesOf(copy), currentForm());
        QVERIFY(recordFits(copy));
        QCOMPARE(contents(copy + "/pesi-int8.safetensors"), contents(installedModel() + "/pesi-int8.safetensors"));
        // What it came from, as the hub named it when it was downloaded.
        const auto download = [](const QString &folder) {
            return QJsonDocument::fromJson(contents(folder + "/installazione.json")).object()["scaricato"].toObject();
        };
        QCOMPARE(download(copy)["impronta"], download(installedModel())["impronta"]);
        QCOMPARE(download(copy)["byte"], download(installedModel())["byte"]);
    }

    // Runs that find the older form at the same time each convert it or
    // use what another made; none of them installs it again or fails for
    // the hub's weights that another run took away once it had finished.
    void olderFormConvertedByRunsAtOnce()
    {
        QTemporaryDir models;
        QVERIFY(copyModel(installedModel(), models.path(), Form::older));
        const QString copy = models.filePath(modelFolderName);
        const QStringList unreachable{"TRASCRIVI_MODELLI=" + installed, "TRASCRIVI_MOTORE=whisper",
                                      QStringLiteral("HF_ENDPOINT=http://127.0.0.1:%1").arg(closedPort())};
        const Outcome reference = run({file("goforward.wav"), "en-US"}, unreachable);
        QCOMPARE(reference.code, 0);
        const FixtureHub hub(installedModel(), model);
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < 4; ++i) {
            auto &process = runs.emplace_back(std::make_unique<QProcess>());
            process->setProcessEnvironment(environmentFor(
                {"TRASCRIVI_MODELLI=" + models.path(), "TRASCRIVI_MOTORE=whisper", "HF_ENDPOINT=" + hub.endpoint()}));
            process->start(QStringLiteral(TRASCRIVI_PROGRAM), {file("goforward.wav"), "en-US"});
        }
        for (auto &process : runs) {
            QVERIFY(process->waitForFinished(600000));
            QCOMPARE(process->readAllStandardError(), QByteArray());
            QCOMPARE(process->exitCode(), 0);
            QCOMPARE(process->readAllStandardOutput(), reference.output);
        }
        QCOMPARE(hub.weightDownloads(), 0);
        QCOMPARE(modelFolderEntries(models.path()), QStringList{modelFolderName});
        QCOMPARE(filesOf(copy), currentForm());
        QVERIFY(recordFits(copy));
    }

    // A conversion killed while it writes the 8-bit form leaves the folder
    // of the older form as it was, hub weights and all; the next run
    // converts it. The write takes a moment: a run that gets past it
    // before it is seen is tried again on a fresh copy.
    void conversionKilledMidwayLosesNothing()
    {
        QTemporaryDir models;
        const QString copy = models.filePath(modelFolderName);
        const QStringList environment{"TRASCRIVI_MODELLI=" + models.path(), "TRASCRIVI_MOTORE=whisper",
                                      QStringLiteral("HF_ENDPOINT=http://127.0.0.1:%1").arg(closedPort())};
        bool killed = false;
        for (int attempt = 0; attempt < 20 && !killed; ++attempt) {
            QVERIFY(QDir(copy).removeRecursively());
            QVERIFY(copyModel(installedModel(), models.path(), Form::older));
            QProcess process;
            process.setProcessEnvironment(environmentFor(environment));
            process.start(QStringLiteral(TRASCRIVI_PROGRAM), {file("goforward.wav"), "en-US"});
            QVERIFY(process.waitForStarted());
            // The form being written, wherever the run writes it.
            const QString pid = QString::number(process.processId());
            const QString writing = "/.pesi-int8.safetensors." + pid;
            const QString working = models.filePath("." + modelFolderName + ".conversione-" + pid);
            while (!killed && !process.waitForFinished(0)) {
                if (QFileInfo::exists(working + writing) || QFileInfo::exists(copy + writing)) {
                    process.kill();
                    killed = true;
                }
            }
            QVERIFY(process.waitForFinished());
        }
        QVERIFY2(killed, "no run was seen writing its 8-bit form");
        QCOMPARE(filesOf(copy), (QStringList{"added_tokens.json", "config.json", "generation_config.json",
                                             "model.safetensors", "vocab.json"}));
        QCOMPARE(contents(copy + "/model.safetensors"), contents(installedModel() + "/model.safetensors"));

        const Outcome next = run({file("goforward.wav"), "en-US"}, environment);
        QCOMPARE(next.error, QByteArray());
        QCOMPARE(next.code, 0);
        QVERIFY(!next.output.isEmpty());
        QCOMPARE(modelFolderEntries(models.path()), QStringList{modelFolderName});
        QCOMPARE(filesOf(copy), currentForm());
        QVERIFY(recordFits(copy));
    }

    // On a terminal the download shows one line that grows to 100%; the
    // program's other output is as without one.
    void downloadShowsProgressOnATerminal_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("installing the model") << QStringList{"--installa-modello", model};
        QTest::newRow("first transcription") << QStringList{"goforward.wav", "en-US"};
    }

    void downloadShowsProgressOnATerminal()
    {
        QFETCH(QStringList, arguments);
        if (arguments.size() == 2 && !arguments[0].startsWith("--"))
            arguments[0] = file(arguments[0]);
        const FixtureHub hub(installedModel(), model);
        QTemporaryDir models;
        const Outcome outcome = runOnTerminal(arguments, {"TRASCRIVI_MODELLI=" + models.path(), "HF_ENDPOINT=" + hub.endpoint()});
        QCOMPARE(outcome.code, 0);
        const QByteArray line = "\rtrascrivi: scarico il modello " + model.toUtf8() + ": ";
        QVERIFY2(outcome.error.startsWith(line + "0 MB di "), outcome.error.constData());
        QVERIFY2(outcome.error.endsWith("(100%), installato\r\n"), outcome.error.constData());
        QCOMPARE(outcome.error.count('\n'), 1);
        if (arguments[0] == "--installa-modello")
            QVERIFY2(outcome.output.startsWith("trascrivi: il modello " + model.toUtf8() + " è installato in "),
                     outcome.output.constData());
        else
            QVERIFY2(outcome.output.contains(" forward\n"), outcome.output.constData());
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
