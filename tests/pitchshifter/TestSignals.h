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

// A sawtooth whose frequency follows the track (one value per sample) with a continuous phase,
// band-limited at the track's highest frequency.
Signal sawtooth (const std::vector<double>& frequencies, double sampleRate, double amplitude = 0.5);

// Karplus-Strong, made at 44.1 or 48 kHz and brought to higher rates by a whole factor, so a
// pluck is the same sound at every rate.
Signal pluck (double frequency, double sampleRate, int samples, uint32_t seed = 1);

// The frequency pluck really plays: its loop filter's phase delay moves it a little.
double pluckFrequency (double frequency, double sampleRate);

Signal lowpassNoise (double cutoffRatio, int samples, uint32_t seed = 1);                      // cutoff / sample rate
Signal silence (int samples);
Signal concat (const std::vector<Signal>& parts);

// Reads x at a varying speed (one value per output sample; 1 plays it as it is): bends whatever
// x plays by that factor, with a continuous phase.
Signal warp (const Signal& x, const std::vector<double>& speeds);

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

// The settings the processor uses at a sample rate: 576 and 144 samples per started 48 kHz.
ShifterRun shifterAt (double sampleRate);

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

// Energy farther than toleranceCents from every harmonic of each of the notes, relative to the
// total, in dB: a chord's version of energyOffPartialsDb.
double energyOffHarmonicsDb (const Signal& x, int start, int length, double sampleRate,
                             const std::vector<double>& fundamentals, double toleranceCents);

// Samples needed to resolve toleranceCents (1/6 semitone by default) at this fundamental.
int resolvingLength (double sampleRate, double fundamental, double toleranceCents = 100.0 / 6.0);

// Pitch of analysis frames: for each frame of frameLength samples, starting every hop samples
// from start while the frame ends by end, the fundamental found as the highest normalised
// autocorrelation over lags within +-rangeCents of the period of expected, refined to a
// fraction of a sample. A result at the edge of that range means no period was found in it.
// lowpassMultiple > 0 first low-passes the signal (zero phase) at that multiple of expected:
// a gliding single note's estimate then does not depend on where the frame starts; a second
// note a few semitones lower would dominate what is left, so chords are measured as they are.
std::vector<double> framePitches (const Signal& x, int start, int end, int frameLength, int hop, double sampleRate,
                                  double expected, double rangeCents = 300.0, double lowpassMultiple = 0.0);

// Index of the first sample whose magnitude exceeds the threshold, or -1.
int firstAbove (const Signal& x, float threshold, int from = 0);

// Delay of the output against the input estimated in windows of the output: for each window
// the delay (in -64 .. maxDelay) at which the input, read at the given ratio of its rate, best
// matches the output, and that match (normalised correlation). Windows across a crossfade
// between taps that differ match poorly at any delay.
struct WindowDelay
{
    double delay, match;
};
std::vector<WindowDelay> windowedDelays (const Signal& input, const Signal& output, int start, int end, int hop, double ratio,
                                         int maxDelay = 1300);

} // namespace tamsel::testsignals
