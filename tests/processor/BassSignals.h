#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

// Notes as a bass plays them, for the tuner's tests.
namespace tamsel::test
{
// Equal temperament, A4 = 440 Hz = note 69; B0 is note 23, E1 28, G3 55.
inline double noteHz (int note, double cents = 0.0)
{
    return 440.0 * std::pow (2.0, (note - 69 + cents / 100.0) / 12.0);
}

inline std::string noteName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    return names[((note % 12) + 12) % 12] + std::to_string (note / 12 - 1);
}

// Cents from `reference` to `hz`.
inline double centsFrom (double hz, double reference)
{
    return 1200.0 * std::log2 (hz / reference);
}

// Nearest note number of a frequency.
inline int nearestNote (double hz)
{
    return (int) std::lround (69.0 + 12.0 * std::log2 (hz / 440.0));
}

enum class Waveform
{
    sine,
    sawtooth,
    pluck
};

inline const char* waveformName (Waveform w)
{
    return w == Waveform::sine ? "sine" : w == Waveform::sawtooth ? "sawtooth" : "pluck";
}

// Sum of harmonics k = 1, 2, ... below `highestHz` (and below 0.45 of the rate), each of
// amplitude amplitude(k) at the start, starting at phase(k) and decaying by decay(k) per
// second (in nepers). Each harmonic is a rotating phasor, exact in frequency; all of them
// turn together sample by sample, which keeps even long signals quick to make.
template <typename Amplitude, typename Phase, typename Decay>
std::vector<float> harmonics (double frequency, double sampleRate, int numSamples, double highestHz,
                              Amplitude amplitude, Phase phase, Decay decay)
{
    const double limit = std::min (highestHz, 0.45 * sampleRate);
    std::vector<double> re, im, stepRe, stepIm;

    for (int k = 1; k * frequency < limit; ++k)
    {
        const auto start = std::polar ((double) amplitude (k), (double) phase (k));
        const auto step = std::polar (std::exp (-decay (k) / sampleRate), 2.0 * 3.14159265358979323846 * k * frequency / sampleRate);
        re.push_back (start.real());
        im.push_back (start.imag());
        stepRe.push_back (step.real());
        stepIm.push_back (step.imag());
    }

    std::vector<float> samples ((size_t) numSamples);

    for (auto& sample : samples)
    {
        double sum = 0.0;

        for (size_t k = 0; k < re.size(); ++k)
        {
            sum += im[k];
            const double r = re[k] * stepRe[k] - im[k] * stepIm[k];
            im[k] = re[k] * stepIm[k] + im[k] * stepRe[k];
            re[k] = r;
        }

        sample = (float) sum;
    }

    return samples;
}

// A steady note of the given waveform at `level` peak (about), or a plucked one: a string
// struck at once, its second and third harmonics stronger than the fundamental, as a bass's
// low strings sound, the higher harmonics dying away faster.
inline std::vector<float> bassNote (Waveform waveform, double frequency, double sampleRate, int numSamples, float level = 0.5f)
{
    switch (waveform)
    {
        case Waveform::sine:
            return harmonics (frequency, sampleRate, numSamples, frequency * 1.5,
                              [=] (int) { return level; }, [] (int) { return 0.3; }, [] (int) { return 0.0; });

        case Waveform::sawtooth:
            // Band-limited to 8 kHz: partials above half the tuner's decimated rate (6 kHz at
            // 48 kHz), which a decimation without a low-pass would fold back.
            return harmonics (frequency, sampleRate, numSamples, 8000.0,
                              [=] (int k) { return 0.55 * level / k; }, [] (int) { return 0.0; }, [] (int) { return 0.0; });

        case Waveform::pluck:
        default:
            return harmonics (
                frequency, sampleRate, numSamples, 4000.0,
                [=] (int k)
                {
                    const double relative = k == 1 ? 0.35 : k == 2 ? 1.0 : k == 3 ? 0.8 : 2.4 / std::pow ((double) k, 1.3);
                    return 0.3 * level * relative;
                },
                [] (int k) { return 1.7 * k * k; }, // fixed, unrelated phases
                [] (int k) { return 1.5 + 0.6 * k; });
    }
}

// Deterministic white noise, uniform in -amplitude .. amplitude.
inline std::vector<float> whiteNoise (int numSamples, float amplitude, uint32_t seed)
{
    std::vector<float> samples ((size_t) numSamples);
    uint32_t state = seed * 2654435761u + 1u;

    for (auto& s : samples)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        s = amplitude * (float) ((double) state / 2147483648.0 - 1.0);
    }

    return samples;
}

// White noise through a first difference: most of its power lies far above a bass's notes.
inline std::vector<float> hiss (int numSamples, float amplitude, uint32_t seed)
{
    auto samples = whiteNoise (numSamples + 1, amplitude * 0.5f, seed);

    for (size_t i = 0; i + 1 < samples.size(); ++i)
        samples[i] = samples[i + 1] - samples[i];

    samples.pop_back();
    return samples;
}

// White noise summed up, with a slow leak back to zero: rumble whose correlation falls
// slowly from lag to lag, scaled to the given peak.
inline std::vector<float> brownNoise (int numSamples, float peak, uint32_t seed)
{
    auto samples = whiteNoise (numSamples, 1.0f, seed);
    double sum = 0.0, largest = 1.0e-9;

    for (auto& s : samples)
    {
        sum = 0.9995 * sum + s;
        s = (float) sum;
        largest = std::max (largest, std::abs (sum));
    }

    for (auto& s : samples)
        s = (float) (s * peak / largest);

    return samples;
}

// Two signals sample by sample.
inline std::vector<float> mix (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];

    return a;
}
} // namespace tamsel::test
