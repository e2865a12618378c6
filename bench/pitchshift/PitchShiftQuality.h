#pragma once

#include "PitchEngine.h"

#include <functional>
#include <memory>
#include <vector>

// Measurements of a pitch engine's sound, driven the way the library drives
// it (through PitchShifter, 1024-frame blocks), for the benchmark's table.
namespace PitchShiftQuality {

using EngineFactory = std::function<std::unique_ptr<tivoro::pitchshift::PitchEngine>(double sampleRate)>;

struct Tone {
    double cents = 0;   // error of the 440 Hz tone after the shift
    double spurDbc = 0; // largest component beside the tone, dB below it
    double levelDb = 0; // output level against the input's
    double spurHz = 0;  // where the largest spur is
};
Tone tone(const EngineFactory &factory, double sampleRate, double semitones, bool keepFormants);

// Lag of clicks' energy centres minus the reported latency, in ms: the
// mean over eight clicks, and the one farthest off.
struct ClickLag {
    double meanErrorMs = 0;
    double worstErrorMs = 0;
};
ClickLag clickLag(const EngineFactory &factory, double sampleRate, double semitones);

struct Formants {
    double misfitToKept = 0;    // dB, against the envelope left in place
    double misfitToShifted = 0; // dB, against the envelope moved with the pitch
};
Formants vowel(const EngineFactory &factory, double semitones, bool keepFormants);

struct Transients {
    double preEchoDb = 0;   // energy in the 20 ms before each onset against the 20 ms after, mean in dB
    double riseTimeMs = 0;  // 10 % to 90 % of the onset's envelope peak, mean
};
Transients clickTrain(const EngineFactory &factory, double semitones);
Transients pluckedMelody(const EngineFactory &factory, double semitones);

// A sung vowel (a pulse train through three resonances) with a 6 Hz
// vibrato of half a semitone either way, formants kept.
struct Voice {
    double f0ErrorCents = 0;  // RMS of the fundamental's error along the vibrato, a constant delay taken out
    double envelopeMisfit = 0; // dB, the harmonics' levels against the resonances left in place
    double delayMs = 0;       // the delay taken out, beyond the reported latency
};
Voice vibratoVoice(const EngineFactory &factory, double fundamental, double semitones);

// Three harmonic notes held together (A major, six partials each).
struct Chord {
    double noteErrorCents = 0; // worst of the three notes, from their partials
    double offPartialsDb = 0;  // energy away from every expected partial, against the whole
    double wobbleDb = 0;       // largest standard deviation over time of a partial's level
};
Chord chord(const EngineFactory &factory, double semitones);

// Drums, bass and chords together.
struct Dense {
    double fluxCorrelation = 0; // of the output's spectral flux with the input's
    double preEchoDb = 0;       // energy in the 20 ms before each drum hit against the 20 ms after
};
Dense denseMix(const EngineFactory &factory, double semitones);

// Syllable-like bursts of shaped noise with sharp onsets, formants kept: the
// energy in the 20 ms before each onset against the 20 ms after (dB).
double speechBursts(const EngineFactory &factory, double semitones);

// The relation between channels on a mix of sources panned apart (a
// plucked melody, chords, drums, hi-hats, a bass line and a sung vowel),
// each by level and, with `delays`, by a fraction of a millisecond in some
// channels too: 2 channels at 48 kHz, or 6 at 44.1 kHz (each a mix of its
// own). The measures of SignalAnalysis::channelRelation on each pair of
// neighbouring channels, input against output: the largest difference
// over the pairs, and the first pair's input value.
struct StereoImage {
    double coherenceError = 0;
    double phaseError = 0;     // radians
    double downmixError = 0;   // dB
    // The same against what a shift that keeps each source's own image
    // can give: the input below the band a true shift keeps (r times the
    // half rate upward, all of it downward), and keeping formants, with
    // each delay between the channels over r as well (the channels turned
    // alike keep each source's phase difference at the frequency it came
    // from, so a delay comes out over r; keeping formants, the measures'
    // weights stay at the frequencies the levels stay at).
    double keptCoherenceError = 0;
    double keptPhaseError = 0;
    double keptDownmixError = 0;
    double inputCoherence = 0;
    double inputPhase = 0;
    double outputCoherence = 0; // first pair
    double outputPhase = 0;
};
StereoImage stereoImage(const EngineFactory &factory, int channels, double semitones, bool keepFormants, bool delays);

// A sine swept from 4 kHz to 0.499 of the rate: the highest output
// frequency at which the output, at the frequency where the sweep belongs,
// stands within 6 dB of the input (kHz), and the ideal edge, r times the
// half rate (or the half rate upward).
struct BandEdge {
    double edgeKHz = 0;
    double idealKHz = 0;
};
BandEdge bandEdge(const EngineFactory &factory, double rate, double semitones);

// Output level against the input's (dB): a sung vowel, or the dense mix.
double levelChangeDb(const EngineFactory &factory, bool voice, double semitones, bool keepFormants);

// Steps of the 12-17 kHz band from one 5.8 ms window to the next on the
// dense mix with formants kept (mean absolute dB, where the band is above
// -90 dB), the output's less the input's in the band the output's came
// from.
double highBandStepDb(const EngineFactory &factory, double semitones);

// CPU time of the costliest call among calls of `block` frames (stereo,
// formants kept, the dense mix at `sampleRate`), as a share of the call's
// real-time budget: per call the least of a few runs, so that what is
// measured is the work the call carries, not the machine's interruptions.
double worstBlockShare(const EngineFactory &factory, double sampleRate, int block, double semitones);

} // namespace PitchShiftQuality
