#include "SignalAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tamsel::test
{
double toneAmplitude (const std::vector<float>& samples, double frequencyHz, double sampleRate)
{
    if (samples.empty())
        return 0.0;

    const auto n = samples.size();
    const auto step = std::polar (1.0, -2.0 * M_PI * frequencyHz / sampleRate);
    std::complex<double> phasor (1.0, 0.0);
    std::complex<double> sum;
    double windowSum = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) n);
        sum += (double) samples[i] * window * phasor;
        windowSum += window;
        phasor *= step;
    }

    return 2.0 * std::abs (sum) / windowSum;
}

double strongestFrequency (const std::vector<float>& samples, double sampleRate,
                           double lowHz, double highHz, double stepHz)
{
    double best = lowHz;
    double bestAmplitude = -1.0;

    for (auto f = lowHz; f <= highHz; f += stepHz)
    {
        const auto amplitude = toneAmplitude (samples, f, sampleRate);

        if (amplitude > bestAmplitude)
        {
            bestAmplitude = amplitude;
            best = f;
        }
    }

    return best;
}

double rms (const std::vector<float>& samples)
{
    if (samples.empty())
        return 0.0;

    double sum = 0.0;

    for (auto s : samples)
        sum += (double) s * (double) s;

    return std::sqrt (sum / (double) samples.size());
}

double peakOf (const std::vector<float>& samples)
{
    double peak = 0.0;

    for (auto s : samples)
        peak = std::max (peak, (double) std::abs (s));

    return peak;
}

} // namespace tamsel::test
