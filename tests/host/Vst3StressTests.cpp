// The plug-in under a rough host: every sample rate and block size a DAW may use, every
// parameter automated in every block, bypass flipped, state saved and restored mid-stream
// and the editor opened and closed while audio runs.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace juce::detail
{
// JUCE's own single-step of the Linux message loop (the modal loop functions are compiled out).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
void dispatchPendingMessages()
{
   #if JUCE_LINUX
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
   #endif
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, TAMSEL_VST3_BUNDLE);

    if (found.size() != 1)
        return nullptr;

    juce::String error;
    return format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, error);
}

juce::MemoryBlock saveState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}

// Each parameter's value as the plug-in shows it: a host keeps the raw normalised value it
// sent, while the plug-in snaps it to its grid (a switch to on or off).
juce::StringArray parameterTexts (juce::AudioPluginInstance& instance)
{
    juce::StringArray texts;

    for (auto* p : instance.getParameters())
        texts.add (p->getName (100) + " = " + p->getText (p->getValue(), 100));

    return texts;
}

// A bass-like test signal: stretches of tone at changing pitch and level, and stretches of
// exact silence, in which filter and envelope tails decay towards the subnormal range.
class BassSignal
{
public:
    BassSignal (double sampleRateIn, std::mt19937& randomIn) : sampleRate (sampleRateIn), random (randomIn) {}

    void fill (float* samples, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            if (--samplesLeftInStretch <= 0)
                startStretch();

            samples[i] = silent ? 0.0f
                                : level * (float) std::sin (phase) + 0.002f * (uniform (random) - 0.5f);
            phase = std::fmod (phase + juce::MathConstants<double>::twoPi * frequency / sampleRate,
                               juce::MathConstants<double>::twoPi);
        }
    }

private:
    void startStretch()
    {
        silent = ! silent;
        samplesLeftInStretch = (int) (sampleRate * (0.02 + 0.1 * uniform (random)));
        frequency = 35.0 + 400.0 * uniform (random);
        level = 0.02f + 0.98f * uniform (random);
    }

    const double sampleRate;
    std::mt19937& random;
    std::uniform_real_distribution<float> uniform { 0.0f, 1.0f };
    bool silent = true;
    int samplesLeftInStretch = 0;
    double phase = 0.0, frequency = 55.0;
    float level = 0.5f;
};

::testing::AssertionResult isCleanOutput (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = buffer.getSample (channel, i);

            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                return ::testing::AssertionFailure() << "channel " << channel << " sample " << i << " is " << x;
        }
    }

    return ::testing::AssertionSuccess();
}

constexpr double editorOpenMs = 150.0;

struct Scenario
{
    double sampleRate;
    int blockSize;  // given to prepareToPlay; each block is 1 to this many samples
    int numBlocks;
};

// Block sizes from a single sample to the largest a host asks for, at every common rate.
// No block exceeds the size given to prepareToPlay: VST3 forbids it, and the framework's
// plug-in client copies the host's input into a scratch buffer of the prepared size, so a
// longer block overflows the heap before the processor sees it. The processor's own tests
// cover longer blocks.
const Scenario scenarios[] = {
    { 22050.0, 1, 300 },
    { 44100.0, 64, 300 },
    { 48000.0, 256, 200 },
    { 88200.0, 441, 120 },
    { 96000.0, 1024, 60 },
    { 176400.0, 2048, 40 },
    { 192000.0, 4096, 30 },
};
} // namespace

TEST (Vst3Stress, RandomAutomationBypassStateAndEditorAcrossRatesAndBlockSizes)
{
    auto instance = loadPlugin (scenarios[0].sampleRate, scenarios[0].blockSize);
    ASSERT_NE (instance, nullptr);

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    const auto& parameters = instance->getParameters();
    std::mt19937 random (424242);
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (juce::String (scenario.sampleRate) + " Hz, blocks up to " + juce::String (scenario.blockSize));

        instance->releaseResources();
        instance->setRateAndBufferSizeDetails (scenario.sampleRate, scenario.blockSize);
        instance->prepareToPlay (scenario.sampleRate, scenario.blockSize);

        juce::AudioBuffer<float> buffer (2, scenario.blockSize);
        juce::MidiBuffer midi;
        BassSignal signal (scenario.sampleRate, random);
        std::uniform_int_distribution<int> blockLength (1, scenario.blockSize);

        std::unique_ptr<juce::AudioProcessorEditor> editor;
        double editorOpened = 0.0;
        juce::MemoryBlock savedState;
        juce::StringArray savedValues;

        for (int block = 0; block < scenario.numBlocks || editor != nullptr; ++block)
        {
            // A host's automation: a new value for every parameter in every block, with the
            // ends of the ranges drawn now and then.
            for (auto* parameter : parameters)
            {
                if (parameter == bypass)
                    continue;

                const float draw = uniform (random);
                parameter->setValue (draw < 0.05f ? 0.0f : (draw > 0.95f ? 1.0f : uniform (random)));
            }

            if (uniform (random) < 0.1f)
                bypass->setValue (bypass->getValue() < 0.5f ? 1.0f : 0.0f);

            if (block == scenario.numBlocks / 4)
            {
                editor.reset (instance->createEditorIfNeeded());
                EXPECT_NE (editor, nullptr);
                editorOpened = juce::Time::getMillisecondCounterHiRes();
            }

            // Open long enough for several of its refresh ticks to run beside the audio.
            if (block >= 3 * scenario.numBlocks / 4 && juce::Time::getMillisecondCounterHiRes() - editorOpened > editorOpenMs)
                editor.reset();

            const int numSamples = blockLength (random);
            buffer.setSize (2, numSamples, false, false, true);
            buffer.clear();
            signal.fill (buffer.getWritePointer (0), numSamples);

            instance->processBlock (buffer, midi);
            ASSERT_TRUE (isCleanOutput (buffer, numSamples)) << "block " << block << " of " << numSamples << " samples";

            // After the block, so the plug-in has taken this block's automation.
            if (block % 23 == 5)
            {
                savedState = saveState (*instance);
                savedValues = parameterTexts (*instance);
            }

            if (block % 23 == 17 && ! savedValues.isEmpty())
            {
                instance->setStateInformation (savedState.getData(), (int) savedState.getSize());

                // The restored state brings back every value it was saved with, bypass included.
                ASSERT_EQ (parameterTexts (*instance), savedValues) << "block " << block;
            }

            if (editor != nullptr)
                dispatchPendingMessages();
        }

        editor.reset();

        // With nothing changed in between, saving twice gives the same bytes, audio or not.
        bypass->setValue (0.0f);
        instance->processBlock (buffer, midi);
        dispatchPendingMessages();

        const auto first = saveState (*instance);
        instance->processBlock (buffer, midi);
        dispatchPendingMessages();
        const auto second = saveState (*instance);

        EXPECT_GT (first.getSize(), 0u);
        EXPECT_EQ (first, second);
    }

    instance->releaseResources();
}
