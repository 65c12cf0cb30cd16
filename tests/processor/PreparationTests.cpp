#include "BassSignals.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

using namespace tamsel::test;

namespace
{
struct LatencyChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++count;
    }

    int count = 0;
};
} // namespace

// The delay budget grows in whole multiples of 576 samples with the rate, so the delay range
// spans a low string's period at every rate.
TEST (Preparation, ReportsTheShifterLatencyForTheRateWithTheDownTuneOnOrOff)
{
    struct Case
    {
        double sampleRate;
        int latencySamples;
        double latencyMs;
    };

    const Case cases[] = { { 22050.0, 576, 26.122448979591837 }, { 44100.0, 576, 13.061224489795918 },
                           { 48000.0, 576, 12.0 },                { 88200.0, 1152, 13.061224489795918 },
                           { 96000.0, 1152, 12.0 },               { 176400.0, 2304, 13.061224489795918 },
                           { 192000.0, 2304, 12.0 } };

    for (const auto downTuneOn : { false, true })
    {
        for (const auto& c : cases)
        {
            TamselAudioProcessor processor;
            processor.parameters.getParameter ("downTuneOn")->setValueNotifyingHost (downTuneOn ? 1.0f : 0.0f);
            processor.prepareToPlay (c.sampleRate, 512);

            EXPECT_EQ (processor.getLatencySamples(), c.latencySamples) << c.sampleRate << " Hz, downtune " << downTuneOn;
            EXPECT_NEAR (processor.getDownTuneLatencyMs(), c.latencyMs, 1.0e-9) << c.sampleRate << " Hz";
        }
    }
}

TEST (Preparation, TellsTheHostAboutTheLatencyOnlyWhenItChanges)
{
    TamselAudioProcessor processor;
    LatencyChangeCounter counter;
    processor.addListener (&counter);

    struct Step
    {
        double sampleRate;
        int blockSize, latencySamples, notifications;
    };

    const Step steps[] = { { 48000.0, 512, 576, 1 },   { 48000.0, 512, 576, 1 },   { 44100.0, 256, 576, 1 },
                           { 96000.0, 128, 1152, 2 },  { 96000.0, 128, 1152, 2 },  { 88200.0, 1024, 1152, 2 },
                           { 192000.0, 512, 2304, 3 }, { 192000.0, 512, 2304, 3 }, { 48000.0, 512, 576, 4 } };

    for (const auto& step : steps)
    {
        processor.prepareToPlay (step.sampleRate, step.blockSize);
        EXPECT_EQ (processor.getLatencySamples(), step.latencySamples) << step.sampleRate << " Hz";
        EXPECT_EQ (counter.count, step.notifications) << step.sampleRate << " Hz";
    }

    processor.removeListener (&counter);
}

TEST (Preparation, ResetsTheReadOutsThatProcessingMoved)
{
    ProcessorRig rig;
    rig.switchEverythingOff();
    rig.set ("tunerOn", 1.0f);
    rig.set ("compressorOn", 1.0f);
    rig.set ("compThreshold", -60.0f);
    rig.run (sine (100.2, rig.sampleRate, 4800, 0.9f));

    ASSERT_GT (rig.processor.getDetectedFrequencyHz(), 0.0f);
    ASSERT_GT (rig.processor.getGateInputLevelDb(), -80.0f);
    ASSERT_GT (rig.processor.getCompressorInputLevelDb(), -80.0f);
    ASSERT_GT (rig.processor.getCompressorGainReductionDb(), 0.0f);

    rig.processor.prepareToPlay (rig.sampleRate, rig.blockSize);

    EXPECT_EQ (rig.processor.getDetectedFrequencyHz(), 0.0f);
    EXPECT_EQ (rig.processor.getGateInputLevelDb(), -80.0f);
    EXPECT_EQ (rig.processor.getCompressorInputLevelDb(), -80.0f);
    EXPECT_EQ (rig.processor.getCompressorGainReductionDb(), 0.0f);
}

TEST (Preparation, RestartsTheTunerFromAnEmptyWindow)
{
    // At 32 kHz the analysis interval (3200) is shorter than the tuner's window with its
    // low-pass settling (4224), so only a reset of the fill count keeps the first estimate
    // back until 4224 new samples.
    ProcessorRig rig (32000.0, 500);
    rig.switchEverythingOff();
    rig.set ("tunerOn", 1.0f);

    const auto tone = sine (100.0, rig.sampleRate, 4224);
    rig.run ({ tone.begin(), tone.begin() + 4000 });

    rig.processor.prepareToPlay (rig.sampleRate, rig.blockSize);
    rig.run ({ tone.begin(), tone.begin() + 4223 });
    EXPECT_EQ (rig.processor.getDetectedFrequencyHz(), 0.0f);

    rig.run ({ tone.begin() + 4223, tone.end() });
    EXPECT_NEAR (centsFrom (rig.processor.getDetectedFrequencyHz(), 100.0), 0.0, 1.0);
}

TEST (Preparation, ClosesTheGateAgain)
{
    ProcessorRig rig;
    rig.switchEverythingOff();
    rig.set ("gateOn", 1.0f);
    const auto threshold = juce::Decibels::decibelsToGain (rig.set ("gateThreshold", -40.0f));

    // Open the gate: the envelope is near 1 afterwards.
    rig.run (constant (0.5f, 512));
    rig.processor.prepareToPlay (rig.sampleRate, rig.blockSize);

    const std::vector<float> input { 0.5f * threshold, -0.9f * threshold, std::nextafter (threshold, 0.0f),
                                     -threshold, 0.5f * threshold };
    const auto output = rig.run (input);

    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (output.left[i], 0.0f) << "sample " << i;
        EXPECT_EQ (output.right[i], 0.0f) << "sample " << i;
    }

    EXPECT_EQ (output.left[3], -threshold);
    EXPECT_EQ (output.right[3], -threshold);
    EXPECT_GT (output.left[4], 0.0f);
}

TEST (Preparation, OutputGainFollowsTheDecibelValue)
{
    struct Case
    {
        float decibels, gain;
    };

    const Case cases[] = { { -24.0f, 0.0630957344f }, { -12.0f, 0.251188643f }, { 0.0f, 1.0f },
                           { 6.0f, 1.99526231f }, { 12.0f, 3.98107171f } };

    const auto input = noise (512);

    for (const auto& c : cases)
    {
        ProcessorRig rig;
        rig.switchEverythingOff();
        rig.set ("output", c.decibels);
        const auto output = rig.run (input);

        for (size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_NEAR (output.left[i], input[i] * c.gain, 2.0e-6f * c.gain) << c.decibels << " dB, sample " << i;
            ASSERT_EQ (output.left[i], output.right[i]) << c.decibels << " dB, sample " << i;
        }
    }
}
