#include "BassSignals.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tamsel::test;

namespace
{
// Every switch off, and every section set so that it would change the test signals if it ran.
void switchEverySectionOff (ProcessorRig& rig)
{
    rig.switchEverythingOff();
    rig.set ("gateThreshold", -10.0f);
    rig.set ("gateGain", 6.0f);
    rig.set ("compThreshold", -40.0f);
    rig.set ("compRatio", 8.0f);
    rig.set ("compGain", 6.0f);
    rig.set ("drive", 12.0f);
    rig.set ("mix", 100.0f);
    rig.set ("distGain", 6.0f);
    rig.set ("bass", 12.0f);
    rig.set ("treble", -12.0f);
}

float gainOf (float decibels) { return std::pow (10.0f, decibels / 20.0f); }

float peakOf (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (auto s : samples)
        peak = std::max (peak, std::abs (s));
    return peak;
}

float releaseCoefficient (float releaseMs, double sampleRate)
{
    return std::exp (-1.0f / ((0.001f * releaseMs) * (float) sampleRate));
}

// The downtune shifter as the processor configures it.
struct ReferenceShifter
{
    ReferenceShifter()
    {
        shifter.configure (1, 576, 144, false);
        shifter.setTransposeSemitones (-1.0f, 0.0f);
    }

    std::vector<float> process (const float* input, int numSamples)
    {
        std::vector<float> output ((size_t) numSamples);
        float* out = output.data();
        shifter.process (&input, numSamples, &out, numSamples);
        return output;
    }

    tamsel::PitchShifter shifter;
};
} // namespace

TEST (SignalChain, EverySwitchOffGivesTheInputTimesTheOutputGain)
{
    const float outputs[] = { 0.0f, -24.0f, 6.0f, 12.0f };
    const auto input = concatenate (sine (60.0, 48000.0, 1500, 0.25f), noise (1500, 0.25f));

    for (const auto outputDb : outputs)
    {
        ProcessorRig rig;
        switchEverySectionOff (rig);
        const auto gain = gainOf (rig.set ("output", outputDb));
        const auto output = rig.run (input);

        for (size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_NEAR (output.left[i], input[i] * gain, 1.0e-6f * gain) << outputDb << " dB, sample " << i;
            ASSERT_EQ (output.right[i], output.left[i]) << outputDb << " dB, sample " << i;
        }

        if (outputDb == 0.0f)
        {
            EXPECT_EQ (output.left, input);
        }

        EXPECT_EQ (rig.processor.getGateInputLevelDb(), rig.processor.getCompressorInputLevelDb());
        EXPECT_EQ (rig.processor.getCompressorGainReductionDb(), 0.0f);
    }
}

TEST (SignalChain, ASwitchAtExactlyHalfOrNotANumberIsOff)
{
    const float justAboveHalf = std::nextafter (0.5f, 1.0f);
    const float values[] = { 0.5f, std::numeric_limits<float>::quiet_NaN(), justAboveHalf };

    // 100.2 Hz for one tuner interval; every section would change it if it ran.
    const auto input = sine (100.2, 48000.0, 4800, 0.25f);

    for (const auto* id : switchIds)
    {
        for (const auto value : values)
        {
            const bool on = value == justAboveHalf;
            ProcessorRig rig;
            switchEverySectionOff (rig);
            rig.processor.parameters.getRawParameterValue (id)->store (value);
            const auto output = rig.run (input);

            if (juce::String (id) == "tunerOn")
                EXPECT_EQ (rig.processor.getDetectedFrequencyHz() > 0.0f, on) << id << " = " << value;
            else
                EXPECT_EQ (output.left != input, on) << id << " = " << value;
        }
    }
}

TEST (SignalChain, GateOpensAtTheFirstSampleAtOrAboveTheThresholdAndReleasesByItsCoefficient)
{
    struct Case
    {
        double sampleRate;
        float releaseMs, gateGainDb, coefficient;
    };

    const Case cases[] = { { 48000.0, 150.0f, 6.0f, 0.999861f }, { 44100.0, 20.0f, -24.0f, 0.998867f },
                           { 96000.0, 500.0f, 12.0f, 0.99997917f } };

    for (const auto& c : cases)
    {
        ProcessorRig rig (c.sampleRate);
        rig.switchOnOnly ({ "gateOn" });
        const auto threshold = gainOf (rig.set ("gateThreshold", -40.0f));
        const auto makeup = gainOf (rig.set ("gateGain", c.gateGainDb));
        const auto release = releaseCoefficient (rig.set ("gateRelease", c.releaseMs), c.sampleRate);
        ASSERT_NEAR (release, c.coefficient, 1.0e-6f) << c.sampleRate;

        const std::vector<float> input { 0.5f * threshold, std::nextafter (threshold, 0.0f), threshold,
                                         0.25f * threshold, -0.25f * threshold, 0.0f, 0.25f * threshold };
        const auto output = rig.run (input);

        std::vector<float> expected { 0.0f, 0.0f, threshold * makeup };
        float envelope = 1.0f;

        for (size_t i = expected.size(); i < input.size(); ++i)
        {
            envelope *= release;
            expected.push_back (input[i] * envelope * makeup);
        }

        for (size_t i = 0; i < input.size(); ++i)
        {
            EXPECT_NEAR (output.left[i], expected[i], 1.0e-6f * threshold * makeup) << c.sampleRate << " Hz, sample " << i;
            EXPECT_EQ (output.right[i], output.left[i]) << c.sampleRate << " Hz, sample " << i;
        }
    }
}

TEST (SignalChain, GateAlternatesBetweenItsMakeupAndOneReleaseStepAboveTheThreshold)
{
    ProcessorRig rig;
    rig.switchOnOnly ({ "gateOn" });
    const auto makeup = gainOf (rig.set ("gateGain", -6.0f));
    const auto release = releaseCoefficient (rig.raw ("gateRelease"), rig.sampleRate);

    // Odd block lengths carry the alternation across block boundaries.
    std::vector<float> input (37 * 5);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = i % 3 == 0 ? 0.5f : -0.4f;

    const auto output = rig.run (input, 37);

    for (size_t i = 0; i < input.size(); ++i)
    {
        const auto gain = i % 2 == 0 ? makeup : release * makeup;
        ASSERT_NEAR (output.left[i], input[i] * gain, 1.0e-7f) << "sample " << i;
        ASSERT_EQ (output.right[i], output.left[i]) << "sample " << i;
    }
}

TEST (SignalChain, GateSwitchedOffAndOnStartsOpenAndReleases)
{
    ProcessorRig rig;
    rig.switchOnOnly ({ "gateOn" });
    const auto threshold = gainOf (rig.set ("gateThreshold", -30.0f));
    const auto makeup = gainOf (rig.set ("gateGain", 3.0f));
    const auto release = releaseCoefficient (rig.set ("gateRelease", 20.0f), rig.sampleRate);

    // Closed since preparation; switched off it is held open.
    rig.set ("gateOn", 0.0f);
    const auto quiet = constant (0.5f * threshold, 512);
    EXPECT_EQ (rig.run (quiet).left, quiet);

    rig.set ("gateOn", 1.0f);
    const auto output = rig.run (concatenate (quiet, quiet));

    float envelope = 1.0f;
    for (size_t i = 0; i < output.left.size(); ++i)
    {
        envelope *= release;
        ASSERT_NEAR (output.left[i], 0.5f * threshold * envelope * makeup, 1.0e-8f) << "sample " << i;
    }
}

TEST (SignalChain, MetersReadTheBlockPeakBeforeTheGateAndBeforeTheCompressor)
{
    ProcessorRig rig;
    rig.switchOnOnly ({ "gateOn" });
    rig.set ("gateGain", -24.0f);

    auto input = constant (0.0f, 512);
    input[100] = -0.5f;
    rig.run (input);

    EXPECT_NEAR (rig.processor.getGateInputLevelDb(), -6.0206f, 1.0e-3f);
    EXPECT_NEAR (rig.processor.getCompressorInputLevelDb(), -30.0206f, 1.0e-3f);

    rig.run (constant (0.0f, 512));
    EXPECT_EQ (rig.processor.getGateInputLevelDb(), -80.0f);
    EXPECT_EQ (rig.processor.getCompressorInputLevelDb(), -80.0f);
}

TEST (SignalChain, GainReductionComparesTheBlockPeaksAroundTheCompressor)
{
    struct Case
    {
        const char* name;
        float thresholdDb, ratio, primeLevel;
        std::vector<float> block;
        float expectedDb; // below 0: the measured peaks around the compressor decide
    };

    const auto loud = sine (80.0, 48000.0, 512, 0.9f);

    const Case cases[] = {
        { "a silent block", -20.0f, 4.0f, 0.5f, constant (0.0f, 512), 0.0f },
        { "ratio 1 leaves the peak", -20.0f, 1.0f, 0.5f, loud, 0.0f },
        { "a loud block", -20.0f, 4.0f, 0.5f, loud, -1.0f },
        // An enormous block leaves the envelope so high that the next one comes out as silence.
        { "output peak 0, input peak 0.001", -60.0f, 20.0f, 1.0e36f, constant (0.001f, 64), 24.0f },
    };

    for (const auto makeupDb : { 0.0f, 12.0f })
    {
        for (const auto& c : cases)
        {
            ProcessorRig rig;
            rig.switchOnOnly ({ "compressorOn" });
            rig.set ("compThreshold", c.thresholdDb);
            rig.set ("compRatio", c.ratio);
            const auto makeup = gainOf (rig.set ("compGain", makeupDb));

            // Something to reduce first, so that 0 is a reading and not the initial value. The
            // first block keeps its peak, which comes before the attack.
            rig.run (constant (c.primeLevel, 2048));
            if (c.ratio > 1.0f)
            {
                ASSERT_GT (rig.processor.getCompressorGainReductionDb(), 0.0f) << c.name;
            }

            const auto output = rig.run (c.block);
            const auto inputPeak = peakOf (c.block);
            const auto outputPeak = peakOf (output.left) / makeup;

            if (c.expectedDb == 24.0f)
            {
                ASSERT_EQ (outputPeak, 0.0f);
            }

            auto expected = c.expectedDb;
            if (expected < 0.0f)
            {
                expected = juce::Decibels::gainToDecibels (inputPeak / outputPeak);
                ASSERT_GT (expected, 6.0f) << c.name;
                ASSERT_LT (expected, 24.0f) << c.name;
            }

            EXPECT_NEAR (rig.processor.getCompressorGainReductionDb(), expected, 1.0e-3f) << c.name << ", makeup " << makeupDb;
            EXPECT_NEAR (rig.processor.getCompressorInputLevelDb(), juce::Decibels::gainToDecibels (inputPeak, -80.0f), 1.0e-4f) << c.name;
        }
    }
}

TEST (SignalChain, CompressorSwitchedOffReadsNoReductionButStillMeasuresItsInput)
{
    ProcessorRig rig;
    rig.switchOnOnly ({ "compressorOn" });
    rig.set ("compThreshold", -40.0f);
    rig.run (constant (0.5f, 2048));
    ASSERT_GT (rig.processor.getCompressorGainReductionDb(), 10.0f);

    rig.set ("compressorOn", 0.0f);
    auto input = constant (0.0f, 512);
    input[7] = 0.25f;
    const auto output = rig.run (input);

    EXPECT_EQ (output.left, input);
    EXPECT_EQ (rig.processor.getCompressorGainReductionDb(), 0.0f);
    EXPECT_NEAR (rig.processor.getCompressorInputLevelDb(), -12.0412f, 1.0e-3f);
}

TEST (SignalChain, DistortionBlendsTheDrivenCurveWithTheDrySignal)
{
    struct Case
    {
        float mix, driveDb, distGainDb;
    };

    const Case cases[] = { { 0.0f, 24.0f, 6.0f }, { 100.0f, 24.0f, -18.0f }, { 100.0f, 0.0f, 12.0f }, { 25.0f, 5.0f, 0.0f } };
    const auto input = concatenate (sine (41.2, 48000.0, 600, 0.9f), noise (600, 0.9f));

    for (const auto& c : cases)
    {
        ProcessorRig rig;
        rig.switchOnOnly ({ "distortionOn" });
        const auto m = rig.set ("mix", c.mix) * 0.01f;
        const auto drive = gainOf (rig.set ("drive", c.driveDb));
        const auto gain = gainOf (rig.set ("distGain", c.distGainDb));
        const auto output = rig.run (input);

        for (size_t i = 0; i < input.size(); ++i)
        {
            const auto x = input[i];
            const auto expected = m == 0.0f ? x * gain
                                : m == 1.0f ? std::tanh (drive * x) * gain
                                            : ((1.0f - m) * x + m * std::tanh (drive * x)) * gain;
            ASSERT_NEAR (output.left[i], expected, 2.0e-6f * gain) << "mix " << c.mix << ", sample " << i;
            ASSERT_EQ (output.right[i], output.left[i]) << "mix " << c.mix << ", sample " << i;
        }
    }
}

TEST (SignalChain, DownTuneFeedsTheShifterEveryBlockAndOnlyUsesItWhileOn)
{
    constexpr int block = 256;
    ProcessorRig rig (48000.0, block);
    rig.switchOnOnly ({ "tunerOn" });
    ReferenceShifter reference;

    EXPECT_EQ (reference.shifter.inputLatency() + reference.shifter.outputLatency(), rig.processor.getLatencySamples());

    // The tuner reads 100.2 Hz as played, not the 94.6 Hz that the downtune makes of it.
    const auto input = sine (100.2, rig.sampleRate, 24 * block, 0.5f);

    for (size_t b = 0; b < 24; ++b)
    {
        const bool on = b >= 4;
        rig.set ("downTuneOn", on ? 1.0f : 0.0f);

        const auto* in = input.data() + b * block;
        const auto shifted = reference.process (in, block);
        const auto output = rig.processBlock (in, block);

        for (int i = 0; i < block; ++i)
        {
            ASSERT_EQ (output.getSample (0, i), on ? shifted[(size_t) i] : in[i]) << "block " << b << ", sample " << i;
            ASSERT_EQ (output.getSample (1, i), output.getSample (0, i)) << "block " << b << ", sample " << i;
        }
    }

    EXPECT_NEAR (centsFrom (rig.processor.getDetectedFrequencyHz(), 100.2), 0.0, 1.0);
}

TEST (SignalChain, ABlockLongerThanPreparedPassesUnshiftedAndSkipsTheShifter)
{
    constexpr int block = 256;
    ProcessorRig rig (48000.0, block);
    rig.switchOnOnly ({ "downTuneOn" });
    ReferenceShifter reference;

    const int sizes[] = { block, block, 2 * block, block, block - 1, block };
    const auto input = noise (2048, 0.5f);
    size_t start = 0;

    for (const auto size : sizes)
    {
        const auto* in = input.data() + start;
        const auto output = rig.processBlock (in, size);
        const auto expected = size <= block ? reference.process (in, size) : std::vector<float> (in, in + size);

        for (int i = 0; i < size; ++i)
        {
            ASSERT_EQ (output.getSample (0, i), expected[(size_t) i]) << "block at " << start << ", sample " << i;
            ASSERT_EQ (output.getSample (1, i), output.getSample (0, i)) << "block at " << start << ", sample " << i;
        }

        start += (size_t) size;
    }
}

TEST (SignalChain, StagesRunInChainOrderAndLeaveTheMidiAlone)
{
    // One processor with every section on gives what five processors in series give with one
    // section each; MIDI passes untouched, and both outputs agree.
    const char* const sections[] = { "downTuneOn", "gateOn", "compressorOn", "distortionOn", "eqOn" };

    const auto configure = [] (ProcessorRig& rig)
    {
        rig.set ("gateThreshold", -20.0f);
        rig.set ("gateGain", 3.0f);
        rig.set ("compThreshold", -24.0f);
        rig.set ("compRatio", 6.0f);
        rig.set ("drive", 15.0f);
        rig.set ("mix", 60.0f);
        rig.set ("bass", 9.0f);
        rig.set ("lowMid", -4.0f);
        rig.set ("middle", 5.0f);
        rig.set ("treble", -7.0f);
    };

    ProcessorRig whole (48000.0, 256);
    configure (whole);
    whole.set ("tunerOn", 1.0f);
    for (const auto* id : sections)
        whole.set (id, 1.0f);

    std::vector<std::unique_ptr<ProcessorRig>> series;
    for (const auto* id : sections)
    {
        series.push_back (std::make_unique<ProcessorRig> (48000.0, 256));
        series.back()->switchEverythingOff();
        configure (*series.back());
        series.back()->set (id, 1.0f);
    }

    for (auto* rig : { &whole, series.back().get() })
        rig->set ("output", -3.0f);

    // A note that decays into the gate, then silence.
    auto input = sine (55.0, 48000.0, 256 * 40, 0.8f);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] *= std::exp (-(float) i / 2000.0f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 64), 200);
    const juce::MidiBuffer midiBefore (midi);

    for (size_t start = 0; start < input.size(); start += 256)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.copyFrom (0, 0, input.data() + start, 256);
        buffer.clear (1, 0, 256);
        whole.processor.processBlock (buffer, midi);

        auto expected = series.front()->processBlock (input.data() + start, 256);
        for (size_t s = 1; s < series.size(); ++s)
            expected = series[s]->processBlock (expected.getReadPointer (0), 256);

        for (int i = 0; i < 256; ++i)
        {
            ASSERT_NEAR (buffer.getSample (0, i), expected.getSample (0, i), 1.0e-6f) << "sample " << start + (size_t) i;
            ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i)) << "sample " << start + (size_t) i;
        }
    }

    EXPECT_GT (whole.processor.getDetectedFrequencyHz(), 0.0f);

    ASSERT_EQ (midi.getNumEvents(), midiBefore.getNumEvents());
    for (auto it = midi.begin(), before = midiBefore.begin(); it != midi.end(); ++it, ++before)
    {
        EXPECT_EQ ((*it).samplePosition, (*before).samplePosition);
        EXPECT_EQ ((*it).getMessage().getDescription(), (*before).getMessage().getDescription());
    }
}

TEST (SignalChain, NonFiniteInputIsSilencedAndLeavesNoTrace)
{
    // Every stage on: a NaN or an infinity must not stay in the compressor's or the filters' state.
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };

    const auto everyStageOn = [] (ProcessorRig& rig)
    {
        rig.switchOnOnly ({ "gateOn", "compressorOn", "distortionOn", "eqOn", "tunerOn" });
        rig.set ("bass", 6.0f);
    };

    for (const auto bad : badValues)
    {
        ProcessorRig rig, reference;
        everyStageOn (rig);
        everyStageOn (reference);

        auto clean = sine (110.0, rig.sampleRate, 4096, 0.5f);
        clean[100] = clean[1000] = 0.0f;

        auto input = clean;
        input[100] = input[1000] = bad;

        const auto output = rig.run (input, 256);
        const auto expected = reference.run (clean, 256);

        for (size_t i = 0; i < output.left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (output.left[i])) << bad << " at " << i;
            ASSERT_EQ (output.left[i], expected.left[i]) << bad << " at " << i;
            ASSERT_EQ (output.right[i], expected.right[i]) << bad << " at " << i;
        }
    }
}
