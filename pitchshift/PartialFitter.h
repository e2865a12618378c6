#pragma once

#include "VocoderInstructionSet.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

// Partials closer than two main lobes share bins: a bin between them holds
// both, and no one turn of its phase suits both. They are fitted together
// here, each a Hann lobe at its own frequency, so that each can be turned
// on its own: the frequencies from all channels' bins together, each
// channel's complex amplitudes on their own. Only steady ones are fitted
// (peaks the previous frame had within half a bin: noise has close peaks
// too, but few that stay), and only below a given bin.
class PartialFitter {
public:
    // A partial's main lobe reaches this many bins either side.
    static constexpr double mainLobe = 2;
    // A fitted partial's lobe is modelled this far either side, its first
    // side lobes included: in the fit, so that a neighbour's side lobes do
    // not pull a partial's amplitude, and in synthesis, so that they turn
    // with their own partial rather than with the one whose region they
    // fall in.
    static constexpr double lobeReach = 4;
    // Clusters of more partials than this are left to the regions.
    static constexpr std::size_t largestCluster = 8;

    struct Partial {
        double bin = 0;  // frequency, in bins
        double sine = 0; // sin(pi bin), which gives its lobe at every bin
        int peak = 0;    // the index of its peak
        double turn = 0; // set by the caller: output phase less the measured one
    };

    explicit PartialFitter(int frameSize);
    void start(int channelCount);

    // This frame's partials, from its peaks (rising bins), the channels'
    // summed power and each channel's spectrum; the previous frame's become
    // previous().
    void fit(const std::vector<int> &peaks, const float *power, const std::complex<float> *const *spectra,
             int channelCount, int bandBins, int clusterBins);

    std::vector<Partial> &partials() { return currentPartials; }
    const std::vector<Partial> &partials() const { return currentPartials; }
    const std::vector<Partial> &previous() const { return previousPartials; }
    // Partial i's complex amplitude at the frame's centre in channel c.
    std::complex<float> amplitude(std::size_t i, int c) const { return partialAmplitudes[i * channels + c]; }
    std::complex<float> previousAmplitude(std::size_t i, int c) const { return previousPartialAmplitudes[i * channels + c]; }
    // The partials from `first` on that are fitted as one group.
    std::size_t clusterEnd(std::size_t first) const;

private:
    void fitCluster(const std::vector<int> &peaks, const std::complex<float> *const *spectra, std::size_t first, std::size_t last);

    int channels = 0;
    int bandBins = 0;
    std::size_t maxPartials = 0;
    std::vector<Partial> currentPartials;
    std::vector<Partial> previousPartials;
    std::vector<std::complex<float>> partialAmplitudes;
    std::vector<std::complex<float>> previousPartialAmplitudes;
    std::vector<double> peakBins; // where between bins each peak lies
    std::vector<double> previousPeakBins;
    std::vector<double> fitMatrix;
    std::vector<std::complex<double>> fitValues; // by partial, then channel
    std::vector<double> lobes;
};

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA
