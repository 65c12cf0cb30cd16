#include "StandaloneMain.h"

#include "ProcessingStateBlob.h"
#include "TamselLook.h"
#include "UserFiles.h"

using namespace tamsel::look;

namespace
{
constexpr int numRequestedInputs = 2;
constexpr int numRequestedOutputs = 2;
constexpr int stripHeight = 50;
constexpr int contentWidth = 760;
constexpr int contentHeight = 790;

const char* const bassInputKey = "bassInput";

juce::File getStateFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Orvalen");
}

juce::PropertiesFile::Options getSettingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tamsel";
    options.filenameSuffix = ".settings";
   #if JUCE_LINUX || JUCE_BSD
    // The framework puts Linux settings in "~/<folderName>"; this keeps them beside the state file.
    options.folderName = getStateFolder().getRelativePathFrom (juce::File ("~"));
   #else
    options.folderName = "Orvalen";
   #endif
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

// The framework's properties file reads its file as it opens it, whatever the storage format
// set, with readers that recurse once per nesting level or inflate without bound. A file that
// fails the checks is removed first, so that it reads as absent and the next save writes a
// good one; one that cannot be removed leaves this run without a settings file.
std::unique_ptr<juce::PropertiesFile> openSettingsFile()
{
    const auto options = getSettingsFileOptions();
    const auto file = options.getDefaultFile();

    if (file.existsAsFile() && ! tamsel::userfiles::isAcceptableSettingsFile (file) && ! file.deleteFile())
        return nullptr;

    return std::make_unique<juce::PropertiesFile> (options);
}
} // namespace

//==============================================================================
StandaloneAudioEngine::StandaloneAudioEngine()
{
    deviceManager.initialise (numRequestedInputs, numRequestedOutputs, nullptr, true, {}, nullptr);
    preferAsioDeviceType (deviceManager);

    // Registered last: audio may flow from here on, before any user interface exists.
    deviceManager.addAudioCallback (this);
}

StandaloneAudioEngine::~StandaloneAudioEngine()
{
    // No block may reach the processor once its destruction begins.
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();
}

void StandaloneAudioEngine::preferAsioDeviceType (juce::AudioDeviceManager& manager)
{
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        if (type->getTypeName().containsIgnoreCase ("ASIO"))
        {
            manager.setCurrentAudioDeviceType (type->getTypeName(), true);
            return;
        }
    }
}

void StandaloneAudioEngine::setBassInputChannel (int channel)
{
    bassInputChannel.store (juce::jmax (0, channel), std::memory_order_relaxed);
    openBassInput();
    updateDeliveredPosition();
}

int StandaloneAudioEngine::getBassInputChannel() const noexcept
{
    return bassInputChannel.load (std::memory_order_relaxed);
}

// A device delivers only its active inputs, so an input that the device names but does not
// deliver is heard only once it is opened.
void StandaloneAudioEngine::openBassInput()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto channel = getBassInputChannel();

    if (device == nullptr || channel >= device->getInputChannelNames().size()
        || device->getActiveInputChannels()[channel])
        return;

    // Channels given explicitly, so that a failed attempt can put back exactly what was open.
    auto previous = deviceManager.getAudioDeviceSetup();
    previous.useDefaultInputChannels = false;
    previous.useDefaultOutputChannels = false;

    auto setup = previous;
    setup.inputChannels.clear();
    setup.inputChannels.setBit (channel);

    if (deviceManager.setAudioDeviceSetup (setup, true).isNotEmpty())
        deviceManager.setAudioDeviceSetup (previous, true);
}

void StandaloneAudioEngine::updateDeliveredPosition()
{
    const auto channel = getBassInputChannel();
    auto position = -1;

    if (deliveredInputs[channel])
        position = deliveredInputs.getBitRange (0, channel).countNumberOfSetBits();

    deliveredPosition.store (position, std::memory_order_relaxed);
}

void StandaloneAudioEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    const auto sampleRate = device->getCurrentSampleRate();
    const auto blockSize = device->getCurrentBufferSizeSamples();

    audioBuffer.setSize (2, blockSize, false, true, true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    deliveredInputs = device->getActiveInputChannels();
    updateDeliveredPosition();
}

void StandaloneAudioEngine::audioDeviceStopped()
{
    processor.releaseResources();
}

void StandaloneAudioEngine::audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                                              int numInputChannels,
                                                              float* const* outputChannelData,
                                                              int numOutputChannels,
                                                              int numSamples,
                                                              const juce::AudioIODeviceCallbackContext&)
{
    audioBuffer.setSize (2, numSamples, false, false, true);
    audioBuffer.clear();

    const auto position = deliveredPosition.load (std::memory_order_relaxed);

    if (inputChannelData != nullptr && position >= 0 && position < numInputChannels
        && inputChannelData[position] != nullptr)
        audioBuffer.copyFrom (0, 0, inputChannelData[position], numSamples);

    midiBuffer.clear();
    processor.processBlock (audioBuffer, midiBuffer);

    if (outputChannelData == nullptr)
        return;

    for (int i = 0; i < numOutputChannels; ++i)
    {
        auto* output = outputChannelData[i];

        if (output == nullptr)
            continue;

        if (i < audioBuffer.getNumChannels())
            juce::FloatVectorOperations::copy (output, audioBuffer.getReadPointer (i), numSamples);
        else
            juce::FloatVectorOperations::clear (output, numSamples);
    }
}

//==============================================================================
StandaloneMainComponent::StandaloneMainComponent()
{
    settingsFile = openSettingsFile();

    loadPluginState();

    bassInputLabel.setText ("BASS INPUT", juce::dontSendNotification);
    bassInputLabel.setColour (juce::Label::textColourId, captionColour);
    bassInputLabel.setFont (makeFont (12.0f, juce::Font::bold));
    bassInputLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (bassInputLabel);

    bassInputSelector.setColour (juce::ComboBox::backgroundColourId, panelColour);
    bassInputSelector.setColour (juce::ComboBox::textColourId, brightTextColour);
    bassInputSelector.setColour (juce::ComboBox::outlineColourId, accentColour);
    addAndMakeVisible (bassInputSelector);

    audioSetupButton.setColour (juce::TextButton::buttonColourId, controlBodyColour);
    audioSetupButton.setColour (juce::TextButton::textColourOffId, brightTextColour);
    addAndMakeVisible (audioSetupButton);

    refreshInputChoices();

    const auto storedInput = settingsFile != nullptr ? settingsFile->getIntValue (bassInputKey, 0) : 0;
    const auto numItems = juce::jmax (1, bassInputSelector.getNumItems());
    // Widened so that an extreme stored value cannot overflow on the way to the clamp.
    const auto wantedId = (juce::int64) storedInput + 1;
    bassInputSelector.setSelectedId ((int) juce::jlimit ((juce::int64) 1, (juce::int64) numItems, wantedId),
                                     juce::dontSendNotification);
    engine.setBassInputChannel (juce::jmax (0, bassInputSelector.getSelectedId() - 1));

    bassInputSelector.onChange = [this]
    {
        engine.setBassInputChannel (bassInputSelector.getSelectedId() - 1);
        saveSettings();
    };

    audioSetupButton.onClick = [this] { showAudioSettings(); };

    editor = std::make_unique<TamselAudioProcessorEditor> (engine.getProcessor());
    addAndMakeVisible (*editor);

    setSize (contentWidth, contentHeight);
}

StandaloneMainComponent::~StandaloneMainComponent()
{
    // The dialog's device selector refers to the engine's device manager.
    closeAudioSettings();

    savePluginState();
    saveSettings();
    editor = nullptr;
}

