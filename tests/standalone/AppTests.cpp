// The built application as a user runs it: on a virtual display with a window manager,
// on a JACK server of its own, with a temporary home folder for its two files.
#include "PluginProcessor.h"
#include "support/JackProbe.h"
#include "support/SignalAnalysis.h"
#include "support/TestProcess.h"
#include "support/XWindows.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace
{
using namespace tamsel::test;
using namespace std::chrono_literals;

constexpr double jackRate = 48000.0;
constexpr float toneAmplitude1 = 0.25f;

// The two inputs carry different tones so that the output tells which one it came from.
constexpr float firstInputHz = 110.0f;
constexpr float secondInputHz = 155.0f;
const std::array<JackProbe::Tone, 2> twoTones { JackProbe::Tone { firstInputHz, toneAmplitude1 },
                                                JackProbe::Tone { secondInputHz, toneAmplitude1 } };

juce::MemoryBlock makeState (std::initializer_list<std::pair<const char*, float>> values)
{
    TamselAudioProcessor processor;

    for (const auto& [id, value] : values)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Amplitude of a tone relative to another one, in decibels.
double relativeDb (double amplitude, double reference)
{
    return 20.0 * std::log10 (std::max (amplitude, 1.0e-12) / std::max (reference, 1.0e-12));
}

//==============================================================================
class TamselApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only one Tamsel runs per machine, whatever its display or home folder.
        juce::InterProcessLock instanceLock ("juceAppLock_Tamsel");
        if (! instanceLock.enter (0))
            GTEST_SKIP() << "another Tamsel is running on this machine";
        instanceLock.exit();

        root = juce::File::createTempFile ("tamsel-app");
        ASSERT_TRUE (root.createDirectory());
        home = root.getChildFile ("home");
        ASSERT_TRUE (home.createDirectory());

        // Without ALSA configuration the application finds no ALSA device on any machine
        // and settles on the JACK server below.
        alsaConfig = root.getChildFile ("alsa.conf");
        ASSERT_TRUE (alsaConfig.create());

        startDisplay();
        ASSERT_FALSE (displayName.empty());
        startWindowManager();
        startJack();
    }

    void TearDown() override
    {
        for (auto& app : apps)
            app->stop();

        apps.clear();
        probe.reset();
        jackd.reset();
        windowManager.reset();
        display.reset();

        if (HasFailure())
            for (const auto& log : root.findChildFiles (juce::File::findFiles, false, "*.log"))
                std::cerr << "---- " << log.getFileName() << "\n" << log.loadFileAsString().getLastCharacters (3000) << "\n";

        root.deleteRecursively();
    }

    Environment environment() const
    {
        return { { "HOME", home.getFullPathName().toStdString() },
                 { "DISPLAY", displayName },
                 { "JACK_DEFAULT_SERVER", jackServer },
                 { "JACK_NO_START_SERVER", "1" },
                 { "ALSA_CONFIG_PATH", alsaConfig.getFullPathName().toStdString() } };
    }

    std::string logFile (const std::string& name) const
    {
        return root.getChildFile (juce::String (name) + ".log").getFullPathName().toStdString();
    }

    void startDisplay()
    {
        int fds[2];
        ASSERT_EQ (pipe2 (fds, O_CLOEXEC), 0);

        display = std::make_unique<TestProcess> (std::vector<std::string> { "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                                                                            "-nolisten", "tcp", "-noreset" },
                                                 Environment {}, logFile ("xvfb"), fds[1]);
        close (fds[1]);

        // Xvfb writes its display number once it accepts clients.
        std::string number;
        pollfd p { fds[0], POLLIN, 0 };

        while (poll (&p, 1, 10000) > 0)
        {
            char c = 0;

            if (read (fds[0], &c, 1) != 1 || c == '\n')
                break;

            number += c;
        }

        close (fds[0]);

        if (! number.empty())
            displayName = ":" + number;
    }

    void startWindowManager()
    {
        windowManager = std::make_unique<TestProcess> (std::vector<std::string> { "openbox", "--sm-disable" },
                                                       environment(), logFile ("openbox"));

        ASSERT_TRUE (waitUntil ([this]
                                {
                                    const auto r = runTool ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }, environment());
                                    return r.exitCode == 0 && r.output.find ("window id") != std::string::npos;
                                },
                                10s, 20ms))
            << "the window manager did not come up";
    }

    void startJack()
    {
        static std::atomic<int> counter { 0 };
        jackServer = "tamsel-test-" + std::to_string (getpid()) + "-" + std::to_string (counter++);

        jackd = std::make_unique<TestProcess> (std::vector<std::string> { "jackd", "-n", jackServer, "--no-realtime", "--sync",
                                                                          "-d", "dummy", "-r", "48000", "-p", "256" },
                                               environment(), logFile ("jackd"));

        const auto wait = runTool ({ "jack_wait", "-w", "-t", "5" }, environment(), 10s);
        ASSERT_EQ (wait.exitCode, 0) << "the JACK server did not come up";
    }

    void startProbe (std::array<JackProbe::Tone, 2> tones = twoTones)
    {
        probe = std::make_unique<JackProbe> (jackServer, "Tamsel", tones);
        ASSERT_TRUE (probe->isOpen());
        ASSERT_EQ (probe->getSampleRate(), jackRate);
    }

    TestProcess& startApp()
    {
        apps.push_back (std::make_unique<TestProcess> (std::vector<std::string> { TAMSEL_STANDALONE_APP },
                                                       environment(), logFile ("tamsel")));
        return *apps.back();
    }

    // Ids of the visible windows whose title matches the pattern.
    std::vector<std::string> findWindows (const std::string& titlePattern) const
    {
        const auto r = runTool ({ "xdotool", "search", "--onlyvisible", "--name", titlePattern }, environment());
        std::vector<std::string> ids;
        std::istringstream lines (r.output);

        for (std::string line; std::getline (lines, line);)
            if (! line.empty())
                ids.push_back (line);

        return ids;
    }

    std::string waitForWindow (const std::string& titlePattern, std::chrono::milliseconds timeout = 20s) const
    {
        std::vector<std::string> ids;
        waitUntil ([&] { return ! (ids = findWindows (titlePattern)).empty(); }, timeout, 50ms);
        return ids.empty() ? std::string() : ids.front();
    }

    // Asks the window to close as the window manager does for its close button (activating
    // it for a key press is refused while a modal dialog is open).
    void requestClose (const std::string& windowId) const
    {
        EXPECT_TRUE (sendCloseRequest (displayName, windowId));
    }

    // Quits through the main window's close request and checks the clean exit.
    void quit (TestProcess& app)
    {
        const auto window = waitForWindow ("^Tamsel$");
        ASSERT_FALSE (window.empty());
        requestClose (window);

        const auto exitCode = app.waitForExit (20s);
        ASSERT_TRUE (exitCode.has_value()) << "the application did not quit";
        EXPECT_EQ (*exitCode, 0);
    }

    // Clicks AUDIO SETUP (at 350, 8, 120 x 34 in the window) and returns the dialog's window.
    std::string openAudioSetup (const std::string& mainWindow) const
    {
        runTool ({ "xdotool", "mousemove", "--window", mainWindow, "410", "25", "click", "1" }, environment());
        return waitForWindow ("^Audio Setup$");
    }

    // Starts the application and waits until its processed output reaches the probe.
    TestProcess& startAndWaitForSound()
    {
        auto& app = startApp();
        EXPECT_TRUE (probe->waitForSound (30s)) << "no sound from the application";
        return app;
    }

    // One second of both outputs, after the signal chain has settled.
    std::array<std::vector<float>, 2> recordSettled()
    {
        probe->record ((int) (0.5 * jackRate));
        return probe->record ((int) jackRate);
    }

    juce::File stateFile() const { return home.getChildFile (".config/Orvalen/Tamsel.state"); }
    juce::File settingsFile() const { return home.getChildFile (".config/Orvalen/Tamsel.settings"); }

    static juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return options;
    }

    void writeSettings (int bassInput) const
    {
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        juce::PropertiesFile settings (settingsFile(), settingsOptions());
        settings.setValue ("bassInput", bassInput);
        ASSERT_TRUE (settings.saveIfNeeded());
    }

    std::optional<int> readStoredBassInput() const
    {
        if (! settingsFile().existsAsFile())
            return std::nullopt;

        juce::PropertiesFile settings (settingsFile(), settingsOptions());

        if (! settings.containsKey ("bassInput"))
            return std::nullopt;

        return settings.getIntValue ("bassInput");
    }

    void writeState (const juce::MemoryBlock& data) const
    {
        ASSERT_TRUE (stateFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (stateFile().replaceWithData (data.getData(), data.getSize()));
    }

    // The stored value of each parameter, or nothing when the file holds no usable state.
    std::optional<std::map<juce::String, float>> readStoredParameters() const
    {
        juce::MemoryBlock data;

        if (! stateFile().loadFileAsData (data)
            || juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize()) == nullptr)
            return std::nullopt;

        TamselAudioProcessor processor;
        processor.setStateInformation (data.getData(), (int) data.getSize());

        std::map<juce::String, float> values;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());

        return values;
    }

    juce::File root, home, alsaConfig;
    std::string displayName, jackServer;
    std::unique_ptr<TestProcess> display, windowManager, jackd;
    std::unique_ptr<JackProbe> probe;
    std::vector<std::unique_ptr<TestProcess>> apps;
};

