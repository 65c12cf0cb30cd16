#include "TestSignals.h"

#include "PitchShifter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>

namespace tamsel::testsignals
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double kaiserBeta = 7.0;      // leaks about -51 dB beyond +-2.5 bins
    constexpr double mainLobeBins = 2.5;

    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    std::vector<double> kaiserWindow (int length)
    {
        std::vector<double> w ((size_t) length);
        const double norm = besselI0 (kaiserBeta);
        for (int n = 0; n < length; ++n)
        {
            const double t = 2.0 * n / (length - 1) - 1.0;
            w[(size_t) n] = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - t * t))) / norm;
        }
        return w;
    }

    int nextPowerOfTwo (int n)
    {
        int p = 1;
        while (p < n)
            p <<= 1;
        return p;
    }

    // Power spectrum of the windowed segment, zero-padded to fftSize.
    std::vector<double> powerSpectrum (const Signal& x, int start, int length, int fftSize)
    {
        const auto window = kaiserWindow (length);
        std::vector<double> in ((size_t) fftSize, 0.0);
        for (int n = 0; n < length; ++n)
            in[(size_t) n] = window[(size_t) n] * x[(size_t) (start + n)];

        std::vector<fftw_complex> out ((size_t) (fftSize / 2 + 1));
        const auto plan = fftw_plan_dft_r2c_1d (fftSize, in.data(), out.data(), FFTW_ESTIMATE);
        fftw_execute (plan);
        fftw_destroy_plan (plan);

        std::vector<double> power (out.size());
        for (size_t k = 0; k < out.size(); ++k)
            power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
        return power;
    }

    double transformMagnitude (const Signal& x, const std::vector<double>& window, int start, double cyclesPerSample)
    {
        // Rotating phasor in double keeps this accurate over millions of samples.
        const std::complex<double> step = std::polar (1.0, -2.0 * pi * cyclesPerSample);
        std::complex<double> phasor = 1.0, sum = 0.0;
        for (size_t n = 0; n < window.size(); ++n)
        {
            sum += window[n] * (double) x[(size_t) start + n] * phasor;
            phasor *= step;
            if ((n & 1023) == 1023)
                phasor /= std::abs (phasor);
        }
        return std::abs (sum);
    }
}

//==============================================================================
Signal sine (double frequency, double sampleRate, int samples, double amplitude)
{
    Signal x ((size_t) samples);
    for (int n = 0; n < samples; ++n)
        x[(size_t) n] = (float) (amplitude * std::sin (2.0 * pi * std::fmod (frequency * n / sampleRate, 1.0)));
    return x;
}

Signal sawtooth (double frequency, double sampleRate, int samples, double amplitude)
{
    // One period with every harmonic below Nyquist, built by an inverse FFT, then read with
    // cubic interpolation (the table is oversampled enough for that to be exact to ~-80 dB).
    constexpr int tableSize = 1 << 16;
    const int harmonics = (int) std::floor ((0.5 * sampleRate - 1.0) / frequency);

    std::vector<fftw_complex> spectrum ((size_t) (tableSize / 2 + 1));
    for (auto& bin : spectrum)
        bin[0] = bin[1] = 0.0;
    for (int k = 1; k <= harmonics; ++k)
        spectrum[(size_t) k][1] = -((k % 2) ? 1.0 : -1.0) / k;     // sum of (-1)^(k+1) sin(k phase) / k

    std::vector<double> table ((size_t) tableSize);
    const auto plan = fftw_plan_dft_c2r_1d (tableSize, spectrum.data(), table.data(), FFTW_ESTIMATE);
    fftw_execute (plan);
    fftw_destroy_plan (plan);

    double peak = 0.0;
    for (double v : table)
        peak = std::max (peak, std::abs (v));

    Signal x ((size_t) samples);
    for (int n = 0; n < samples; ++n)
    {
        const double position = std::fmod (frequency * n / sampleRate, 1.0) * tableSize;
        const auto i = (int) position;
        const double t = position - i;
        const double xm1 = table[(size_t) ((i - 1) & (tableSize - 1))];
        const double x0 = table[(size_t) i];
        const double x1 = table[(size_t) ((i + 1) & (tableSize - 1))];
        const double x2 = table[(size_t) ((i + 2) & (tableSize - 1))];
        const double value = x0 + t * (0.5 * (x1 - xm1) + t * ((xm1 - 2.5 * x0 + 2.0 * x1 - 0.5 * x2)
                                                               + t * (0.5 * (x2 - xm1) + 1.5 * (x0 - x1))));
        x[(size_t) n] = (float) (amplitude * value / peak);
    }
    return x;
}

Signal pluck (double frequency, double sampleRate, int samples, uint32_t seed)
{
    // Loop delay = line + 0.5 (two-point average) + allpass delay, tuned to the period.
    const double period = sampleRate / frequency;
    const int lineLength = (int) std::floor (period - 0.6);
    const double fraction = period - 0.5 - lineLength;
    const double allpass = (1.0 - fraction) / (1.0 + fraction);
    constexpr double loss = 0.9995;

    std::mt19937 random (seed);
    std::uniform_real_distribution<double> uniform (-0.5, 0.5);
    std::vector<double> line ((size_t) lineLength);
    double mean = 0.0;
    for (auto& v : line)
        mean += (v = uniform (random));
    mean /= lineLength;
    for (auto& v : line)
        v -= mean;     // a DC offset would circulate for ever

    Signal x ((size_t) samples);
    double previous = 0.0, apIn = 0.0, apOut = 0.0;
    size_t index = 0;

    for (int n = 0; n < samples; ++n)
    {
        const double delayed = line[index];
        const double average = 0.5 * (delayed + previous);
        previous = delayed;
        apOut = allpass * average + apIn - allpass * apOut;
        apIn = average;
        line[index] = loss * apOut;
        index = (index + 1) % line.size();
        x[(size_t) n] = (float) delayed;
    }
    return x;
}

Signal lowpassNoise (double cutoffRatio, int samples, uint32_t seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> gauss (0.0, 1.0);
    const double a = std::exp (-2.0 * pi * cutoffRatio);
    double s1 = 0.0, s2 = 0.0;

    Signal x ((size_t) samples);
    for (int n = 0; n < samples; ++n)
    {
        s1 = a * s1 + (1.0 - a) * gauss (random);
        s2 = a * s2 + (1.0 - a) * s1;
        x[(size_t) n] = (float) (s2 * 2.0 / std::sqrt (cutoffRatio));
    }
    return x;
}

Signal silence (int samples)
{
    return Signal ((size_t) samples, 0.0f);
}

Signal concat (const std::vector<Signal>& parts)
{
    Signal x;
    for (const auto& part : parts)
        x.insert (x.end(), part.begin(), part.end());
    return x;
}

BlockSizes fixedBlocks (int size)
{
    return [size] (int64_t) { return size; };
}

BlockSizes randomBlocks (int maxSize, uint32_t seed)
{
    auto random = std::make_shared<std::mt19937> (seed);
    return [random, maxSize] (int64_t)
    {
        return std::uniform_int_distribution<int> (1, maxSize) (*random);
    };
}

std::vector<Signal> runShifter (const std::vector<Signal>& inputs, const BlockSizes& blocks, const ShifterRun& settings)
{
    PitchShifter shifter;
    shifter.configure (settings.channels, settings.blockSamples, settings.intervalSamples, settings.split);
    shifter.setTransposeSemitones (settings.semitones, 0.0f);

    const auto length = (int64_t) inputs.front().size();
    std::vector<Signal> outputs (inputs.size(), Signal ((size_t) length));
    std::vector<const float*> in (inputs.size());
    std::vector<float*> out (inputs.size());

    for (int64_t position = 0; position < length;)
    {
        const auto count = (int) std::min<int64_t> (blocks (position), length - position);
        for (size_t c = 0; c < inputs.size(); ++c)
        {
            in[c] = inputs[c].data() + position;
            out[c] = outputs[c].data() + position;
        }
        shifter.process (in.data(), count, out.data(), count);
        position += count;
    }
    return outputs;
}

Signal runShifter (const Signal& input, const BlockSizes& blocks, const ShifterRun& settings)
{
    return runShifter (std::vector<Signal> { input }, blocks, settings).front();
}

//==============================================================================
double measureFrequency (const Signal& x, int start, int length, double sampleRate, double guess)
{
    const int fftSize = 4 * nextPowerOfTwo (length);
    const auto power = powerSpectrum (x, start, length, fftSize);
    const double binHz = sampleRate / fftSize;

    const auto lo = (size_t) std::max (1.0, std::floor (guess * std::pow (2.0, -1.5 / 12.0) / binHz));
    const auto hi = std::min (power.size() - 2, (size_t) std::ceil (guess * std::pow (2.0, 1.5 / 12.0) / binHz));
    size_t best = lo;
    for (size_t k = lo; k <= hi; ++k)
        if (power[k] > power[best])
            best = k;

    // Golden-section search of the windowed transform around the best bin.
    const auto window = kaiserWindow (length);
    double a = (best - 1.0) / fftSize, b = (best + 1.0) / fftSize;
    const double ratio = 0.5 * (std::sqrt (5.0) - 1.0);
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double fc = transformMagnitude (x, window, start, c), fd = transformMagnitude (x, window, start, d);

    for (int i = 0; i < 40 && (b - a) * sampleRate > 1.0e-6 * guess; ++i)
    {
        if (fc > fd)
        {
            b = d; d = c; fd = fc;
            c = b - ratio * (b - a);
            fc = transformMagnitude (x, window, start, c);
        }
        else
        {
            a = c; c = d; fc = fd;
            d = a + ratio * (b - a);
            fd = transformMagnitude (x, window, start, d);
        }
    }
    return 0.5 * (a + b) * sampleRate;
}

double cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}

double rmsDb (const Signal& x, int start, int length)
{
    double sum = 0.0;
    for (int n = start; n < start + length; ++n)
        sum += (double) x[(size_t) n] * x[(size_t) n];
    return 10.0 * std::log10 (sum / length + 1.0e-30);
}

double crestFactorDb (const Signal& x, int start, int length)
{
    double peak = 0.0;
    for (int n = start; n < start + length; ++n)
        peak = std::max (peak, (double) std::abs (x[(size_t) n]));
    return 20.0 * std::log10 (peak + 1.0e-30) - rmsDb (x, start, length);
}

