#pragma once

#include <cstdint>
#include <vector>

namespace tamsel
{

/*  A low-latency time-domain pitch shifter for downward transposition.

    Each channel writes its input into a delay line and reads it back at 2^(semitones/12)
    of the write rate, which gives the exact pitch ratio at every frequency. The read delay
    therefore grows, so the read tap periodically jumps forward by a length J chosen where the
    waveform repeats (a 4x decimated normalised-correlation search over the recent input,
    like a tuner's, then a full-rate refinement at the tap with sub-sample precision), with a
    raised-cosine crossfade between the old and the new tap; a make-up gain from the taps'
    correlation keeps the level of the mix. Each jump is timed so that the delay sweeps from
    blockSamples - J/2 to blockSamples + J/2, which keeps the mean delay at blockSamples and
    the delay inside 0 .. 2 * blockSamples. While the tap and the region it would jump over
    are silent, the delay is held at exactly blockSamples, so notes that start after a pause
    come out exactly blockSamples later.

    A jump of a whole period keeps a steady tone seamless, but a jump can be at most about
    2 * blockSamples. For a longer period P the tap jumps as far as it can, J, and skips the
    remaining P - J during a longer crossfade by reading both taps at up to the input's rate.
    The pitch stays exact on average; the two taps then differ by (P - J) / P of a cycle, which
    is harmless up to P of about 1.1 * 2 * blockSamples (41.2 Hz at 48 kHz) and modulates the
    level beyond (41.2 and 55 Hz at 96 kHz, where no delay-line splice can be seamless).

    Every decision is keyed to absolute sample positions, so the output does not depend on
    how the input is cut into blocks.
*/
class PitchShifter
{
public:
    /*  channels:          number of independent channels (no state is shared between them).
        blockSamples:      the delay budget: the mean delay of the output in samples; the delay
                           always stays within 0 .. 2 * blockSamples.
        intervalSamples:   the crossfade length of a jump (longer for periods beyond the
                           delay range, see above), and the shortest jump allowed.
        splitComputation:  if true, each period search is spread over blockSamples samples
                           (a slice of the candidate lags per sample) instead of running
                           within one sample; the result is the same, only ready later.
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
        std::vector<float> scores;

        int64_t written = 0;                  // samples written so far
        int64_t decimatedWritten = 0;

        double delay = 0.0;                   // delay of the main tap
        bool fading = false;
        int fadeIndex = 0;
        double jump = 0.0;

        int fadeLength = 0;
        double fadeAdvance = 0.0;             // extra read advance per sample during the crossfade
        float tapCorrelation = 1.0f;

        bool hasPrediction = false;
        bool longPeriod = false;
        double predictedJump = 0.0;           // the period (or multiple) found by the search
        double plannedJump = 0.0;
        double dueDelay = 0.0;                // delay at which the next jump starts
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
    void continueSearch (Channel& ch, int lagsToDo);
    void finishSearch (Channel& ch);
    double findLag (Channel& ch, double predicted, int direction);
    void setPrediction (Channel& ch, double predicted);
    void clearPrediction (Channel& ch);
    void startFade (Channel& ch, double jump, int length, double advance, int correlationWindow);
    double correlationAt (const Channel& ch, double jump, int window) const;
    struct LongJump
    {
        double jump = 0.0, rest = 0.0, growth = 0.0;
        int length = 0;
    };
    LongJump planLongJump (double period, double longestJump) const;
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

    int minJump = 0, maxJump = 0, maxPeriod = 0;
    int coarseMinLag = 0, coarseMaxLag = 0, coarseWindow = 0;
    int fineWindow = 0, fineRadius = 0;
    int searchHop = 0;
    int lagsPerSample = 1;
};

} // namespace tamsel
