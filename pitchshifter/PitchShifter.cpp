#include "PitchShifter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tamsel
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr int decimation = 4;
    constexpr int decimationTapCount = 24;
    constexpr double minDelay = 1.01;           // the cubic reader needs the next sample: delay > 1
    constexpr float loudThreshold = 1.0e-5f;    // below this, a jump cannot be heard
    constexpr float denormalLimit = 1.0e-30f;
    constexpr float minMixPower = 0.25f;        // at most +6 dB of make-up gain
    constexpr double longestPeriod = 2.1;       // in delay ranges: a low E at 96 kHz is 2.02
    constexpr double periodicScore = 0.9;       // a longer period must clearly repeat
    constexpr double peakTolerance = 0.03;      // longer jumps win among near-equal matches
    constexpr int64_t longAgo = std::numeric_limits<int64_t>::min() / 2;

    // std::floor is a library call on baseline x86-64; this is on every sample's path.
    int64_t floorToInt (double x)
    {
        const auto i = (int64_t) x;
        return (double) i > x ? i - 1 : i;
    }

    int nextPowerOfTwo (int n)
    {
        int p = 1;
        while (p < n)
            p <<= 1;
        return p;
    }

    // The searches' inner loop. Compilers keep a float sum in order unless told otherwise, so
    // the lanes are spelled out.
#if defined (__GNUC__)
    using Float4 = float __attribute__ ((vector_size (16)));

    float dotProduct (const float* a, const float* b, int n)
    {
        Float4 s0 = {}, s1 = {};
        int i = 0;

        for (; i + 8 <= n; i += 8)
        {
            Float4 a0, a1, b0, b1;
            std::memcpy (&a0, a + i, sizeof (a0));
            std::memcpy (&a1, a + i + 4, sizeof (a1));
            std::memcpy (&b0, b + i, sizeof (b0));
            std::memcpy (&b1, b + i + 4, sizeof (b1));
            s0 += a0 * b0;
            s1 += a1 * b1;
        }

        const Float4 s = s0 + s1;
        float sum = (s[0] + s[1]) + (s[2] + s[3]);

        for (; i < n; ++i)
            sum += a[i] * b[i];

        return sum;
    }
#else
    float dotProduct (const float* a, const float* b, int n)
    {
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            s0 += a[i] * b[i];
            s1 += a[i + 1] * b[i + 1];
            s2 += a[i + 2] * b[i + 2];
            s3 += a[i + 3] * b[i + 3];
        }

        for (; i < n; ++i)
            s0 += a[i] * b[i];

        return (s0 + s1) + (s2 + s3);
    }
#endif

    double energy (const float* a, int n)
    {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) a[i] * a[i];
        return sum;
    }

    double normalisedCorrelation (double dot, double energyA, double energyB)
    {
        const double denominator = energyA + energyB;
        return denominator > 1.0e-20 ? 2.0 * dot / denominator : 0.0;
    }

    // Vertex offset (-0.5 .. 0.5) and height of the parabola through three equally spaced points.
    void parabolicPeak (double left, double centre, double right, double& offset, double& height)
    {
        const double curvature = left - 2.0 * centre + right;
        offset = curvature < 0.0 ? std::clamp (0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
        height = centre - 0.25 * (left - right) * offset;
    }

    float sanitise (float x)
    {
        if (! std::isfinite (x) || std::abs (x) < denormalLimit)
            return 0.0f;
        return x;
    }
}

