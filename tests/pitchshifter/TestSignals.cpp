#include "TestSignals.h"

#include "PitchShifter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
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

    // Made once per length: a measurement of seconds at 192 kHz asks for the same one often.
    const std::vector<double>& kaiserWindow (int length)
    {
        static std::map<int, std::vector<double>> windows;
        auto& w = windows[length];
        if (w.empty())
        {
            w.resize ((size_t) length);
            const double norm = besselI0 (kaiserBeta);
            for (int n = 0; n < length; ++n)
            {
                const double t = 2.0 * n / (length - 1) - 1.0;
                w[(size_t) n] = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - t * t))) / norm;
            }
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
        const auto& window = kaiserWindow (length);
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

    // Autocorrelation of a frame by FFT, planned once per size.
    class FrameCorrelator
    {
    public:
        explicit FrameCorrelator (int size)
            : n (size), frame ((size_t) size), spectrum ((size_t) (size / 2 + 1))
        {
            forward = fftw_plan_dft_r2c_1d (n, frame.data(), spectrum.data(), FFTW_ESTIMATE);
            backward = fftw_plan_dft_c2r_1d (n, spectrum.data(), frame.data(), FFTW_ESTIMATE);
        }

        ~FrameCorrelator()
        {
            fftw_destroy_plan (forward);
            fftw_destroy_plan (backward);
        }

        FrameCorrelator (const FrameCorrelator&) = delete;
        FrameCorrelator& operator= (const FrameCorrelator&) = delete;

        // Sum over i < length - lag of x[i] * x[i + lag], for every lag below length (the FFT is
        // at least twice as long, so nothing wraps).
        const std::vector<double>& correlate (const float* x, int length)
        {
            std::fill (frame.begin(), frame.end(), 0.0);
            for (int i = 0; i < length; ++i)
                frame[(size_t) i] = x[i];

            fftw_execute (forward);
            for (auto& bin : spectrum)
            {
                bin[0] = (bin[0] * bin[0] + bin[1] * bin[1]) / n;
                bin[1] = 0.0;
            }
            fftw_execute (backward);
            return frame;
        }

    private:
        int n;
        std::vector<double> frame;
        std::vector<fftw_complex> spectrum;
        fftw_plan forward {}, backward {};
    };

    FrameCorrelator& correlatorFor (int length)
    {
        static std::map<int, std::unique_ptr<FrameCorrelator>> correlators;
        const int size = nextPowerOfTwo (2 * length);
        auto& correlator = correlators[size];
        if (correlator == nullptr)
            correlator = std::make_unique<FrameCorrelator> (size);
        return *correlator;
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
    return sawtooth (std::vector<double> ((size_t) samples, frequency), sampleRate, amplitude);
}

Signal sawtooth (const std::vector<double>& frequencies, double sampleRate, double amplitude)
{
    // One period with every harmonic below Nyquist, built by an inverse FFT, then read with
    // cubic interpolation (the table is oversampled enough for that to be exact to ~-80 dB).
    constexpr int tableSize = 1 << 16;
    const double highest = frequencies.empty() ? 1.0 : *std::max_element (frequencies.begin(), frequencies.end());
    const int harmonics = (int) std::floor ((0.5 * sampleRate - 1.0) / highest);

    static std::map<int, std::vector<double>> tables;     // normalised, by number of harmonics
    auto& table = tables[harmonics];
    if (table.empty())
    {
        std::vector<fftw_complex> spectrum ((size_t) (tableSize / 2 + 1));
        for (auto& bin : spectrum)
            bin[0] = bin[1] = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            spectrum[(size_t) k][1] = -((k % 2) ? 1.0 : -1.0) / k;     // sum of (-1)^(k+1) sin(k phase) / k

        table.resize ((size_t) tableSize);
        const auto plan = fftw_plan_dft_c2r_1d (tableSize, spectrum.data(), table.data(), FFTW_ESTIMATE);
        fftw_execute (plan);
        fftw_destroy_plan (plan);

        double peak = 0.0;
        for (double v : table)
            peak = std::max (peak, std::abs (v));
        for (auto& v : table)
            v /= peak;
    }

    Signal x (frequencies.size());
    double phase = 0.0;
    for (size_t n = 0; n < frequencies.size(); ++n)
    {
        const double position = phase * tableSize;
        const auto i = (int) position;
        const double t = position - i;
        const double xm1 = table[(size_t) ((i - 1) & (tableSize - 1))];
        const double x0 = table[(size_t) i];
        const double x1 = table[(size_t) ((i + 1) & (tableSize - 1))];
        const double x2 = table[(size_t) ((i + 2) & (tableSize - 1))];
        const double value = x0 + t * (0.5 * (x1 - xm1) + t * ((xm1 - 2.5 * x0 + 2.0 * x1 - 0.5 * x2)
                                                               + t * (0.5 * (x2 - xm1) + 1.5 * (x0 - x1))));
        x[n] = (float) (amplitude * value);
        phase += frequencies[n] / sampleRate;
        phase -= std::floor (phase);
    }
    return x;
}

Signal warp (const Signal& x, const std::vector<double>& speeds)
{
    Signal y (speeds.size(), 0.0f);
    double position = 0.0;
    for (size_t n = 0; n < speeds.size(); ++n)
    {
        const auto i = (int64_t) position;
        if (i + 2 >= (int64_t) x.size())
            break;
        const double t = position - (double) i;
        const double xm1 = i > 0 ? x[(size_t) i - 1] : 0.0;
        const double x0 = x[(size_t) i], x1 = x[(size_t) i + 1], x2 = x[(size_t) i + 2];
        y[n] = (float) (x0 + t * (0.5 * (x1 - xm1) + t * ((xm1 - 2.5 * x0 + 2.0 * x1 - 0.5 * x2)
                                                         + t * (0.5 * (x2 - xm1) + 1.5 * (x0 - x1)))));
        position += speeds[n];
    }
    return y;
}

namespace
{
    // Loop delay = line + 0.5 (two-point average) + allpass delay, tuned to the period.
    struct PluckLoop
    {
        int lineLength;
        double allpass;

        PluckLoop (double frequency, double sampleRate)
        {
            const double period = sampleRate / frequency;
            lineLength = (int) std::floor (period - 0.6);
            const double fraction = period - 0.5 - lineLength;
            allpass = (1.0 - fraction) / (1.0 + fraction);
        }

        // Phase delay of the loop in samples at w radians per sample.
        double delayAt (double w) const
        {
            const std::complex<double> z = std::polar (1.0, -w);
            return lineLength + 0.5 - std::arg ((allpass + z) / (1.0 + allpass * z)) / w;
        }
    };
}

namespace
{
    // A string whose loop filter damps by the sample, so its sound depends on the rate: plucks
    // are made at 44.1 or 48 kHz and brought to higher rates by a whole factor.
    int pluckUpsampling (double sampleRate)
    {
        return std::max (1, (int) std::ceil (sampleRate / 48000.0 - 1.0e-9));
    }

    Signal pluckAtRate (double frequency, double sampleRate, int samples, uint32_t seed)
    {
        const PluckLoop loop (frequency, sampleRate);
        constexpr double loss = 0.9995;

        std::mt19937 random (seed);
        std::uniform_real_distribution<double> uniform (-0.5, 0.5);
        std::vector<double> line ((size_t) loop.lineLength);
        double mean = 0.0;
        for (auto& v : line)
            mean += (v = uniform (random));
        mean /= loop.lineLength;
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
            apOut = loop.allpass * average + apIn - loop.allpass * apOut;
            apIn = average;
            line[index] = loss * apOut;
            index = (index + 1) % line.size();
            x[(size_t) n] = (float) delayed;
        }
        return x;
    }

    // Windowed-sinc interpolation by a whole factor (Kaiser, 32 zero crossings each side).
    Signal upsample (const Signal& x, int factor, int samples)
    {
        constexpr int halfTaps = 32;
        const double norm = besselI0 (kaiserBeta);
        Signal y ((size_t) samples, 0.0f);
        for (int phase = 0; phase < factor; ++phase)
        {
            std::vector<double> taps (2 * halfTaps);
            for (int k = 0; k < 2 * halfTaps; ++k)
            {
                const double t = k - halfTaps + 1 - (double) phase / factor;     // input samples
                const double u = t / halfTaps;
                const double window = std::abs (u) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - u * u)) / norm : 0.0;
                taps[(size_t) k] = (t == 0.0 ? 1.0 : std::sin (pi * t) / (pi * t)) * window;
            }
            for (int m = phase; m < samples; m += factor)
            {
                const int centre = m / factor;
                double sum = 0.0;
                for (int k = 0; k < 2 * halfTaps; ++k)
                {
                    const int i = centre + k - halfTaps + 1;
                    if (i >= 0 && i < (int) x.size())
                        sum += taps[(size_t) k] * x[(size_t) i];
                }
                y[(size_t) m] = (float) sum;
            }
        }
        return y;
    }
}

Signal pluck (double frequency, double sampleRate, int samples, uint32_t seed)
{
    const int factor = pluckUpsampling (sampleRate);
    const auto x = pluckAtRate (frequency, sampleRate / factor, samples / factor + 64, seed);
    return factor == 1 ? Signal (x.begin(), x.begin() + samples) : upsample (x, factor, samples);
}

