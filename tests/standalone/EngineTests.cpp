// The audio engine and the main component in-process, with devices of the tests' own.
#include "StandaloneMain.h"

#include <gtest/gtest.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

#include <cmath>
#include <cstdlib>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

class FakeDevice final : public juce::AudioIODevice
{
public:
    FakeDevice (const juce::String& name, const juce::String& type) : AudioIODevice (name, type) {}

    juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "in 1", "in 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        opened = true;
        return {};
    }

    void close() override { opened = false; }
    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        callback = newCallback;
    }

    void stop() override
    {
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

// A device type with one device named after the type.
class FakeDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit FakeDeviceType (const juce::String& name) : AudioIODeviceType (name) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { deviceName() }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }

    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override
    {
        return device != nullptr && device->getTypeName() == getTypeName() ? 0 : -1;
    }

    bool hasSeparateInputsAndOutputs() const override { return false; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        const auto name = outputName.isNotEmpty() ? outputName : inputName;
        return name == deviceName() ? new FakeDevice (name, getTypeName()) : nullptr;
    }

private:
    juce::String deviceName() const { return getTypeName() + " device"; }
};

//==============================================================================
struct TypeCase
{
    const char* name;
    std::vector<const char*> types;
    const char* expected;
};

void PrintTo (const TypeCase& typeCase, std::ostream* os) { *os << typeCase.name; }

class DeviceTypePreference : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P (DeviceTypePreference, SettlesOnTheFirstAsioTypeElseKeepsTheOpenDevice)
{
    juce::AudioDeviceManager manager;

    for (auto* name : GetParam().types)
        manager.addAudioDeviceType (std::make_unique<FakeDeviceType> (name));

    // As the engine does: the first type with a device opens first.
    manager.initialise (2, 2, nullptr, true);
    ASSERT_EQ (manager.getCurrentAudioDeviceType(), juce::String (GetParam().types.front()));
    auto* firstDevice = manager.getCurrentAudioDevice();
    ASSERT_NE (firstDevice, nullptr);

    StandaloneAudioEngine::preferAsioDeviceType (manager);

    EXPECT_EQ (manager.getCurrentAudioDeviceType(), juce::String (GetParam().expected));
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), juce::String (GetParam().expected));
    EXPECT_TRUE (device->isOpen());

    if (juce::String (GetParam().expected) == juce::String (GetParam().types.front()))
    {
        EXPECT_EQ (device, firstDevice) << "the open device must stay when nothing changes";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Types,
    DeviceTypePreference,
    ::testing::Values (TypeCase { "AsioAfterAnother", { "Fake Core", "Fake ASIO" }, "Fake ASIO" },
                       TypeCase { "FirstMatchIgnoringCase", { "Fake Core", "fake asio driver", "Second ASIO" }, "fake asio driver" },
                       TypeCase { "NoAsio", { "Fake Core", "Fake Wave" }, "Fake Core" },
                       TypeCase { "AsioAlreadyCurrent", { "Fake ASIO", "Fake Core" }, "Fake ASIO" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The engine's own device is closed so that only the test drives its callback.
class EngineCallback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.getDeviceManager().closeAudioDevice();
        engine.audioDeviceAboutToStart (&device);

        reference.setRateAndBufferSizeDetails (sampleRate, blockSize);
        reference.prepareToPlay (sampleRate, blockSize);
    }

    // Three distinct input channels: sines of 80, 160 and 240 Hz.
    static float inputSample (int channel, int position)
    {
        return 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 80.0f * (float) (channel + 1)
                                * (float) position / (float) sampleRate);
    }

    StandaloneAudioEngine engine;
    FakeDevice device { "Fake device", "Fake" };
    TamselAudioProcessor reference;
};

TEST_F (EngineCallback, PreparesTheProcessorForTheStartingDevice)
{
    auto& processor = engine.getProcessor();

    EXPECT_EQ (processor.getSampleRate(), sampleRate);
    EXPECT_EQ (processor.getBlockSize(), blockSize);
    EXPECT_GT (processor.getDownTuneLatencyMs(), 0.0) << "prepareToPlay was not called";

    engine.audioDeviceAboutToStart (nullptr);
    EXPECT_EQ (processor.getSampleRate(), sampleRate);
}

TEST_F (EngineCallback, NegativeInputPositionIsStoredAsZero)
{
    for (const auto& [given, stored] : { std::pair { -3, 0 }, { 0, 0 }, { 5, 5 }, { -1, 0 } })
    {
        engine.setBassInputChannel (given);
        EXPECT_EQ (engine.getBassInputChannel(), stored) << given;
    }
}

struct RoutingCase
{
    const char* name;
    int numInputs;
    int bassChannel;
    bool nullInputPointer;
    int numOutputs;
    int nullOutput;     // index of an output given as a null pointer, or -1
    int expectedSource; // the input channel that must come out processed, or -1 for silence
};

void PrintTo (const RoutingCase& routingCase, std::ostream* os) { *os << routingCase.name; }

class EngineRouting : public EngineCallback,
                      public ::testing::WithParamInterface<RoutingCase>
{
};

TEST_P (EngineRouting, FeedsTheChosenInputAndFillsEveryOutput)
{
    const auto& param = GetParam();
    engine.setBassInputChannel (param.bassChannel);

    constexpr float untouched = 7.0f;
    juce::AudioBuffer<float> inputs (juce::jmax (1, param.numInputs), blockSize);
    juce::AudioBuffer<float> outputs (param.numOutputs, blockSize);
    juce::AudioBuffer<float> expected (2, blockSize);
    juce::MidiBuffer midi;
    bool expectedSound = false;

    for (int block = 0; block < 6; ++block)
    {
        for (int c = 0; c < inputs.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                inputs.setSample (c, i, inputSample (c, block * blockSize + i));

        std::vector<const float*> inputPointers;
        for (int c = 0; c < param.numInputs; ++c)
            inputPointers.push_back (param.nullInputPointer && c == param.bassChannel ? nullptr : inputs.getReadPointer (c));

        std::vector<float*> outputPointers;
        for (int c = 0; c < param.numOutputs; ++c)
        {
            juce::FloatVectorOperations::fill (outputs.getWritePointer (c), untouched, blockSize);
            outputPointers.push_back (c == param.nullOutput ? nullptr : outputs.getWritePointer (c));
        }

        engine.audioDeviceIOCallbackWithContext (inputPointers.data(), param.numInputs,
                                                 outputPointers.data(), param.numOutputs,
                                                 blockSize, {});

        expected.clear();
        if (param.expectedSource >= 0)
            expected.copyFrom (0, 0, inputs, param.expectedSource, 0, blockSize);
        reference.processBlock (expected, midi);
        expectedSound = expectedSound || TamselAudioProcessor::getBufferPeak (expected) > 0.01f;

        for (int c = 0; c < param.numOutputs; ++c)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = outputs.getSample (c, i);

                if (c == param.nullOutput)
                    ASSERT_EQ (sample, untouched) << "channel " << c << " sample " << i;
                else if (c < 2)
                    ASSERT_EQ (sample, expected.getSample (c, i)) << "channel " << c << " sample " << i << " block " << block;
                else
                    ASSERT_EQ (sample, 0.0f) << "channel " << c << " sample " << i;
            }
        }
    }

    EXPECT_EQ (expectedSound, param.expectedSource >= 0) << "the reference must sound exactly when an input is fed";
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    EngineRouting,
    ::testing::Values (RoutingCase { "FirstInput", 2, 0, false, 2, -1, 0 },
                       RoutingCase { "SecondInput", 2, 1, false, 2, -1, 1 },
                       RoutingCase { "ThirdOfThreeInputs", 3, 2, false, 2, -1, 2 },
                       RoutingCase { "PositionBeyondTheInputs", 2, 2, false, 2, -1, -1 },
                       RoutingCase { "NoInputs", 0, 0, false, 2, -1, -1 },
                       RoutingCase { "NullInputPointer", 2, 1, true, 2, -1, -1 },
                       RoutingCase { "FourOutputs", 2, 0, false, 4, -1, 0 },
                       RoutingCase { "OneOutput", 2, 0, false, 1, -1, 0 },
                       RoutingCase { "NullFirstOutput", 2, 1, false, 2, 0, 1 },
                       RoutingCase { "NullThirdOutput", 2, 0, false, 4, 2, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The main component on a temporary home folder, where its two files go.
class MainComponent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto* home = std::getenv ("HOME"))
            previousHome = home;

        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (previousHome.has_value())
            setenv ("HOME", previousHome->c_str(), 1);
        else
            unsetenv ("HOME");

        home.deleteRecursively();
    }

    template <typename Type>
    static Type* findChild (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
            if (auto* found = dynamic_cast<Type*> (child))
                return found;

        return nullptr;
    }

    static juce::DialogWindow* findAudioSetupDialog()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
                if (dialog->getName() == "Audio Setup")
                    return dialog;

        return nullptr;
    }

    juce::File home = juce::File::createTempFile ("home");
    std::optional<std::string> previousHome;
};

TEST_F (MainComponent, LaysOutTheStripAboveTheEditor)
{
    ASSERT_TRUE (home.createDirectory());
    StandaloneMainComponent component;

    EXPECT_EQ (component.getBounds(), juce::Rectangle<int> (0, 0, 760, 790));

    auto* label = findChild<juce::Label> (component);
    auto* selector = findChild<juce::ComboBox> (component);
    auto* button = findChild<juce::TextButton> (component);
    auto* editor = findChild<TamselAudioProcessorEditor> (component);
    ASSERT_TRUE (label != nullptr && selector != nullptr && button != nullptr && editor != nullptr);

    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (10, 8, 95, 34));
    EXPECT_EQ (selector->getBounds(), juce::Rectangle<int> (120, 8, 210, 34));
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (350, 8, 120, 34));
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 50, 760, 740));

    EXPECT_EQ (label->getText(), "BASS INPUT");
    EXPECT_EQ (button->getButtonText(), "AUDIO SETUP");
    EXPECT_EQ (component.getIndexOfChildComponent (editor), 3) << "the editor comes after the strip";
}

TEST_F (MainComponent, ClosesAnOpenAudioSetupDialogBeforeItGoes)
{
   #if JUCE_LINUX
    // An application made by JUCE ignores X errors (a display without a window manager
    // lacks some window-manager atoms); a test program has to say so itself.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
   #endif

    ASSERT_TRUE (home.createDirectory());
    auto component = std::make_unique<StandaloneMainComponent>();

    component->showAudioSettings();
    auto* dialog = findAudioSetupDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioDeviceSelectorComponent*> (dialog->getContentComponent()), nullptr);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);

    component = nullptr;

    EXPECT_EQ (findAudioSetupDialog(), nullptr);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    // Quitting also wrote both files.
    const auto folder = home.getChildFile (".config/Orvalen");
    EXPECT_TRUE (folder.getChildFile ("Tamsel.state").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Tamsel.settings").existsAsFile());
}

} // namespace