//==============================================================================
void PitchShifter::configure (int channels, int blockSamples, int intervalSamples, bool splitComputation)
{
    centreDelay = std::max (16, blockSamples);
    fadeLength = std::clamp (intervalSamples, 1, centreDelay / 2);
    split = splitComputation;

    maxPeriod = (int) (longestPeriod * 2 * centreDelay);

    // History for the widest search: the oldest tap, a window and the longest period.
    ringSize = nextPowerOfTwo (4 * centreDelay + 2 * maxPeriod + 4 * decimationTapCount);
    ringMask = ringSize - 1;
    decimatedSize = ringSize / decimation;
    decimatedMask = decimatedSize - 1;

    fadeGains.resize ((size_t) fadeLength);
    for (int i = 0; i < fadeLength; ++i)
        fadeGains[(size_t) i] = (float) (0.5 - 0.5 * std::cos (pi * (i + 0.5) / fadeLength));

    // Windowed-sinc low-pass below the decimated Nyquist frequency.
    decimationTaps.resize (decimationTapCount);
    const double cutoff = 0.9 / (2.0 * decimation);
    double sum = 0.0;
    for (int i = 0; i < decimationTapCount; ++i)
    {
        const double t = i - 0.5 * (decimationTapCount - 1);
        const double sinc = 2.0 * cutoff * (t == 0.0 ? 1.0 : std::sin (2.0 * pi * cutoff * t) / (2.0 * pi * cutoff * t));
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / decimationTapCount)
                              + 0.08 * std::cos (4.0 * pi * (i + 0.5) / decimationTapCount);
        decimationTaps[(size_t) i] = (float) (sinc * window);
        sum += sinc * window;
    }
    for (auto& tap : decimationTaps)
        tap = (float) (tap / sum);

    fineWindow = centreDelay;
    fineRadius = decimation + 2;
    coarseWindow = centreDelay / decimation;
    searchHop = centreDelay;

    channelStates.assign ((size_t) std::max (0, channels), Channel {});
    for (auto& ch : channelStates)
    {
        ch.buffer.assign ((size_t) ringSize, 0.0f);
        ch.lastLoud.assign ((size_t) ringSize, longAgo);
        ch.decimated.assign ((size_t) decimatedSize, 0.0f);
        ch.scratch.assign ((size_t) (2 * decimatedSize + 2 * ringSize), 0.0f);
        ch.scores.assign ((size_t) decimatedSize + 2, 0.0f);
    }

    updateRatio();
    reset();
}

void PitchShifter::setTransposeSemitones (float semitones, float /*tonalityLimit*/)
{
    transposition = std::isfinite (semitones) ? std::clamp ((double) semitones, -12.0, 0.0) : 0.0;
    updateRatio();
}

void PitchShifter::updateRatio()
{
    ratio = std::pow (2.0, transposition / 12.0);
    drift = 1.0 - ratio;

    // The new tap must start at or above minDelay even with the crossfade's growth.
    maxJump = (int) std::floor (2.0 * (centreDelay - minDelay) - drift * fadeLength);
    minJump = std::min (std::max (fadeLength, 2 * decimation), maxJump);
    for (auto& ch : channelStates)
        clearPrediction (ch);

    coarseMinLag = (minJump + decimation - 1) / decimation;
    coarseMaxLag = std::max (coarseMinLag + 2, maxPeriod / decimation);
    lagsPerSample = (coarseMaxLag - coarseMinLag + searchHop) / searchHop;
}

int PitchShifter::inputLatency() const
{
    return centreDelay;
}

int PitchShifter::outputLatency() const
{
    return 0;
}

void PitchShifter::reset()
{
    for (auto& ch : channelStates)
        resetChannel (ch);
}

void PitchShifter::resetChannel (Channel& ch)
{
    std::fill (ch.buffer.begin(), ch.buffer.end(), 0.0f);
    std::fill (ch.lastLoud.begin(), ch.lastLoud.end(), longAgo);
    std::fill (ch.decimated.begin(), ch.decimated.end(), 0.0f);
    ch.written = 0;
    ch.decimatedWritten = 0;
    ch.delay = centreDelay;
    ch.fading = false;
    ch.fadeIndex = 0;
    ch.jump = 0.0;
    ch.predictedJump = 0.0;
    ch.searching = false;
    clearPrediction (ch);
}

