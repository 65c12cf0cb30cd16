#include "../support/StateBlobText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// One plug-in description and instance, loaded from the built bundle.
class Vst3Host : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    juce::VST3PluginFormat format;

    juce::PluginDescription describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, TAMSEL_VST3_BUNDLE);
        EXPECT_EQ (found.size(), 1) << TAMSEL_VST3_BUNDLE;
        return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double rate = sampleRate, int block = blockSize)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (describe(), rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p;

        return nullptr;
    }

    // Runs a 100 Hz sine through the instance; channel 0 carries the input.
    static juce::AudioBuffer<float> processSine (juce::AudioPluginInstance& instance, int numBlocks, int block = blockSize)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        int position = 0;

        for (int b = 0; b < numBlocks; ++b)
        {
            buffer.clear();
            for (int i = 0; i < block; ++i)
                buffer.setSample (0, i, 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 100.0f * (float) (position + i) / (float) sampleRate));

            position += block;
            instance.processBlock (buffer, midi);
        }

        return buffer;
    }
};
} // namespace

TEST_F (Vst3Host, DescribesThePlugInAsADawSeesIt)
{
    const auto description = describe();

    EXPECT_EQ (description.name, "Tamsel");
    EXPECT_EQ (description.manufacturerName, "Orvalen");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
}

TEST_F (Vst3Host, HasOneMonoInputAndOneStereoOutput)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::mono());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

TEST_F (Vst3Host, ListsTwentyParametersThenBypass)
{
    const juce::StringArray expected {
        "DownTune", "Tuner On", "Gate On", "Compressor On", "Distortion On", "EQ On",
        "Gate Threshold", "Gate Release", "Gate Gain", "Comp Threshold", "Comp Ratio", "Comp Gain",
        "Drive", "Distortion Mix", "Distortion Gain", "Bass", "Low Mid", "Middle", "Treble", "Output",
        "Bypass",
    };

    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), expected.size());

    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ (parameters[i]->getName (100), expected[i]) << "index " << i;

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, parameters.getLast());
    EXPECT_EQ (bypass->getValue(), 0.0f);
}

TEST_F (Vst3Host, StateSurvivesSaveAndRestoreIntoAFreshInstance)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    auto* drive = findParameter (*instance, "Drive");
    auto* eq = findParameter (*instance, "EQ On");
    ASSERT_NE (drive, nullptr);
    ASSERT_NE (eq, nullptr);

    drive->setValueNotifyingHost (0.5f); // 12 dB
    eq->setValueNotifyingHost (0.0f);

    juce::MemoryBlock chunk;
    instance->getStateInformation (chunk);
    ASSERT_GT (chunk.getSize(), 0u);

    auto restored = instantiate();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (chunk.getData(), (int) chunk.getSize());

    EXPECT_EQ (findParameter (*restored, "Drive")->getText (findParameter (*restored, "Drive")->getValue(), 100),
               drive->getText (drive->getValue(), 100));
    EXPECT_NEAR (findParameter (*restored, "Drive")->getValue(), 0.5f, 1.0e-6f);
    EXPECT_EQ (findParameter (*restored, "EQ On")->getValue(), 0.0f);
}

// A damaged project: the host hands the plug-in a state chunk that the framework's XML
// reader would recurse on without end. The plug-in refuses it and the host lives on.
TEST_F (Vst3Host, HostileStateChunkIsRefusedAndTheHostSurvives)
{
    const auto declaration = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");

    struct Case
    {
        const char* name;
        juce::String xml;
    };

    const Case cases[] = {
        // About 350 KB, 50,000 elements deep.
        { "nested elements", declaration + "<PARAMETERS>" + juce::String::repeatedString ("<PARAM>", 50000) + "</PARAMETERS>" },
        { "self-referencing entity",
          declaration + "<!DOCTYPE PARAMETERS [<!ENTITY a \"X&a;\">]><PARAMETERS><PARAM id=\"drive\" value=\"20.0\"/>&a;</PARAMETERS>" },
    };

    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    findParameter (*instance, "Drive")->setValueNotifyingHost (0.5f);
    findParameter (*instance, "EQ On")->setValueNotifyingHost (0.0f);

    const auto values = [&instance]
    {
        std::vector<float> v;
        for (auto* p : instance->getParameters())
            v.push_back (p->getValue());
        return v;
    };

    const auto before = values();

    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);

    for (const auto& c : cases)
    {
        const auto blob = tamsel::test::frameStateBlob (c.xml.toStdString());
        const juce::MemoryBlock chunk (blob.data(), blob.size());

        // The host keeps the component's chunk in its own state, base64 in "IComponent".
        auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        ASSERT_NE (head, nullptr);
        auto* component = head->getChildByName ("IComponent");
        ASSERT_NE (component, nullptr);
        component->deleteAllTextElements();
        component->addTextElement (chunk.toBase64Encoding());

        juce::MemoryBlock damaged;
        juce::AudioProcessor::copyXmlToBinary (*head, damaged);
        instance->setStateInformation (damaged.getData(), (int) damaged.getSize());

        EXPECT_EQ (values(), before) << c.name;
    }

    // Still a working plug-in: it processes, and takes a good state.
    instance->prepareToPlay (sampleRate, blockSize);
    const auto output = processSine (*instance, 8);
    EXPECT_GT (output.getMagnitude (0, 0, blockSize), 0.0f);
    instance->releaseResources();

    findParameter (*instance, "Drive")->setValueNotifyingHost (0.0f);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    EXPECT_EQ (values(), before);
}

TEST_F (Vst3Host, BypassPassesTheInputUndelayedOnChannelZeroAndSilencesChannelOne)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    instance->prepareToPlay (sampleRate, blockSize);
    instance->getBypassParameter()->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < 4; ++b)
    {
        juce::AudioBuffer<float> input (1, blockSize);
        for (int i = 0; i < blockSize; ++i)
            input.setSample (0, i, 0.5f * std::sin (0.05f * (float) (b * blockSize + i)));

        buffer.clear();
        buffer.copyFrom (0, 0, input, 0, 0, blockSize);
        instance->processBlock (buffer, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i)) << "block " << b << " sample " << i;
            ASSERT_EQ (buffer.getSample (1, i), 0.0f) << "block " << b << " sample " << i;
        }
    }

    instance->releaseResources();
}