//==============================================================================
TEST_F (TamselApp, PlaysTheFirstInputProcessedOnBothOutputs)
{
    startProbe();

    const auto started = std::chrono::steady_clock::now();
    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());

    const auto startupMs = std::chrono::duration<double, std::milli> (*probe->getFirstSoundTime() - started).count();
    const auto output = recordSettled();
    const auto residentKb = readResidentKilobytes (app.getPid());

    ASSERT_EQ (output[0].size(), (size_t) jackRate);
    EXPECT_EQ (output[0], output[1]) << "both outputs carry the same processed signal";

    const auto& left = output[0];
    EXPECT_NEAR (strongestFrequency (left, jackRate, 60.0, 300.0, 0.5), firstInputHz, 1.0);

    const auto fundamental = toneAmplitude (left, firstInputHz, jackRate);
    EXPECT_GT (fundamental, 0.01);
    EXPECT_LT (relativeDb (toneAmplitude (left, secondInputHz, jackRate), fundamental), -60.0)
        << "the second input must not be heard";

    // The test tone is a pure sine: harmonics show that it went through the distortion.
    EXPECT_GT (relativeDb (toneAmplitude (left, 3.0 * firstInputHz, jackRate), fundamental), -50.0);

    // Figures of this machine, for people to read; not a pass criterion.
    RecordProperty ("startupToFirstSoundMs", std::to_string (startupMs));
    RecordProperty ("residentKilobytes", std::to_string (residentKb));
    std::ofstream (TAMSEL_TEST_ARTEFACTS_DIR "/standalone-startup.txt")
        << "start-up to first processed sample at the JACK recorder: " << startupMs << " ms\n"
        << "resident memory while running: " << residentKb << " kB\n";
    std::cout << "start-up to first sound " << startupMs << " ms, resident memory " << residentKb << " kB\n";

    quit (app);
}

TEST_F (TamselApp, DownTuneSwitchedOnInTheStateFileLowersThePitchBySemitone)
{
    writeState (makeState ({ { "downTuneOn", 1.0f } }));
    startProbe ({ JackProbe::Tone { firstInputHz, toneAmplitude1 }, JackProbe::Tone {} });

    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    const auto output = recordSettled();

    const auto lowered = firstInputHz * std::pow (2.0, -1.0 / 12.0);
    const auto& left = output[0];
    EXPECT_NEAR (strongestFrequency (left, jackRate, 80.0, 140.0, 0.1), lowered, 0.5);
    EXPECT_LT (relativeDb (toneAmplitude (left, firstInputHz, jackRate), toneAmplitude (left, lowered, jackRate)), -20.0)
        << "the original pitch must be gone";

    quit (app);
}

TEST_F (TamselApp, QuitWritesBothFilesAndTheNextStartRestoresThem)
{
    startProbe();

    {
        auto& first = startAndWaitForSound();
        ASSERT_FALSE (HasFailure());
        quit (first);
    }

    juce::MemoryBlock written, defaults = makeState ({});
    ASSERT_TRUE (stateFile().loadFileAsData (written));
    EXPECT_EQ (written, defaults) << "a first run saves the default state";
    EXPECT_EQ (readStoredBassInput(), 0);

    writeState (makeState ({ { "output", -10.0f }, { "drive", 12.0f }, { "gateOn", 0.0f } }));
    writeSettings (1);

    auto& second = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    quit (second);

    const auto stored = readStoredParameters();
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (stored->at ("output"), -10.0f);
    EXPECT_EQ (stored->at ("drive"), 12.0f);
    EXPECT_EQ (stored->at ("gateOn"), 0.0f);
    EXPECT_EQ (stored->at ("compThreshold"), -30.0f);
    EXPECT_EQ (readStoredBassInput(), 1);
}

struct UnusableState
{
    const char* name;
    std::string bytes;
};

void PrintTo (const UnusableState& state, std::ostream* os) { *os << state.name; }

class UnusableStateFile : public TamselApp,
                          public ::testing::WithParamInterface<UnusableState>
{
};

TEST_P (UnusableStateFile, IsIgnoredAtStartAndReplacedAtQuit)
{
    writeState (juce::MemoryBlock (GetParam().bytes.data(), GetParam().bytes.size()));
    startProbe();

    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    quit (app);

    juce::MemoryBlock written;
    ASSERT_TRUE (stateFile().loadFileAsData (written));
    EXPECT_EQ (written, makeState ({}));
}

INSTANTIATE_TEST_SUITE_P (
    Contents,
    UnusableStateFile,
    ::testing::Values (UnusableState { "Empty", "" },
                       UnusableState { "Garbage", "this is not a state\n" }),
    [] (const auto& info) { return std::string (info.param.name); });

struct StoredInput
{
    const char* name;
    int stored;
    float heardHz;
    int saved;
};

void PrintTo (const StoredInput& input, std::ostream* os) { *os << input.name; }

class StoredBassInput : public TamselApp,
                        public ::testing::WithParamInterface<StoredInput>
{
};

TEST_P (StoredBassInput, ChoosesTheInputHeardAndIsSavedClamped)
{
    writeSettings (GetParam().stored);
    startProbe();

    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    const auto output = recordSettled();

    const auto otherHz = GetParam().heardHz == firstInputHz ? secondInputHz : firstInputHz;
    const auto& left = output[0];
    EXPECT_NEAR (strongestFrequency (left, jackRate, 60.0, 300.0, 0.5), GetParam().heardHz, 1.0);
    EXPECT_LT (relativeDb (toneAmplitude (left, otherHz, jackRate), toneAmplitude (left, GetParam().heardHz, jackRate)), -60.0)
        << "the other input must be silent";

    quit (app);
    EXPECT_EQ (readStoredBassInput(), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P (
    Values,
    StoredBassInput,
    ::testing::Values (StoredInput { "Second", 1, secondInputHz, 1 },
                       StoredInput { "BeyondTwoInputs", 7, secondInputHz, 1 },
                       StoredInput { "Negative", -4, firstInputHz, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (TamselApp, SecondStartExitsAtOnceAndLeavesTheFirstRunning)
{
    startProbe();
    auto& first = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    const auto window = waitForWindow ("^Tamsel$");
    ASSERT_FALSE (window.empty());

    auto& second = startApp();
    const auto exitCode = second.waitForExit (10s);
    ASSERT_TRUE (exitCode.has_value()) << "the second start keeps running";
    EXPECT_EQ (*exitCode, 0);

    EXPECT_TRUE (first.isRunning());
    EXPECT_EQ (findWindows ("^Tamsel$"), std::vector<std::string> { window });

    const auto output = probe->record ((int) jackRate / 2);
    EXPECT_NEAR (strongestFrequency (output[0], jackRate, 60.0, 300.0, 0.5), firstInputHz, 1.0)
        << "the first instance still plays";

    quit (first);
}

TEST_F (TamselApp, QuitsWithTheAudioSetupDialogOpen)
{
    startProbe();
    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    const auto window = waitForWindow ("^Tamsel$");
    ASSERT_FALSE (window.empty());

    ASSERT_FALSE (openAudioSetup (window).empty());

    quit (app);
    EXPECT_TRUE (findWindows ("^Audio Setup$").empty());
    EXPECT_TRUE (stateFile().existsAsFile());
    EXPECT_EQ (readStoredBassInput(), 0);
}

TEST_F (TamselApp, DismissingTheAudioSetupDialogSavesTheInputChoice)
{
    startProbe();
    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    const auto window = waitForWindow ("^Tamsel$");
    ASSERT_FALSE (window.empty());

    const auto dialog = openAudioSetup (window);
    ASSERT_FALSE (dialog.empty());
    EXPECT_FALSE (settingsFile().exists()) << "nothing writes the settings before the dialog goes";

    runTool ({ "xdotool", "windowactivate", "--sync", dialog, "key", "Escape" }, environment());

    EXPECT_TRUE (waitUntil ([this] { return findWindows ("^Audio Setup$").empty(); }, 10s, 50ms));
    EXPECT_TRUE (waitUntil ([this] { return readStoredBassInput() == 0; }, 10s, 50ms));
    EXPECT_TRUE (app.isRunning());

    quit (app);
}

TEST_F (TamselApp, WindowShowsTheInputStripAboveTheEditor)
{
    startProbe();
    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    const auto window = waitForWindow ("^Tamsel$");
    ASSERT_FALSE (window.empty());

    const auto near = [] (juce::Colour actual, juce::uint32 expected, int tolerance = 6)
    {
        const juce::Colour e (expected);
        return std::abs (actual.getRed() - e.getRed()) <= tolerance
            && std::abs (actual.getGreen() - e.getGreen()) <= tolerance
            && std::abs (actual.getBlue() - e.getBlue()) <= tolerance;
    };

    // Green pixels of the editor's input meters, lit by the running tone.
    const auto countMeterPixels = [&near] (const juce::Image& picture)
    {
        int count = 0;
        for (int y = 50; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                count += near (picture.getPixelAt (x, y), 0xff45c95a, 12) ? 1 : 0;
        return count;
    };

    // Let the editor's meters take a few readings of the running signal; a slow (instrumented)
    // build takes longer to paint, so capture until the window shows them.
    std::this_thread::sleep_for (500ms);

    const auto picture = juce::File (TAMSEL_TEST_ARTEFACTS_DIR).getChildFile ("standalone-window.png");
    juce::Image image;

    waitUntil ([&]
               {
                   picture.deleteFile();
                   if (runTool ({ "import", "-window", window, picture.getFullPathName().toStdString() }, environment()).exitCode != 0)
                       return false;

                   image = juce::ImageFileFormat::loadFrom (picture);
                   // The strip's background and the lit noise gate panel's fill.
                   return image.isValid() && near (image.getPixelAt (4, 4), 0xff111317)
                          && near (image.getPixelAt (450, 420), 0xff1b1f24) && countMeterPixels (image) > 1000;
               },
               15s, 250ms);

    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 760);
    EXPECT_EQ (image.getHeight(), 790);

    // The strip shows the window's background around its controls.
    EXPECT_TRUE (near (image.getPixelAt (4, 4), 0xff111317)) << image.getPixelAt (4, 4).toDisplayString (false);
    EXPECT_TRUE (near (image.getPixelAt (600, 25), 0xff111317)) << image.getPixelAt (600, 25).toDisplayString (false);

    // The selector's accent outline and the button's body.
    int accentPixels = 0;
    for (int x = 120; x < 330; ++x)
        for (int y = 7; y <= 10; ++y)
            accentPixels += near (image.getPixelAt (x, y), 0xffe5a536, 20) ? 1 : 0;
    EXPECT_GT (accentPixels, 150) << "selector outline";
    EXPECT_TRUE (near (image.getPixelAt (356, 14), 0xff30343a, 12)) << image.getPixelAt (356, 14).toDisplayString (false);

    // The editor fills the area below the strip, its input meters lit by the running tone.
    std::set<juce::uint32> editorColours;
    for (int y = 50; y < 790; ++y)
        for (int x = 0; x < 760; ++x)
            editorColours.insert (image.getPixelAt (x, y).getARGB());

    EXPECT_GT (editorColours.size(), 50u);
    EXPECT_GT (countMeterPixels (image), 1000) << "the level meters show no signal";

    quit (app);
}

} // namespace
