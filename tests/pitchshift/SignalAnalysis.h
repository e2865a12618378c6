#pragma once

#include <vector>

// Signal generators and measurements for the pitch-shift tests.
namespace SignalAnalysis {

std::vector<float> sine(double frequency, double sampleRate, int frames, float amplitude = 0.5f);

// Frequency from the rising zero crossings of [begin, end), interpolated
// between samples: exact enough for a few cents on a clean tone.
double zeroCrossingFrequency(const std::vector<float> &signal, int begin, int end, double sampleRate);

double cents(double frequency, double reference);

double rms(const std::vector<float> &signal, int begin, int end);

// Time (in samples) of the energy centre of [begin, end).
double energyCentre(const std::vector<float> &signal, int begin, int end);

// Amplitude of the component at `frequency` in [begin, end) (Hann-windowed).
double amplitudeAt(const std::vector<float> &signal, int begin, int end, double frequency, double sampleRate);

// The strongest component between `low` and `high` Hz, on a grid of `step`
// Hz refined to a tenth of it around the strongest: where a partial is and
// how loud. The step must be well inside the window's main lobe. A partial a little off where it was
// expected can sit in a null of a long window's response, and measured
// exactly there it reads tens of dB too low.
struct Component {
    double frequency;
    double amplitude;
};
Component strongestBetween(const std::vector<float> &signal, int begin, int end, double low, double high, double step,
                           double sampleRate);
// How far measured harmonic levels lie from an envelope's levels (both in
// dB, one per harmonic), after the best common gain: the RMS of the rest.
double envelopeMisfit(const std::vector<double> &level, const std::vector<double> &envelope);

// How two channels relate, from Hann-windowed spectra (4,096 points, a
// quarter apart) over [begin, end): what a listener hears as the stereo
// image, and what is left of it in a mono downmix.
struct ChannelRelation {
    // The magnitude of the channels' coherence in each bin over time,
    // averaged over the bins weighted by their level (1: each bin's
    // channels differ by a fixed gain and delay).
    double coherence = 0;
    // The phase difference between the channels, |arg(a b*)|, averaged
    // over bins and frames weighted by their level (radians).
    double meanPhaseDifference = 0;
    // The downmix's power (a + b) over the two channels' summed power, dB.
    double downmixDb = 0;
};
// With `band` below 0.5 (a share of the rate), only what lies below it
// counts, the downmix's level too.
ChannelRelation channelRelation(const std::vector<float> &a, const std::vector<float> &b, int begin, int end, double band = 0.5);

} // namespace SignalAnalysis
