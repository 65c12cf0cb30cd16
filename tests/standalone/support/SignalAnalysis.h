#pragma once

#include <vector>

namespace tamsel::test
{
// Amplitude of the component at the given frequency (Hann-windowed single-bin DFT);
// a full-scale sine at that frequency gives about 1.
double toneAmplitude (const std::vector<float>& samples, double frequencyHz, double sampleRate);

// The frequency with the largest toneAmplitude between lowHz and highHz, in steps of stepHz.
double strongestFrequency (const std::vector<float>& samples, double sampleRate,
                           double lowHz, double highHz, double stepHz);

double rms (const std::vector<float>& samples);

double peakOf (const std::vector<float>& samples);

} // namespace tamsel::test
