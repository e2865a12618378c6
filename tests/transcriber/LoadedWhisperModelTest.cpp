// A Whisper model's files, loaded and checked to belong together, on the
// model the build tree holds (whisper-tiny, fetched once by the
// WhisperTestModel test): as downloaded it loads and decodes; damaged on
// purpose (HostileModel.h), every number that does not fit the files or a
// Whisper network is refused with its reason, never met as an allocation,
// an abort or a read outside the weights. The 8-bit form the installation
// makes from the hub's weights decodes exactly as the weights quantised at
// load do, and damaged in its header is refused with its reason too.

#include "HostileModel.h"
#include "speech/SpeechError.h"
#include "whisper/LoadedWhisperModel.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

class LoadedWhisperModelTest : public QObject
{
    Q_OBJECT

    const std::filesystem::path installed
        = std::filesystem::path(TRASCRIVI_TEST_MODELS) / "openai--whisper-tiny";
    QTemporaryDir models;

    // A folder of the model's own: its JSON files copied, its weights a
    // link that a rewrite of their header replaces with a file.
    std::filesystem::path copy(const std::string &name = "modello")
    {
        const std::filesystem::path folder = std::filesystem::path(models.path().toStdString()) / name;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        for (const char *file : {"config.json", "generation_config.json", "added_tokens.json", "vocab.json"})
            std::filesystem::copy_file(installed / file, folder / file);
        std::filesystem::create_symlink(installed / "model.safetensors", folder / "model.safetensors");
        return folder;
    }

    // A folder holding the 8-bit form alone, made here from the hub's
    // weights, as an installation leaves it.
    std::filesystem::path converted(const std::string &name = "convertito")
    {
        const std::filesystem::path folder = copy(name);
        WhisperModel::convert(folder, folder / QuantisedWeights::fileName);
        std::filesystem::remove(folder / "model.safetensors");
        return folder;
    }

    static WhisperModel::Options int8()
    {
        WhisperModel::Options chosen;
        chosen.precision = LinearLayer::Precision::int8;
        return chosen;
    }

    // The logits of a start sequence over an encoded window of a tone.
    static std::vector<float> startLogits(const LoadedWhisperModel &loaded)
    {
        const WhisperModel &model = loaded.model;
        std::vector<float> mel(model.dimensions().mels * 3000);
        for (std::size_t i = 0; i < mel.size(); ++i)
            mel[i] = float(std::sin(double(i) * 0.01)) * 0.5f;
        WhisperModel::DecoderState state = model.start(model.encode(mel));
        const int start[] = {loaded.tokenizer.startOfTranscript, *loaded.tokenizer.language("en"),
                             loaded.tokenizer.transcribe};
        return model.decode(state, start);
    }

    // The float32 path: no 8-bit copy of the layers is made or kept.
    static WhisperModel::Options options()
    {
        WhisperModel::Options chosen;
        chosen.precision = LinearLayer::Precision::float32;
        return chosen;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(models.isValid());
        QVERIFY2(std::filesystem::exists(installed / "model.safetensors"),
                 "the WhisperTestModel test installs the model into the build tree first");
    }

    void goodModelLoadsAndDecodes()
    {
        const LoadedWhisperModel loaded(copy(), options());
        const WhisperModel &model = loaded.model;
        QCOMPARE(model.dimensions().vocabulary, std::size_t(51865));
        QVERIFY(std::size_t(loaded.tokenizer.largestToken()) < model.dimensions().vocabulary);
        QCOMPARE(loaded.tokenizer.text(1000), std::string(" \xd0\xbe")); // " о", from "ĠÐ¾"
        const std::vector<float> silence(model.dimensions().audioContext * model.dimensions().width, 0.0f);
        WhisperModel::DecoderState state = model.start(silence);
        const int start[] = {loaded.tokenizer.startOfTranscript, *loaded.tokenizer.language("it"),
                             loaded.tokenizer.transcribe};
        const std::vector<float> logits = model.decode(state, start);
        QCOMPARE(logits.size(), model.dimensions().vocabulary);
        QVERIFY(std::all_of(logits.begin(), logits.end(), [](float value) { return std::isfinite(value); }));
    }

    // The 8-bit form read from its file is the one quantised at load,
    // to the last bit of every logit.
    void convertedFormDecodesAsTheWeightsQuantisedAtLoad()
    {
        const std::filesystem::path floats = copy("floats"), eightBits = converted();
        QVERIFY(!WhisperModel::readsConverted(floats, int8()));
        QVERIFY(WhisperModel::readsConverted(eightBits, int8()));
        const std::vector<float> quantisedAtLoad = startLogits(LoadedWhisperModel(floats, int8()));
        const std::vector<float> fromFile = startLogits(LoadedWhisperModel(eightBits, int8()));
        QCOMPARE(fromFile.size(), quantisedAtLoad.size());
        QVERIFY(std::equal(fromFile.begin(), fromFile.end(), quantisedAtLoad.begin()));
        // Nothing of the hub's weights is left to read: they are not there.
        QVERIFY(!std::filesystem::exists(eightBits / "model.safetensors"));
    }

