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
    constexpr int decimatedBudget = 96;         // decimated samples per delay budget for the period search
    constexpr int decimationTapsPerStep = 6;
    constexpr double minDelay = 1.01;           // the cubic reader needs the next sample: delay > 1
    constexpr float loudThreshold = 1.0e-5f;    // below this, a jump cannot be heard
    constexpr float denormalLimit = 1.0e-30f;
    constexpr float minMixPower = 0.25f;        // at most +6 dB of make-up gain
    constexpr double longestPeriod = 1.55;      // in delay ranges: a low A (27.5 Hz) at 48 kHz is 1.51
    constexpr double repeatScore = 0.9;         // a period beyond the delay range repeats, or ...
    constexpr double periodicScore = 0.5;       // ... it must at least repeat ...
    constexpr double matchScore = 0.8;          // ... while no jump within the range matches well
    constexpr double beyondMargin = 0.2;        // ... or match clearly better than any of them
    constexpr double recentHops = 2.0;          // searches since a jump became overdue, for that
    constexpr double peakTolerance = 0.03;      // longer jumps win among near-equal matches
    constexpr double multipleTolerance = 0.03;  // how near a whole multiple of the best lag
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

    // The coarse search runs on the same number of decimated samples for any budget, so its
    // cost per second does not grow with the sample rate.
    decimation = std::max (1, centreDelay / decimatedBudget);
    decimationTapCount = decimationTapsPerStep * decimation;
    maxPeriod = (int) (longestPeriod * 2 * centreDelay);

    // History for the widest search: the oldest tap, a window and the longest period.
    ringSize = nextPowerOfTwo (4 * centreDelay + 2 * maxPeriod + 4 * decimationTapCount);
    ringMask = ringSize - 1;
    decimatedSize = nextPowerOfTwo (ringSize / decimation + 1);
    decimatedMask = decimatedSize - 1;

    fadeGains.resize ((size_t) fadeLength);
    for (int i = 0; i < fadeLength; ++i)
        fadeGains[(size_t) i] = (float) (0.5 - 0.5 * std::cos (pi * (i + 0.5) / fadeLength));

    // Windowed-sinc low-pass below the decimated Nyquist frequency.
    decimationTaps.resize ((size_t) decimationTapCount);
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
    coarseWindow = 2 * centreDelay / decimation;     // a whole period up to the longest jump ...
    beyondWindow = maxPeriod / decimation;           // ... and up to the longest period beyond
    searchHop = std::max (1, centreDelay / 2);

    channelStates.assign ((size_t) std::max (0, channels), Channel {});
    for (auto& ch : channelStates)
    {
        ch.buffer.assign ((size_t) ringSize, 0.0f);
        ch.lastLoud.assign ((size_t) ringSize, longAgo);
        ch.decimated.assign ((size_t) decimatedSize, 0.0f);
        ch.scratch.assign ((size_t) (2 * decimatedSize + 2 * ringSize), 0.0f);
        ch.scores.assign ((size_t) decimatedSize + 2, 0.0f);
        ch.beyondScores.assign ((size_t) decimatedSize + 2, 0.0f);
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

    coarseMinLag = (minJump + decimation - 1) / decimation;
    coarseJumpLag = std::max (coarseMinLag + 1, maxJump / decimation);
    coarseMaxLag = std::max (coarseJumpLag + 2, maxPeriod / decimation);
    lagsPerSample = (searchLags() + searchHop - 1) / searchHop;

    for (auto& ch : channelStates)
        clearPlan (ch);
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
    ch.searching = false;
    clearPlan (ch);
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
            clearPlan (ch);
        }
    }

    if (! ch.fading)
    {
        // Searched in one go when the old tap would otherwise leave the delay range.
        const bool last = ch.delay >= latestDue();
        const int allLags = searchLags();

        if (ch.searching)
            continueSearch (ch, last ? allLags : lagsPerSample);
        else if (! ch.planned && (ch.delay >= ch.nextSearchDelay || last))
        {
            beginSearch (ch);
            continueSearch (ch, split && ! last ? lagsPerSample : allLags);
        }

        if (ch.planned && ch.delay >= ch.dueDelay)
            startFade (ch, std::min (findLag (ch, ch.plannedJump), ch.delay - minDelay));
    }

    const double tapA = (double) newest - ch.delay;

    if (ch.fading)
    {
        const float gain = fadeGains[(size_t) ch.fadeIndex];

        // Keep the level of the mix of two partly correlated taps.
        const float mixPower = (1.0f - gain) * (1.0f - gain) + gain * gain + 2.0f * gain * (1.0f - gain) * ch.tapCorrelation;
        const float level = 1.0f / std::sqrt (std::max (mixPower, minMixPower));
        output = level * ((1.0f - gain) * readTap (ch, tapA) + gain * readTap (ch, tapA + ch.jump));

        if (++ch.fadeIndex == fadeLength)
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

// The delay at which a jump must start at the latest, so that the old tap stays inside the
// delay range until its crossfade ends.
double PitchShifter::latestDue() const
{
    return 2.0 * centreDelay - minDelay - drift * fadeLength;
}

// Jump when the delay has grown by half the jump past the centre, so the delay sweeps
// symmetrically around it and its mean stays at the centre. A jump that is already overdue
// (the period became shorter after the delay passed that point) is taken at once. A period
// longer than the delay range is jumped as soon as the new tap can take it: the delay then
// sweeps from next to nothing to one period, beyond the range, rather than splicing the
// waveform out of phase.
void PitchShifter::planJump (Channel& ch, double lag)
{
    const double due = lag <= maxJump ? centreDelay + 0.5 * (lag - drift * fadeLength)
                                      : lag + fineRadius + minDelay;     // room to refine it

    // Otherwise search again: the next result comes one hop later. Past the end of the range
    // the choice stands.
    if (due > ch.delay + drift * searchHop && ch.delay < latestDue())
    {
        ch.nextSearchDelay = split ? ch.delay : ch.delay + drift * searchHop;
        return;
    }

    ch.planned = true;
    ch.plannedJump = lag;
    ch.dueDelay = due;
}

void PitchShifter::clearPlan (Channel& ch)
{
    // The first search comes in time for the shortest jump.
    const double earliestDue = centreDelay + 0.5 * (minJump - drift * fadeLength);
    ch.planned = false;
    ch.nextSearchDelay = earliestDue - drift * searchHop * (split ? 2 : 1);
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

void PitchShifter::startFade (Channel& ch, double jump)
{
    ch.jump = jump;
    ch.fading = true;
    ch.fadeIndex = 0;
    ch.tapCorrelation = (float) correlationAt (ch, jump, jump > maxJump ? (int) std::ceil (jump) : fineWindow);
    ch.searching = false;
    clearPlan (ch);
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
// The coarse search looks for the period (or a multiple of it) like a tuner, on decimated
// input. Jumps within the delay range: a window ending at the tap against the windows one
// candidate lag later, which hold the stretch a jump would skip. Periods beyond the range:
// the newest window against earlier ones, where a new note shows first.
void PitchShifter::beginSearch (Channel& ch)
{
    const int64_t newest = ch.decimatedWritten - 1;

    // Decimated sample m is centred on input sample m * decimation + decimation - 1 - the filter's delay.
    const double filterDelay = 0.5 * (decimationTapCount - 1);
    const double tap = (double) (ch.written - 1) - ch.delay + 0.5 * fadeLength;
    const int64_t tapIndex = floorToInt ((tap + filterDelay - (decimation - 1)) / decimation);
    const int64_t end = std::min (tapIndex, newest - coarseJumpLag - 1);     // last sample of the reference

    float* forward = ch.scratch.data();
    const int64_t start = end - coarseWindow + 1;
    for (int i = 0; i < forwardLength(); ++i)
        forward[i] = ch.decimated[(size_t) ((start + i) & decimatedMask)];

    // Newest first, so earlier windows lie at increasing offsets too.
    float* backward = forward + forwardLength();
    for (int i = 0; i < backwardLength(); ++i)
        backward[i] = ch.decimated[(size_t) ((newest - i) & decimatedMask)];

    ch.searchNextLag = 0;
    ch.searching = true;
}

int PitchShifter::forwardLength() const
{
    return coarseWindow + coarseJumpLag + 2;
}

int PitchShifter::backwardLength() const
{
    return beyondWindow + coarseMaxLag + 1;
}

int PitchShifter::searchLags() const
{
    return (coarseJumpLag + 2 - coarseMinLag) + (coarseMaxLag + 1 - coarseJumpLag);
}

void PitchShifter::continueSearch (Channel& ch, int lagsToDo)
{
    const int forwardLags = coarseJumpLag + 2 - coarseMinLag;
    const int last = std::min (searchLags() - 1, ch.searchNextLag + lagsToDo - 1);

    for (int k = ch.searchNextLag; k <= last; ++k)
    {
        // Each part: the reference at offset 0, the window for a lag at that offset.
        const bool isForward = k < forwardLags;
        const int lag = isForward ? coarseMinLag + k : coarseJumpLag + (k - forwardLags);
        const int window = isForward ? coarseWindow : beyondWindow;
        const float* data = ch.scratch.data() + (isForward ? 0 : forwardLength());
        float* scores = isForward ? ch.scores.data() : ch.beyondScores.data();

        if (k == 0 || k == forwardLags)
        {
            ch.searchRefEnergy = energy (data, window);
            ch.searchCandEnergy = energy (data + lag, window);
        }

        const double dot = dotProduct (data, data + lag, window);
        scores[lag] = (float) normalisedCorrelation (dot, ch.searchRefEnergy, std::max (0.0, ch.searchCandEnergy));

        const double leaving = data[lag];
        const double entering = data[lag + window];
        ch.searchCandEnergy += entering * entering - leaving * leaving;
    }

    ch.searchNextLag = last + 1;

    if (ch.searchNextLag == searchLags())
        finishSearch (ch);
}

void PitchShifter::finishSearch (Channel& ch)
{
    ch.searching = false;

    const float* forward = ch.scores.data();
    const float* beyond = ch.beyondScores.data();

    // Jumps shorter than this are overdue: the delay is already past their centred start.
    const double shortestDue = (2.0 * (ch.delay - centreDelay) + drift * fadeLength) / decimation;

    auto peakAt = [] (const float* s, int lag, double& offset, double& height)
    {
        if (! (s[lag] >= s[lag - 1] && s[lag] > s[lag + 1]))
            return false;
        parabolicPeak (s[lag - 1], s[lag], s[lag + 1], offset, height);
        return true;
    };

    struct Peak
    {
        double lag = 0.0, height = -2.0;     // lag in decimated samples
    };

    // The highest peak from .. to whose lag is overdue or not, as asked.
    auto highestPeak = [&] (const float* s, int from, int to, bool overdue)
    {
        Peak best;
        for (int lag = std::max (from, 1); lag <= to; ++lag)
        {
            double offset, height;
            if (peakAt (s, lag, offset, height) && height > best.height && (lag + offset < shortestDue) == overdue)
                best = { lag + offset, height };
        }
        return best;
    };

    // Fewer jumps: the longest multiple of the best lag that matches nearly as well (not the
    // period of another note that happens to match as well).
    auto longestMultiple = [&] (const float* s, int to, Peak best)
    {
        for (int lag = to; lag > best.lag; --lag)
        {
            double offset, height;
            if (peakAt (s, lag, offset, height) && height >= best.height - peakTolerance)
            {
                const double multiple = (lag + offset) / best.lag;
                if (std::abs (multiple - std::round (multiple)) <= multipleTolerance)
                    return lag + offset;
            }
        }
        return best.lag;
    };

    const auto overdue = highestPeak (forward, coarseMinLag + 1, coarseJumpLag, true);
    const auto inTime = highestPeak (forward, coarseMinLag + 1, coarseJumpLag, false);
    const auto beyondRange = highestPeak (beyond, coarseJumpLag + 1, coarseMaxLag - 1, false);
    const double bestWithin = std::max (overdue.height, inTime.height);

    // A lag near the end of the range can match well only because it is near a period just
    // beyond it: a period that repeats better than anything within the range wins, unless it is
    // a multiple of the best match within (a moving pitch matches a shorter jump less well).
    const auto& within = overdue.height > inTime.height ? overdue : inTime;
    const double multiple = within.height > -2.0 ? beyondRange.lag / within.lag : 0.0;
    const bool isMultiple = multiple > 1.5 && std::abs (multiple - std::round (multiple)) <= multipleTolerance;
    const bool repeats = ! isMultiple && beyondRange.height >= repeatScore && beyondRange.height > bestWithin + peakTolerance;
    if (repeats || (beyondRange.height >= periodicScore && bestWithin < matchScore && beyondRange.height >= bestWithin + beyondMargin))
    {
        // Only a period longer than the delay range matches well.
        planJump (ch, std::min (beyondRange.lag * decimation, (double) maxPeriod));
        return;
    }

    // A jump that is already overdue is only taken when it matches well, or became overdue
    // lately and matches clearly better than any other (on noise, taking them would keep the
    // delay's sweeps off centre).
    const double lately = shortestDue - 2.0 * recentHops * drift * searchHop / decimation;
    double lag = 0.0;
    if ((overdue.height >= matchScore && overdue.height > inTime.height + peakTolerance)
        || (overdue.lag >= lately && overdue.height >= inTime.height + beyondMargin))
        lag = longestMultiple (forward, (int) std::ceil (shortestDue) - 1, overdue) * decimation;
    else if (inTime.height > -2.0)
        lag = longestMultiple (forward, coarseJumpLag, inTime) * decimation;
    else
    {
        const int firstLag = std::clamp ((int) std::ceil (shortestDue), coarseMinLag, coarseJumpLag);
        int bestLag = firstLag;
        for (int l = firstLag; l <= coarseJumpLag; ++l)
            if (forward[l] > forward[bestLag])
                bestLag = l;
        lag = bestLag * decimation;
    }

    planJump (ch, std::clamp (lag, (double) minJump, (double) maxJump));
}

// Full-rate search around a predicted lag at the tap, with sub-sample precision so a jump of
// a non-integer period stays seamless: compares the tap's neighbourhood with the one a lag
// later, the jump's target.
double PitchShifter::findLag (Channel& ch, double predicted)
{
    const int64_t newest = ch.written - 1;
    const auto tapA = (int64_t) std::floor ((double) newest - ch.delay);
    const int centre = (int) std::lround (predicted);
    const int radius = fineRadius;
    const int hi = std::max (1, std::min (centre + radius, (int) std::floor (ch.delay - minDelay)));
    const int lo = std::min (hi, std::max (minJump, centre - radius));
    const int count = hi - lo + 1;

    // Windows end in the first half of the crossfade if the newest input allows it.
    const int64_t end = std::min (tapA + fadeLength / 2, newest + 1 - hi);

    // Candidates are laid out so that index k holds the window for lag lo + k.
    float* ref = ch.scratch.data();
    float* cand = ref + fineWindow;
    const int candLength = fineWindow + count - 1;
    const int64_t candStart = end + lo - fineWindow;

    for (int i = 0; i < fineWindow; ++i)
        ref[i] = ch.buffer[(size_t) ((end - fineWindow + i) & ringMask)];
    for (int i = 0; i < candLength; ++i)
        cand[i] = ch.buffer[(size_t) ((candStart + i) & ringMask)];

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
