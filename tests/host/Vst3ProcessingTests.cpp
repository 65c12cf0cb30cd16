#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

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

    static void setSwitch (juce::AudioPluginInstance& instance, const juce::String& name, bool on)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p->setValueNotifyingHost (on ? 1.0f : 0.0f);

        ADD_FAILURE() << "no parameter " << name;
    }
};

// Frequency of the component near guess: its phase in a Hann window at two places a second
// apart, from the difference (so it must lie within half a hertz of the guess).
double frequencyNear (const std::vector<float>& x, int from, double sampleRate, double guess)
{
    const int window = (int) sampleRate;
    auto phaseAt = [&] (int start)
    {
        std::complex<double> sum;
        for (int n = 0; n < window; ++n)
        {
            const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (n + 0.5) / window);
            sum += w * (double) x[(size_t) (start + n)]
                   * std::polar (1.0, -juce::MathConstants<double>::twoPi * guess * (start + n) / sampleRate);
        }
        return std::arg (sum);
    };

    const double turn = std::remainder (phaseAt (from + window) - phaseAt (from), juce::MathConstants<double>::twoPi);
    return guess + turn / juce::MathConstants<double>::twoPi;
}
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

// At 192 kHz, with only the downtune on, the lowest string comes out a half step lower, after
// the latency reported for the rate: its period (4660 samples) fits the delay range there.
TEST_F (Vst3Processing, DownTunesALowEAt192kHz)
{
    constexpr double sampleRate = 192000.0, lowE = 41.2;
    auto instance = instantiate (sampleRate);
    ASSERT_NE (instance, nullptr);

    setSwitch (*instance, "DownTune", true);
    for (const auto* name : { "Gate On", "Compressor On", "Distortion On", "EQ On" })
        setSwitch (*instance, name, false);

    instance->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (instance->getLatencySamples(), 2304);

    const int length = (int) (3.0 * sampleRate) / blockSize * blockSize;
    std::vector<float> output ((size_t) length);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int position = 0; position < length; position += blockSize)
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            const double phase = std::fmod (lowE * (position + i) / sampleRate, 1.0);
            buffer.setSample (0, i, (float) (0.5 * (2.0 * phase - 1.0)));
        }

        instance->processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize, output.begin() + position);
    }
    instance->releaseResources();

    const double expected = lowE * std::pow (2.0, -1.0 / 12.0);     // D#1
    const double measured = frequencyNear (output, (int) (0.5 * sampleRate), sampleRate, expected);
    EXPECT_NEAR (1200.0 * std::log2 (measured / expected), 0.0, 2.0) << measured << " Hz";
}
