// The real trascrivi program, run as the server runs it: every exit status
// with exactly what it leaves on standard output and standard error, the
// model folder setting, other formats and rates, damaged files, paths that
// are not files, a comma-decimal locale.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both folders come from installed packages; initTestCase skips the whole test when the files it
// looks for there are missing.
const QString testData = QStringLiteral("/usr/share/pocketsphinx/test/data");
const QString debianModels = QStringLiteral("/usr/share/pocketsphinx/model");
// What the program is expected to write for goforward.raw, each line being start, end and word.
// Some tests compare it exactly, others just its words through words().
const QByteArray goForward = "0.46 0.64 go\n0.64 1.17 forward\n1.17 1.53 ten\n1.53 2.12 meters\n";

// The defaults stand for a program that did not start, crashed or ran out of time: -1 equals no
// status that a test expects.
struct Outcome
{
    int code = -1;
    QByteArray output;
    QByteArray error;
};

// Drops the two times and keeps the rest of the line, so "0.46 0.64 go" becomes "go". The empty
// piece that split leaves after the last line feed is skipped.
QStringList words(const QByteArray &transcript)
{
    QStringList found;
    for (const QByteArray &line : transcript.split('\n'))
        if (!line.isEmpty())
            found << QString::fromUtf8(line.split(' ').mid(2).join(' '));
    return found;
}

} // namespace

