// Which languages a Whisper model is taken to know before it is on disk:
// the language is asked about before anything is downloaded, so a model
// that is not installed yet is judged by its name, as its family is.
// Once installed, the model's own generation_config.json says.

#include "whisper/WhisperService.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

class WhisperServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void languagesOfAModelNotInstalled_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("supported");
        QTest::newRow("Italian, whisper-small") << "openai/whisper-small" << "it-IT" << true;
        QTest::newRow("Italian, an English-only model") << "openai/whisper-base.en" << "it-IT" << false;
        // Cantonese came with whisper-large-v3.
        QTest::newRow("Cantonese, whisper-small") << "openai/whisper-small" << "yue" << false;
        QTest::newRow("Cantonese, whisper-large-v3-turbo") << "openai/whisper-large-v3-turbo" << "yue" << true;
        QTest::newRow("Cantonese, whisper-large-v3") << "openai/whisper-large-v3" << "yue-HK" << true;
        QTest::newRow("Italian, whisper-large-v3-turbo") << "openai/whisper-large-v3-turbo" << "it-IT" << true;
    }

    void languagesOfAModelNotInstalled()
    {
        QFETCH(QString, model);
        QFETCH(QString, locale);
        QFETCH(bool, supported);
        QTemporaryDir models;
        const WhisperService service(model.toStdString(), models.path().toStdString());
        QCOMPARE(service.supportedLocale(locale.toStdString()).has_value(), supported);
    }

    // Installed, the model's list stands, whatever its name says.
    void installedModelSaysItself()
    {
        QTemporaryDir models;
        const std::filesystem::path folder = std::filesystem::path(models.path().toStdString()) / "openai--whisper-large-v3-turbo";
        std::filesystem::create_directories(folder);
        for (const char *name : {"config.json", "added_tokens.json", "vocab.json", "model.safetensors"})
            std::ofstream(folder / name) << "{}";
        std::ofstream(folder / "generation_config.json") << R"({"lang_to_id":{"<|en|>":50259,"<|yue|>":50358}})";
        const WhisperService service("openai/whisper-large-v3-turbo", models.path().toStdString());
        QVERIFY(service.supportedLocale("yue"));
        QVERIFY(service.supportedLocale("en-GB"));
        QVERIFY(!service.supportedLocale("it-IT"));
    }
};

QTEST_GUILESS_MAIN(WhisperServiceTest)
#include "WhisperServiceTest.moc"
