#include "ProcessorRig.h"

#include <gtest/gtest.h>

using namespace tamsel::test;

namespace
{
// 480-sample blocks divide the 4800-sample interval at 48 kHz.
constexpr int tunerBlock = 480;

// Feeds a tone block by block and returns the published frequency after each block.
std::vector<float> readingsPerBlock (ProcessorRig& rig, double frequency, int numBlocks, long firstSample = 0)
{
    std::vector<float> readings;

    for (int b = 0; b < numBlocks; ++b)
    {
        const auto block = sine (frequency, rig.sampleRate, rig.blockSize, 0.5f, firstSample + (long) b * rig.blockSize);
        rig.processBlock (block.data(), rig.blockSize);
        readings.push_back (rig.processor.getDetectedFrequencyHz());
    }

    return readings;
}
} // namespace

TEST (Tuner, PublishesTheDecimatedRateOverTheBestLagAtEachAnalysis)
{
    struct Case
    {
        double frequency, expectedHz;
    };

    // 98 Hz correlates better over two periods (lag 245) than over one (lag 122).
    const Case cases[] = { { 41.2, 12000.0 / 291.0 }, { 98.0, 12000.0 / 245.0 }, { 100.2, 100.0 } };

    for (const auto& c : cases)
    {
        // 512-sample blocks: the 10th completes the first 4800 samples, the 20th the next interval.
        ProcessorRig rig (48000.0, 512);
        rig.switchOnOnly ({ "tunerOn" });
        const auto readings = readingsPerBlock (rig, c.frequency, 30);

        for (size_t b = 0; b < readings.size(); ++b)
        {
            if (b < 9)
                EXPECT_EQ (readings[b], 0.0f) << c.frequency << " Hz, block " << b;
            else
                EXPECT_NEAR (readings[b], c.expectedHz, 1.0e-3) << c.frequency << " Hz, block " << b;
        }
    }
}

TEST (Tuner, SmoothsANewEstimateWithThePreviousOne)
{
    // 100.2 Hz is found at lag 120 (100 Hz) and 120.2 Hz at lag 100 (120 Hz). The blocks
    // divide the interval, so the second analysis hears nothing but the second tone.
    ProcessorRig rig (48000.0, tunerBlock);
    rig.switchOnOnly ({ "tunerOn" });

    const auto first = readingsPerBlock (rig, 100.2, 10);
    EXPECT_EQ (first[8], 0.0f);
    EXPECT_FLOAT_EQ (first[9], 100.0f);

    const auto second = readingsPerBlock (rig, 120.2, 10);
    EXPECT_FLOAT_EQ (second[8], 100.0f);
    EXPECT_FLOAT_EQ (second[9], 106.0f);
}

TEST (Tuner, PublishesZeroForSignalsWithoutAPitchAndDoesNotSmoothTheNextOne)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        float expectedHz;
    };

    const Case cases[] = {
        { "silence", constant (0.0f, 4800), 0.0f },
        { "DC", constant (0.6f, 4800), 0.0f },
        { "a tone with RMS below 0.0005", sine (120.2, 48000.0, 4800, 0.0006f), 0.0f },
        { "noise", noise (4800, 0.5f), 0.0f },
        { "the same tone a little louder", sine (120.2, 48000.0, 4800, 0.0008f), 120.0f },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (48000.0, tunerBlock);
        rig.switchOnOnly ({ "tunerOn" });
        rig.run (sine (100.2, rig.sampleRate, 4800));
        ASSERT_FLOAT_EQ (rig.processor.getDetectedFrequencyHz(), 100.0f) << c.name;

        rig.run (c.signal);
        EXPECT_FLOAT_EQ (rig.processor.getDetectedFrequencyHz(), c.expectedHz == 0.0f ? 0.0f : 106.0f) << c.name;

        // After a 0 the next estimate is published as it is.
        if (c.expectedHz == 0.0f)
        {
            rig.run (sine (120.2, rig.sampleRate, 4800));
            EXPECT_FLOAT_EQ (rig.processor.getDetectedFrequencyHz(), 120.0f) << c.name;
        }
    }
}

TEST (Tuner, RunsOneAnalysisPerLongBlockAndRestartsTheInterval)
{
    ProcessorRig rig (48000.0, tunerBlock);
    rig.switchOnOnly ({ "tunerOn" });
    rig.run (sine (100.2, rig.sampleRate, 4800));
    ASSERT_FLOAT_EQ (rig.processor.getDetectedFrequencyHz(), 100.0f);

    // Two analyses would smooth twice (110.2 Hz).
    const auto tone = sine (120.2, rig.sampleRate, 20000, 0.5f, 4800);
    rig.processBlock (tone.data(), 10000);
    EXPECT_FLOAT_EQ (rig.processor.getDetectedFrequencyHz(), 106.0f);

    rig.processBlock (tone.data() + 10000, 4799);
    EXPECT_FLOAT_EQ (rig.processor.getDetectedFrequencyHz(), 106.0f);

    rig.processBlock (tone.data() + 14799, 1);
    EXPECT_FLOAT_EQ (rig.processor.getDetectedFrequencyHz(), 0.7f * 106.0f + 0.3f * 120.0f);
}

TEST (Tuner, SwitchedOffPublishesZeroAtOnceAndRefillsTheRingWhenOnAgain)
{
    struct Case
    {
        double sampleRate;
        int samplesUntilEstimate; // the larger of the ring (4096) and the interval
        float expectedHz;
    };

    // 100.2 Hz: one period is the closest whole lag at each rate.
    const Case cases[] = { { 32000.0, 4096, 8000.0f / 80.0f }, { 44100.0, 4410, 11025.0f / 110.0f }, { 48000.0, 4800, 100.0f } };

    for (const auto& c : cases)
    {
        ProcessorRig rig (c.sampleRate, 256);
        rig.switchOnOnly ({ "tunerOn" });
        const auto tone = sine (100.2, c.sampleRate, 20000);
        rig.run ({ tone.begin(), tone.begin() + 6000 });
        ASSERT_GT (rig.processor.getDetectedFrequencyHz(), 0.0f) << c.sampleRate;

        rig.set ("tunerOn", 0.0f);
        rig.processBlock (tone.data() + 6000, 100);
        EXPECT_EQ (rig.processor.getDetectedFrequencyHz(), 0.0f) << c.sampleRate;

        rig.set ("tunerOn", 1.0f);
        const auto* on = tone.data() + 6100;
        rig.run ({ on, on + c.samplesUntilEstimate - 1 }, 200);
        EXPECT_EQ (rig.processor.getDetectedFrequencyHz(), 0.0f) << c.sampleRate;

        rig.processBlock (on + c.samplesUntilEstimate - 1, 1);
        EXPECT_FLOAT_EQ (rig.processor.getDetectedFrequencyHz(), c.expectedHz) << c.sampleRate;
    }
}

TEST (Tuner, FindsNothingBelowTheLongestLagAtHighRates)
{
    struct Case
    {
        double sampleRate, decimatedRate, belowLimitHz;
    };

    const Case cases[] = { { 176400.0, 44100.0, 40.0 }, { 192000.0, 48000.0, 44.0 } };

    // A note with overtones whose period is 1005 decimated samples, close to the longest lag;
    // the overtones keep the short overlaps of the longest lags from correlating by chance.
    const auto note = [] (double frequency, double sampleRate, int numSamples)
    {
        auto samples = constant (0.0f, numSamples);
        for (int harmonic = 1; harmonic <= 6; ++harmonic)
        {
            const auto partial = sine (frequency * harmonic, sampleRate, numSamples, 0.3f / (float) harmonic);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] += partial[i];
        }
        return samples;
    };

    for (const auto& c : cases)
    {
        const auto interval = (int) (c.sampleRate * 0.1);
        const auto lowestHz = c.decimatedRate / 1022.0;

        ProcessorRig below (c.sampleRate, 512);
        below.switchOnOnly ({ "tunerOn" });
        below.run (note (c.belowLimitHz, c.sampleRate, interval));
        const auto found = below.processor.getDetectedFrequencyHz();
        EXPECT_TRUE (found == 0.0f || found >= lowestHz - 1.0e-3) << c.sampleRate << " Hz: " << found;

        const auto justAboveHz = c.decimatedRate / 1005.0;
        ProcessorRig above (c.sampleRate, 512);
        above.switchOnOnly ({ "tunerOn" });
        above.run (note (justAboveHz, c.sampleRate, interval));
        EXPECT_NEAR (above.processor.getDetectedFrequencyHz(), justAboveHz, 1.0e-3) << c.sampleRate;
    }
}
