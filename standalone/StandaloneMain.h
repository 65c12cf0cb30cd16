#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <atomic>
#include <memory>

//==============================================================================
// Connects one audio device to the processor: the chosen input channel goes into
// channel 0 of a two-channel block, and the block's two channels go to the device's
// first two outputs.
class StandaloneAudioEngine : public juce::AudioIODeviceCallback
{
public:
    StandaloneAudioEngine();
    ~StandaloneAudioEngine() override;

    // The bass input as a position among all the inputs the device names (as the selector
    // lists them); negative values count as 0. When the open device does not deliver that
    // input, it is reopened with that input as its only one, which closes the one chosen
    // before; when that fails, the previous setup is put back and the input stays silent.
    // Message thread only.
    void setBassInputChannel (int channel);
    int getBassInputChannel() const noexcept;

    TamselAudioProcessor& getProcessor() noexcept { return processor; }
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

    // Makes the first device type whose name contains "ASIO" (any case) current, opening
    // its default device; leaves the manager alone when there is no such type.
    static void preferAsioDeviceType (juce::AudioDeviceManager& manager);

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                           int numInputChannels,
                                           float* const* outputChannelData,
                                           int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    void openBassInput();
    void updateDeliveredPosition();

    juce::AudioDeviceManager deviceManager;
    TamselAudioProcessor processor;
    juce::AudioBuffer<float> audioBuffer;
    juce::MidiBuffer midiBuffer;
    std::atomic<int> bassInputChannel { 0 };

    // The inputs the device delivers to the callback, as of its last start (message thread),
    // and the bass input's place among them: -1 when it is not delivered.
    juce::BigInteger deliveredInputs;
    std::atomic<int> deliveredPosition { -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneAudioEngine)
};

//==============================================================================
// The main window's content: the bass input strip above the editor, plus the two
// per-user files (bass input settings, processing state).
class StandaloneMainComponent : public juce::Component
{
public:
    StandaloneMainComponent();
    ~StandaloneMainComponent() override;

    void resized() override;

    void loadPluginState();
    void savePluginState();
    void refreshInputChoices();
    void saveSettings();
    juce::File getPluginStateFile() const;
    void showAudioSettings();

private:
    void closeAudioSettings();

    StandaloneAudioEngine engine;
    std::unique_ptr<TamselAudioProcessorEditor> editor;
    juce::Label bassInputLabel;
    juce::ComboBox bassInputSelector;
    juce::TextButton audioSetupButton { "AUDIO SETUP" };
    std::unique_ptr<juce::PropertiesFile> settingsFile;

    // The open audio setup dialog, if any: it refers to the engine's device manager.
    juce::Component::SafePointer<juce::DialogWindow> audioSetupDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneMainComponent)
};

//==============================================================================
class TamselApplication final : public juce::JUCEApplication
{
public:
    TamselApplication() = default;

    const juce::String getApplicationName() override { return "Tamsel"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};
