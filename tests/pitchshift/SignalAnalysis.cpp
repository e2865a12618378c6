/*
 * Makes test tones and measures frequency, level, timing and stereo relation over half-open sample
 * ranges. The functions share no state and don't check ranges against the signal's length, so
 * callers must keep them inside it. Sums run in double, as float would lose small terms over long
 * signals. The peak search repeats the single-frequency measurement over a grid, and the stereo
 * figures come from a local Fourier transform.
 */
#include "SignalAnalysis.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace SignalAnalysis {

std::vector<float> sine(double frequency, double sampleRate, int frames, float amplitude)
{
    std::vector<float> signal(frames);
    for (int i = 0; i < frames; ++i)
        signal[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / sampleRate));
    return signal;
}

double zeroCrossingFrequency(const std::vector<float> &signal, int begin, int end, double sampleRate)
{
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (int i = begin + 1; i < end; ++i) {
        // A sample of exactly zero ends a crossing but can't start one, so it counts once; the
        // strict test also keeps the divisor below nonzero.
        if (signal[i - 1] < 0 && signal[i] >= 0) {
            // Where the straight line between the two samples meets zero: -0.25 then 0.75 puts it
            // a quarter of a sample after the first.
            const double at = (i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    // N crossings span N - 1 periods: three at 10, 110 and 210 give 2 * 44100 / 200 = 441 Hz at a
    // rate of 44,100.
    return (crossings - 1) * sampleRate / (last - first);
}

double cents(double frequency, double reference)
{
    // Positive above the reference: 880 against 440 gives 1200. A frequency of 0, as
    // zeroCrossingFrequency() returns for too few crossings, gives minus infinity.
    return 1200 * std::log2(frequency / reference);
}

double rms(const std::vector<float> &signal, int begin, int end)
{
    double sum = 0;
    for (int i = begin; i < end; ++i)
        sum += double(signal[i]) * signal[i];
    return end > begin ? std::sqrt(sum / (end - begin)) : 0;
}

double energyCentre(const std::vector<float> &signal, int begin, int end)
{
    double energy = 0;
    double moment = 0;
    for (int i = begin; i < end; ++i) {
        const double e = double(signal[i]) * signal[i];
        energy += e;
        moment += e * i;
    }
    // The index counts from the signal's start, not from begin; -1 marks silence or an empty
    // range, as 0 is a valid position.
    return energy > 0 ? moment / energy : -1;
}

double amplitudeAt(const std::vector<float> &signal, int begin, int end, double frequency, double sampleRate)
{
    // The probe and the window turn by rotation, not by cos and sin per
    // sample: searches call this hundreds of times on seconds of audio, and
    // over a few seconds the product drifts by no more than about 1e-11.
    const int n = end - begin;
    const std::complex<double> probeStep = std::polar(1.0, -2 * std::numbers::pi * frequency / sampleRate);
    const std::complex<double> windowStep = std::polar(1.0, 2 * std::numbers::pi / n);
    std::complex<double> probe = 1;
    std::complex<double> windowTurn = 1;
    std::complex<double> sum = 0;
    double windowSum = 0;
    for (int i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * windowTurn.real();
        sum += window * static_cast<double>(signal[begin + i]) * probe;
        windowSum += window;
        probe *= probeStep;
        windowTurn *= windowStep;
    }
    // A real sine puts half its amplitude at the positive frequency, hence the 2; dividing by the
    // window's sum undoes its gain. The range needs two samples or more, since the first has
    // weight zero and alone would give 0 / 0.
    return 2 * std::abs(sum) / windowSum;
}

Component strongestBetween(const std::vector<float> &signal, int begin, int end, double low, double high, double step,
                           double sampleRate)
{
    // Silence returns low with amplitude 0. On a tie the earlier probe stays, as only a larger
    // amplitude replaces it.
    Component strongest{low, 0};
    const auto search = [&](double from, double to, double by) {
        for (double f = from; f <= to; f += by) {
            const double a = amplitudeAt(signal, begin, end, f, sampleRate);
            if (a > strongest.amplitude)
                strongest = {f, a};
        }
    };
    search(low, high, step);
    // The bounds are fixed before the call, so finds during the finer pass don't move them. With a
    // step of 1 and a coarse best at 440 it covers 439 to 441 by 0.1, and so may end up to a step
    // outside low and high.
    search(strongest.frequency - step, strongest.frequency + step, step / 10);
    return strongest;
}

namespace {

// In place, radix 2; the size a power of two.
void transform(std::vector<std::complex<double>> &x)
{
    const std::size_t n = x.size();
    // Puts the values in bit-reversed order, which the in-place passes below need: j counts
    // upwards with its bits mirrored, so for n = 8 index 1 pairs with 4 and 3 with 6. Swapping
    // only when i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    // Each pass joins neighbouring half-length spectra into one of the full length. Nothing is
    // scaled: a constant 1 gives n in bin 0.
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(length));
        for (std::size_t start = 0; start < n; start += length) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < length / 2; ++k, w *= step) {
                const std::complex<double> u = x[start + k];
                const std::complex<double> v = x[start + k + length / 2] * w;
                x[start + k] = u + v;
                x[start + k + length / 2] = u - v;
            }
        }
    }
}

} // namespace