//==============================================================================
void PitchShifter::process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples)
{
    const int samples = std::min (inputSamples, outputSamples);

    for (size_t c = 0; c < channelStates.size(); ++c)
    {
        auto& ch = channelStates[c];
        const float* in = inputs[c];
        float* out = outputs[c];

        for (int i = 0; i < samples; ++i)
            processSample (ch, in[i], out[i]);

        for (int i = samples; i < outputSamples; ++i)
            out[i] = 0.0f;
    }
}

void PitchShifter::writeInput (Channel& ch, float input)
{
    const float x = sanitise (input);
    const int64_t n = ch.written++;
    const auto index = (size_t) (n & ringMask);

    ch.buffer[index] = x;
    ch.lastLoud[index] = std::abs (x) > loudThreshold ? n : ch.lastLoud[(size_t) ((n - 1) & ringMask)];

    if ((n % decimation) == decimation - 1)
    {
        float sum = 0.0f;
        for (int k = 0; k < decimationTapCount; ++k)
            sum += decimationTaps[(size_t) k] * ch.buffer[(size_t) ((n - k) & ringMask)];

        ch.decimated[(size_t) (ch.decimatedWritten++ & decimatedMask)] = sum;
    }
}

bool PitchShifter::isSilent (const Channel& ch, int64_t from, int64_t to) const
{
    return ch.lastLoud[(size_t) (to & ringMask)] < from;
}

void PitchShifter::processSample (Channel& ch, float input, float& output)
{
    writeInput (ch, input);
    const int64_t newest = ch.written - 1;
    const int64_t centrePosition = newest - centreDelay;

    // Where the taps and everything between them and the centre position are silent, moving
    // the tap to the centre delay loses nothing and cannot be heard: it lines onsets up.
    {
        const double tapA = (double) newest - ch.delay;
        const double tapB = ch.fading ? tapA + ch.jump : tapA;
        const auto from = std::min (floorToInt (tapA), centrePosition) - 2;
        const auto to = std::min (std::max (floorToInt (tapB) + 1, centrePosition) + 3, newest);

        if (isSilent (ch, from, to))
        {
            ch.delay = centreDelay;
            ch.fading = false;
            ch.searching = false;
            clearPrediction (ch);
        }
    }

    if (! ch.fading)
    {
        if (ch.searching)
            continueSearch (ch, lagsPerSample);
        else if (ch.delay >= ch.nextSearchDelay)
        {
            beginSearch (ch);
            continueSearch (ch, split ? lagsPerSample : coarseMaxLag - coarseMinLag + 1);
        }

        if (ch.delay >= ch.dueDelay)
        {
            if (ch.longPeriod)
            {
                // The period is longer than any allowed jump: jump as far as allowed and skip
                // the rest of the period during a longer crossfade by reading both taps faster
                // (at up to the input's rate), so whole periods are still skipped and the
                // phase slides over instead of breaking.
                const double period = findLag (ch, ch.predictedJump, -1);
                const auto plan = planLongJump (period, ch.delay - minDelay);
                startFade (ch, plan.jump, plan.length, plan.rest / plan.length, std::max (fineWindow, (int) std::ceil (period)));
            }
            else
            {
                const double predicted = ch.hasPrediction ? ch.plannedJump
                                                          : std::clamp (2.0 * (ch.delay - centreDelay) + drift * fadeLength,
                                                                        (double) minJump, (double) maxJump);
                const double jump = std::min (findLag (ch, predicted, 1), ch.delay - minDelay);
                startFade (ch, jump, fadeLength, 0.0, fineWindow);
            }
        }
    }

    const double tapA = (double) newest - ch.delay;

    if (ch.fading)
    {
        const float gain = ch.fadeLength == fadeLength
                               ? fadeGains[(size_t) ch.fadeIndex]
                               : (float) (0.5 - 0.5 * std::cos (pi * (ch.fadeIndex + 0.5) / ch.fadeLength));

        // Keep the level of the mix of two partly correlated taps.
        const float mixPower = (1.0f - gain) * (1.0f - gain) + gain * gain + 2.0f * gain * (1.0f - gain) * ch.tapCorrelation;
        const float level = 1.0f / std::sqrt (std::max (mixPower, minMixPower));
        output = level * ((1.0f - gain) * readTap (ch, tapA) + gain * readTap (ch, tapA + ch.jump));
        ch.delay -= ch.fadeAdvance;

        if (++ch.fadeIndex == ch.fadeLength)
        {
            ch.fading = false;
            ch.delay -= ch.jump;
        }
    }
    else
    {
        output = readTap (ch, tapA);
    }

    ch.delay += drift;
}

