#pragma once

#include <array>

namespace tamsel
{

/*  The tuner's pitch estimate of a bass note, 30 to 200 Hz.

    The input is low-passed and decimated as it arrives, to a rate of 6 to 12 kHz (by 4 at
    44.1 and 48 kHz, 8 at 88.2 and 96 kHz, 16 at 176.4 and 192 kHz), and the newest 1024
    decimated samples are kept: about 85 ms at any of these rates. An analysis correlates
    that window with itself at every lag, normalised so that a decaying note still scores
    1 at its period, and takes the period rather than a multiple of it: the shortest lag
    whose peak comes close to the best one. A parabola through the peak gives the lag to a
    fraction of a sample, which puts the reading within a cent of the note played.

    A reading within 50 cents of the previous one is smoothed with it; any other reading is
    shown as it is, so a new note appears at once and never as a blend of two notes.
*/
class PitchDetector
{
public:
    static constexpr float lowestHz = 30.0f;
    static constexpr float highestHz = 200.0f;

    /*  Sets the detector up for the sample rate and resets it. Allocates nothing. */
    void prepare (double sampleRate) noexcept;

    /*  Forgets the signal heard so far and the last estimate. */
    void reset() noexcept;

    /*  Appends input samples, oldest first. Non-finite samples count as silence. */
    void write (const float* samples, int numSamples) noexcept;

    /*  True once a whole window has been written since the last reset, after the few
        milliseconds the low-pass takes to settle (it starts from rest, mid-note). */
    bool hasFullWindow() const noexcept { return samplesToFill > 0 && samplesFilled == samplesToFill; }

    /*  Analyses the newest window and returns the estimate to show, in Hz: 0 for silence and
        for no clear pitch. */
    float analyse() noexcept;

    /*  Input samples per decimated sample, and the input samples that one window spans. */
    int getDecimation() const noexcept { return decimation; }
    int getWindowSamples() const noexcept { return frameSize * decimation; }

private:
    static constexpr int frameSize = 1024;  // decimated samples per window
    static constexpr int lagLimit = 401;    // 12 kHz / 30 Hz, and the neighbour beyond

    struct Biquad
    {
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float s1 = 0, s2 = 0;

        float process (float x) noexcept
        {
            const float y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    struct Peak
    {
        double lag = 0.0; // fractional
        float height = 0.0f;
    };

    float findPeriod() noexcept;
    bool holdsThroughout (double period) const noexcept;
    float smooth (float frequency) noexcept;

    double decimatedRate = 0.0;
    int decimation = 1;
    int minLag = 0, maxLag = 0;
    int samplesToFill = 0;

    std::array<Biquad, 2> lowPass;
    int decimationPhase = 0;

    std::array<float, frameSize> ring {};   // decimated, low-passed input
    int writePosition = 0;                  // of the next decimated sample; the oldest once full
    int samplesFilled = 0;                  // input samples since the last reset, saturating

    float estimate = 0.0f;                  // the last estimate shown
    bool settled = false;                   // it was close to the one before

    std::array<float, frameSize> frame {};
    std::array<float, frameSize + 1> leadingEnergy {}, trailingEnergy {};
    std::array<float, lagLimit + 1> correlation {};
    std::array<Peak, lagLimit / 2> peaks {};
};

} // namespace tamsel
