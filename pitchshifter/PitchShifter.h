#pragma once

#include <cstdint>
#include <vector>

namespace tamsel
{

/*  A low-latency time-domain pitch shifter for downward transposition.

    Each channel writes its input into a delay line and reads it back at 2^(semitones/12)
    of the write rate, which gives the exact pitch ratio at every frequency. The read delay
    therefore grows, so the read tap periodically jumps forward by a whole number of periods,
    with a raised-cosine crossfade between the old and the new tap; a make-up gain from the
    taps' correlation keeps the level of the mix. The jump is never skipped: the tap never
    reads at the input's rate, so no note comes out at the input's pitch.

    The period comes from a normalised-correlation search on decimated input, like a tuner's,
    every half budget while a jump is pending: for jumps within the delay range, a window ending
    at the tap against the windows one lag later, which hold the stretch the jump would skip;
    for longer periods, the newest window against earlier ones. Among near-equal matches the
    longest multiple of the best lag wins (fewer jumps), not another note's period. A full-rate
    search at the tap refines the lag to a fraction of a sample when the jump starts.

    Each jump is timed so that the delay sweeps from blockSamples - J/2 to blockSamples + J/2,
    which keeps the mean delay at blockSamples and the delay inside 0 .. 2 * blockSamples. When
    the period shortens after the delay has passed that point (a higher note), the jump is taken
    at once, late, rather than by a multiple beyond the range. A period longer than the delay
    range, up to 1.55 ranges (down to 27 Hz with the budget scaled to the rate, and chords whose
    common period is that short), is jumped as soon as the new tap can take it: the delay then
    sweeps from next to nothing to one period, beyond 2 * blockSamples, and its mean is half a
    period. No crossfade between taps less than a period apart keeps a rich waveform's pitch.

    While the tap and the region it would jump over are silent, the delay is held at exactly
    blockSamples, so notes that start after a pause come out exactly blockSamples later.

    Every decision is keyed to absolute sample positions, so the output does not depend on
    how the input is cut into blocks.
*/
class PitchShifter
{
public:
    /*  channels:          number of independent channels (no state is shared between them).
        blockSamples:      the delay budget: the mean delay of the output in samples; the delay
                           stays within 0 .. 2 * blockSamples but on periods longer than
                           that (see above).
        intervalSamples:   the crossfade length of a jump, and the shortest jump allowed.
        splitComputation:  if true, each period search is spread over half a budget of
                           samples (a slice of the candidate lags per sample) instead of
                           running within one sample; the result is the same, only ready later.
        May allocate. Resets the state. */
    void configure (int channels, int blockSamples, int intervalSamples, bool splitComputation);

    /*  semitones:      transposition, from -12 to 0 (values outside are clamped); 0 is a
                        plain delay of blockSamples.
        tonalityLimit:  accepted for interface compatibility and unused: the time-domain
                        method keeps every partial's relation to the others, so there is
                        no tonal/noisy split to limit. */
    void setTransposeSemitones (float semitones, float tonalityLimit);

    /*  The mean delay of the delay line (blockSamples). */
    int inputLatency() const;

    /*  Zero: output is produced sample by sample, without any block buffering. */
    int outputLatency() const;

    /*  Streams inputSamples samples per channel (counts are expected to be equal; any extra
        output samples are zeroed). Non-finite input samples are treated as silence and
        denormals are flushed. Allocates nothing, locks nothing. In-place use is allowed. */
    void process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples);

    /*  Clears the delay lines and the jump state. */
    void reset();

private:
    struct Channel
    {
        std::vector<float> buffer;            // full-rate input ring
        std::vector<int64_t> lastLoud;        // per position: index of the last loud sample at or before it
        std::vector<float> decimated;         // 4x decimated copy for the coarse search
        std::vector<float> scratch;           // contiguous copy for the correlation searches
        std::vector<float> scores;            // of the coarse search by lag: within the delay range
        std::vector<float> beyondScores;      // ... and beyond it

        int64_t written = 0;                  // samples written so far
        int64_t decimatedWritten = 0;

        double delay = 0.0;                   // delay of the main tap
        bool fading = false;
        int fadeIndex = 0;
        double jump = 0.0;
        float tapCorrelation = 1.0f;

        bool planned = false;                 // a jump is chosen and waits for its delay
        double plannedJump = 0.0;
        double dueDelay = 0.0;                // delay at which the planned jump starts
        double nextSearchDelay = 0.0;

        // an in-progress coarse search (spread over samples when splitComputation is on)
        bool searching = false;
        int searchNextLag = 0;
        double searchRefEnergy = 0.0;
        double searchCandEnergy = 0.0;
    };

    void processSample (Channel& ch, float input, float& output);
    void writeInput (Channel& ch, float input);
    bool isSilent (const Channel& ch, int64_t from, int64_t to) const;
    void beginSearch (Channel& ch);
    int forwardLength() const;
    int backwardLength() const;
    int searchLags() const;
    void continueSearch (Channel& ch, int lagsToDo);
    void finishSearch (Channel& ch);
    double findLag (Channel& ch, double predicted);
    void planJump (Channel& ch, double lag);
    void clearPlan (Channel& ch);
    double latestDue() const;
    void startFade (Channel& ch, double jump);
    double correlationAt (const Channel& ch, double jump, int window) const;
    float readTap (const Channel& ch, double position) const;
    void resetChannel (Channel& ch);
    void updateRatio();

    std::vector<Channel> channelStates;
    std::vector<float> fadeGains;           // gain of the new tap over the crossfade
    std::vector<float> decimationTaps;

    int centreDelay = 576;
    int fadeLength = 144;
    bool split = false;

    double transposition = 0.0;             // semitones
    double ratio = 1.0;
    double drift = 0.0;                     // delay growth per sample: 1 - ratio

    int ringSize = 0, ringMask = 0;
    int decimatedSize = 0, decimatedMask = 0;

    int decimation = 4, decimationTapCount = 24;
    int minJump = 0, maxJump = 0, maxPeriod = 0;
    int coarseMinLag = 0, coarseJumpLag = 0, coarseMaxLag = 0, coarseWindow = 0, beyondWindow = 0;
    int fineWindow = 0, fineRadius = 0;
    int searchHop = 0;
    int lagsPerSample = 1;
};

} // namespace tamsel
