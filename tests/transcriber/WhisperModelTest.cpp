// The Whisper network against Hugging Face transformers' own figures for
// openai/whisper-tiny (data/whisper-tiny-reference.json, made by
// data/whisper-reference.py) on PocketSphinx's recording goforward.raw:
// the log-mel front end, the encoder's output and the decoder's logits,
// token after token and in the batched step a search uses. The float32
// path must agree as closely as 32-bit arithmetic in another order allows;
// the int8 path within what 8-bit weights cost, and with the same likeliest
// tokens. The model is downloaded from the hub into a temporary folder,
// and its weights are also written as F16 beside it, as
// whisper-large-v3-turbo's come: the same network from them, within what
// 16-bit weights cost.

#include "GoForwardRecording.h"
#include "model/WhisperModelFiles.h"
#include "model/WhisperModelInstallation.h"
#include "speech/SpeechError.h"
#include "whisper/LogMelSpectrogram.h"
#include "whisper/WhisperModel.h"
#include "whisper/kernels/CpuKernels.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(LinearLayer::Precision)

namespace {

const std::string modelName = "openai/whisper-tiny";


// The model of `from` in `to` with every 32-bit tensor of its weights
// written as F16 (rounded to the nearest), the other files copied.
void writeHalvedModel(const std::filesystem::path &from, const std::filesystem::path &to)
{
    std::filesystem::create_directories(to);
    for (const auto &entry : std::filesystem::directory_iterator(from))
        if (entry.path().filename() != "model.safetensors" && !entry.path().filename().string().starts_with("."))
            std::filesystem::copy_file(entry.path(), to / entry.path().filename());
    std::ifstream in(from / "model.safetensors", std::ios::binary);
    std::uint64_t length = 0;
    in.read(reinterpret_cast<char *>(&length), 8);
    std::string text(length, '\0');
    in.read(text.data(), std::streamsize(length));
    const nlohmann::json header = nlohmann::json::parse(text);
    std::string data;
    std::vector<char> source;
    in.seekg(0, std::ios::end);
    source.resize(std::size_t(in.tellg()) - 8 - length);
    in.seekg(std::streamoff(8 + length));
    in.read(source.data(), std::streamsize(source.size()));
    nlohmann::json halved = nlohmann::json::object();
    for (const auto &[name, tensor] : header.items()) {
        if (name == "__metadata__") {
            halved[name] = tensor;
            continue;
        }
        const std::size_t begin = tensor["data_offsets"][0], end = tensor["data_offsets"][1];
        nlohmann::json entry = tensor;
        if (tensor["dtype"] == "F32") {
            std::vector<float> floats((end - begin) / 4);
            std::memcpy(floats.data(), source.data() + begin, end - begin);
            std::vector<std::uint16_t> halves(floats.size());
            CpuKernels::best().floatsToHalves(floats.data(), floats.size(), halves.data());
            entry["dtype"] = "F16";
            entry["data_offsets"] = {data.size(), data.size() + 2 * halves.size()};
            data.append(reinterpret_cast<const char *>(halves.data()), 2 * halves.size());
        } else {
            entry["data_offsets"] = {data.size(), data.size() + end - begin};
            data.append(source.data() + begin, end - begin);
        }
        halved[name] = entry;
    }
    std::string written = halved.dump();
    written.append((8 - written.size() % 8) % 8, ' ');
    std::ofstream out(to / "model.safetensors", std::ios::binary);
    const std::uint64_t size = written.size();
    out.write(reinterpret_cast<const char *>(&size), 8);
    out << written << data;
}

} // namespace

class WhisperModelTest : public QObject
{
    Q_OBJECT

    QTemporaryDir models;
    std::filesystem::path folder;
    std::filesystem::path halvedFolder; // the same model with F16 weights
    nlohmann::json reference;

    // The reference's log-mel window: its frames, then silence.
    std::vector<float> window() const
    {
        const std::size_t frames = reference["frames"];
        std::vector<float> mel(80 * 3000, reference["silence"].get<float>());
        for (std::size_t m = 0; m < 80; ++m)
            for (std::size_t f = 0; f < frames; ++f)
                mel[m * 3000 + f] = reference["mel"][m][f];
        return mel;
    }

private slots:
    void initTestCase()
    {
        QFile file(QStringLiteral(TIVORO_SOURCE_DIR "/tests/transcriber/data/whisper-tiny-reference.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        reference = nlohmann::json::parse(file.readAll().toStdString());
        QVERIFY(models.isValid());
        WhisperModelInstallation(modelName, models.path().toStdString()).downloadAndInstall();
        folder = WhisperModelFiles::folder(models.path().toStdString(), modelName);
        QVERIFY(WhisperModelFiles::installed(folder));
        halvedFolder = std::filesystem::path(models.path().toStdString()) / "f16" / folder.filename();
        writeHalvedModel(folder, halvedFolder);
        QVERIFY(WhisperModelFiles::installed(halvedFolder));
    }

    std::filesystem::path modelFolder(bool halved) const { return halved ? halvedFolder : folder; }

    void melMatchesTheReference()
    {
        LogMelSpectrogram spectrogram(80);
        spectrogram.compute(goForwardRecording());
        const std::size_t frames = reference["frames"];
        double worst = 0;
        for (std::size_t m = 0; m < 80; ++m)
            for (std::size_t f = 0; f < frames; ++f)
                worst = std::max(worst, std::fabs(double(spectrogram.at(m, f)) - reference["mel"][m][f].get<double>()));
        // The reference is stored to 1e-4; the values span about 2.
        QVERIFY2(worst < 2e-3, qPrintable(QString::number(worst)));
    }

    void networkMatchesTheReference_data()
    {
        QTest::addColumn<LinearLayer::Precision>("precision");
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("halved"); // from the F16 copy of the weights
        // Of the encoder's output, relative to its size (root mean square
        // of the difference over that of the values, up to 10 in size).
        QTest::addColumn<double>("encoderTolerance");
        // Of any logit (up to 28 in size).
        QTest::addColumn<double>("logitTolerance");
        QTest::newRow("float32") << LinearLayer::Precision::float32 << 1 << false << 1e-4 << 2e-3;
        QTest::newRow("float32, three threads") << LinearLayer::Precision::float32 << 3 << false << 1e-4 << 2e-3;
        // CTranslate2's int8 is 5.2 % off on the same encoder input; 8-bit
        // activations of one scale a row cost that much.
        QTest::newRow("int8") << LinearLayer::Precision::int8 << 1 << false << 0.08 << 2.0;
        QTest::newRow("int8, three threads") << LinearLayer::Precision::int8 << 3 << false << 0.08 << 2.0;
        // whisper-tiny's 32-bit weights are 16-bit values widened (every
        // one of its 37.8 million), so the F16 copy holds the same numbers:
        // the same network, to the last bit.
        QTest::newRow("float32 from F16") << LinearLayer::Precision::float32 << 1 << true << 1e-4 << 2e-3;
        QTest::newRow("int8 from F16") << LinearLayer::Precision::int8 << 3 << true << 0.08 << 2.0;
    }

    void networkMatchesTheReference()
    {
        QFETCH(LinearLayer::Precision, precision);
        QFETCH(int, threads);
        QFETCH(bool, halved);
        QFETCH(double, encoderTolerance);
        QFETCH(double, logitTolerance);
        WhisperModel::Options options;
        options.precision = precision;
        options.threads = std::size_t(threads);
        const WhisperModel model(modelFolder(halved), options);

        const std::vector<float> encoded = model.encode(window());
        if (halved)
            QVERIFY(WhisperModel(folder, options).encode(window()) == encoded);
        const std::size_t width = model.dimensions().width;
        double error = 0, size = 0;
        for (const auto &entry : reference["encoder"]) {
            const double expected = entry[2];
            const double difference = encoded[entry[0].get<std::size_t>() * width + entry[1].get<std::size_t>()] - expected;
            error += difference * difference;
            size += expected * expected;
        }
        const double relative = std::sqrt(error / size);
        QVERIFY2(relative < encoderTolerance, qPrintable(QStringLiteral("encoder off by %1").arg(relative)));

        // Token after token through one state, and the same tokens through
        // two states in batched steps: every position's logits, each path.
        const std::vector<int> tokens = reference["tokens"];
        WhisperModel::DecoderState single = model.start(encoded);
        WhisperModel::DecoderState first = model.restart(single), second = model.restart(single);
        WhisperModel::DecoderState *both[] = {&first, &second};
        const std::size_t vocabulary = model.dimensions().vocabulary;
        double worst = 0;
        for (std::size_t position = 0; position < tokens.size(); ++position) {
            const std::vector<float> logits = model.decode(single, std::span(&tokens[position], 1));
            const int pair[] = {tokens[position], tokens[position]};
            const std::vector<float> batched = model.decode(std::span<WhisperModel::DecoderState *const>(both), pair);
            const auto &expected = reference["logits"][position];
            for (const auto &[token, value] : expected["values"].items()) {
                const auto t = std::size_t(std::stoul(token));
                for (const float got : {logits[t], batched[t], batched[vocabulary + t]})
                    worst = std::max(worst, std::fabs(double(got) - value.get<double>()));
            }
            // The likeliest token is the reference's, on every path.
            const int top = expected["top"][0];
            QCOMPARE(int(std::max_element(logits.begin(), logits.end()) - logits.begin()), top);
            QCOMPARE(int(std::max_element(batched.begin(), batched.begin() + std::ptrdiff_t(vocabulary)) - batched.begin()), top);
        }
        QVERIFY2(worst < logitTolerance, qPrintable(QStringLiteral("logits off by %1").arg(worst)));
        qInfo("encoder off by %g, a logit by up to %g", relative, worst);
    }

    // The 8-bit form made from the weights holds the network: a folder
    // with it alone (and the configuration) computes what the weights
    // quantised at load compute, bit for bit; a load from the weights
    // writes nothing beside them; a form cut short is refused, not read.
    void eightBitFormComputesAsTheWeightsQuantisedAtLoad()
    {
        const std::vector<float> mel = window();
        const auto logitsOf = [&](const std::filesystem::path &from) {
            const WhisperModel model(from, WhisperModel::Options());
            WhisperModel::DecoderState state = model.start(model.encode(mel));
            const std::vector<int> tokens = reference["tokens"];
            return model.decode(state, tokens);
        };
        const auto namesIn = [](const std::filesystem::path &where) {
            std::vector<std::string> names;
            for (const auto &entry : std::filesystem::directory_iterator(where))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> before = namesIn(folder);
        const std::vector<float> quantisedAtLoad = logitsOf(folder);
        QCOMPARE(namesIn(folder), before);

        QTemporaryDir other;
        QVERIFY(other.isValid());
        const std::filesystem::path converted = other.path().toStdString();
        std::filesystem::copy_file(folder / "config.json", converted / "config.json");
        WhisperModel::convert(folder, converted / QuantisedWeights::fileName);
        QCOMPARE(namesIn(converted), (std::vector<std::string>{"config.json", QuantisedWeights::fileName}));
        const auto size = std::filesystem::file_size(converted / QuantisedWeights::fileName);
        QVERIFY(size > 30'000'000); // tiny's layers in bytes
        QVERIFY(logitsOf(converted) == quantisedAtLoad);

        std::filesystem::resize_file(converted / QuantisedWeights::fileName, size / 2);
        QVERIFY_THROWS_EXCEPTION(SpeechError, logitsOf(converted));
    }
};

QTEST_GUILESS_MAIN(WhisperModelTest)
#include "WhisperModelTest.moc"
