#include "PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace tamsel
{
namespace
{
constexpr double maxDecimatedRate = 12000.0;
constexpr double lowPassFraction = 1.0 / 8.0;      // of the decimated rate: 1.5 kHz at 12 kHz
constexpr int settlingFrames = 32;                  // decimated samples' time for the low-pass to settle: 2.7 ms
constexpr float silenceRms = 0.0005f;               // about -66 dB full scale
// A note scores above 0.95 at its period, even with the slightly sharp upper partials of a
// real string; two notes at once, a note and noise, or noise alone score less.
constexpr float minClarity = 0.9f;                  // the best peak's correlation for a clear pitch
constexpr float periodPeakRatio = 0.9f;             // of the best peak, for the shortest lag to win
constexpr float quietFraction = 0.01f;              // of the window's mean energy: an end with no say
constexpr double endToleranceCents = 35.0;          // between the window's period and each end's
constexpr float smoothingCents = 50.0f;
constexpr float previousWeight = 0.7f;
constexpr double pi = 3.14159265358979323846;

// Sum of x[i] * y[i] in eight independent lanes, which the compiler turns into vector code.
float crossProduct (const float* x, const float* y, int numSamples) noexcept
{
    constexpr int lanes = 8;
    float partial[lanes] = {};
    int i = 0;

    for (; i + lanes <= numSamples; i += lanes)
        for (int k = 0; k < lanes; ++k)
            partial[k] += x[i + k] * y[i + k];

    for (int k = 0; i < numSamples; ++i, ++k)
        partial[k] += x[i] * y[i];

    float sum = 0.0f;
    for (auto p : partial)
        sum += p;

    return sum;
}

// Offset of a peak from its middle value, and its height, from a parabola through three
// neighbouring values of which the middle one is the largest.
struct Vertex
{
    double offset, height;
};

Vertex parabolicVertex (double left, double middle, double right) noexcept
{
    const double curvature = left - 2.0 * middle + right;

    if (curvature >= 0.0)
        return { 0.0, middle };

    const double offset = std::clamp (0.5 * (left - right) / curvature, -0.5, 0.5);
    return { offset, middle - 0.25 * (left - right) * offset };
}
} // namespace

void PitchDetector::prepare (double sampleRate) noexcept
{
    // A rate it cannot work with leaves the window never full.
    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 0.0;

    decimation = 1;
    while (rate / decimation > maxDecimatedRate)
        decimation *= 2;

    decimatedRate = rate / decimation;
    minLag = (int) (decimatedRate / highestHz);
    maxLag = std::min ((int) (decimatedRate / lowestHz), lagLimit - 1);
    samplesToFill = minLag >= 2 ? (frameSize + settlingFrames) * decimation : 0;

    // Fourth-order Butterworth low-pass: two biquads, bilinear transform.
    const double w0 = 2.0 * pi * lowPassFraction / decimation;
    const double qs[] = { 0.54119610014619698, 1.3065629648763766 };

    for (size_t k = 0; k < lowPass.size(); ++k)
    {
        const double alpha = std::sin (w0) / (2.0 * qs[k]);
        const double cosw = std::cos (w0);
        const double a0 = 1.0 + alpha;

        auto& f = lowPass[k];
        f.b0 = (float) ((1.0 - cosw) * 0.5 / a0);
        f.b1 = (float) ((1.0 - cosw) / a0);
        f.b2 = f.b0;
        f.a1 = (float) (-2.0 * cosw / a0);
        f.a2 = (float) ((1.0 - alpha) / a0);
    }

    reset();
}

void PitchDetector::reset() noexcept
{
    for (auto& f : lowPass)
        f.s1 = f.s2 = 0.0f;

    decimationPhase = 0;
    writePosition = 0;
    samplesFilled = 0;
    estimate = 0.0f;
    settled = false;
}

void PitchDetector::write (const float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        float x = std::isfinite (samples[i]) ? samples[i] : 0.0f;

        for (auto& f : lowPass)
            x = f.process (x);

        if (++decimationPhase == decimation)
        {
            decimationPhase = 0;
            ring[(size_t) writePosition] = x;
            writePosition = (writePosition + 1) % frameSize;
        }
    }

    samplesFilled = std::min (samplesFilled + std::max (numSamples, 0), samplesToFill);
}

float PitchDetector::analyse() noexcept
{
    estimate = smooth (hasFullWindow() ? findPeriod() : 0.0f);
    return estimate;
}