void StandaloneMainComponent::resized()
{
    auto area = getLocalBounds();
    auto strip = area.removeFromTop (stripHeight);

    bassInputLabel.setBounds (strip.removeFromLeft (115).reduced (10, 8));
    bassInputSelector.setBounds (strip.removeFromLeft (220).reduced (5, 8));
    strip.removeFromLeft (10);
    audioSetupButton.setBounds (strip.removeFromLeft (130).reduced (5, 8));

    if (editor != nullptr)
        editor->setBounds (area);
}

void StandaloneMainComponent::refreshInputChoices()
{
    const auto previousId = juce::jmax (1, bassInputSelector.getSelectedId());

    bassInputSelector.clear (juce::dontSendNotification);

    if (auto* device = engine.getDeviceManager().getCurrentAudioDevice())
    {
        const auto names = device->getInputChannelNames();

        for (int i = 0; i < names.size(); ++i)
            bassInputSelector.addItem (names[i].isNotEmpty() ? names[i] : "Input " + juce::String (i + 1), i + 1);
    }

    if (bassInputSelector.getNumItems() == 0)
    {
        bassInputSelector.addItem ("Input 1", 1);
        bassInputSelector.addItem ("Input 2", 2);
    }

    bassInputSelector.setSelectedId (juce::jlimit (1, bassInputSelector.getNumItems(), previousId),
                                     juce::dontSendNotification);
    engine.setBassInputChannel (bassInputSelector.getSelectedId() - 1);
}

void StandaloneMainComponent::saveSettings()
{
    if (settingsFile == nullptr)
        return;

    settingsFile->setValue (bassInputKey, juce::jmax (0, bassInputSelector.getSelectedId() - 1));
    settingsFile->saveIfNeeded();
}

juce::File StandaloneMainComponent::getPluginStateFile() const
{
    const auto folder = getStateFolder();
    folder.createDirectory();
    return folder.getChildFile ("Tamsel.state");
}

void StandaloneMainComponent::loadPluginState()
{
    // A file beyond the cap is refused unread, as the processor would refuse its content.
    const auto data = tamsel::userfiles::readFileOfAtMost (getPluginStateFile(), (size_t) tamsel::stateblob::maxBlobBytes);

    if (! data.has_value() || data->isEmpty())
        return;

    engine.getProcessor().setStateInformation (data->getData(), (int) data->getSize());
}

void StandaloneMainComponent::savePluginState()
{
    juce::MemoryBlock data;
    engine.getProcessor().getStateInformation (data);

    if (data.isEmpty())
        return;

    // Written to a temporary file and moved over the old one, so a failed write keeps it whole.
    getPluginStateFile().replaceWithData (data.getData(), data.getSize());
}

void StandaloneMainComponent::showAudioSettings()
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Audio Setup";
    options.dialogBackgroundColour = panelColour;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    options.componentToCentreAround = nullptr;

    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent> (engine.getDeviceManager(),
                                                                          numRequestedInputs, numRequestedInputs,
                                                                          numRequestedOutputs, numRequestedOutputs,
                                                                          false, false, false, false);
    selector->setSize (500, 420);
    options.content.setOwned (selector.release());

    auto* dialog = options.launchAsync();
    audioSetupDialog = dialog;

    juce::ModalComponentManager::getInstance()->attachCallback (
        dialog,
        juce::ModalCallbackFunction::create ([safeThis = SafePointer<StandaloneMainComponent> (this)] (int)
        {
            if (auto* component = safeThis.getComponent())
            {
                component->refreshInputChoices();
                component->saveSettings();
            }
        }));
}

void StandaloneMainComponent::closeAudioSettings()
{
    // Deleting a modal component ends its modal state; its dismissal callback then finds
    // this component gone and does nothing.
    if (auto* dialog = audioSetupDialog.getComponent())
        delete dialog;
}

//==============================================================================
void TamselApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void TamselApplication::shutdown()
{
    mainWindow = nullptr;
}

void TamselApplication::anotherInstanceStarted (const juce::String&)
{
}

void TamselApplication::systemRequestedQuit()
{
    quit();
}

TamselApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name, backgroundColour, juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    setContentOwned (new StandaloneMainComponent(), true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void TamselApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
