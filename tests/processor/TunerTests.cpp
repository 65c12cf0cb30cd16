#include "BassSignals.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

using namespace tamsel::test;

namespace
{
// Feeds the signal block by block and returns the published frequency after each block.
std::vector<float> readingsPerBlock (ProcessorRig& rig, const std::vector<float>& signal)
{
    std::vector<float> readings;

    for (size_t start = 0; start + (size_t) rig.blockSize <= signal.size(); start += (size_t) rig.blockSize)
    {
        rig.processBlock (signal.data() + start, rig.blockSize);
        readings.push_back (rig.processor.getDetectedFrequencyHz());
    }

    return readings;
}

double centsOff (const ProcessorRig& rig, double hz)
{
    return centsFrom (rig.processor.getDetectedFrequencyHz(), hz);
}
} // namespace

TEST (Tuner, PublishesTheLowestNoteOnceAWindowAndAnIntervalHavePassedAtEveryRate)
{
    struct Case
    {
        double sampleRate;
        int samplesUntilEstimate; // the larger of the interval and the window with its settling
    };

    const Case cases[] = { { 32000.0, 4224 }, { 44100.0, 4410 }, { 48000.0, 4800 },
                           { 96000.0, 9600 }, { 176400.0, 17640 }, { 192000.0, 19200 } };

    for (const auto& c : cases)
    {
        const auto hz = noteHz (23); // B0
        const auto note = bassNote (Waveform::sawtooth, hz, c.sampleRate, c.samplesUntilEstimate);

        ProcessorRig rig (c.sampleRate, 256);
        rig.switchOnOnly ({ "tunerOn" });
        rig.run ({ note.begin(), note.end() - 1 });
        EXPECT_EQ (rig.processor.getDetectedFrequencyHz(), 0.0f) << c.sampleRate;

        rig.processBlock (note.data() + note.size() - 1, 1);
        EXPECT_NEAR (centsOff (rig, hz), 0.0, 1.0) << c.sampleRate;
    }
}

TEST (Tuner, HoldsEachEstimateUntilTheNextAnalysisAndShowsANewNoteAsItIs)
{
    // 480-sample blocks divide the 4800-sample interval at 48 kHz. The second note starts
    // with the second interval; the second analysis hears nothing else.
    ProcessorRig rig (48000.0, 480);
    rig.switchOnOnly ({ "tunerOn" });

    const auto readings = readingsPerBlock (rig, concatenate (sine (100.2, rig.sampleRate, 4800), sine (120.2, rig.sampleRate, 4800)));
    ASSERT_EQ (readings.size(), 20u);

    for (size_t b = 0; b < 9; ++b)
        EXPECT_EQ (readings[b], 0.0f) << "block " << b;

    EXPECT_NEAR (centsFrom (readings[9], 100.2), 0.0, 1.0);

    for (size_t b = 10; b < 19; ++b)
        EXPECT_EQ (readings[b], readings[9]) << "block " << b;

    // Not a blend of the two notes (106 Hz): a note that was never played.
    EXPECT_NEAR (centsFrom (readings[19], 120.2), 0.0, 1.0);
}

TEST (Tuner, RunsOneAnalysisPerLongBlockAndRestartsTheInterval)
{
    ProcessorRig rig (48000.0, 480);
    rig.switchOnOnly ({ "tunerOn" });

    // Settled on A2 after three analyses, so that a reading within 50 cents is blended.
    const auto a2 = noteHz (45);
    rig.run (bassNote (Waveform::sawtooth, a2, rig.sampleRate, 3 * 4800));
    ASSERT_NEAR (centsOff (rig, a2), 0.0, 1.0);

    const auto sharp = noteHz (45, 20.0);
    const auto tone = bassNote (Waveform::sawtooth, sharp, rig.sampleRate, 20000);
    const auto once = 0.7 * a2 + 0.3 * sharp;

    // Two analyses would blend twice.
    rig.processBlock (tone.data(), 10000);
    EXPECT_NEAR (centsOff (rig, once), 0.0, 0.5);

    rig.processBlock (tone.data() + 10000, 4799);
    EXPECT_NEAR (centsOff (rig, once), 0.0, 0.5);

    rig.processBlock (tone.data() + 14799, 1);
    EXPECT_NEAR (centsOff (rig, 0.7 * once + 0.3 * sharp), 0.0, 0.5);
}

TEST (Tuner, PublishesZeroForSignalsWithoutAPitchAndShowsTheNextNoteAsItIs)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        bool pitched;
    };

    const Case cases[] = {
        { "silence", constant (0.0f, 4800), false },
        { "DC", constant (0.6f, 4800), false },
        { "a tone with RMS below 0.0005", sine (120.2, 48000.0, 4800, 0.0006f), false },
        { "noise", noise (4800, 0.5f), false },
        { "the same tone a little louder", sine (120.2, 48000.0, 4800, 0.0008f), true },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (48000.0, 480);
        rig.switchOnOnly ({ "tunerOn" });
        rig.run (sine (100.2, rig.sampleRate, 4800));
        ASSERT_NEAR (centsOff (rig, 100.2), 0.0, 1.0) << c.name;

        rig.run (c.signal);

        if (c.pitched)
        {
            EXPECT_NEAR (centsOff (rig, 120.2), 0.0, 1.0) << c.name;
        }
        else
        {
            EXPECT_EQ (rig.processor.getDetectedFrequencyHz(), 0.0f) << c.name;

            // After a 0, a reading close to the last note is shown as it is, not blended.
            const auto close = 100.2 * std::exp2 (20.0 / 1200.0);
            rig.run (sine (close, rig.sampleRate, 4800));
            EXPECT_NEAR (centsOff (rig, close), 0.0, 1.0) << c.name;
        }
    }
}

TEST (Tuner, SwitchedOffPublishesZeroAtOnceAndRefillsTheWindowWhenOnAgain)
{
    struct Case
    {
        double sampleRate;
        int samplesUntilEstimate; // the larger of the interval and the window with its settling
    };

    const Case cases[] = { { 32000.0, 4224 }, { 44100.0, 4410 }, { 48000.0, 4800 }, { 96000.0, 9600 } };

    for (const auto& c : cases)
    {
        ProcessorRig rig (c.sampleRate, 256);
        rig.switchOnOnly ({ "tunerOn" });
        const auto tone = sine (100.2, c.sampleRate, 25000);
        rig.run ({ tone.begin(), tone.begin() + 10000 });
        ASSERT_NEAR (centsOff (rig, 100.2), 0.0, 1.0) << c.sampleRate;

        rig.set ("tunerOn", 0.0f);
        rig.processBlock (tone.data() + 10000, 100);
        EXPECT_EQ (rig.processor.getDetectedFrequencyHz(), 0.0f) << c.sampleRate;

        rig.set ("tunerOn", 1.0f);
        const auto* on = tone.data() + 10100;
        rig.run ({ on, on + c.samplesUntilEstimate - 1 }, 200);
        EXPECT_EQ (rig.processor.getDetectedFrequencyHz(), 0.0f) << c.sampleRate;

        rig.processBlock (on + c.samplesUntilEstimate - 1, 1);
        EXPECT_NEAR (centsOff (rig, 100.2), 0.0, 1.0) << c.sampleRate;
    }
}
