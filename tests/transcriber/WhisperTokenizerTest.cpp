// The special tokens as a model's own files number them, on files laid
// out here as the hub's are: whisper-large-v3 (and -turbo) added a
// hundredth language, Cantonese, after the others, and with it every
// special token after the languages moved up by one. Nothing is known per
// model: the numbers below are the hub's own (openai/whisper-tiny's and
// openai/whisper-large-v3-turbo's added_tokens.json and
// generation_config.json), and the tokenizer must find them from the
// names. Files whose generation settings number a token otherwise than
// the vocabulary does come from two models and are refused.

#include "speech/SpeechError.h"
#include "whisper/WhisperTokenizer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Whisper's vocabulary proper: 50,257 text tokens, then the end of text.
constexpr int endOfText = 50257;

// The language codes in token order: the first ones as the models have
// them (Italian is the sixteenth), the rest stand-ins of the same count.
std::vector<std::string> languageCodes(bool cantonese)
{
    std::vector<std::string> codes{"en", "zh", "de", "es", "ru", "ko", "fr", "ja",
                                   "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it"};
    while (codes.size() < 99)
        codes.push_back("l" + std::to_string(codes.size()));
    if (cantonese)
        codes.push_back("yue");
    return codes;
}

// A model's token files as the hub lays them out: `cantonese` for
// whisper-large-v3's, without for the models before it (whose "no
// speech" token is called <|nocaptions|>). `edit` may change the
// generation settings before they are written.
void writeTokenFiles(const std::filesystem::path &folder, bool cantonese,
                     const std::function<void(nlohmann::json &)> &edit = {})
{
    nlohmann::json vocabulary = nlohmann::json::object();
    for (int token = 0; token < endOfText; ++token)
        vocabulary["t" + std::to_string(token)] = token;
    vocabulary["<|endoftext|>"] = endOfText;
    vocabulary["Ġciao"] = 400; // a text token whose bytes the byte alphabet spells: " ciao"
    vocabulary.erase("t400");

    nlohmann::json added = nlohmann::json::object(), languages = nlohmann::json::object();
    int next = endOfText + 1;
    added["<|startoftranscript|>"] = next++;
    for (const std::string &code : languageCodes(cantonese)) {
        languages["<|" + code + "|>"] = next;
        added["<|" + code + "|>"] = next++;
    }
    const int translate = next++, transcribe = next++;
    added["<|translate|>"] = translate;
    added["<|transcribe|>"] = transcribe;
    added["<|startoflm|>"] = next++;
    const int previous = next++;
    added["<|startofprev|>"] = previous;
    added[cantonese ? "<|nospeech|>" : "<|nocaptions|>"] = next++;
    const int noTimestamps = next++;
    added["<|notimestamps|>"] = noTimestamps;
    for (int step = 0; step <= 1500; ++step) {
        char name[16];
        std::snprintf(name, sizeof name, "<|%d.%02d|>", step / 50, step % 50 * 2);
        added[name] = next++;
    }

    nlohmann::json generation{{"alignment_heads", {{2, 4}, {3, 14}}},
                              {"begin_suppress_tokens", {220, endOfText}},
                              {"decoder_start_token_id", endOfText + 1},
                              {"eos_token_id", endOfText},
                              {"lang_to_id", languages},
                              {"no_timestamps_token_id", noTimestamps},
                              {"prev_sot_token_id", previous},
                              {"suppress_tokens", {1, 2, 7}},
                              {"task_to_id", {{"transcribe", transcribe}, {"translate", translate}}}};
    if (edit)
        edit(generation);
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
    std::ofstream(folder / "added_tokens.json") << added.dump();
    std::ofstream(folder / "generation_config.json") << generation.dump();
}

} // namespace

class WhisperTokenizerTest : public QObject
{
    Q_OBJECT

private slots:
    void specialTokensComeFromTheModelsFiles_data()
    {
        QTest::addColumn<bool>("cantonese");
        QTest::addColumn<int>("startOfPrevious");
        QTest::addColumn<int>("transcribe");
        QTest::addColumn<int>("noSpeech");
        QTest::addColumn<int>("noTimestamps");
        QTest::addColumn<int>("timestampBegin");
        QTest::addColumn<int>("lastLanguage");
        QTest::addColumn<int>("languageCount");
        QTest::newRow("whisper-tiny to -large-v2") << false << 50361 << 50359 << 50362 << 50363 << 50364 << 50357 << 99;
        QTest::newRow("whisper-large-v3, -turbo") << true << 50362 << 50360 << 50363 << 50364 << 50365 << 50358 << 100;
    }

