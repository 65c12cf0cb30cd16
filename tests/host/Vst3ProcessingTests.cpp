#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The built bundle, loaded and driven as a DAW would.
class Vst3Processing : public ::testing::Test
{
protected:
    static constexpr int blockSize = 512;

    juce::VST3PluginFormat format;

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double sampleRate)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, TAMSEL_VST3_BUNDLE);

        if (found.size() != 1)
        {
            ADD_FAILURE() << "expected one plug-in in " << TAMSEL_VST3_BUNDLE << ", found " << found.size();
            return {};
        }

        juce::String error;
        auto instance = format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }
};
} // namespace

TEST_F (Vst3Processing, ReportsTheDownTuneLatencyForTheRate)
{
    const struct
    {
        double sampleRate;
        int latency;
    } cases[] = { { 44100.0, 576 }, { 48000.0, 576 }, { 88200.0, 1152 }, { 96000.0, 1152 }, { 176400.0, 2304 }, { 192000.0, 2304 } };

    for (const auto& c : cases)
    {
        auto instance = instantiate (c.sampleRate);
        ASSERT_NE (instance, nullptr);

        instance->prepareToPlay (c.sampleRate, blockSize);
        EXPECT_EQ (instance->getLatencySamples(), c.latency) << c.sampleRate << " Hz";
        instance->releaseResources();
    }
}

TEST_F (Vst3Processing, TurnsAMonoSineIntoTwoEqualOutputs)
{
    constexpr double sampleRate = 48000.0;
    auto instance = instantiate (sampleRate);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    float peak = 0.0f;

    for (int b = 0, position = 0; b < 40; ++b)
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i, ++position)
            buffer.setSample (0, i, 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 82.4f * (float) position / (float) sampleRate));

        instance->processBlock (buffer, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i))) << "block " << b << ", sample " << i;
            ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i)) << "block " << b << ", sample " << i;
        }

        peak = buffer.getMagnitude (0, 0, blockSize);
    }

    EXPECT_GT (peak, 0.05f);
    instance->releaseResources();
}
