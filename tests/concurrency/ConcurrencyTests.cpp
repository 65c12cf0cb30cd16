// The processor under the three threads it lives with: the audio thread running blocks, the
// message thread saving and restoring state, moving controls and refreshing the editor, and a
// host thread automating parameters. Run it under ThreadSanitizer to catch data races.
#include "PluginProcessor.h"

#if TAMSEL_HAS_EDITOR
 #include "PluginEditor.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace juce::detail
{
// JUCE's own single-step of the Linux message loop (the modal loop functions are compiled out).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr auto runTime = std::chrono::milliseconds (2500);
constexpr auto longestRunTime = std::chrono::seconds (30);
constexpr long minimumRounds = 50;

void dispatchPendingMessages()
{
   #if JUCE_LINUX
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
   #endif
}

juce::MemoryBlock saveState (TamselAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

bool parsesAsParameters (const juce::MemoryBlock& blob)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr && xml->hasTagName ("PARAMETERS");
}

void setPlain (TamselAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
}

// First violation seen by a worker thread, kept for the main thread to report.
class FirstFailure
{
public:
    void set (const std::string& text)
    {
        bool expected = false;
        if (claimed.compare_exchange_strong (expected, true))
        {
            message = text;
            published.store (true);
        }
    }

    std::string get() const { return published.load() ? message : std::string(); }

private:
    std::atomic<bool> claimed { false }, published { false };
    std::string message;
};

// The audio thread: a bass-like tone with a little noise, block after block, faster than
// real time.
void runAudio (TamselAudioProcessor& processor, const std::atomic<bool>& running,
               std::atomic<long>& blocks, FirstFailure& failure)
{
    juce::AudioBuffer<float> buffer (2, 4 * blockSize);
    juce::MidiBuffer midi;
    juce::Random noise (7);
    double phase = 0.0;

    while (running.load())
    {
        // Mostly the prepared size; now and then shorter, or longer as a careless host sends.
        const int numSamples = blocks.load() % 8 == 3 ? 1 + noise.nextInt (4 * blockSize)
                                                      : blockSize;
        buffer.setSize (2, numSamples, false, false, true);

        for (int i = 0; i < numSamples; ++i)
        {
            buffer.setSample (0, i, 0.5f * (float) std::sin (phase) + 0.01f * (noise.nextFloat() - 0.5f));
            phase += juce::MathConstants<double>::twoPi * 55.0 / sampleRate;
        }

        buffer.clear (1, 0, numSamples);
        processor.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    failure.set ("non-finite output in block " + std::to_string (blocks.load()));

        blocks.fetch_add (1);

        // Idle between blocks as a device callback is: ThreadSanitizer can then still recall
        // this thread's last accesses when another thread touches the same memory.
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
}

// A host automating parameters: random parameter, a short gesture of random values.
void runAutomation (TamselAudioProcessor& processor, const std::atomic<bool>& running, std::atomic<long>& gestures)
{
    std::mt19937 random (20261217);
    std::uniform_real_distribution<float> position (0.0f, 1.0f);
    const auto& parameters = processor.getParameters();
    std::uniform_int_distribution<int> pick (0, parameters.size() - 1);

    while (running.load())
    {
        auto* parameter = parameters[pick (random)];
        parameter->beginChangeGesture();

        for (int step = 0; step < 4; ++step)
            parameter->setValueNotifyingHost (position (random));

        parameter->endChangeGesture();
        gestures.fetch_add (1);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
}

std::string checkReadOuts (const TamselAudioProcessor& processor)
{
    const float frequency = processor.getDetectedFrequencyHz();
    const float gateLevel = processor.getGateInputLevelDb();
    const float compLevel = processor.getCompressorInputLevelDb();
    const float reduction = processor.getCompressorGainReductionDb();
    const double latency = processor.getDownTuneLatencyMs();

    if (! (std::isfinite (frequency) && frequency >= 0.0f))
        return "detected frequency " + std::to_string (frequency);
    if (! (std::isfinite (gateLevel) && gateLevel >= -80.0f))
        return "gate input level " + std::to_string (gateLevel);
    if (! (std::isfinite (compLevel) && compLevel >= -80.0f))
        return "compressor input level " + std::to_string (compLevel);
    if (! (reduction >= 0.0f && reduction <= 24.0f))
        return "gain reduction " + std::to_string (reduction);
    if (! (std::isfinite (latency) && latency > 0.0))
        return "downtune latency " + std::to_string (latency);

    return {};
}
} // namespace

TEST (Concurrency, AudioMessageAndAutomationThreadsShareTheProcessor)
{
    TamselAudioProcessor processor;

    for (const auto* id : { "downTuneOn", "tunerOn", "gateOn", "compressorOn", "distortionOn", "eqOn" })
        setPlain (processor, id, 1.0f);

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Blobs for the message thread to restore: the state now, a different one, and one
    // whose root name is in other letter case.
    const auto initialState = saveState (processor);
    setPlain (processor, "drive", 20.0f);
    setPlain (processor, "output", -12.0f);
    setPlain (processor, "gateOn", 0.0f);
    const auto otherState = saveState (processor);
    juce::MemoryBlock lowerCaseState;
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (otherState.getData(), (int) otherState.getSize());
        ASSERT_NE (xml, nullptr);
        xml->setTagName ("parameters");
        juce::AudioProcessor::copyXmlToBinary (*xml, lowerCaseState);
    }

   #if TAMSEL_HAS_EDITOR
    auto editor = std::make_unique<TamselAudioProcessorEditor> (processor);
    juce::Array<juce::Slider*> sliders;
    juce::Array<juce::Button*> buttons;

    for (auto* child : editor->getChildren())
    {
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            sliders.add (slider);
        else if (auto* button = dynamic_cast<juce::Button*> (child))
            buttons.add (button);
    }

    ASSERT_FALSE (sliders.isEmpty());
    ASSERT_FALSE (buttons.isEmpty());
   #endif

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 }, gestures { 0 };
    FirstFailure audioFailure;

    std::thread audioThread (runAudio, std::ref (processor), std::cref (running), std::ref (blocks), std::ref (audioFailure));
    std::thread hostThread (runAutomation, std::ref (processor), std::cref (running), std::ref (gestures));

    std::mt19937 random (1234);
    std::string messageFailure;
    long rounds = 0;
    const auto start = std::chrono::steady_clock::now();

    // A loaded machine still gets a fair number of message-thread rounds against the others.
    while (messageFailure.empty())
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;

        if (elapsed > longestRunTime || (elapsed > runTime && rounds >= minimumRounds))
            break;

        switch (rounds % 4)
        {
            case 0: processor.setStateInformation (initialState.getData(), (int) initialState.getSize()); break;
            case 1: processor.setStateInformation (otherState.getData(), (int) otherState.getSize()); break;
            case 2: processor.setStateInformation (lowerCaseState.getData(), (int) lowerCaseState.getSize()); break;
            default:
            {
                const auto saved = saveState (processor);
                if (! parsesAsParameters (saved))
                    messageFailure = "state saved while processing does not parse";
                break;
            }
        }

       #if TAMSEL_HAS_EDITOR
        // The user's hand on the controls, through the editor's attachments.
        auto* slider = sliders[(int) (random() % (unsigned) sliders.size())];
        slider->setValue (juce::jmap ((double) (random() % 1000) / 999.0, slider->getMinimum(), slider->getMaximum()),
                          juce::sendNotificationSync);

        auto* button = buttons[(int) (random() % (unsigned) buttons.size())];
        button->setToggleState (! button->getToggleState(), juce::sendNotificationSync);

        // The timer base is private; a C-style cast reaches it so that every round refreshes.
        ((juce::Timer*) editor.get())->timerCallback();

        if (rounds % 16 == 0)
            editor->createComponentSnapshot (editor->getLocalBounds());
       #else
        auto& parameters = processor.getParameters();
        auto* parameter = parameters[(int) (random() % (unsigned) parameters.size())];
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost ((float) (random() % 1000) / 999.0f);
        parameter->endChangeGesture();
       #endif

        if (messageFailure.empty())
            messageFailure = checkReadOuts (processor);

        dispatchPendingMessages();
        ++rounds;
    }

    running.store (false);
    audioThread.join();
    hostThread.join();

   #if TAMSEL_HAS_EDITOR
    dispatchPendingMessages();
    editor.reset();
   #endif

    EXPECT_EQ (messageFailure, "");
    EXPECT_EQ (audioFailure.get(), "");

    // Each thread really ran alongside the others.
    EXPECT_GT (blocks.load(), 10);
    EXPECT_GT (gestures.load(), 10);
    EXPECT_GE (rounds, minimumRounds);

    // The state left behind parses and brings back exactly the values the processor holds.
    const auto finalState = saveState (processor);
    ASSERT_TRUE (parsesAsParameters (finalState));

    TamselAudioProcessor restored;
    restored.setStateInformation (finalState.getData(), (int) finalState.getSize());

    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        EXPECT_NEAR (restored.parameters.getRawParameterValue (ranged->paramID)->load(),
                     processor.parameters.getRawParameterValue (ranged->paramID)->load(), 1.0e-4f)
            << ranged->paramID;
    }
}