    void specialTokensComeFromTheModelsFiles()
    {
        QFETCH(bool, cantonese);
        QTemporaryDir folder;
        writeTokenFiles(folder.path().toStdString(), cantonese);
        const WhisperTokenizer tokenizer(folder.path().toStdString());
        QCOMPARE(tokenizer.endOfText, 50257);
        QCOMPARE(tokenizer.startOfTranscript, 50258);
        QTEST(tokenizer.startOfPrevious, "startOfPrevious");
        QTEST(tokenizer.transcribe, "transcribe");
        QTEST(tokenizer.noSpeech, "noSpeech");
        QTEST(tokenizer.noTimestamps, "noTimestamps");
        QTEST(tokenizer.timestampBegin, "timestampBegin");
        // The same languages before Cantonese, in the same places.
        QCOMPARE(tokenizer.language("en"), std::optional<int>(50259));
        QCOMPARE(tokenizer.language("it"), std::optional<int>(50274));
        QTEST(int(tokenizer.languages().size()), "languageCount");
        QTEST(*tokenizer.language(tokenizer.languages().back()), "lastLanguage");
        QCOMPARE(tokenizer.language("yue").has_value(), cantonese);
        // Text is what comes before the end of text; the last timestamp
        // (30.00 s) is the vocabulary's last token.
        QVERIFY(tokenizer.isText(50256));
        QVERIFY(!tokenizer.isText(50257));
        QCOMPARE(tokenizer.text(400), std::string(" ciao"));
        QVERIFY(!tokenizer.isTimestamp(tokenizer.noTimestamps));
        QVERIFY(tokenizer.isTimestamp(tokenizer.timestampBegin));
        QCOMPARE(tokenizer.largestToken(), tokenizer.timestampBegin);
        QCOMPARE(tokenizer.alignmentHeads, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 4}, {3, 14}}));
    }

    // Generation settings of the models before whisper-large-v3 beside a
    // vocabulary of it (or the other way round): every number after the
    // languages is one off, and decoding would start every window with
    // the wrong task or no timestamps at all.
    void settingsOfAnotherModelAreRefused_data()
    {
        QTest::addColumn<bool>("cantonese");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("shift");
        QTest::addColumn<QString>("reason");
        QTest::newRow("task") << true << "task_to_id" << -1
                              << "generation_config.json dà a <|transcribe|> il numero 50359, il vocabolario 50360";
        QTest::newRow("no timestamps") << true << "no_timestamps_token_id" << -1
                                       << "dà a <|notimestamps|> il numero 50363, il vocabolario 50364";
        QTest::newRow("prompt") << false << "prev_sot_token_id" << 1
                                << "dà a <|startofprev|> il numero 50362, il vocabolario 50361";
        QTest::newRow("start of transcript") << false << "decoder_start_token_id" << 1
                                             << "dà a <|startoftranscript|> il numero 50259, il vocabolario 50258";
        QTest::newRow("end of text") << true << "eos_token_id" << -1
                                     << "dà a <|endoftext|> il numero 50256, il vocabolario 50257";
        QTest::newRow("a language") << true << "lang_to_id" << 1
                                    << "dà a <|yue|> il numero 50359, il vocabolario 50358";
    }

    void settingsOfAnotherModelAreRefused()
    {
        QFETCH(bool, cantonese);
        QFETCH(QString, key);
        QFETCH(int, shift);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        writeTokenFiles(folder.path().toStdString(), cantonese, [&](nlohmann::json &generation) {
            nlohmann::json &value = generation[key.toStdString()];
            if (key == "task_to_id")
                value["transcribe"] = value["transcribe"].get<int>() + shift;
            else if (key == "lang_to_id")
                value["<|yue|>"] = value["<|yue|>"].get<int>() + shift;
            else
                value = value.get<int>() + shift;
        });
        try {
            const WhisperTokenizer tokenizer(folder.path().toStdString());
            QFAIL("the files were taken");
        } catch (const SpeechError &error) {
            const QString message = QString::fromStdString(error.what());
            QVERIFY2(message.startsWith("il vocabolario del modello è danneggiato: ") && message.contains(reason),
                     qPrintable(message));
        }
    }

    // Settings that leave a number out, or give something other than a
    // number where the hub's give one, leave the vocabulary's standing.
    void settingsWithoutTheNumbersStand()
    {
        QTemporaryDir folder;
        writeTokenFiles(folder.path().toStdString(), true, [](nlohmann::json &generation) {
            generation.erase("no_timestamps_token_id");
            generation.erase("task_to_id");
            generation["eos_token_id"] = {50257};
        });
        const WhisperTokenizer tokenizer(folder.path().toStdString());
        QCOMPARE(tokenizer.noTimestamps, 50364);
        QCOMPARE(tokenizer.transcribe, 50360);
    }
};

QTEST_GUILESS_MAIN(WhisperTokenizerTest)
#include "WhisperTokenizerTest.moc"