// Jump when the delay has grown by half the jump past the centre, so the delay sweeps
// symmetrically around it and its mean stays at the centre; search again shortly before.
void PitchShifter::setPrediction (Channel& ch, double predicted)
{
    ch.predictedJump = predicted;
    ch.hasPrediction = true;
    ch.longPeriod = predicted > maxJump;

    double growth = drift * fadeLength;
    ch.plannedJump = std::min (predicted, (double) maxJump);
    if (ch.longPeriod)
    {
        const auto plan = planLongJump (predicted, maxPeriod);
        ch.plannedJump = plan.jump;
        growth = plan.growth;
    }

    ch.dueDelay = std::min (centreDelay + 0.5 * (ch.plannedJump - growth), 2.0 * centreDelay - minDelay - growth);

    const double refreshDelay = ch.dueDelay - drift * searchHop * (split ? 2 : 1);
    ch.nextSearchDelay = refreshDelay > ch.delay + drift * searchHop ? refreshDelay : std::numeric_limits<double>::max();
}

void PitchShifter::clearPrediction (Channel& ch)
{
    const double fadeGrowth = drift * fadeLength;
    const double earliestJump = centreDelay + 0.5 * (minJump - fadeGrowth);

    ch.hasPrediction = false;
    ch.longPeriod = false;
    ch.dueDelay = 2.0 * centreDelay - minDelay - fadeGrowth;
    ch.nextSearchDelay = earliestJump - (split ? drift * searchHop : 0.0);
}

PitchShifter::LongJump PitchShifter::planLongJump (double period, double longestJump) const
{
    // The taps must stay within minDelay .. 2 * centreDelay - minDelay while the delay sweeps
    // symmetrically: jump + growth during the crossfade <= 2 * (centreDelay - minDelay).
    const double span = 2.0 * (centreDelay - minDelay);
    const double slowest = std::max (drift, 1.0e-6);
    LongJump plan;
    plan.jump = std::min ({ period, span, longestJump });
    plan.rest = period - plan.jump;
    plan.length = std::max (fadeLength, (int) std::ceil (plan.rest / slowest));
    plan.growth = drift * plan.length - plan.rest;

    if (plan.jump + plan.growth > span)
    {
        plan.jump = std::floor (0.5 * (span + period - drift * plan.length));
        plan.rest = period - plan.jump;
        plan.growth = drift * plan.length - plan.rest;
    }

    return plan;
}

// Normalised correlation of the neighbourhoods of the two taps a jump apart, over at least
// one period of the signal.
double PitchShifter::correlationAt (const Channel& ch, double jump, int window) const
{
    const int64_t newest = ch.written - 1;
    const auto tapA = (int64_t) std::floor ((double) newest - ch.delay);
    const auto lag = (int64_t) std::lround (jump);
    const int64_t end = std::min (tapA + fadeLength / 2, newest + 1 - lag);

    double dot = 0.0, energyA = 0.0, energyB = 0.0;
    for (int64_t i = end - window; i < end; ++i)
    {
        const double a = ch.buffer[(size_t) (i & ringMask)];
        const double b = ch.buffer[(size_t) ((i + lag) & ringMask)];
        dot += a * b;
        energyA += a * a;
        energyB += b * b;
    }
    return energyA > 0.0 && energyB > 0.0 ? std::clamp (dot / std::sqrt (energyA * energyB), -1.0, 1.0) : 1.0;
}

void PitchShifter::startFade (Channel& ch, double jump, int length, double advance, int correlationWindow)
{
    ch.jump = jump;
    ch.fading = true;
    ch.fadeIndex = 0;
    ch.fadeLength = length;
    ch.fadeAdvance = advance;
    ch.tapCorrelation = (float) correlationAt (ch, jump, correlationWindow);
    ch.searching = false;
    clearPrediction (ch);
}

float PitchShifter::readTap (const Channel& ch, double position) const
{
    const auto i = floorToInt (position);
    const auto t = (float) (position - (double) i);

    const float xm1 = ch.buffer[(size_t) ((i - 1) & ringMask)];
    const float x0 = ch.buffer[(size_t) (i & ringMask)];
    const float x1 = ch.buffer[(size_t) ((i + 1) & ringMask)];
    const float x2 = ch.buffer[(size_t) ((i + 2) & ringMask)];

    const float c1 = 0.5f * (x1 - xm1);
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);

    return ((c3 * t + c2) * t + c1) * t + x0;
}

//==============================================================================
// The coarse search compares the newest decimated window with the windows one candidate lag
// earlier, like a tuner looking for the period (or a multiple of it); that stretch of input
// holds both taps of the coming jump.
void PitchShifter::beginSearch (Channel& ch)
{
    // Copied newest first, so candidate lags read forward from the reference.
    const int length = coarseMaxLag + coarseWindow;
    const int64_t newest = ch.decimatedWritten - 1;

    for (int i = 0; i < length; ++i)
        ch.scratch[(size_t) i] = ch.decimated[(size_t) ((newest - i) & decimatedMask)];

    ch.searchNextLag = coarseMinLag;
    ch.searchRefEnergy = energy (ch.scratch.data(), coarseWindow);
    ch.searchCandEnergy = energy (ch.scratch.data() + coarseMinLag, coarseWindow);
    ch.searching = true;
}

void PitchShifter::continueSearch (Channel& ch, int lagsToDo)
{
    const float* data = ch.scratch.data();
    const int last = std::min (coarseMaxLag, ch.searchNextLag + lagsToDo - 1);

    for (int lag = ch.searchNextLag; lag <= last; ++lag)
    {
        const double dot = dotProduct (data, data + lag, coarseWindow);
        ch.scores[(size_t) lag] = (float) normalisedCorrelation (dot, ch.searchRefEnergy, std::max (0.0, ch.searchCandEnergy));

        if (lag < coarseMaxLag)
        {
            const double leaving = data[lag];
            const double entering = data[lag + coarseWindow];
            ch.searchCandEnergy += entering * entering - leaving * leaving;
        }
    }

    ch.searchNextLag = last + 1;

    if (ch.searchNextLag > coarseMaxLag)
        finishSearch (ch);
}

