// The audio engine and the main component in-process, with devices of the tests' own.
#include "StandaloneMain.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// A device that delivers exactly the inputs it was opened with, and refuses to open one
// input when asked to.
class FakeDevice final : public juce::AudioIODevice
{
public:
    FakeDevice (const juce::String& name, const juce::String& type, int numInputsToName = 2, int inputThatFails = -1)
        : AudioIODevice (name, type), numInputs (numInputsToName), failingInput (inputThatFails)
    {
    }

    juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2" }; }

    juce::StringArray getInputChannelNames() override
    {
        juce::StringArray names;
        for (int i = 0; i < numInputs; ++i)
            names.add ("in " + juce::String (i + 1));
        return names;
    }

    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }

    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger&, double, int) override
    {
        if (failingInput >= 0 && inputs[failingInput])
            return "input " + juce::String (failingInput + 1) + " cannot be opened";

        activeInputs = inputs;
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

    // One block through the running callback: the active channels of allInputs are delivered,
    // in order, as a real device does.
    void runBlock (const juce::AudioBuffer<float>& allInputs, juce::AudioBuffer<float>& outputs)
    {
        std::vector<const float*> delivered;
        for (int c = 0; c < allInputs.getNumChannels(); ++c)
            if (activeInputs[c])
                delivered.push_back (allInputs.getReadPointer (c));

        if (callback != nullptr)
            callback->audioDeviceIOCallbackWithContext (delivered.data(), (int) delivered.size(),
                                                        outputs.getArrayOfWritePointers(), outputs.getNumChannels(),
                                                        allInputs.getNumSamples(), {});
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    juce::BigInteger activeInputs { 3 };

private:
    int numInputs;
    int failingInput;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

// A device type with one device named after the type.
class FakeDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit FakeDeviceType (const juce::String& name, int numInputsToName = 2, int inputThatFails = -1)
        : AudioIODeviceType (name), numInputs (numInputsToName), failingInput (inputThatFails)
    {
    }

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
        return name == deviceName() ? new FakeDevice (name, getTypeName(), numInputs, failingInput) : nullptr;
    }

private:
    juce::String deviceName() const { return getTypeName() + " device"; }

    int numInputs;
    int failingInput;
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
    FakeDevice device { "Fake device", "Fake", 3 };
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
    unsigned activeInputs;    // the device's inputs that are open, as bits
    int numDelivered;         // channels the callback is given, or -1 for all the open ones
    int bassChannel;          // the chosen input among all the device's inputs
    bool nullInputPointer;    // the chosen input's channel comes as a null pointer
    int numOutputs;
    int nullOutput;           // index of an output given as a null pointer, or -1
    int expectedSource;       // the device input that must come out processed, or -1 for silence
};

void PrintTo (const RoutingCase& routingCase, std::ostream* os) { *os << routingCase.name; }

class EngineRouting : public EngineCallback,
                      public ::testing::WithParamInterface<RoutingCase>
{
};

TEST_P (EngineRouting, FeedsTheChosenInputAndFillsEveryOutput)
{
    const auto& param = GetParam();
    constexpr int numDeviceInputs = 3;

    device.activeInputs = juce::BigInteger ((juce::int64) param.activeInputs);
    engine.audioDeviceAboutToStart (&device);
    engine.setBassInputChannel (param.bassChannel);

    constexpr float untouched = 7.0f;
    juce::AudioBuffer<float> inputs (numDeviceInputs, blockSize);
    juce::AudioBuffer<float> outputs (param.numOutputs, blockSize);
    juce::AudioBuffer<float> expected (2, blockSize);
    juce::MidiBuffer midi;
    bool expectedSound = false;

    for (int block = 0; block < 6; ++block)
    {
        for (int c = 0; c < numDeviceInputs; ++c)
            for (int i = 0; i < blockSize; ++i)
                inputs.setSample (c, i, inputSample (c, block * blockSize + i));

        // The open inputs in order, as a device delivers them.
        std::vector<const float*> inputPointers;
        for (int c = 0; c < numDeviceInputs; ++c)
            if (device.activeInputs[c])
                inputPointers.push_back (param.nullInputPointer && c == param.bassChannel ? nullptr : inputs.getReadPointer (c));

        if (param.numDelivered >= 0)
            inputPointers.resize ((size_t) param.numDelivered);

        std::vector<float*> outputPointers;
        for (int c = 0; c < param.numOutputs; ++c)
        {
            juce::FloatVectorOperations::fill (outputs.getWritePointer (c), untouched, blockSize);
            outputPointers.push_back (c == param.nullOutput ? nullptr : outputs.getWritePointer (c));
        }

        engine.audioDeviceIOCallbackWithContext (inputPointers.data(), (int) inputPointers.size(),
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
    ::testing::Values (RoutingCase { "FirstInput", 0b011, -1, 0, false, 2, -1, 0 },
                       RoutingCase { "SecondInput", 0b011, -1, 1, false, 2, -1, 1 },
                       RoutingCase { "ThirdOfThreeOpenInputs", 0b111, -1, 2, false, 2, -1, 2 },
                       RoutingCase { "ThirdInputOpenAlone", 0b100, -1, 2, false, 2, -1, 2 },
                       RoutingCase { "ThirdInputOpenAfterTheFirst", 0b101, -1, 2, false, 2, -1, 2 },
                       RoutingCase { "ChosenInputNotOpen", 0b011, -1, 2, false, 2, -1, -1 },
                       RoutingCase { "FewerDeliveredThanOpen", 0b011, 1, 1, false, 2, -1, -1 },
                       RoutingCase { "NoInputs", 0b000, -1, 0, false, 2, -1, -1 },
                       RoutingCase { "NullInputPointer", 0b011, -1, 1, true, 2, -1, -1 },
                       RoutingCase { "FourOutputs", 0b011, -1, 0, false, 4, -1, 0 },
                       RoutingCase { "OneOutput", 0b011, -1, 0, false, 1, -1, 0 },
                       RoutingCase { "NullFirstOutput", 0b011, -1, 1, false, 2, 0, 1 },
                       RoutingCase { "NullThirdOutput", 0b011, -1, 0, false, 4, 2, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The engine's own device manager on a device of the tests' own with four inputs: which
// inputs the device is opened with, and which one is heard, after each pick.
struct InputPick
{
    int channel;
    unsigned openAfter; // the device's open inputs afterwards, as bits
    int heard;          // the input that comes out, or -1 for silence
};

struct InputPickCase
{
    const char* name;
    int inputThatFails;
    std::vector<InputPick> picks;
};

void PrintTo (const InputPickCase& pickCase, std::ostream* os) { *os << pickCase.name; }

class EngineInputChoice : public ::testing::TestWithParam<InputPickCase>
{
protected:
    static constexpr int numInputs = 4;
    static constexpr std::array<double, numInputs> inputHz { 100.0, 130.0, 170.0, 230.0 };

    void SetUp() override
    {
        auto& manager = engine.getDeviceManager();
        manager.closeAudioDevice();
        manager.addAudioDeviceType (std::make_unique<FakeDeviceType> ("Fake", numInputs, GetParam().inputThatFails));
        manager.setCurrentAudioDeviceType ("Fake", true);
    }

    FakeDevice* currentDevice() { return dynamic_cast<FakeDevice*> (engine.getDeviceManager().getCurrentAudioDevice()); }

    // Half a second of both outputs, each input carrying its own sine.
    std::array<std::vector<float>, 2> play (FakeDevice& device)
    {
        juce::AudioBuffer<float> inputs (numInputs, blockSize), outputs (2, blockSize);
        std::array<std::vector<float>, 2> recorded;

        for (int block = 0; block < (int) (0.5 * sampleRate) / blockSize; ++block, samplesPlayed += blockSize)
        {
            for (int c = 0; c < numInputs; ++c)
                for (int i = 0; i < blockSize; ++i)
                    inputs.setSample (c, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * inputHz[(size_t) c]
                                                                      * (double) (samplesPlayed + i) / sampleRate));

            device.runBlock (inputs, outputs);

            for (int c = 0; c < 2; ++c)
                recorded[(size_t) c].insert (recorded[(size_t) c].end(), outputs.getReadPointer (c), outputs.getReadPointer (c) + blockSize);
        }

        return recorded;
    }

    StandaloneAudioEngine engine;
    juce::int64 samplesPlayed = 0;
};

TEST_P (EngineInputChoice, OpensTheChosenInputAndHearsIt)
{
    ASSERT_NE (currentDevice(), nullptr);
    ASSERT_EQ (currentDevice()->activeInputs.getBitRangeAsInt (0, 32), 0b0011u) << "the device opens with its first two inputs";

    for (const auto& pick : GetParam().picks)
    {
        SCOPED_TRACE ("pick " + std::to_string (pick.channel));
        engine.setBassInputChannel (pick.channel);

        // A device that fails to open is replaced by the framework, so it is looked up again.
        auto* device = currentDevice();
        ASSERT_NE (device, nullptr);
        ASSERT_TRUE (device->isOpen());
        EXPECT_EQ (device->activeInputs.getBitRangeAsInt (0, 32), pick.openAfter);
        EXPECT_EQ (engine.getBassInputChannel(), pick.channel);

        const auto output = play (*device);
        EXPECT_EQ (output[0], output[1]);

        // The last quarter second, after the chain has settled.
        const std::vector<float> settled (output[0].end() - (long) (sampleRate / 4), output[0].end());

        if (pick.heard < 0)
        {
            EXPECT_LT (tamsel::test::peakOf (settled), 1.0e-4f);
            continue;
        }

        const auto heardHz = inputHz[(size_t) pick.heard];
        EXPECT_NEAR (tamsel::test::strongestFrequency (settled, sampleRate, 80.0, 260.0, 1.0), heardHz, 2.0);

        const auto heardAmplitude = tamsel::test::toneAmplitude (settled, heardHz, sampleRate);
        for (auto otherHz : inputHz)
        {
            if (otherHz != heardHz)
            {
                EXPECT_LT (tamsel::test::toneAmplitude (settled, otherHz, sampleRate), heardAmplitude * 1.0e-3) << otherHz << " Hz";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    EngineInputChoice,
    ::testing::Values (InputPickCase { "EachInputInTurn", -1,
                                       { { 1, 0b0011, 1 }, { 2, 0b0100, 2 }, { 3, 0b1000, 3 }, { 0, 0b0001, 0 }, { 1, 0b0010, 1 } } },
                       InputPickCase { "InputBeyondTheDeviceChangesNothing", -1, { { 6, 0b0011, -1 }, { 0, 0b0011, 0 } } },
                       InputPickCase { "InputThatFailsToOpenKeepsTheOpenOnes", 2,
                                       { { 2, 0b0011, -1 }, { 3, 0b1000, 3 }, { 2, 0b1000, -1 } } }),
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