double pluckFrequency (double frequency, double sampleRate)
{
    // The loop resonates where its phase delay is one period: w * delay (w) = 2 pi.
    const double rate = sampleRate / pluckUpsampling (sampleRate);
    const PluckLoop loop (frequency, rate);
    double w = 2.0 * pi * frequency / rate;
    for (int i = 0; i < 50; ++i)
        w = 2.0 * pi / loop.delayAt (w);
    return w * rate / (2.0 * pi);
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

ShifterRun shifterAt (double sampleRate)
{
    const int multiple = std::max (1, (int) std::ceil (sampleRate / 48000.0 - 1.0e-9));
    ShifterRun settings;
    settings.blockSamples = 576 * multiple;
    settings.intervalSamples = 144 * multiple;
    return settings;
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
    const auto& window = kaiserWindow (length);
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

int resolvingLength (double sampleRate, double fundamental, double toleranceCents)
{
    const double bandHz = fundamental * (1.0 - std::pow (2.0, -toleranceCents / 1200.0));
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

std::vector<double> framePitches (const Signal& x, int start, int end, int frameLength, int hop, double sampleRate,
                                  double expected, double rangeCents, double lowpassMultiple)
{
    // Normalised over the pairs of samples a lag apart within the frame, so the comparison at
    // the period spans a whole period wherever the frame starts.
    const double period = sampleRate / expected;
    int from = start;
    std::vector<float> smooth (x.begin() + start, x.begin() + end);
    if (lowpassMultiple > 0.0)
    {
        // Two one-pole sections each way; started early enough to have settled.
        const double smoothing = std::exp (-2.0 * pi * lowpassMultiple * expected / sampleRate);
        const int settle = (int) std::ceil (20.0 / (1.0 - smoothing));
        from = std::max (0, start - settle);
        smooth.assign (x.begin() + from, x.begin() + std::min ((int) x.size(), end + settle));
        for (int pass = 0; pass < 2; ++pass)
        {
            double state = 0.0;
            for (auto& v : smooth)
                v = (float) (state = smoothing * state + (1.0 - smoothing) * v);
            state = 0.0;
            for (auto v = smooth.rbegin(); v != smooth.rend(); ++v)
                *v = (float) (state = smoothing * state + (1.0 - smoothing) * *v);
        }
    }

    const int lo = std::max (2, (int) std::floor (period * std::pow (2.0, -rangeCents / 1200.0)));
    const int hi = (int) std::ceil (period * std::pow (2.0, rangeCents / 1200.0));
    std::vector<double> pitches;

    if (hi + 2 >= frameLength)
        return pitches;

    auto& correlator = correlatorFor (frameLength);
    std::vector<double> energy ((size_t) frameLength + 1, 0.0);   // running sum of squares
    std::vector<double> score ((size_t) hi + 2);

    for (int frame = start; frame + frameLength <= end; frame += hop)
    {
        const float* f = smooth.data() + (frame - from);
        for (int i = 0; i < frameLength; ++i)
            energy[(size_t) i + 1] = energy[(size_t) i] + (double) f[i] * f[i];

        const auto& dot = correlator.correlate (f, frameLength);

        int best = lo;
        for (int lag = lo - 1; lag <= hi + 1; ++lag)
        {
            const double pairEnergy = energy[(size_t) (frameLength - lag)] + (energy[(size_t) frameLength] - energy[(size_t) lag]);
            score[(size_t) lag] = pairEnergy > 1.0e-20 ? 2.0 * dot[(size_t) lag] / pairEnergy : 0.0;
            if (lag >= lo && lag <= hi && score[(size_t) lag] > score[(size_t) best])
                best = lag;
        }

        const double left = score[(size_t) best - 1], centre = score[(size_t) best], right = score[(size_t) best + 1];
        const double curvature = left - 2.0 * centre + right;
        const double offset = curvature < 0.0 ? std::clamp (0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
        pitches.push_back (sampleRate / (best + offset));
    }
    return pitches;
}

double energyOffHarmonicsDb (const Signal& x, int start, int length, double sampleRate,
                             const std::vector<double>& fundamentals, double toleranceCents)
{
    const int fftSize = 2 * nextPowerOfTwo (length);
    const auto power = powerSpectrum (x, start, length, fftSize);
    const double binHz = sampleRate / fftSize;
    const double below = std::pow (2.0, -toleranceCents / 1200.0), above = std::pow (2.0, toleranceCents / 1200.0);

    double total = 0.0, off = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
    {
        const double f = k * binHz;
        total += power[k];

        bool onHarmonic = false;
        for (double fundamental : fundamentals)
        {
            const double harmonic = std::max (1.0, std::round (f / fundamental)) * fundamental;
            onHarmonic = onHarmonic || (f >= harmonic * below && f <= harmonic * above);
        }
        if (! onHarmonic)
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

std::vector<WindowDelay> windowedDelays (const Signal& input, const Signal& output, int start, int end, int hop, double ratio,
                                         int maxDelay)
{
    // Output sample centre + u is input position centre - delay + ratio * u, read with linear
    // interpolation; the window is short enough for the delay to be nearly constant in it.
    constexpr int half = 128, minLag = -64;
    const int maxLag = maxDelay;
    std::vector<int> offsets;
    std::vector<double> fractions;
    for (int u = -half; u < half; ++u)
    {
        const double position = ratio * u;
        offsets.push_back ((int) std::floor (position));
        fractions.push_back (position - std::floor (position));
    }

    std::vector<WindowDelay> delays;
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
        delays.push_back ({ (double) bestLag, bestScore });
    }
    return delays;
}

} // namespace tamsel::testsignals