void PitchShifter::finishSearch (Channel& ch)
{
    ch.searching = false;

    const float* s = ch.scores.data();
    const int lastJumpLag = std::max (coarseMinLag, maxJump / decimation);

    // A jump shorter than this would already be due: taking it would push the delay's sweep
    // off centre.
    const double shortestDue = 2.0 * (ch.delay - centreDelay) + drift * fadeLength;
    const int firstLag = std::clamp ((int) std::ceil (shortestDue / decimation), coarseMinLag, lastJumpLag);

    auto peakAt = [s] (int lag, double& offset, double& height)
    {
        if (! (s[lag] >= s[lag - 1] && s[lag] > s[lag + 1]))
            return false;
        parabolicPeak (s[lag - 1], s[lag], s[lag + 1], offset, height);
        return true;
    };

    double bestInRange = -2.0, bestBeyond = -2.0;
    int bestLag = firstLag;
    double bestOffset = 0.0;

    for (int lag = firstLag; lag <= lastJumpLag; ++lag)
        if (s[lag] > s[bestLag])
            bestLag = lag;

    for (int lag = std::max (firstLag, coarseMinLag + 1); lag < coarseMaxLag; ++lag)
    {
        double offset, height;
        if (peakAt (lag, offset, height))
        {
            auto& best = lag <= lastJumpLag ? bestInRange : bestBeyond;
            best = std::max (best, height);
        }
    }

    if (bestBeyond >= periodicScore && bestBeyond > bestInRange + peakTolerance)
    {
        // Only a period longer than any allowed jump matches well.
        for (int lag = lastJumpLag + 1; lag < coarseMaxLag; ++lag)
        {
            double offset, height;
            if (peakAt (lag, offset, height) && height >= bestBeyond - peakTolerance)
            {
                bestLag = lag;
                bestOffset = offset;
                break;
            }
        }
    }
    else
    {
        // Among the peaks nearly as good as the best, take the longest jump: fewer jumps.
        for (int lag = std::min (lastJumpLag, coarseMaxLag - 1); lag >= std::max (firstLag, coarseMinLag + 1); --lag)
        {
            double offset, height;
            if (peakAt (lag, offset, height) && height >= bestInRange - peakTolerance)
            {
                bestLag = lag;
                bestOffset = offset;
                break;
            }
        }
    }

    setPrediction (ch, std::clamp ((bestLag + bestOffset) * decimation, (double) minJump, (double) maxPeriod));
}

// Full-rate search around a predicted lag at the tap, with sub-sample precision so a jump of
// a non-integer period stays seamless. direction 1 compares the tap's neighbourhood with the
// one a lag later (the jump's target), -1 with the one a lag earlier (for periods longer
// than the newest input allows to look ahead).
double PitchShifter::findLag (Channel& ch, double predicted, int direction)
{
    const int64_t newest = ch.written - 1;
    const auto tapA = (int64_t) std::floor ((double) newest - ch.delay);
    const int centre = (int) std::lround (predicted);
    const int limit = direction > 0 ? std::min (maxJump, (int) std::floor (ch.delay - minDelay)) : maxPeriod;
    const int hi = std::max (1, std::min (centre + fineRadius, limit));
    const int lo = std::min (hi, std::max (minJump, centre - fineRadius));
    const int count = hi - lo + 1;

    // Windows end in the first half of the crossfade if the newest input allows it.
    const int64_t end = std::min (tapA + fadeLength / 2, newest + 1 - (direction > 0 ? hi : 0));

    // Candidates are laid out so that index k holds the window for lag lo + k.
    float* ref = ch.scratch.data();
    float* cand = ref + fineWindow;
    const int candLength = fineWindow + count - 1;
    const int64_t candStart = direction > 0 ? end + lo - fineWindow : end - hi - fineWindow;

    for (int i = 0; i < fineWindow; ++i)
        ref[i] = ch.buffer[(size_t) ((end - fineWindow + i) & ringMask)];
    for (int i = 0; i < candLength; ++i)
        cand[direction > 0 ? i : candLength - 1 - i] = ch.buffer[(size_t) ((candStart + i) & ringMask)];

    // Backward candidates are stored reversed, so reverse the reference too: the dot products
    // are the same, and index k still means lag lo + k.
    if (direction < 0)
        std::reverse (ref, ref + fineWindow);

    const double refEnergy = energy (ref, fineWindow);
    double candEnergy = energy (cand, fineWindow);

    float* s = ch.scores.data();
    int best = 0;
    for (int k = 0; k < count; ++k)
    {
        s[k] = (float) normalisedCorrelation (dotProduct (ref, cand + k, fineWindow), refEnergy, std::max (0.0, candEnergy));
        if (s[k] > s[best])
            best = k;

        if (k + 1 < count)
            candEnergy += (double) cand[k + fineWindow] * cand[k + fineWindow] - (double) cand[k] * cand[k];
    }

    double offset = 0.0;
    if (best > 0 && best < count - 1)
    {
        double height;
        parabolicPeak (s[best - 1], s[best], s[best + 1], offset, height);
    }

    return (double) (lo + best) + offset;
}

} // namespace tamsel
