#pragma once

#include "RealFft.h"
#include "VocoderInstructionSet.h"

#include <memory>
#include <vector>

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

// The spectral envelope of a frame, and the gain each bin takes so that
// after a shift by a frequency factor the envelope is where it was. The
// envelope runs through the frame's partials (each peak's level, a cubic
// between each two, so that a resonance between two harmonics is not cut
// under), down to 100 dB below the loudest, smoothed by cutting its
// cepstrum at twice the formant base's period, and in the high band held
// from frame to frame. A lone tone gives a flat envelope, the harmonics of
// a vowel trace its resonances.
class FormantEnvelope {
public:
    explicit FormantEnvelope(int frameSize);
    ~FormantEnvelope();

    // The lowest voice expected, as a fraction of the rate; 0 for none.
    void setBase(float baseFrequency);
    bool active() const { return lifterLength > 0; }

    // From a frame's power (all channels summed) and its peaks: every
    // bin's gain below `bandBins` for a shift by `ratio` (within 60 dB
    // either way), and with `onset` the gains of an envelope sixteen times
    // smoother, for an onset's bins.
    void compute(const float *power, const std::vector<int> &peaks, int bandBins, double ratio, bool onset);

    std::vector<float> &gains() { return binGains; }
    std::vector<float> &onsetGains() { return onsetBinGains; }

private:
    void tabulateGains(const std::vector<float> &line, std::vector<float> &gains) const;

    const int frameSize;
    int lifterLength = 0;
    int bandBins = 0;
    double ratio = 1;
    std::unique_ptr<RealFft> envelopeFft;
    std::vector<float> envelope;      // log amplitude, at the envelope transform's bins
    std::vector<float> previousEnvelope;
    bool havePrevious = false;
    std::vector<float> hold; // the share of the previous frame's envelope each point keeps
    std::vector<float> lifter;
    std::vector<float> onsetEnvelope; // smoother, for the bins of an onset
    std::vector<float> onsetLifter;
    std::vector<float> binGains;  // each bin's gain from the envelope
    std::vector<float> binLevels;     // each bin's log level, for the envelope
    std::vector<float> onsetBinGains;    // and from the onset's
    std::vector<float> cepstrumCopy;
};

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA
