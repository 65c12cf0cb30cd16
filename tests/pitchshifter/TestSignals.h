#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Test signals and measurements for the pitch shifter.
namespace tamsel::testsignals
{

using Signal = std::vector<float>;

Signal sine (double frequency, double sampleRate, int samples, double amplitude = 0.5);
Signal sawtooth (double frequency, double sampleRate, int samples, double amplitude = 0.5);   // band-limited
Signal pluck (double frequency, double sampleRate, int samples, uint32_t seed = 1);           // Karplus-Strong
Signal lowpassNoise (double cutoffRatio, int samples, uint32_t seed = 1);                      // cutoff / sample rate
Signal silence (int samples);
Signal concat (const std::vector<Signal>& parts);

// Block sizes to cut a signal into; called with the position, returns the next block size.
using BlockSizes = std::function<int (int64_t)>;
BlockSizes fixedBlocks (int size);
BlockSizes randomBlocks (int maxSize, uint32_t seed);

struct ShifterRun
{
    int channels = 1;
    int blockSamples = 576;
    int intervalSamples = 144;
    bool split = false;
    float semitones = -1.0f;
};

// Runs the shifter on each channel's signal (all of one length) in the given block sizes.
std::vector<Signal> runShifter (const std::vector<Signal>& inputs, const BlockSizes& blocks, const ShifterRun& settings = {});
Signal runShifter (const Signal& input, const BlockSizes& blocks, const ShifterRun& settings = {});

// Frequency of the strongest spectral peak within +-1.5 semitones of the guess, to a small
// fraction of a cent (windowed spectrum, then a fine search of the windowed transform).
double measureFrequency (const Signal& x, int start, int length, double sampleRate, double guess);

double cents (double measured, double expected);

double rmsDb (const Signal& x, int start, int length);
double crestFactorDb (const Signal& x, int start, int length);

// Peak-to-peak over mean of the envelope (magnitude of the analytic signal).
double amplitudeModulation (const Signal& x, int start, int length);

// Energy farther than 1/6 semitone from every multiple of the fundamental, relative to the
// total, in dB. The window is long enough to resolve that band at the fundamental.
double energyOffPartialsDb (const Signal& x, int start, int length, double sampleRate, double fundamental);

// Samples needed for energyOffPartialsDb to resolve 1/6 semitone at this fundamental.
int resolvingLength (double sampleRate, double fundamental);

// Index of the first sample whose magnitude exceeds the threshold, or -1.
int firstAbove (const Signal& x, float threshold, int from = 0);

// Delay of the output against the input estimated in windows of the output: for each window
// the delay (in -64 .. 1300) at which the input, read at the given ratio of its rate, best
// matches the output (highest normalised correlation).
std::vector<double> windowedDelays (const Signal& input, const Signal& output, int start, int end, int hop, double ratio);

} // namespace tamsel::testsignals
