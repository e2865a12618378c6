// The front end with 128 mel rows, as whisper-large-v3 and -turbo take
// it: against Hugging Face transformers' own feature extractor on
// PocketSphinx's recording goforward.raw (data/mel128-reference.json, made
// by data/mel128-reference.py), and a pure tone at the centre of a row,
// found from Slaney's mel scale here, lands in that row, with 128 rows as
// with 80. (The 80 rows against the reference: WhisperModelTest.)

#include "GoForwardRecording.h"
#include "whisper/LogMelSpectrogram.h"

#include <QFile>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace {


// Slaney's mel scale: 200/3 Hz a mel up to 1 kHz, then 27 mels for every
// factor of 6.4.
double melToHertz(double mel)
{
    return mel < 15.0 ? mel * 200.0 / 3.0 : 1000.0 * std::pow(6.4, (mel - 15.0) / 27.0);
}

double hertzToMel(double hertz)
{
    return hertz < 1000.0 ? hertz * 3.0 / 200.0 : 15.0 + 27.0 * std::log(hertz / 1000.0) / std::log(6.4);
}

} // namespace

class LogMelSpectrogramTest : public QObject
{
    Q_OBJECT

private slots:
    void hundredTwentyEightRowsMatchTheReference()
    {
        QFile file(QStringLiteral(TIVORO_SOURCE_DIR "/tests/transcriber/data/mel128-reference.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const nlohmann::json reference = nlohmann::json::parse(file.readAll().toStdString());
        const std::size_t rows = reference["rows"], frames = reference["frames"], step = reference["step"];
        QCOMPARE(rows, std::size_t(128));

        LogMelSpectrogram spectrogram(128);
        spectrogram.compute(goForwardRecording());
        QCOMPARE(spectrogram.mels(), std::size_t(128));
        QVERIFY(spectrogram.frames() > frames + 1000);
        double worst = 0;
        for (std::size_t m = 0; m < rows; ++m)
            for (std::size_t i = 0; i * step < frames; ++i)
                worst = std::max(worst, std::fabs(double(spectrogram.at(m, i * step)) - reference["mel"][m][i].get<double>()));
        // The reference is stored to 1e-4; the values span about 2.
        QVERIFY2(worst < 2e-3, qPrintable(QString::number(worst)));
        // The silence after the recording, in every row.
        const double silence = reference["silence"];
        for (std::size_t m = 0; m < rows; ++m)
            QVERIFY2(std::fabs(spectrogram.at(m, frames + 1000) - silence) < 2e-3,
                     qPrintable(QStringLiteral("row %1: %2").arg(m).arg(spectrogram.at(m, frames + 1000))));
    }

    // Rows above 1 kHz, where a row is wider than the transform's 40 Hz
    // bins (below it the 128 rows are 23 Hz apart, narrower than a bin).
    void toneLandsInItsRow_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("row");
        for (const int row : {40, 55, 70, 79})
            QTest::addRow("80 rows, row %d", row) << 80 << row;
        for (const int row : {60, 80, 100, 127})
            QTest::addRow("128 rows, row %d", row) << 128 << row;
    }

    void toneLandsInItsRow()
    {
        QFETCH(int, rows);
        QFETCH(int, row);
        // Row m's triangle peaks at the (m + 1)th of rows + 2 points evenly
        // spaced in mels from 0 to 8 kHz.
        const double centre = melToHertz(hertzToMel(8000.0) * double(row + 1) / double(rows + 1));
        QVERIFY(centre > 1000.0 && centre < 8000.0);
        std::vector<float> tone(16000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * centre * double(i) / 16000.0));
        LogMelSpectrogram spectrogram{std::size_t(rows)};
        spectrogram.compute(tone);
        for (const std::size_t frame : {20, 50, 80}) {
            std::size_t loudest = 0;
            for (std::size_t m = 1; m < spectrogram.mels(); ++m)
                if (spectrogram.at(m, frame) > spectrogram.at(loudest, frame))
                    loudest = m;
            QVERIFY2(loudest == std::size_t(row),
                     qPrintable(QStringLiteral("%1 Hz: row %2 at frame %3").arg(centre).arg(loudest).arg(frame)));
        }
    }
};

QTEST_GUILESS_MAIN(LogMelSpectrogramTest)
#include "LogMelSpectrogramTest.moc"
