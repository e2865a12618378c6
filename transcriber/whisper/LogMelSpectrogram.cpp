/*
 * Turns audio into log-mel energies with two matrix products. The constructor builds their
 * constant tables, a windowed Fourier basis and the mel filters; compute() cuts the padded track
 * into frames, multiplies them by the basis, squares the result into power, multiplies that by the
 * filters and takes logarithms. Frames go through in blocks, which bounds the working memory, but
 * the final scaling needs the loudest value of the whole track and so waits for the last block.
 */
#include "whisper/LogMelSpectrogram.h"

#include "whisper/kernels/CpuKernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr std::size_t bins = LogMelSpectrogram::windowSize / 2 + 1;
constexpr double sampleRate = 16000.0;
constexpr std::size_t paddingSamples = 30 * 16000;
constexpr std::size_t framesPerBlock = 1000;

// Slaney's scale: linear below 1 kHz, logarithmic above.
double hertzToMel(double hertz)
{
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double knee = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    // The knee falls at 1000 / (200 / 3) = 15 mel, where both branches agree; 6400 Hz gives 15 +
    // 27 = 42.
    return hertz < knee ? hertz / linearStep : knee / linearStep + std::log(hertz / knee) / logStep;
}

double melToHertz(double mel)
{
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double knee = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    const double kneeMel = knee / linearStep;
    return mel < kneeMel ? mel * linearStep : knee * std::exp(logStep * (mel - kneeMel));
}

} // namespace

LogMelSpectrogram::LogMelSpectrogram(std::size_t melCount)
    : melCount(melCount)
    , filters(melCount * bins)
    , basis(windowSize * 2 * bins)
{
    // Triangles between neighbouring mel points, each scaled to unit area.
    std::vector<double> points(melCount + 2);
    // The points are evenly spaced in mel, not in hertz. Filter m rises from point m, peaks at m +
    // 1 and ends at m + 2, hence two points more than filters.
    const double top = hertzToMel(sampleRate / 2);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = melToHertz(top * double(i) / double(melCount + 1));
    for (std::size_t m = 0; m < melCount; ++m) {
        const double norm = 2.0 / (points[m + 2] - points[m]);
        for (std::size_t k = 0; k < bins; ++k) {
            const double hertz = sampleRate / 2 * double(k) / double(bins - 1);
            const double rising = (hertz - points[m]) / (points[m + 1] - points[m]);
            const double falling = (points[m + 2] - hertz) / (points[m + 2] - points[m + 1]);
            // Outside the triangle one of the two slopes is negative, and the clamp makes the
            // weight zero.
            filters[k * melCount + m] = float(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    // The periodic Hann window folded into the transform.
    for (std::size_t n = 0; n < windowSize; ++n) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(n) / windowSize);
        for (std::size_t k = 0; k < bins; ++k) {
            // Cosine and sine repeat every turn, so the product is first reduced modulo the
            // window, which keeps the angle below 2 pi: k = 200 and n = 399 give 79800, reduced to
            // 200, an angle of pi.
            const double angle = 2 * std::numbers::pi * double(k * n % windowSize) / windowSize;
            basis[n * 2 * bins + k] = float(window * std::cos(angle));
            basis[n * 2 * bins + bins + k] = float(-window * std::sin(angle));
        }
    }
}

void LogMelSpectrogram::compute(std::span<const float> samples)
{
    const std::size_t total = samples.size() + paddingSamples;
    // Frames are centred on multiples of the hop; the edges are mirrored.
    // The last frame is dropped, as the models were trained.
    frameCount = total / hop;
    values.assign(melCount * frameCount, 0.0f);
    // The first frame starts at -200, which reads sample 200; with 480000 samples in all, index
    // 480000 reads 479998. The padding is not stored: an index past the real samples gives zero.
    const auto sample = [&](std::ptrdiff_t index) -> float {
        const auto length = std::ptrdiff_t(total);
        if (index < 0)
            index = -index;
        if (index >= length)
            index = 2 * (length - 1) - index;
        return index < std::ptrdiff_t(samples.size()) ? samples[std::size_t(index)] : 0.0f;
    };

    const CpuKernels &kernels = CpuKernels::best();
    std::vector<float> windows(framesPerBlock * windowSize);
    std::vector<float> spectrum(framesPerBlock * 2 * bins);
    std::vector<float> power(framesPerBlock * bins);
    std::vector<float> mel(framesPerBlock * melCount);
    for (std::size_t first = 0; first < frameCount; first += framesPerBlock) {
        const std::size_t count = std::min(framesPerBlock, frameCount - first);
        for (std::size_t f = 0; f < count; ++f) {
            const std::ptrdiff_t start = std::ptrdiff_t((first + f) * hop) - std::ptrdiff_t(windowSize / 2);
            for (std::size_t n = 0; n < windowSize; ++n)
                windows[f * windowSize + n] = sample(start + std::ptrdiff_t(n));
        }
        kernels.floatProduct(count, 2 * bins, windowSize, 1.0f, windows.data(), windowSize, basis.data(), 2 * bins,
                             spectrum.data(), 2 * bins, false);
        for (std::size_t f = 0; f < count; ++f)
            for (std::size_t k = 0; k < bins; ++k) {
                const float re = spectrum[f * 2 * bins + k], im = spectrum[f * 2 * bins + bins + k];
                power[f * bins + k] = re * re + im * im;
            }
        kernels.floatProduct(count, melCount, bins, 1.0f, power.data(), bins, filters.data(), melCount, mel.data(),
                             melCount, false);
        // The block holds frames by mels, the result mels by frames. The floor of 1e-10 makes
        // digital silence -10 instead of minus infinity.
        for (std::size_t f = 0; f < count; ++f)
            for (std::size_t m = 0; m < melCount; ++m)
                values[m * frameCount + first + f] = std::log10(std::max(mel[f * melCount + m], 1e-10f));
    }
    // With a loudest value of 1, whatever lies below -7 is raised to -7, and the scaled values run
    // from -0.75 to 1.25.
    const float loudest = values.empty() ? 0.0f : *std::max_element(values.begin(), values.end());
    for (float &value : values)
        value = (std::max(value, loudest - 8.0f) + 4.0f) / 4.0f;
}