double amplitudeModulation (const Signal& x, int start, int length)
{
    // Envelope = magnitude of the analytic signal (one-sided spectrum). The segment's ends are
    // tapered so that cutting it off does not show up as modulation, and left out.
    const int fftSize = 2 * nextPowerOfTwo (length);
    const int taper = length / 10;
    std::vector<fftw_complex> buffer ((size_t) fftSize);
    for (int n = 0; n < fftSize; ++n)
    {
        const double edge = std::min (n, length - 1 - n);
        const double gain = n >= length ? 0.0 : edge >= taper ? 1.0 : 0.5 - 0.5 * std::cos (pi * edge / taper);
        buffer[(size_t) n][0] = n < length ? gain * x[(size_t) (start + n)] : 0.0;
        buffer[(size_t) n][1] = 0.0;
    }

    const auto forward = fftw_plan_dft_1d (fftSize, buffer.data(), buffer.data(), FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_execute (forward);
    fftw_destroy_plan (forward);

    for (int k = 1; k < fftSize / 2; ++k)
    {
        buffer[(size_t) k][0] *= 2.0;
        buffer[(size_t) k][1] *= 2.0;
    }
    for (int k = fftSize / 2 + 1; k < fftSize; ++k)
        buffer[(size_t) k][0] = buffer[(size_t) k][1] = 0.0;

    const auto inverse = fftw_plan_dft_1d (fftSize, buffer.data(), buffer.data(), FFTW_BACKWARD, FFTW_ESTIMATE);
    fftw_execute (inverse);
    fftw_destroy_plan (inverse);

    double lo = 1.0e30, hi = 0.0, sum = 0.0;
    int count = 0;
    for (int n = taper; n < length - taper; ++n)
    {
        const double envelope = std::hypot (buffer[(size_t) n][0], buffer[(size_t) n][1]) / fftSize;
        lo = std::min (lo, envelope);
        hi = std::max (hi, envelope);
        sum += envelope;
        ++count;
    }
    return (hi - lo) / (sum / count);
}

int resolvingLength (double sampleRate, double fundamental)
{
    const double bandHz = fundamental * (1.0 - std::pow (2.0, -1.0 / 72.0));
    return (int) std::ceil (mainLobeBins * sampleRate / bandHz);
}

double energyOffPartialsDb (const Signal& x, int start, int length, double sampleRate, double fundamental)
{
    const int fftSize = 2 * nextPowerOfTwo (length);
    const auto power = powerSpectrum (x, start, length, fftSize);
    const double binHz = sampleRate / fftSize;
    const double below = std::pow (2.0, -1.0 / 72.0), above = std::pow (2.0, 1.0 / 72.0);

    double total = 0.0, off = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
    {
        const double f = k * binHz;
        const double partial = std::max (1.0, std::round (f / fundamental)) * fundamental;
        total += power[k];
        if (f < partial * below || f > partial * above)
            off += power[k];
    }
    return 10.0 * std::log10 (off / total + 1.0e-30);
}

int firstAbove (const Signal& x, float threshold, int from)
{
    for (size_t n = (size_t) from; n < x.size(); ++n)
        if (std::abs (x[n]) > threshold)
            return (int) n;
    return -1;
}

std::vector<double> windowedDelays (const Signal& input, const Signal& output, int start, int end, int hop, double ratio)
{
    // Output sample centre + u is input position centre - delay + ratio * u, read with linear
    // interpolation; the window is short enough for the delay to be nearly constant in it.
    constexpr int half = 128, minLag = -64, maxLag = 1300;
    std::vector<int> offsets;
    std::vector<double> fractions;
    for (int u = -half; u < half; ++u)
    {
        const double position = ratio * u;
        offsets.push_back ((int) std::floor (position));
        fractions.push_back (position - std::floor (position));
    }

    std::vector<double> delays;
    for (int centre = start; centre + half <= end; centre += hop)
    {
        double outEnergy = 0.0;
        for (int u = -half; u < half; ++u)
            outEnergy += (double) output[(size_t) (centre + u)] * output[(size_t) (centre + u)];

        auto score = [&] (int lag)
        {
            double dot = 0.0, inEnergy = 0.0;
            for (size_t k = 0; k < offsets.size(); ++k)
            {
                const auto index = (size_t) (centre - lag + offsets[k]);
                const double v = input[index] + fractions[k] * (input[index + 1] - input[index]);
                dot += v * output[(size_t) (centre - half) + k];
                inEnergy += v * v;
            }
            return dot / std::sqrt (outEnergy * inEnergy + 1.0e-30);
        };

        // Every third lag, then the neighbours of the best: the noise is low-passed well below
        // a third of the sample rate, so its correlation peak is wider than that.
        int bestLag = minLag;
        double bestScore = -2.0;
        for (int lag = minLag; lag <= maxLag; lag += 3)
        {
            const double s = score (lag);
            if (s > bestScore)
                bestScore = s, bestLag = lag;
        }
        const int coarseBest = bestLag;
        for (int lag = std::max (minLag, coarseBest - 2); lag <= std::min (maxLag, coarseBest + 2); ++lag)
        {
            const double s = score (lag);
            if (s > bestScore)
                bestScore = s, bestLag = lag;
        }
        delays.push_back (bestLag);
    }
    return delays;
}

} // namespace tamsel::testsignals