    void hostileConvertedFormIsRefused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another layout") << "another layout" << "pesi-int8.safetensors sono di un altro formato";
        QTest::newRow("a layer missing") << "a layer missing" << "manca il tensore model.decoder.layers.0.fc1.int8";
        QTest::newRow("a layer's rows and columns swapped")
            << "a layer's rows and columns swapped" << "ha forma [384, 1536] invece di [1536, 384]";
        QTest::newRow("a layer off its boundary") << "a layer off its boundary" << "non comincia a un multiplo di 64 byte";
        QTest::newRow("sums of another type") << "sums of another type" << "è di tipo F32 invece di I32";
        // 2^62 x 384 bytes wrap to zero in 64 bits.
        QTest::newRow("a layer of 2^62 rows over no bytes")
            << "a layer of 2^62 rows over no bytes"
            << "ha forma [4611686018427387904, 384], più elementi di quanti se ne possano contare";
        QTest::newRow("a layer past the end of the file") << "a layer past the end of the file" << "va oltre la fine del file";
        QTest::newRow("positions misshaped") << "positions misshaped" << "ha forma [384, 448] invece di [448, 384]";
    }

    void hostileConvertedFormIsRefused()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        const std::filesystem::path folder = converted();
        const std::string fc1 = "model.decoder.layers.0.fc1";
        HostileModel::rewriteHeader(
            folder,
            [&](nlohmann::json &header) {
                if (how == "another layout") {
                    header["__metadata__"]["formato"] = "trascrivi int8 1";
                } else if (how == "a layer missing") {
                    header.erase(fc1 + ".int8");
                } else if (how == "a layer's rows and columns swapped") {
                    header[fc1 + ".int8"]["shape"] = {384, 1536};
                } else if (how == "a layer off its boundary") {
                    for (nlohmann::json &offset : header[fc1 + ".int8"]["data_offsets"])
                        offset = offset.get<std::uint64_t>() + 4;
                } else if (how == "sums of another type") {
                    header[fc1 + ".sum"]["dtype"] = "F32";
                } else if (how == "a layer of 2^62 rows over no bytes") {
                    nlohmann::json &tensor = header[fc1 + ".int8"];
                    tensor["shape"] = {HostileModel::huge, 384};
                    tensor["data_offsets"][1] = tensor["data_offsets"][0];
                } else if (how == "a layer past the end of the file") {
                    header[fc1 + ".int8"]["data_offsets"][1] = std::uint64_t(1) << 40;
                } else if (how == "positions misshaped") {
                    header["model.decoder.embed_positions.weight"]["shape"] = {384, 448};
                }
            },
            QuantisedWeights::fileName, 64);
        try {
            const LoadedWhisperModel loaded(folder, int8());
            QFAIL("the model loaded");
        } catch (const SpeechError &error) {
            QVERIFY2(QString::fromStdString(error.description()).contains(reason), error.what());
        }
    }

    void hostileModelIsRefused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("end of text -1") << "end of text numbered -1" << "il simbolo <|endoftext|> ha il numero -1, fuori";
        QTest::newRow("token 2^31 - 1") << "a text token numbered 2^31 - 1" << "ha il numero 2147483647, fuori dai 51865";
        QTest::newRow("token 1000.5") << "a text token numbered with a fraction" << "non ha per numero un intero";
        QTest::newRow("suppressed token 2^31 - 1")
            << "a suppressed token past the vocabulary" << "un simbolo di suppress_tokens ha il numero 2147483647";
        QTest::newRow("language token 1000") << "a language among the text tokens"
                                             << "il simbolo <|it|> (1000) non sta tra la fine del testo (50257)";
        QTest::newRow("alignment head 2.5") << "an alignment head numbered with a fraction"
                                            << "testa di allineamento che non è una coppia di numeri interi";
        QTest::newRow("d_model 2^62") << "d_model 2^62 over zero-byte tensors"
                                      << "il tensore model.encoder.conv1.bias ha forma [4611686018427387904] ma 0 byte";
        QTest::newRow("max_target_positions 2^62") << "max_target_positions 2^62 over an empty embed_positions"
                                                   << "model.decoder.embed_positions.weight ha forma [4611686018427387904, 384], più elementi";
        // The configuration's own limits, its tensors as they should be.
        QTest::newRow("max_target_positions 100") << "max_target_positions too few for a window's text"
                                                  << "ha posto per 100 simboli di testo (max_target_positions), ne servono 448";
        QTest::newRow("max_source_positions 2^63 + 1500") << "max_source_positions that doubles to 3000 in 64 bits"
                                                          << "max_source_positions 9223372036854777308, fuori";
    }

    void hostileModelIsRefused()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        const std::filesystem::path folder = copy();
        HostileModel::apply(folder, how.toStdString());
        try {
            const LoadedWhisperModel loaded(folder, options());
            QFAIL("the model loaded");
        } catch (const SpeechError &error) {
            QVERIFY2(QString::fromStdString(error.description()).contains(reason), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(LoadedWhisperModelTest)
#include "LoadedWhisperModelTest.moc"
