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

} // namespace PitchShiftQuality