float PitchDetector::findPeriod() noexcept
{
    // The window, oldest sample first, without its mean.
    float sum = 0.0f;

    for (int i = 0; i < frameSize; ++i)
        sum += frame[(size_t) i] = ring[(size_t) ((writePosition + i) % frameSize)];

    const float mean = sum / (float) frameSize;
    leadingEnergy[0] = 0.0f;

    for (int i = 0; i < frameSize; ++i)
    {
        const float x = frame[(size_t) i] -= mean;
        leadingEnergy[(size_t) i + 1] = leadingEnergy[(size_t) i] + x * x;
    }

    if (std::sqrt (leadingEnergy[frameSize] / (float) frameSize) < silenceRms)
        return 0.0f;

    trailingEnergy[frameSize] = 0.0f;
    for (int i = frameSize; --i >= 0;)
        trailingEnergy[(size_t) i] = trailingEnergy[(size_t) i + 1] + frame[(size_t) i] * frame[(size_t) i];

    // Normalised correlation at every lag from 1, so that the first dip below zero is seen:
    // a period's peak only counts after it, which keeps slow drifts and rumble, whose
    // correlation falls slowly from 1, from passing for a pitch.
    const int lastLag = maxLag + 1;
    correlation[0] = 1.0f;

    for (int lag = 1; lag <= lastLag; ++lag)
    {
        const int overlap = frameSize - lag;
        const float sxy = crossProduct (frame.data(), frame.data() + lag, overlap);
        const float denominator = std::sqrt (leadingEnergy[(size_t) overlap] * trailingEnergy[(size_t) lag]);
        correlation[(size_t) lag] = denominator > 1.0e-9f ? sxy / denominator : 0.0f;
    }

    // Every peak after the first dip below zero is a candidate period. Peaks within one
    // positive lobe count on their own: with a strong second harmonic the correlation stays
    // above zero between one period and two.
    int numPeaks = 0;
    bool seenDip = false;

    for (int lag = 1; lag <= maxLag && numPeaks < (int) peaks.size(); ++lag)
    {
        const float left = correlation[(size_t) lag - 1], middle = correlation[(size_t) lag], right = correlation[(size_t) lag + 1];
        seenDip = seenDip || middle < 0.0f;

        if (seenDip && lag >= minLag && middle > 0.0f && middle > left && middle >= right)
        {
            const auto vertex = parabolicVertex (left, middle, right);
            peaks[(size_t) numPeaks++] = { lag + vertex.offset, (float) vertex.height };
        }
    }

    float best = 0.0f;
    for (int p = 0; p < numPeaks; ++p)
        best = std::max (best, peaks[(size_t) p].height);

    if (best < minClarity)
        return 0.0f;

    // The period, not a multiple of it: a multiple can correlate a hair better, its peak
    // landing nearer a whole sample or the note's higher harmonics having faded.
    for (int p = 0; p < numPeaks; ++p)
    {
        const auto& peak = peaks[(size_t) p];

        if (peak.height >= periodPeakRatio * best)
            return holdsThroughout (peak.lag) ? (float) (decimatedRate / peak.lag) : 0.0f;
    }

    return 0.0f;
}

// Whether the period holds at both ends of the window. A window that hears the end of one
// note and the start of the next can correlate best at a lag that is the period of neither:
// one in between, or a common multiple of both (an octave or more below them). So each end
// must repeat best near the lag, within less than half a semitone, and not at a whole
// fraction of it; a reading then always names a note that one end of the window played. An
// end that is nearly silent, before a note's onset, has no say.
bool PitchDetector::holdsThroughout (double period) const noexcept
{
    constexpr int span = frameSize / 4;
    const int lag = (int) std::lround (period);
    const double tolerance = period * (std::exp2 (endToleranceCents / 1200.0) - 1.0);
    const float quiet = quietFraction * leadingEnergy[frameSize] / frameSize * (2 * span);

    const auto energy = [this] (int start) { return leadingEnergy[(size_t) (start + span)] - leadingEnergy[(size_t) start]; };

    const int reach = (int) tolerance + 1;

    for (const int start : { 0, frameSize - span - (lag + reach + 1) })
    {
        if (start < 0 || energy (start) + energy (start + lag) < quiet)
            continue;

        const auto correlationAt = [&] (int shift) -> double
        {
            const float sxy = crossProduct (frame.data() + start, frame.data() + start + shift, span);
            const float denominator = std::sqrt (energy (start) * energy (start + shift));
            return denominator > 1.0e-9f ? sxy / denominator : 0.0;
        };

        // The nearest peak of this end's own correlation.
        int shift = lag;
        double left = correlationAt (shift - 1), middle = correlationAt (shift), right = correlationAt (shift + 1);

        while (std::abs (shift - lag) < reach && (left > middle || right > middle))
        {
            if (right > left)
            {
                ++shift;
                left = middle;
                middle = right;
                right = correlationAt (shift + 1);
            }
            else
            {
                --shift;
                right = middle;
                middle = left;
                left = correlationAt (shift - 1);
            }
        }

        const auto vertex = parabolicVertex (left, middle, right);

        if (left > middle || right > middle || vertex.height < minClarity
            || std::abs (shift + vertex.offset - period) > tolerance)
            return false;

        for (int divisor = 2; lag / divisor >= minLag; ++divisor)
            if (correlationAt (lag / divisor) >= minClarity || correlationAt (lag / divisor + 1) >= minClarity)
                return false;
    }

    return true;
}

float PitchDetector::smooth (float frequency) noexcept
{
    const bool close = frequency > 0.0f && estimate > 0.0f
                       && std::abs (1200.0f * std::log2 (frequency / estimate)) <= smoothingCents;

    // The first reading of a note may have heard the end of the note before, so the next
    // one is not blended with it.
    const bool blend = close && settled;
    settled = close;

    return blend ? previousWeight * estimate + (1.0f - previousWeight) * frequency : frequency;
}

} // namespace tamsel
