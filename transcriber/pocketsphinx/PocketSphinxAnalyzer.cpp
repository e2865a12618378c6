/*
 * Turns an audio file into transcription results, one for each utterance in which words are
 * recognised. frameEnergies reads the file once for its loudness, the cutter turns that into frame
 * ranges, and a second read gathers the samples of each range for deliver, which decodes them and
 * yields the words to the transcriber's results. Finishing or cancelling then closes those
 * results. The transcriber is held by reference and has to outlive the analyzer.
 */
#include "pocketsphinx/PocketSphinxAnalyzer.h"

#include <cmath>

namespace {

constexpr std::size_t blockSamples = AudioFile::sampleRate; // one second

// 10 log10 of the mean square (full scale 1) of each whole 10 ms frame of
// the file, read from where it stands to its end.
std::vector<float> frameEnergies(AudioFile &file, std::size_t &sampleCount)
{
    constexpr std::size_t samplesPerFrame = PocketSphinxAnalyzer::samplesPerFrame;
    std::vector<float> energies;
    std::vector<std::int16_t> block(blockSamples);
    // The running sum and count live outside the read loop, so a frame may straddle two blocks.
    // Samples after the last whole frame give no energy but still count in sampleCount: at 16 kHz,
    // 250 samples make one frame of 160 and a count of 250.
    double sum = 0.0;
    std::size_t inFrame = 0;
    sampleCount = 0;
    while (const std::size_t count = file.read(block)) {
        for (std::size_t i = 0; i < count; ++i) {
            const double sample = block[i] / 32768.0;
            sum += sample * sample;
            if (++inFrame == samplesPerFrame) {
                // The small addend keeps the logarithm finite: a frame of zeros gives -100 dB
                // rather than minus infinity.
                energies.push_back(static_cast<float>(10.0 * std::log10(sum / samplesPerFrame + 1e-10)));
                sum = 0.0;
                inFrame = 0;
            }
        }
        sampleCount += count;
    }
    return energies;
}

} // namespace

PocketSphinxAnalyzer::PocketSphinxAnalyzer(PocketSphinxTranscriber &transcriber)
    : transcriber(transcriber)
    , decoder(SpeechModel(transcriber.modelFolder()))
{
}

std::optional<double> PocketSphinxAnalyzer::analyzeSequence(AudioFile &file)
{
    std::size_t sampleCount = 0;
    const std::vector<UtteranceCutter::Utterance> utterances = cutter.cut(frameEnergies(file, sampleCount));
    if (sampleCount == 0)
        return std::nullopt;

    // Second pass: gather each utterance's samples and decode it.
    file.rewind();
    std::vector<std::int16_t> block(blockSamples);
    std::vector<std::int16_t> utteranceSamples;
    // Utterance frames count from where the first pass began and this position from where the
    // rewind leads, so the file must stand at its start when the analysis is called.
    std::size_t position = 0; // of block[0] in the file
    std::size_t next = 0;
    while (next < utterances.size()) {
        const std::size_t count = file.read(block);
        if (count == 0)
            break;
        std::size_t offset = 0;
        // Utterances must come in order and without overlap, because the cursor only moves forward
        // and the differences below are unsigned. At 16 kHz, frames 90 to 110 are samples 14400 to
        // 17600: the first block of 16000 skips to 14400 and gives 1600 samples, the second gives
        // the other 1600, and the utterance is delivered. The rest of that block is then tried for
        // the next one.
        while (next < utterances.size() && offset < count) {
            const std::size_t first = utterances[next].startFrame * samplesPerFrame;
            const std::size_t last = utterances[next].endFrame * samplesPerFrame;
            const std::size_t here = position + offset;
            if (here < first) {
                // When the utterance starts beyond this block, the offset becomes count, which
                // ends the inner loop and fetches the next block.
                offset = std::min(count, first - position);
                continue;
            }
            const std::size_t take = std::min(count - offset, last - here);
            utteranceSamples.insert(utteranceSamples.end(), block.begin() + static_cast<std::ptrdiff_t>(offset),
                                    block.begin() + static_cast<std::ptrdiff_t>(offset + take));
            offset += take;
            if (position + offset == last) {
                deliver(utterances[next], utteranceSamples);
                utteranceSamples.clear();
                ++next;
            }
        }
        position += count;
    }
    // Audio that ends before the utterance's last frame still has its gathered samples decoded.
    if (next < utterances.size() && !utteranceSamples.empty())
        deliver(utterances[next], utteranceSamples);
    return double(sampleCount) / AudioFile::sampleRate;
}

void PocketSphinxAnalyzer::deliver(const UtteranceCutter::Utterance &utterance, std::span<const std::int16_t> samples)
{
    // The decoder counts from the utterance's start, so this shifts its times to the file's: with
    // a start at frame 90, a word at 0.25 s is reported at 1.15 s.
    const double offset = double(utterance.startFrame * samplesPerFrame) / AudioFile::sampleRate;
    TranscriptionResult result;
    for (const PocketSphinxDecoder::Word &word : decoder.decode(samples)) {
        TextRun run;
        // Each run after the first carries its own leading space, so the runs joined together read
        // as a sentence.
        run.characters = (result.text.runs.empty() ? "" : " ") + word.text;
        if (transcriber.reportsTimeRanges())
            run.audioTimeRange = AudioTimeRange{offset + word.start, word.end - word.start};
        result.text.runs.push_back(std::move(run));
    }
    // An utterance of nothing but noise or fillers yields no result.
    if (!result.text.runs.empty())
        transcriber.results().yield(std::move(result));
}

void PocketSphinxAnalyzer::finalizeAndFinish(double)
{
    // Every utterance has been delivered by the time the analysis returns.
    transcriber.results().finish();
}

void PocketSphinxAnalyzer::cancelAndFinishNow() noexcept
{
    // Closes the results just as a normal finish does. Under noexcept, an exception from here
    // would end the process.
    transcriber.results().finish();
}
