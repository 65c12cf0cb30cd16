#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Set = juce::AudioChannelSet;

juce::AudioProcessor::BusesLayout makeLayout (Set input, Set output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}
} // namespace

TEST (ProcessorObject, AnswersTheHostsFixedQuestions)
{
    TamselAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Tamsel");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getProgramName (7), "");
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "");
}

TEST (ProcessorObject, HasOneMonoInputAndOneStereoOutput)
{
    TamselAudioProcessor processor;

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
}

TEST (ProcessorObject, ReadOutsBeforePreparationHoldTheirInitialValues)
{
    TamselAudioProcessor processor;

    EXPECT_EQ (processor.getDetectedFrequencyHz(), 0.0f);
    EXPECT_EQ (processor.getGateInputLevelDb(), -80.0f);
    EXPECT_EQ (processor.getCompressorInputLevelDb(), -80.0f);
    EXPECT_EQ (processor.getCompressorGainReductionDb(), 0.0f);
    EXPECT_EQ (processor.getDownTuneLatencyMs(), 0.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (ProcessorObject, AcceptsOnlyMonoInWithStereoOut)
{
    struct Case
    {
        const char* name;
        Set input, output;
        bool supported;
    };

    const Case cases[] = {
        { "mono in, stereo out", Set::mono(), Set::stereo(), true },
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), false },
        { "mono in, mono out", Set::mono(), Set::mono(), false },
        { "disabled in, stereo out", Set::disabled(), Set::stereo(), false },
        { "mono in, disabled out", Set::mono(), Set::disabled(), false },
    };

    TamselAudioProcessor processor;

    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (makeLayout (c.input, c.output)), c.supported) << c.name;

    // A refused arrangement leaves the constructed layout in place.
    EXPECT_FALSE (processor.setBusesLayout (makeLayout (Set::stereo(), Set::stereo())));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorObject, EveryEditorRequestGivesANewEditor)
{
    TamselAudioProcessor processor;

    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first.get(), second.get());
    EXPECT_EQ (first->getAudioProcessor(), &processor);
}

TEST (ProcessorObject, FactoryMakesTheProcessor)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());

    ASSERT_NE (dynamic_cast<TamselAudioProcessor*> (processor.get()), nullptr);
    EXPECT_EQ (processor->getParameters().size(), 20);
}