// The recordings and model folders are built once, in initTestCase, inside one temporary folder
// that the tests share and that goes away with this object. Files made later by single tests land
// there too, so their names must not clash.
class TrascriviProgramTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    // Gives a path and creates nothing, so it also serves for files that are meant to be missing.
    QString file(const QString &name) const { return folder.filePath(name); }

    // Starts the program as a process of its own and waits for it. Settings have the form
    // NAME=value; outputFile, when given, takes standard output, and the output returned is then
    // empty.
    static Outcome run(const QString &program, const QStringList &arguments, const QStringList &environment = {},
                       const QString &outputFile = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The fixed locale and the removed model setting keep the machine's own environment out of
        // the result. They come before the loop so that a test can still set either of them
        // itself.
        env.insert("LC_ALL", "C.UTF-8");
        env.remove("TRASCRIVI_MODELLI");
        // Splits at the first equals sign, so a value may hold more of them: "LC_ALL=de_DE.UTF-8"
        // gives LC_ALL and de_DE.UTF-8.
        for (const QString &setting : environment)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        process.setProcessEnvironment(env);
        if (!outputFile.isEmpty())
            process.setStandardOutputFile(outputFile);
        process.start(program, arguments);
        // A crash counts as no outcome, since its exit code would mean nothing. After a timeout
        // the QProcess destructor kills the program, so a hanging one does not outlive the test.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return {};
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // Repeatable (-R): sox's dither is otherwise seeded afresh each run, and
    // a damaged copy of a file that differs every time is damaged
    // differently every time.
    static bool sox(const QStringList &arguments)
    {
        QProcess process;
        process.start("sox", QStringList{"-R"} + arguments);
        // Waiting also fails when sox could not be started, so a missing sox makes the fixture's
        // QVERIFY fail.
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // `source` written by libsndfile in `format`, the way an encoder that
    // states the file's length writes it.
    static bool encoded(const QString &source, const QString &target, int format)
    {
        // libsndfile wants the format field zero when it opens a file for reading, except for raw
        // data.
        SF_INFO in{};
        SNDFILE *reader = sf_open(source.toLocal8Bit().constData(), SFM_READ, &in);
        if (!reader)
            return false;
        // Rate and channels stay those of the source; the format alone is replaced.
        SF_INFO out = in;
        out.format = format;
        SNDFILE *writer = sf_open(target.toLocal8Bit().constData(), SFM_WRITE, &out);
        bool written = writer != nullptr;
        // The readf and writef calls count frames, not samples: 4096 stereo frames need 8192
        // floats.
        std::vector<float> block(4096 * std::size_t(in.channels));
        sf_count_t frames = 0;
        // A short write clears the flag and ends the loop before the next read; a read of zero
        // frames is the normal end.
        while (written && (frames = sf_readf_float(reader, block.data(), 4096)) > 0)
            written = sf_writef_float(writer, block.data(), frames) == frames;
        sf_close(reader);
        // Closing finishes the encoding and the header, so its status counts as well. The call
        // stands to the left of && so that the writer is closed even after a failed write.
        if (writer)
            written = sf_close(writer) == 0 && written;
        return written;
    }

    // `path` with an ID3v2 tag that holds a title in front, as most MP3
    // files have. The title's last two letters ("ÿû" in Latin-1) are the
    // bytes that start an MPEG frame: only the tag's size says where the
    // audio begins.
    static bool titled(const QString &path)
    {
        QFile mp3(path);
        if (!mp3.open(QIODevice::ReadWrite))
            return false;
        // The leading zero byte says that the text is Latin-1. With the 11 characters of "Go
        // forward " and the two last letters the title takes 14 bytes.
        const QByteArray title = QByteArray(1, '\0') + "Go forward \xff\xfb";
        // Frame header: four letters of name, a four-byte size with the highest byte first, two
        // bytes of flags. The size counts the 14 bytes of title and not the header, and the whole
        // frame comes to 24 bytes.
        QByteArray frame = "TIT2" + QByteArray(3, '\0') + char(title.size()) + QByteArray(2, '\0') + title;
        // The length 6 is given because the literal holds zero bytes, at which a plain conversion
        // would stop. The tag's size, 24, leaves out its own ten-byte header. These sizes use
        // seven bits of each byte, so a single byte holds the value only while the frame stays
        // below 128 bytes.
        const QByteArray tag = "ID3" + QByteArray("\x03\x00\x00\x00\x00\x00", 6) + char(frame.size()) + frame;
        // The audio must be in memory before the write, which starts at the beginning of the same
        // file and covers it. The 34 bytes of the tag then push it back.
        const QByteArray audio = mp3.readAll();
        return mp3.seek(0) && mp3.write(tag + audio) == tag.size() + audio.size();
    }

    // A copy of `source` whose middle `count` bytes are overwritten with
    // zeros or with random bytes.
    static bool damaged(const QString &source, const QString &target, int count, bool random)
    {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        QByteArray bytes = in.readAll();
        // The damage starts at the midpoint and runs forwards: in 1000 bytes, 417 of them are 500
        // to 916. A file of 800 bytes is refused, as 400 + 417 would pass its end.
        const qsizetype middle = bytes.size() / 2;
        if (middle + count > bytes.size())
            return false;
        // The fixed seed gives the same random bytes in every run, so a row meets the same damage
        // each time.
        QRandomGenerator generator(8);
        for (qsizetype i = middle; i < middle + count; ++i)
            bytes[i] = random ? char(generator.bounded(256)) : '\0';
        QFile out(target);
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    }

    // A model folder for `key` whose parts are Debian's en-us files, linked.
    bool linkedModel(const QString &models, const QString &key) const
    {
        // The names follow the key, not the source: for "en-gb" the folder holds en-gb,
        // cmudict-en-gb.dict and en-gb.lm.bin. QFile::link does not replace an existing name, so
        // each key can be linked once per model folder.
        const QString target = models + "/" + key;
        return QDir().mkpath(target)
               && QFile::link(debianModels + "/en-us/en-us", target + "/" + key)
               && QFile::link(debianModels + "/en-us/cmudict-en-us.dict", target + "/cmudict-" + key + ".dict")
               && QFile::link(debianModels + "/en-us/en-us.lm.bin", target + "/" + key + ".lm.bin");
    }

private slots:
    void initTestCase()
    {
        // Qt Test calls this slot before the others. A failed check or a skip here keeps all the
        // test functions from running, so they can take the fixtures for granted.
        QVERIFY(folder.isValid());
        if (!QFile::exists(debianModels + "/en-us/en-us/mdef") || !QFile::exists(testData + "/goforward.raw"))
            QSKIP("pocketsphinx-en-us and pocketsphinx-testdata are needed (scripts/install-deps.sh)");

        // Raw samples have no header, so sox has to be told rate, encoding, width and channels.
        // Its format options apply to the file named after them; the ones added below therefore
        // describe the output and make sox resample.
        const QStringList raw{"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", testData + "/goforward.raw"};
        QVERIFY(sox(raw + QStringList{file("goforward.wav")}));
        QVERIFY(sox(raw + QStringList{"-r", "44100", "-c", "2", file("goforward.flac")}));
        QVERIFY(sox(raw + QStringList{"-r", "48000", file("goforward.ogg")}));
        QVERIFY(sox(raw + QStringList{"-r", "44100", file("goforward-44k.wav")}));
        // The null input has no end of its own; trim cuts it to three seconds.
        QVERIFY(sox({"-n", "-r", "44100", "-c", "2", file("silence.wav"), "trim", "0", "3"}));
        QVERIFY(sox({"-n", "-r", "16000", "-c", "1", file("noise.wav"), "synth", "3", "whitenoise", "vol", "0.3"}));

        QFile text(file("notes.wav"));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not audio, just words in a file\n") > 0);
        // Closing writes out what QFile still buffers, so the program later finds the complete
        // file.
        text.close();
        QFile empty(file("empty.wav"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QFile whole(file("goforward.wav"));
        QFile cut(file("truncated.wav"));
        QVERIFY(whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
        // The header is kept and goes on stating the full 89160 bytes of data. The whole file has
        // 89204 bytes, of which a third is 29734; less the 44 bytes of header, 29690 bytes of data
        // remain, the number in the expected message.
        cut.write(whole.read(whole.size() / 3));
        cut.close();

        // Model folders: empty, with a model that does not load, and with a
        // language added by hand.
        QVERIFY(QDir().mkpath(file("models-empty")));
        QVERIFY(QDir().mkpath(file("models-broken/en-us/en-us")));
        // These parts are copied, not linked, because mdef is overwritten below: through a link,
        // the write would go to the installed model.
        for (const QString &part : QDir(debianModels + "/en-us/en-us").entryList(QDir::Files))
            QVERIFY(QFile::copy(debianModels + "/en-us/en-us/" + part, file("models-broken/en-us/en-us/" + part)));
        // The file keeps its name, so the model looks present, but what is left in it is too short
        // to load.
        QFile mdef(file("models-broken/en-us/en-us/mdef"));
        QVERIFY(mdef.open(QIODevice::WriteOnly | QIODevice::Truncate) && mdef.write("0.3\n") > 0);
        mdef.close();
        QVERIFY(QFile::link(debianModels + "/en-us/cmudict-en-us.dict", file("models-broken/en-us/cmudict-en-us.dict")));
        QVERIFY(QFile::link(debianModels + "/en-us/en-us.lm.bin", file("models-broken/en-us/en-us.lm.bin")));
        // The parts are the American ones under a British key, so the transcript expected for
        // en-GB is the same goForward.
        QVERIFY(linkedModel(file("models-added"), "en-gb"));
    }

    void exitStatusAndStreams_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("error");

        // Qt Test calls a data function after initTestCase, so the rows can name its fixtures.
        const QByteArray usage = "uso: trascrivi voce.wav lingua\n";
        const QString missing = file("missing.wav");
        QTest::newRow("no argument") << QStringList{} << QStringList{} << 2 << QByteArray() << usage;
        QTest::newRow("one argument") << QStringList{file("goforward.wav")} << QStringList{} << 2 << QByteArray() << usage;
        QTest::newRow("speech, en-US, extra arguments ignored")
            << QStringList{file("goforward.wav"), "en-US", "fr-FR", "--verbose"} << QStringList{} << 0 << goForward << QByteArray();
        // The file is missing as well, so status 4 without a message shows that the language is
        // judged first. The empty string counts as unsupported, not as an absent argument, which
        // would give status 2.
        for (const char *language : {"it-IT", "en-GB", "xx", "", "english"})
            QTest::addRow("unsupported %s, missing file", language)
                << QStringList{missing, language} << QStringList{} << 4 << QByteArray() << QByteArray();
        // All these spellings have to be taken as en-US. If one were not, the row would end with
        // status 4 and never get as far as the missing file.
        for (const char *language : {"en-US", "en", "en_US", "EN-us", "en_US.UTF-8"})
            QTest::addRow("missing file, %s", language)
                << QStringList{missing, language} << QStringList{} << 5 << QByteArray()
                << "errore: il file audio " + missing.toUtf8() + " non esiste\n";
        // notes.wav is an ordinary file used here as a folder, a case that has a message of its
        // own.
        QTest::newRow("missing folder on the way")
            << QStringList{file("notes.wav/voce.wav"), "en"} << QStringList{} << 5 << QByteArray()
            << "errore: il file audio " + file("notes.wav/voce.wav").toUtf8()
                   + " non esiste: una parte del percorso non è una cartella\n";
        QTest::newRow("a dash-named file after --")
            << QStringList{"--", file("-voce.wav"), "en"} << QStringList{} << 5 << QByteArray()
            << "errore: il file audio " + file("-voce.wav").toUtf8() + " non esiste\n";
        // The library's own words come after the program's.
        QTest::newRow("text file named .wav")
            << QStringList{file("notes.wav"), "en-US"} << QStringList{} << 5 << QByteArray()
            << "errore: il file audio " + file("notes.wav").toUtf8()
                   + " non è WAV, FLAC, Ogg, MP3 né un altro formato che si sa leggere (libsndfile: Format not recognised.)\n";
        QTest::newRow("empty file") << QStringList{file("empty.wav"), "en-US"} << QStringList{} << 5 << QByteArray()
                                    << "errore: il file audio " + file("empty.wav").toUtf8() + " è vuoto\n";
        QTest::newRow("truncated file")
            << QStringList{file("truncated.wav"), "en-US"} << QStringList{} << 5 << QByteArray()
            << QByteArray("errore: file audio troncato: i suoi dati finiscono prima di dove dice la sua intestazione "
                          "(libsndfile: data : 89160 (should be 29690))\n");
        // A recording without speech is a success with an empty transcript, and so is the noise in
        // the next row.
        QTest::newRow("silence") << QStringList{file("silence.wav"), "en-US"} << QStringList{} << 0 << QByteArray() << QByteArray();
        QTest::newRow("noise") << QStringList{file("noise.wav"), "en-US"} << QStringList{} << 0 << QByteArray() << QByteArray();

        // The common tail of the message, after the folder that was searched. The rows show that
        // the language is named as en-US but its folder in lower case, en-us.
        const QByteArray notInstalled =
            " (il modello acustico (una cartella con mdef), il dizionario (*.dict) e il modello linguistico (*.lm.bin)): "
            "installare il pacchetto Debian pocketsphinx-en-us e lasciare TRASCRIVI_MODELLI non impostata, "
            "o copiarne il modello in questa cartella\n";
        QTest::newRow("model folder missing")
            << QStringList{file("goforward.wav"), "en-US"} << QStringList{"TRASCRIVI_MODELLI=" + file("nowhere")} << 5 << QByteArray()
            << "errore: manca il modello vocale per en-US in " + file("nowhere/en-us").toUtf8() + notInstalled;
        // The recording is missing too, and the message is about the model: the model is looked
        // for before the file.
        QTest::newRow("model missing, reported before the missing file")
            << QStringList{missing, "en"} << QStringList{"TRASCRIVI_MODELLI=" + file("models-empty")} << 5 << QByteArray()
            << "errore: manca il modello vocale per en-US in " + file("models-empty/en-us").toUtf8() + notInstalled;
        // The folder en-gb is enough to make the language supported, also when it is asked for as
        // en_GB. Without the setting, the next row gets status 4 for the same language.
        QTest::newRow("language added to the model folder")
            << QStringList{file("goforward.wav"), "en_GB"} << QStringList{"TRASCRIVI_MODELLI=" + file("models-added")} << 0
            << goForward << QByteArray();
        QTest::newRow("added language only where the setting points")
            << QStringList{file("goforward.wav"), "en-GB"} << QStringList{} << 4 << QByteArray() << QByteArray();
    }

    void exitStatusAndStreams()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(int, code);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, error);

        // TRASCRIVI_PROGRAM is not defined in this source; the build has to supply the path of the
        // program.
        const Outcome outcome = run(TRASCRIVI_PROGRAM, arguments, environment);
        // The first mismatch ends the test, so with standard error compared first a failing row
        // shows the program's own message and not just a wrong number.
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.output, output);
        QCOMPARE(outcome.code, code);
    }

    // The options come alone, in the first place; the usage goes to
    // standard output when asked for, to standard error with a wrong one.
    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("usageOnOutput");
        // Just the beginning of standard error is given, since the usage may follow. It is empty
        // for the rows that succeed, where standard error must be empty altogether.
        QTest::addColumn<QByteArray>("errorStart");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << true << QByteArray();
        QTest::newRow("-h, other arguments after it") << QStringList{"-h", "voce.wav", "it"} << 0 << true << QByteArray();
        QTest::newRow("unknown option") << QStringList{"--verbose", file("goforward.wav"), "en"} << 2 << false
                                        << QByteArray("trascrivi: opzione sconosciuta: --verbose\nuso: trascrivi voce.wav lingua\n");
        QTest::newRow("unknown short option") << QStringList{"-x"} << 2 << false
                                              << QByteArray("trascrivi: opzione sconosciuta: -x\nuso: ");
        // Too many names is a wrong command line, status 2 with the usage. The name in the next
        // row is a single one but not acceptable, which gives status 5 and no usage.
        QTest::newRow("two models to install") << QStringList{"--installa-modello", "a/b", "c/d"} << 2 << false
                                               << QByteArray("trascrivi: --installa-modello vuole al più il nome di un modello\n");
        QTest::newRow("a model name that climbs out") << QStringList{"--installa-modello", "../../etc"} << 5 << false
                                                      << QByteArray("errore: «../../etc» non è il nome di un modello dell'hub");
    }

    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(bool, usageOnOutput);
        QFETCH(QByteArray, errorStart);

        const Outcome outcome = run(TRASCRIVI_PROGRAM, arguments);
        QCOMPARE(outcome.code, code);
        // The usage is looked for on the stream where the row expects it; the other stream is
        // checked to be empty further down.
        const QByteArray &usage = usageOnOutput ? outcome.output : outcome.error;
        // Messages that begin with "trascrivi: " are about the command line and come with the
        // usage. The one about the model name begins with "errore: ", so its row skips this check.
        if (usageOnOutput || errorStart.startsWith("trascrivi: ")) {
            // The whole usage: the command line, every option, the statuses.
            for (const char *part : {"uso: trascrivi voce.wav lingua\n", "--installa-modello [modello]", "--help",
                                     "--version", "TRASCRIVI_MODELLI", "Stato di uscita"})
                QVERIFY2(usage.contains(part), usage.constData());
        }
        if (usageOnOutput)
            QCOMPARE(outcome.error, QByteArray());
        else
            QCOMPARE(outcome.output, QByteArray());
        QVERIFY2(outcome.error.startsWith(errorStart), outcome.error.constData());

        // Does not depend on the row, so it is repeated for each. The version number itself is
        // left open; the name before it and the line feed at the end are not.
        const Outcome version = run(TRASCRIVI_PROGRAM, {"--version"});
        QCOMPARE(version.code, 0);
        QVERIFY2(version.output.startsWith("trascrivi ") && version.output.endsWith("\n"), version.output.constData());
    }

    void modelThatDoesNotLoad()
    {
        const Outcome outcome = run(TRASCRIVI_PROGRAM, {file("goforward.wav"), "en-US"},
                                    {"TRASCRIVI_MODELLI=" + file("models-broken")});
        QCOMPARE(outcome.code, 5);
        QCOMPARE(outcome.output, QByteArray());
        const QByteArray expected = "errore: il modello vocale in " + file("models-broken/en-us").toUtf8() + " non si carica: ";
        // The reason after the colon is not fixed, so the test checks its shape: more than a line
        // feed must follow the prefix, and the whole message must be a single line.
        QVERIFY2(outcome.error.startsWith(expected), outcome.error.constData());
        QVERIFY2(outcome.error.size() > expected.size() + 1 && outcome.error.endsWith('\n') && outcome.error.count('\n') == 1,
                 outcome.error.constData());
    }

    void transcriptThatCannotBeWrittenIsAFailure()
    {
        // /dev/full can be opened, but each write to it fails with "no space left on device". The
        // recognition itself succeeds, so status 5 can come from the output alone.
        const Outcome outcome = run(TRASCRIVI_PROGRAM, {file("goforward.wav"), "en-US"}, {}, "/dev/full");
        QCOMPARE(outcome.code, 5);
        QCOMPARE(outcome.error,
                 QByteArray("errore: impossibile scrivere la trascrizione: il disco è pieno (No space left on device)\n"));
    }

    void withoutRecogniser()
    {
        // A second build of the program, started through its own macro. A good file and a
        // supported language still give status 3.
        QCOMPARE(run(TRASCRIVI_WITHOUT_RECOGNISER, {file("goforward.wav"), "en-US"}).code, 3);
        // With a missing file and an unsupported language it is still 3, without a message, so the
        // absent recogniser is reported before either is looked at. The number of arguments comes
        // earlier still: one argument gives 2.
        const Outcome outcome = run(TRASCRIVI_WITHOUT_RECOGNISER, {file("missing.wav"), "it-IT"});
        QCOMPARE(outcome.code, 3);
        QCOMPARE(outcome.output, QByteArray());
        QCOMPARE(outcome.error, QByteArray());
        QCOMPARE(run(TRASCRIVI_WITHOUT_RECOGNISER, {file("goforward.wav")}).code, 2);
        // No Whisper engine: no model to install, and it says so.
        const Outcome install = run(TRASCRIVI_WITHOUT_RECOGNISER, {"--installa-modello"});
        QCOMPARE(install.code, 3);
        QCOMPARE(install.output, QByteArray());
        QVERIFY2(install.error.startsWith("errore: ") && install.error.contains("Whisper"), install.error.constData());
    }

    void otherFormatsAndRatesGiveTheSameWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("FLAC, 44.1 kHz stereo") << "goforward.flac";
        QTest::newRow("Ogg Vorbis, 48 kHz") << "goforward.ogg";
    }

    void otherFormatsAndRatesGiveTheSameWords()
    {
        QFETCH(QString, name);
        const Outcome outcome = run(TRASCRIVI_PROGRAM, {file(name), "en-US"});
        QCOMPARE(outcome.code, 0);
        QCOMPARE(outcome.error, QByteArray());
        // Resampling and lossy coding may shift the times a little, so the words must be equal
        // while the start times get a tolerance.
        QCOMPARE(words(outcome.output), words(goForward));
        const QList<QByteArray> lines = outcome.output.split('\n');
        const QList<QByteArray> expected = goForward.split('\n');
        // goForward splits into five pieces, the last one empty; the condition leaves that one out
        // and compares four starts. The words matched above, so the output has at least as many
        // lines. A start of 0.46 may move to about 0.43 or 0.49.
        for (qsizetype i = 0; i + 1 < expected.size(); ++i)
            QVERIFY2(qAbs(lines[i].split(' ')[0].toDouble() - expected[i].split(' ')[0].toDouble()) <= 0.03, lines[i].constData());
    }

    // A decoder that meets damage in the middle of a compressed file may
    // skip to the next frame it recognises, or give up there, without an
    // error from the audio library: the program compares what it read with
    // the length the file states.
    void damagedFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("damagedBytes");
        QTest::addColumn<bool>("random");

        // A libsndfile format is the container combined with the encoding inside it.
        const int mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        const int vorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        const int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        // The name does more than label a file: its extension tells the formats apart for a
        // reader, and the prefix "titled-" makes the test put a tag in front.
        QTest::newRow("MP3, 417 zero bytes in the middle") << "zeros.mp3" << mp3 << 417 << false;
        QTest::newRow("MP3, 200 random bytes in the middle") << "random.mp3" << mp3 << 200 << true;
        QTest::newRow("MP3 with an ID3 tag, 417 zero bytes in the middle") << "titled-zeros.mp3" << mp3 << 417 << false;
        QTest::newRow("Ogg Vorbis, 417 zero bytes in the middle") << "zeros.ogg" << vorbis << 417 << false;
        QTest::newRow("Ogg Vorbis, 200 random bytes in the middle") << "random.ogg" << vorbis << 200 << true;
        QTest::newRow("FLAC, 200 random bytes in the middle") << "random.flac" << flac << 200 << true;
        // The intact rows are the counterpart: they go through the same encoding, so a refusal in
        // the rows above can be laid to the damage and not to the format or the tag.
        QTest::newRow("MP3, intact") << "intact.mp3" << mp3 << 0 << false;
        QTest::newRow("Ogg Vorbis, intact") << "intact.ogg" << vorbis << 0 << false;
        QTest::newRow("MP3 with an ID3 tag, intact") << "titled-intact.mp3" << mp3 << 0 << false;
    }

    void damagedFiles()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(int, damagedBytes);
        QFETCH(bool, random);

        // The undamaged file gets a name of its own, so each row leaves both versions in the
        // folder and no row overwrites another's.
        const QString clean = file("clean-" + name);
        QVERIFY(encoded(file("goforward-44k.wav"), clean, format));
        // Reads as "if the name asks for a tag, adding it must succeed": the right side runs just
        // for those names. The tag goes in before the damage, so the midpoint is taken from the
        // tagged file.
        QVERIFY(!name.startsWith("titled-") || titled(clean));
        QVERIFY(damagedBytes == 0 || damaged(clean, file(name), damagedBytes, random));

        // The intact rows make no damaged copy, so file(name) does not exist for them and the
        // clean file is passed.
        const Outcome outcome = run(TRASCRIVI_PROGRAM, {damagedBytes ? file(name) : clean, "en-US"});
        if (damagedBytes == 0) {
            QCOMPARE(outcome.error, QByteArray());
            QCOMPARE(words(outcome.output), words(goForward));
            QCOMPARE(outcome.code, 0);
            return;
        }
        // Only the program's own line: the decoders' notes about the damage
        // stay off standard error.
        const QByteArray damage = "errore: file audio danneggiato: ";
        // What follows the prefix is not compared, as it may differ between formats. A second line
        // feed would mean that a decoder had written there as well.
        QVERIFY2(outcome.error.startsWith(damage) && outcome.error.endsWith('\n') && outcome.error.count('\n') == 1,
                 outcome.error.constData());
        // Speech before the damage may have been recognised, but no part of it may come out as if
        // it were the whole transcript.
        QCOMPARE(outcome.output, QByteArray());
        QCOMPARE(outcome.code, 5);
    }

    // An MP3 without an info tag states no length, only an estimate that an
    // intact file falls short of: it is read, not refused.
    void mp3WithoutLengthIsRead()
    {
        // This one is made by sox and not by encoded(), whose files state their length.
        QVERIFY(sox({file("goforward-44k.wav"), file("untagged.mp3")}));
        const Outcome outcome = run(TRASCRIVI_PROGRAM, {file("untagged.mp3"), "en-US"});
        QCOMPARE(outcome.error, QByteArray());
        QCOMPARE(words(outcome.output), words(goForward));
        QCOMPARE(outcome.code, 0);

        // Damage there goes unnoticed (docs/transcriber.md says so), but the
        // decoder's notes about it still stay off standard error.
        QVERIFY(damaged(file("untagged.mp3"), file("untagged-zeros.mp3"), 417, false));
        // The output is not compared: the damage may change the words, and what matters is that
        // the program ends well and quietly.
        const Outcome damagedOutcome = run(TRASCRIVI_PROGRAM, {file("untagged-zeros.mp3"), "en-US"});
        QCOMPARE(damagedOutcome.error, QByteArray());
        QCOMPARE(damagedOutcome.code, 0);
    }

    // Only a regular file is read: anything else fails at once, also a FIFO
    // that no one writes to (whose plain open would wait for a writer) and
    // one whose writer never closes it (read to the end, it would never end).
    void pathsThatAreNotFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("writer");
        // The Italian words, article included, that complete the message after "è".
        QTest::addColumn<QByteArray>("what");
        QTest::newRow("FIFO without a writer") << file("fifo-alone.wav") << false << QByteArray("una pipe con nome (FIFO)");
        QTest::newRow("FIFO with a writer") << file("fifo-written.wav") << true << QByteArray("una pipe con nome (FIFO)");
        QTest::newRow("folder") << folder.path() << false << QByteArray("una cartella");
        // /dev/zero never ends, so a program that read it through would not finish.
        QTest::newRow("device") << "/dev/zero" << false << QByteArray("un dispositivo");
    }

    void pathsThatAreNotFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, writer);
        QFETCH(QByteArray, what);

        int writing = -1;
        // The ending picks out the two FIFO rows, whose paths have to be created first; the folder
        // and the device exist already.
        if (path.endsWith(".wav")) {
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
            if (writer) {
                // Read and write: open does not wait, and the FIFO has a
                // writer that never closes it while the program runs.
                writing = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
                QVERIFY(writing >= 0);
                QFile wav(file("goforward.wav"));
                QVERIFY(wav.open(QIODevice::ReadOnly));
                // The FIFO starts with a genuine WAV header, so the refusal cannot come from its
                // content. 4096 bytes fit in an empty pipe's buffer, so the write completes
                // although nobody reads yet.
                const QByteArray start = wav.read(4096);
                QCOMPARE(::write(writing, start.constData(), std::size_t(start.size())), ssize_t(start.size()));
            }
        }
        // run() gives up on the program after a minute: a hang fails here.
        const Outcome outcome = run(TRASCRIVI_PROGRAM, {path, "en-US"});
        // Closed after the run and not before, so that the FIFO keeps its writer for as long as
        // the program lives.
        if (writing >= 0)
            ::close(writing);
        QCOMPARE(outcome.error, "errore: " + path.toUtf8() + " non è un file ordinario: è " + what + "\n");
        QCOMPARE(outcome.output, QByteArray());
        QCOMPARE(outcome.code, 5);
    }

    void commaDecimalLocaleKeepsTheFullStop()
    {
        // A German locale built here, so that the test does not depend on
        // what the machine has generated.
        const QString locales = file("locales");
        QVERIFY(QDir().mkpath(locales));
        QProcess localedef;
        localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
        QVERIFY(localedef.waitForFinished(60000));
        QCOMPARE(localedef.exitCode(), 0);
        // run() sets LC_ALL to C.UTF-8 first and applies these settings afterwards, so the German
        // locale wins. LOCPATH tells the C library where to find it.
        const QStringList german{"LOCPATH=" + locales, "LC_ALL=de_DE.UTF-8"};

        QProcess printf;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCPATH", locales);
        env.insert("LC_ALL", "de_DE.UTF-8");
        printf.setProcessEnvironment(env);
        // A locale that cannot be loaded leaves a program in the C locale, with a full stop, and
        // the test would then pass without testing anything. The comma printed here rules that
        // out.
        printf.start("/usr/bin/printf", {"%.2f", "1.5"});
        QVERIFY(printf.waitForFinished());
        QCOMPARE(printf.readAllStandardOutput(), QByteArray("1,50")); // the locale is in force

        const Outcome outcome = run(TRASCRIVI_PROGRAM, {file("goforward.flac"), "en-US"}, german);
        QCOMPARE(outcome.error, QByteArray());
        // Compared exactly, times included: a comma from the locale in any of the numbers would
        // show here.
        QCOMPARE(outcome.output, goForward);
        QCOMPARE(outcome.code, 0);
    }
};

// Supplies main with a QCoreApplication, enough for QProcess and free of any need for a display.
QTEST_GUILESS_MAIN(TrascriviProgramTest)
#include "TrascriviProgramTest.moc"