ChannelRelation channelRelation(const std::vector<float> &a, const std::vector<float> &b, int begin, int end, double band)
{
    constexpr int size = 4096;
    constexpr int hop = size / 4;
    const bool limited = band < 0.5;
    const int bins = limited ? static_cast<int>(band * size) : size / 2 + 1;
    double bandSum = 0;
    double bandChannels = 0;
    std::vector<std::complex<double>> cross(bins);
    std::vector<double> powerA(bins), powerB(bins);
    std::vector<std::complex<double>> both(size);
    double phaseSum = 0;
    double phaseWeight = 0;
    // Only whole frames count; a range shorter than 4,096 samples has none and leaves coherence
    // and phase difference at 0.
    for (int start = begin; start + size <= end; start += hop) {
        // Both channels in one transform, a as the real part and b as the
        // imaginary, taken apart by symmetry.
        for (int i = 0; i < size; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size);
            both[i] = {w * a[start + i], w * b[start + i]};
        }
        transform(both);
        for (int k = 0; k < bins; ++k) {
            const std::complex<double> x = both[k];
            // With x = A + iB, the conjugate of the mirrored bin is A - iB, so half the sum is A
            // and the difference times -i/2 is B. The modulo maps bin 0 onto itself.
            const std::complex<double> y = std::conj(both[(size - k) % size]);
            const std::complex<double> ak = 0.5 * (x + y);
            const std::complex<double> bk = std::complex<double>(0, -0.5) * (x - y);
            const std::complex<double> product = ak * std::conj(bk);
            // Summed as complex numbers, so a phase difference that holds from frame to frame adds
            // up and one that wanders cancels. A single frame therefore reads as fully coherent
            // whatever it holds.
            cross[k] += product;
            powerA[k] += std::norm(ak);
            powerB[k] += std::norm(bk);
            bandSum += std::norm(ak + bk);
            bandChannels += std::norm(ak) + std::norm(bk);
            // The angle's size is taken per frame, so leads and lags of equal size don't cancel.
            phaseSum += std::abs(std::arg(product)) * std::abs(product);
            phaseWeight += std::abs(product);
        }
    }
    double coherent = 0;
    double total = 0;
    for (int k = 0; k < bins; ++k) {
        coherent += std::abs(cross[k]);
        total += std::sqrt(powerA[k] * powerB[k]);
    }
    double sumPower = 0;
    double channelPower = 0;
    for (int i = begin; i < end; ++i) {
        const double sum = double(a[i]) + b[i];
        sumPower += sum * sum;
        channelPower += double(a[i]) * a[i] + double(b[i]) * b[i];
    }
    ChannelRelation relation;
    relation.coherence = total > 0 ? coherent / total : 0;
    relation.meanPhaseDifference = phaseWeight > 0 ? phaseSum / phaseWeight : 0;
    // Identical channels give 10 log10(4 / 2), about +3 dB, and unrelated ones of any level about
    // 0. A sum of zero also gives 0, which avoids the logarithm of zero.
    relation.downmixDb = channelPower > 0 && sumPower > 0 ? 10 * std::log10(sumPower / channelPower) : 0;
    // The sample sums above hold the whole spectrum, so a limited band takes its level from the
    // bins instead.
    if (limited)
        relation.downmixDb = bandChannels > 0 && bandSum > 0 ? 10 * std::log10(bandSum / bandChannels) : 0;
    return relation;
}

double envelopeMisfit(const std::vector<double> &level, const std::vector<double> &envelope)
{
    // The mean difference is the gain that leaves the least squared error. Differences of 3 and -1
    // dB have mean 1, leaving 2 and -2, a misfit of 2 dB. level must not be empty, and envelope
    // must be at least as long.
    double offset = 0;
    for (std::size_t i = 0; i < level.size(); ++i)
        offset += level[i] - envelope[i];
    offset /= level.size();
    double sum = 0;
    for (std::size_t i = 0; i < level.size(); ++i)
        sum += std::pow(level[i] - envelope[i] - offset, 2);
    return std::sqrt(sum / level.size());
}

} // namespace SignalAnalysis
