#pragma once

#include "PitchEngine.h"
#include "RealFft.h"
#include "ResamplingKernel.h"

#include <complex>
#include <vector>

namespace tivoro::pitchshift {

// Tivoro's own engine: a phase vocoder that stretches the signal in time by
// the frequency factor r, followed by a resampler that reads the stretched
// signal r times faster, so that the duration stays and every frequency is
// multiplied by r.
//
// The vocoder analyses Hann-windowed frames of N samples (about 46 ms) at an
// analysis hop of H / r and synthesises them at a fixed hop H: a quarter
// frame, less for downward shifts so that the analysis hop stays within a
// quarter frame too. Phases
// are locked to the spectral peaks (identity phase locking): each peak's
// phase advances by its measured frequency times the synthesis hop, and the
// bins around it keep their phase relation to it. With formants kept, each
// frame's envelope (the line through its partials, cepstrally smoothed) is
// read at r times the frequency and divided by itself, and each peak's
// region takes that gain, so that after the resampler moves everything up by
// r the envelope is where it was.
//
// The FFT is KissFFT or FFTW (RealFft). Frames sit at fixed positions of the
// stream and the output is computed from completed frames only, so the
// output does not depend on how the stream is cut into calls; all buffers
// are allocated by the first process() call. The lag is constant: the vocoder's half frame on
// each side plus the resampler's half width, with nothing else buffered.
class PhaseVocoderEngine final : public PitchEngine {
public:
    explicit PhaseVocoderEngine(double sampleRate);
    ~PhaseVocoderEngine() override;

    void configure(int channels, int blockSamples, int intervalSamples, bool splitComputation) override;
    void setTransposeSemitones(float semitones, float tonalityLimit) override;
    void setFormantFactor(float factor, bool compensatePitch) override;
    void setFormantBase(float baseFrequency) override;
    void process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples) override;
    int inputLatency() const override;
    int outputLatency() const override;

    // The frame size the engine uses at a sample rate.
    static int frameSizeFor(double sampleRate);

private:
    struct Channel {
        std::vector<float> input;       // stream samples from inputBase on
        std::vector<float> stretched;   // stretched samples from stretchedBase on
        std::vector<std::complex<float>> previousSpectrum;
        std::vector<std::complex<float>> previousRotation; // output phase minus input phase, per bin
        int attackFrames = 0; // frames still to reset after an attack
    };

    void updateGeometry();
    void start();
    long long analysisStart(long long frame) const;
    void runFrames();
    void analyseAndSynthesise(Channel &channel, long long frame);
    void computeEnvelope();
    float formantGain(int bin) const;
    int dominantPeak(std::size_t index) const;
    int regionEndAfter(std::size_t index) const;
    void emitOutput(float *const *outputs, int offset, int frames);

    const double sampleRate;
    const int frameSize;
    int synthesisHop;
    int channelCount = 0;
    double ratio = 1;
    bool keepFormants = false;
    float formantBase = 0;

    // Derived from the ratio.
    int latency = 0;
    long long prePad = 0;        // silent samples in front of the stream
    double readOffset = 0;       // stretched position of output sample 0
    int bandBins = 0;            // bins kept (the rest would alias)
    int lifterLength = 0;

    bool started = false;
    long long available = 0;     // stream samples present, pad included
    long long inputBase = 0;     // stream index of input[0]
    long long stretchedBase = 0; // stretched index of stretched[0]
    long long nextFrame = 0;
    long long outputPosition = 0;
    int inputCapacity = 0;
    int stretchedCapacity = 0;

    std::vector<Channel> channels;
    std::vector<float> analysisWindow;
    std::vector<float> synthesisWindow;
    RealFft fft;
    ResamplingKernel kernel;

    // Scratch of one frame.
    std::vector<std::complex<float>> current;
    std::vector<std::complex<float>> reference;
    std::vector<std::complex<float>> rotation;
    std::vector<std::complex<float>> unitCircle; // e^(2 pi i m / N)
    float loudestPeak = 0;
    std::vector<float> power;
    std::vector<float> envelope;
    std::vector<float> lifter;
    std::vector<int> peaks;
    std::vector<int> dominant; // per peak, the peak whose side lobe it is (or itself)
    std::vector<float> coefficients;
    std::vector<float> sideLobeBound;
};

} // namespace tivoro::pitchshift
