#include "PartialFitter.h"

#include "HannLobe.h"
#include "VectorMaths.h"

#include <algorithm>
#include <cmath>

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

PartialFitter::PartialFitter(int frameSize)
{
    const int bins = frameSize / 2 + 1;
    currentPartials.reserve(bins);
    previousPartials.reserve(bins);
    peakBins.reserve(bins);
    previousPeakBins.reserve(bins);
    fitMatrix.resize(largestCluster * largestCluster);
    lobes.resize(largestCluster * (static_cast<std::size_t>(4 * mainLobe) * largestCluster + 8));
    maxPartials = static_cast<std::size_t>(bins);
}

void PartialFitter::start(int channelCount)
{
    const std::size_t perPartial = static_cast<std::size_t>(std::max(channelCount, 1));
    partialAmplitudes.assign(maxPartials * perPartial, {});
    previousPartialAmplitudes.assign(maxPartials * perPartial, {});
    fitValues.assign(largestCluster * perPartial, {});
    currentPartials.clear();
    previousPartials.clear();
    peakBins.clear();
    previousPeakBins.clear();
    channels = channelCount;
}

void PartialFitter::fit(const std::vector<int> &peaks, const float *power, const std::complex<float> *const *spectra,
                        int channelCount, int bands, int clusterBins)
{
    // Partials closer than two main lobes share bins: a bin between them
    // holds both, and no one turn of its phase suits both. Such currentPartials
    // are fitted together (each a Hann lobe at its own frequency), so that
    // each can be turned on its own. Only steady ones: peaks that the
    // previous frame had within half a bin (noise has close peaks too,
    // but few that stay); and only below 5 kHz, where the harmonics of
    // chords crowd (above, what crowds is mostly noise). The frequencies
    // are the channels' together; each channel has its own amplitudes.
    previousPartials.swap(currentPartials);
    previousPartialAmplitudes.swap(partialAmplitudes);
    currentPartials.clear();
    previousPeakBins.swap(peakBins);
    peakBins.clear();
    channels = channelCount;
    bandBins = bands;
    for (int k : peaks) {
        if (k > clusterBins)
            break;
        // The larger neighbour's magnitude over the peak's.
        const bool up = power[k + 1] > power[k - 1];
        const float a = std::sqrt((up ? power[k + 1] : power[k - 1]) / power[k]);
        const float offset = (2 * a - 1) / (a + 1);
        peakBins.push_back(k + (up ? offset : -offset));
    }
    const std::vector<double> &bins = peakBins;
    const std::vector<double> &earlier = previousPeakBins;
    std::size_t match = 0;
    auto steady = [&](std::size_t i) {
        while (match < earlier.size() && earlier[match] < bins[i] - 0.5)
            ++match;
        return match < earlier.size() && earlier[match] <= bins[i] + 0.5;
    };
    const std::size_t count = bins.size();
    std::size_t first = 0;
    bool allSteady = count > 0 && steady(0);
    for (std::size_t i = 1; i <= count; ++i) {
        if (i == count || bins[i] - bins[i - 1] >= 2 * mainLobe) {
            if (allSteady && i - first >= 2 && i - first <= largestCluster && peaks[first] > 2 * mainLobe)
                fitCluster(peaks, spectra, first, i);
            first = i;
            allSteady = true;
        }
        if (i < count)
            allSteady = allSteady && steady(i);
    }
}

TIVORO_PER_FRAME void PartialFitter::fitCluster(const std::vector<int> &peaks, const std::complex<float> *const *spectra,
                                                std::size_t first, std::size_t last)
{
    const std::size_t count = last - first;
    const std::size_t base = currentPartials.size();
    const std::size_t perPartial = static_cast<std::size_t>(channels);
    for (std::size_t i = first; i < last; ++i) {
        Partial partial;
        partial.peak = static_cast<int>(i);
        partial.bin = peakBins[i];
        partial.sine = hann::sinePi(partial.bin);
        currentPartials.push_back(partial);
    }
    Partial *p = currentPartials.data() + base;
    const int lo = std::max(1, static_cast<int>(std::ceil(p[0].bin - lobeReach)));
    const int hi = std::min(bandBins - 1, static_cast<int>(std::floor(p[count - 1].bin + lobeReach)));
    const int span = hi - lo + 1;
    if (span <= 0 || static_cast<std::size_t>(span) * count > lobes.size()) {
        currentPartials.resize(base);
        return;
    }
    // Least squares: the amplitudes whose lobes sum closest to the bins
    // (one matrix, each channel's bins on the right), then each frequency
    // again from the channels' bins with the neighbours' lobes taken out;
    // twice.
    std::complex<double> *values = fitValues.data();
    for (int round = 0; round < 3; ++round) {
        for (std::size_t j = 0; j < count; ++j)
            for (int k = lo; k <= hi; ++k) {
                const double distance = k - p[j].bin;
                lobes[j * span + (k - lo)] = std::abs(distance) < lobeReach ? hann::lobeAt(k, p[j].bin, p[j].sine) : 0.0;
            }
        for (std::size_t j = 0; j < count; ++j) {
            for (std::size_t c = 0; c < perPartial; ++c) {
                const std::complex<float> *x = spectra[c];
                std::complex<double> sum = 0;
                for (int k = lo; k <= hi; ++k)
                    sum += lobes[j * span + (k - lo)] * std::complex<double>(x[k]);
                values[j * perPartial + c] = sum;
            }
            for (std::size_t l = 0; l < count; ++l) {
                double g = 0;
                for (int k = lo; k <= hi; ++k)
                    g += lobes[j * span + (k - lo)] * lobes[l * span + (k - lo)];
                fitMatrix[j * count + l] = g;
            }
        }
        // Gaussian elimination; the matrix is symmetric and, for lobes at
        // distinct places, positive definite.
        bool singular = false;
        for (std::size_t j = 0; j < count && !singular; ++j) {
            const double pivot = fitMatrix[j * count + j];
            if (!(pivot > 1e-9)) {
                singular = true;
                break;
            }
            for (std::size_t l = j + 1; l < count; ++l) {
                const double factor = fitMatrix[l * count + j] / pivot;
                for (std::size_t q = j; q < count; ++q)
                    fitMatrix[l * count + q] -= factor * fitMatrix[j * count + q];
                for (std::size_t c = 0; c < perPartial; ++c)
                    values[l * perPartial + c] -= factor * values[j * perPartial + c];
            }
        }
        if (singular) {
            currentPartials.resize(base);
            return;
        }
        for (std::size_t j = count; j-- > 0;)
            for (std::size_t c = 0; c < perPartial; ++c) {
                std::complex<double> v = values[j * perPartial + c];
                for (std::size_t q = j + 1; q < count; ++q)
                    v -= fitMatrix[j * count + q] * values[q * perPartial + c];
                values[j * perPartial + c] = v / fitMatrix[j * count + j];
            }
        std::complex<float> *amplitudes = partialAmplitudes.data() + base * perPartial;
        for (std::size_t j = 0; j < count * perPartial; ++j)
            amplitudes[j] = std::complex<float>(values[j]);
        if (round == 2)
            break;
        for (std::size_t j = 0; j < count; ++j) {
            const int k = peaks[p[j].peak];
            double magnitude[3] = {};
            for (int d = -1; d <= 1; ++d) {
                double power = 0;
                for (std::size_t c = 0; c < perPartial; ++c) {
                    std::complex<double> own = spectra[c][k + d];
                    for (std::size_t l = 0; l < count; ++l) {
                        const double distance = k + d - p[l].bin;
                        if (l != j && std::abs(distance) < lobeReach)
                            own -= std::complex<double>(amplitudes[l * perPartial + c]) * hann::lobeAt(k + d, p[l].bin, p[l].sine);
                    }
                    power += std::norm(own);
                }
                magnitude[d + 1] = std::sqrt(power);
            }
            const double offset = hann::offset(magnitude[0], magnitude[1], magnitude[2]);
            p[j].bin = k + std::clamp(offset, -0.5, 0.5);
            p[j].sine = hann::sinePi(p[j].bin);
        }
    }
    // The next frame tells whether its peaks are steady against where the
    // fit put these currentPartials: next to a neighbour's lobe, what a peak's own
    // bins tell is off by up to a third of a bin, and read against that a
    // steady pair would now and then seem to move and lose its fit for a
    // frame, which turned both currentPartials on their peaks' phases and made
    // their levels beat.
    for (std::size_t j = 0; j < count; ++j)
        peakBins[p[j].peak] = p[j].bin;
}

std::size_t PartialFitter::clusterEnd(std::size_t first) const
{
    std::size_t last = first + 1;
    while (last < currentPartials.size() && currentPartials[last].peak == currentPartials[last - 1].peak + 1
           && currentPartials[last].bin - currentPartials[last - 1].bin < 2 * mainLobe)
        ++last;
    return last;
}

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA
