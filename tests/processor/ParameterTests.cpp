#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
struct ParameterRow
{
    const char* id;
    const char* name;
    bool isSwitch;
    float minimum, maximum, interval, skew;
    float defaultValue;
    const char* unit;
};

// Host order, as DAWs show and automate them.
const ParameterRow parameterTable[] = {
    { "downTuneOn", "DownTune", true, 0, 1, 1, 1, 0, "" },
    { "tunerOn", "Tuner On", true, 0, 1, 1, 1, 0, "" },
    { "gateOn", "Gate On", true, 0, 1, 1, 1, 1, "" },
    { "compressorOn", "Compressor On", true, 0, 1, 1, 1, 1, "" },
    { "distortionOn", "Distortion On", true, 0, 1, 1, 1, 1, "" },
    { "eqOn", "EQ On", true, 0, 1, 1, 1, 1, "" },
    { "gateThreshold", "Gate Threshold", false, -80, -10, 0.1f, 1, -55, "dB" },
    { "gateRelease", "Gate Release", false, 20, 500, 1, 0.5f, 150, "ms" },
    { "gateGain", "Gate Gain", false, -24, 12, 0.1f, 1, 0, "dB" },
    { "compThreshold", "Comp Threshold", false, -60, 0, 0.1f, 1, -30, "dB" },
    { "compRatio", "Comp Ratio", false, 1, 20, 0.1f, 0.5f, 3, ":1" },
    { "compGain", "Comp Gain", false, -12, 18, 0.1f, 1, 2, "dB" },
    { "drive", "Drive", false, 0, 24, 0.1f, 1, 5, "dB" },
    { "mix", "Distortion Mix", false, 0, 100, 1, 1, 25, "%" },
    { "distGain", "Distortion Gain", false, -18, 12, 0.1f, 1, 0, "dB" },
    { "bass", "Bass", false, -12, 12, 0.1f, 1, 0, "dB" },
    { "lowMid", "Low Mid", false, -12, 12, 0.1f, 1, 0, "dB" },
    { "middle", "Middle", false, -12, 12, 0.1f, 1, 0, "dB" },
    { "treble", "Treble", false, -12, 12, 0.1f, 1, 0, "dB" },
    { "output", "Output", false, -24, 12, 0.1f, 1, 0, "dB" },
};

class ParameterSet : public ::testing::Test
{
protected:
    TamselAudioProcessor processor;

    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    void setRaw (const char* id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }
};
} // namespace

TEST_F (ParameterSet, HostSeesTheTwentyParametersInOrderWithNamesUnitsAndDefaults)
{
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), (int) std::size (parameterTable));

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto& row = parameterTable[index];
        SCOPED_TRACE (row.id);

        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterIndex(), index);
        EXPECT_EQ (withId->paramID, row.id);
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_EQ (withId->getName (100), row.name);
        EXPECT_EQ (withId->getLabel(), row.unit);
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_EQ (withId->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // Skewed ranges store the default normalised, so it may differ in the last float digits.
        EXPECT_FLOAT_EQ (raw (row.id), row.defaultValue);
        EXPECT_FLOAT_EQ (withId->convertFrom0to1 (withId->getDefaultValue()), row.defaultValue);

        if (row.isSwitch)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (withId), nullptr);
            continue;
        }

        auto* value = dynamic_cast<juce::AudioParameterFloat*> (withId);
        ASSERT_NE (value, nullptr);
        const auto& range = value->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.interval);
        EXPECT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // The ends of a knob's travel are the ends of the range.
        EXPECT_EQ (value->convertFrom0to1 (0.0f), row.minimum);
        EXPECT_EQ (value->convertFrom0to1 (1.0f), row.maximum);
    }
}

TEST_F (ParameterSet, SkewedRangesGiveTheLowerPartMoreTravel)
{
    struct Case
    {
        const char* id;
        float normalised, expected;
    };

    const Case cases[] = {
        { "gateRelease", 0.25f, 50.0f },
        { "gateRelease", 0.5f, 140.0f },
        { "gateRelease", 0.75f, 290.0f },
        { "compRatio", 0.6f, 7.8f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.normalised));
        parameter (c.id).setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (raw (c.id), c.expected, 1.0e-4f);
    }

    EXPECT_NEAR (parameter ("gateRelease").convertTo0to1 (150.0f), 0.520f, 0.001f);
    EXPECT_NEAR (parameter ("compRatio").convertTo0to1 (3.0f), 0.324f, 0.001f);
}

TEST_F (ParameterSet, ValuesSnapToTheirGridAndStayInRange)
{
    struct Case
    {
        const char* id;
        float requested, expected;
    };

    const Case cases[] = {
        { "drive", 7.26f, 7.3f },
        { "drive", 7.24f, 7.2f },
        { "gateRelease", 123.4f, 123.0f },
        { "compRatio", 4.44f, 4.4f },
        { "mix", 33.6f, 34.0f },
        { "gateThreshold", -200.0f, -80.0f },
        { "output", 40.0f, 12.0f },
        { "gateOn", 0.7f, 1.0f },
        { "tunerOn", 0.3f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- " + juce::String (c.requested));
        setRaw (c.id, c.requested);
        EXPECT_NEAR (raw (c.id), c.expected, 1.0e-4f);
    }
}
