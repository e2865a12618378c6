#pragma once

#include "FormantEnvelope.h"
#include "OnsetDetector.h"
#include "PartialFitter.h"
#include "PeakPicker.h"
#include "PitchEngine.h"
#include "RealFft.h"
#include "ResamplingKernel.h"
#include "VocoderInstructionSet.h"

#include <complex>
#include <memory>
#include <vector>

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

// Tivoro's own engine: a phase vocoder that stretches the signal in time by
// the frequency factor r, followed by a resampler that reads the stretched
// signal r times faster, so that the duration stays and every frequency is
// multiplied by r.
//
// The vocoder analyses Hann-windowed frames of N samples (about 46 ms) at a
// fixed analysis hop, a quarter frame, and lays them down at r times that
// hop (rounded to whole samples; the overlap-add is divided by the windows'
// actual sum, so that uneven hops leave no ripple). The cost per second of
// audio is then the same at every shift. For downward shifts the synthesis
// window is r times shorter, so that a frame, once the resampler has slowed
// it down, lasts as long as it did going in. Phases are locked to the
// spectral peaks (identity phase locking): each peak's phase advances by its
// measured frequency times the synthesis hop, and the bins around it keep
// their phase relation to it. Peaks are the local maxima that no louder
// peak's window side lobes explain, however quiet they are. Downward
// the stretched signal is synthesised at twice its rate, so that the
// resampler keeps its whole band: the output reaches r times its half
// rate, as a true shift does. Upward the spectrum is cut at 0.48 of the
// output's rate, where the resampler would fold it over.
//
// The channels are shifted together: peaks, partials, onsets and the
// envelope come from all channels at once (their summed power, their
// spectra's changes together), and every channel's bins take the same
// turn and gain, so that each level and phase difference between the
// channels stays as it went in (sources panned apart that share a bin keep
// their image, and a mono downmix its level).
//
// With formants kept, one envelope per frame is drawn through the partials
// of the channels' summed power (a cubic between each two, so that a
// resonance between harmonics is not cut under) and smoothed by cutting its
// cepstrum (on a transform no longer than the cut needs); every channel's
// peak regions take the envelope's level at r times their frequency over
// their own, so that after the resampler moves everything up by r the
// envelope is where it was. The output's level then follows the input's:
// the frame's gains keep its power, and a slow correction on them makes up
// what the overlap-add loses where phases are not a partial's (noise).
//
// Onsets are found in the input itself (a jump in the energy of its
// changes, over all channels). Every frame that holds one takes the input's
// phases afresh in the bins that rose since before it, moved in time so
// that the onset lands where it belongs; the other bins keep their phase
// continuity. Upward, a frame whose onset lands before its grain sounds
// (the grain plays the middle 1/r of the frame) keeps the continuity in the
// onset's bins too, at the level of what follows the onset: taken afresh,
// the tail would play r times too fast.
//
// Partials closer than two main lobes are fitted jointly (each a Hann lobe
// at its own frequency, four bins either side), and each turns on its own;
// whether a cluster is steady enough to be fitted is told against where
// the previous frame's fit put its partials.
//
// Frames sit at fixed positions of the stream and the output is computed
// from completed frames only, so the output does not depend on how the
// stream is cut into calls. A frame's work is done in steps (each channel's
// analysis, the shared decisions, each channel's synthesis) spread over the
// input that arrives after the frame is complete: a short call carries a
// share of a frame, not all of it. The synthesis window starts with silent
// samples (at least an eighth of the frame), so a frame is needed that much
// later, which pays for the spreading: the lag is the same as without it.
// All buffers are allocated by the first process() call. The lag is the
// same for every shift at a rate (the most that any shift within +-36
// semitones needs): a host that changes key with a new handle keeps its
// timeline. What a shift does not need of it goes to spreading the steps.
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
    // What is a channel's own: its samples and its spectra. Everything
    // that decides how a frame is turned (peaks, partials, onsets, the
    // envelope) is worked out once for all channels, from their summed
    // power and their spectra together, so that every channel's bins turn
    // by the same phase and take the same gain.
    struct Channel {
        std::vector<float> input;     // stream samples from inputBase on
        std::vector<float> stretched; // overlap-added frames from stretchedBase on (divided by the window sum once final)
        std::vector<std::complex<float>> spectrum;         // the frame being worked on
        std::vector<std::complex<float>> previousSpectrum; // the frame before it
        std::vector<std::complex<float>> moved;            // an onset's bins, of the part of the frame the move keeps
    };
    using Partial = PartialFitter::Partial;

    void updateGeometry();
    void start();
    long long analysisStart(long long frame) const;
    long long synthesisStart(long long frame) const;
    long long grainStart(long long frame) const; // where a frame's grain starts in the stretched buffers
    long long stepDue(long long frame, int step) const;
    // Output samples from `emitted` up to `ready` are due; read out here
    // when a step would move the buffers.
    void runDueSteps(float *const *outputs, int &emitted, int ready);
    // Each channel's next `count` samples into its input buffer, made safe.
    void takeInput(const float *const *inputs, int offset, int count);
    void runStep(long long frame, int step);
    void analyse(Channel &channel, long long frame);
    void turnPeaks(int hop);
    void turnPartials(int hop);
    void keepLevel();
    void checkLevel(long long frame, int from, int to);
    void synthesiseClusters(const Channel &channel, std::complex<float> *out, const std::complex<float> *moved);
    void shareFrame(long long frame);
    bool landsBeforeGrain(long long offset) const;
    void synthesise(Channel &channel, long long frame);
    void finishFrame(long long frame);
    void addWindowSum(long long frame);
    void makeRoomForGrain(long long frame);
    int regionEndAfter(std::size_t index) const;
    void emitOutput(float *const *outputs, int offset, int frames);

    const double sampleRate;
    const int frameSize;
    int analysisHop = 0;
    int channelCount = 0;
    double ratio = 1;
    bool keepFormants = false;
    float formantBase = 0;

    // Derived from the ratio.
    int latency = 0;
    int spread = 0;              // input samples over which a frame's steps are spread
    int silentHead = 0;          // samples at the start of the synthesis window that are zero
    long long prePad = 0;        // silent samples in front of the stream
    int oversampling = 1;        // stretched samples per sample of the stretched signal's own rate
    int grainSize = 0;           // stretched samples of one frame
    double readOffset = 0;       // stretched position of output sample 0
    double readStep = 1;         // and how far the next one is
    int bandBins = 0;            // bins kept (the rest would alias)
    int clusterBins = 0;         // close partials are fitted together below this bin

    bool started = false;
    long long available = 0;     // stream samples present, pad included
    long long inputBase = 0;     // stream index of input[0]
    long long stretchedBase = 0; // stretched index of stretched[0]
    long long finalUpTo = 0;     // stretched samples before this are final and divided
    long long nextFrame = 0;     // the frame whose steps are run next
    int nextStep = 0;
    long long outputPosition = 0;
    int inputCapacity = 0;
    int stretchedCapacity = 0;

    std::vector<Channel> channels;
    std::vector<float> windowSum; // from stretchedBase on, shared by the channels
    std::vector<float> analysisWindow;
    std::vector<float> synthesisWindow;
    std::vector<float> grainWindow; // analysis times synthesis window: what one frame adds to the sum
    RealFft fft;
    std::unique_ptr<RealFft> synthesisFft; // twice the frame, for the stretched signal at twice its rate
    ResamplingKernel kernel;
    PeakPicker peakPicker;
    PartialFitter fitter;
    OnsetDetector onsetDetector;
    FormantEnvelope formants;
    std::vector<const std::complex<float> *> spectra; // each channel's, for the fitter
    std::vector<const float *> channelInputs;         // each channel's input buffer, for the onsets

    // Shared by the channels within one frame.
    std::vector<float> summedPower;
    std::vector<float> previousSummedPower;
    std::vector<float> referencePower; // the last frame before the onset being carried
    std::vector<int> peaks;
    // Each bin's turn on output (output phase less input phase, summed
    // over the channels as out times the input's conjugate): where the
    // next frame's peaks turn on from.
    std::vector<std::complex<float>> outputTurn;
    std::vector<std::complex<float>> synthesisSpectrum; // one channel's output bins
    std::vector<float> tailShare;
    bool attack = false;          // the frame holds an onset
    bool tail = false;            // the frame holds an onset that lands before its grain sounds
    std::vector<std::complex<float>> moveTurn; // the phase slope that moves the onset into place
    double attackMove = 0;        // by how many samples
    int keepFrom = 0;             // the part of the frame that the move keeps inside it, when
    int keepTo = 0;               // the rest would come round into the sounding part
    std::vector<std::complex<float>> movedSpectrum; // the onset's bins, of that part only

    long long carriedOnset = -1;  // the onset the frames are being reset for
    // The overlap-add's level against the frames' (keeping formants).
    double energyMemory = 0;      // what a frame keeps of the sums before it
    double wentEnergy = 0;        // what went in
    double bandPower = 0;         // the frame's power in the band kept, all channels
    float abovePower = 0;         // and above it
    double heardEnergy = 0;       // what the overlap-add gave
    float levelCorrection = 1;    // on the frames' gains
    // Scratch of one frame.
    std::vector<std::complex<float>> peakTurn; // per peak, its turn and gain and where its region starts
    std::vector<float> peakGain;
    std::vector<float> driftReal; // per peak, its turn since the previous frame, then its advance
    std::vector<float> driftImag;
    std::vector<float> peakColumns; // per peak, the values its turn is worked out from, a column each
    std::vector<int> regionStarts;
    std::vector<std::complex<float>> unitCircle; // e^(2 pi i m / N)
    static constexpr int outputBatch = 64;
    std::vector<float> coefficients; // the resampler's taps for a batch of output samples
    std::vector<int> batchStart;     // where each one's taps start in the stretched buffers, or -1
};

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA
