// The built application as a user runs it: on a virtual display with a window manager,
// on a JACK server of its own, with a temporary home folder for its two files.
#include "PluginProcessor.h"
#include "support/JackProbe.h"
#include "support/PrivateMounts.h"
#include "support/SignalAnalysis.h"
#include "support/TestProcess.h"
#include "support/XWindows.h"
#include "../support/StateBlobText.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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

std::string bytesOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// Amplitude of a tone relative to another one, in decibels.
double relativeDb (double amplitude, double reference)
{
    return 20.0 * std::log10 (std::max (amplitude, 1.0e-12) / std::max (reference, 1.0e-12));
}

// Colours of the window that show it drawn (0xRRGGBB).
constexpr std::uint32_t controlBodyColour = 0x30343a;
constexpr std::uint32_t panelColour = 0x1b1f24;

bool isNear (std::uint32_t actual, std::uint32_t expected, int tolerance)
{
    for (int shift : { 0, 8, 16 })
        if (std::abs ((int) ((actual >> shift) & 0xffu) - (int) ((expected >> shift) & 0xffu)) > tolerance)
            return false;

    return true;
}

//==============================================================================
class TamselApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::createTempFile ("tamsel-app");
        ASSERT_TRUE (root.createDirectory());
        home = root.getChildFile ("home");
        ASSERT_TRUE (home.createDirectory());

        if (! inPrivateMounts())
        {
            takeTurnWithOtherRuns();
            ASSERT_FALSE (HasFatalFailure());
        }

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

        // A server that is killed keeps its entry in JACK's table of servers.
        if (jackd != nullptr)
            jackd->stop (15s);

        jackd.reset();
        windowManager.reset();
        display.reset();

        if (HasFailure())
            for (const auto& log : root.findChildFiles (juce::File::findFiles, false, "*.log"))
                std::cerr << "---- " << log.getFileName() << "\n" << log.loadFileAsString().getLastCharacters (3000) << "\n";

        root.deleteRecursively();
    }

    // Without mounts of their own, every application shares the machine's single-instance
    // lock: test runs take turns, and a copy that runs outside the tests fails the test
    // rather than skipping it.
    void takeTurnWithOtherRuns()
    {
        turn = std::make_unique<juce::InterProcessLock> ("tamselAppTestTurn");
        ASSERT_TRUE (turn->enter ((int) scaled (300s).count())) << "other test runs kept the application busy";

        juce::InterProcessLock instanceLock ("juceAppLock_Tamsel");
        ASSERT_TRUE (instanceLock.enter (0)) << "a Tamsel outside the tests runs on this machine";
        instanceLock.exit();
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

        while (poll (&p, 1, (int) scaled (30s).count()) > 0)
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

    // The JACK back end and its options: a dummy interface with two capture and two playback
    // ports, which the probe's connections feed and record.
    virtual std::vector<std::string> jackBackend() const
    {
        return { "-d", "dummy", "-r", "48000", "-p", "256" };
    }

    // A machine busy enough can keep the server from starting its threads in time (it gives
    // them a second); a server that ends or does not answer is replaced by a new one.
    void startJack()
    {
        ASSERT_TRUE (waitUntil ([this] { return tryToStartJack(); }, 60s, 100ms)) << "the JACK server did not come up";
    }

    bool tryToStartJack()
    {
        static std::atomic<int> counter { 0 };
        jackServer = "tamsel-test-" + std::to_string (getpid()) + "-" + std::to_string (counter++);

        if (jackd != nullptr)
            jackd->stop (15s);

        // Synchronous, so that a late client delays the cycle instead of dropping audio; and
        // real-time where the machine allows it (the server goes on without it elsewhere), so
        // that busy processes do not hold the cycle up.
        std::vector<std::string> command { "jackd", "-n", jackServer, "--realtime", "--sync" };
        const auto backend = jackBackend();
        command.insert (command.end(), backend.begin(), backend.end());
        jackd = std::make_unique<TestProcess> (command, environment(), logFile ("jackd"));

        // jack_wait itself now and then crashes as it leaves a busy server; it is asked again.
        const auto waitSeconds = std::to_string ((scaled (5s).count() + 999) / 1000);
        const auto answered = waitUntil ([&]
                                         {
                                             return ! jackd->isRunning()
                                                 || runTool ({ "jack_wait", "-w", "-t", waitSeconds }, environment(), 10s).exitCode == 0;
                                         },
                                         20s, 100ms);
        return answered && jackd->isRunning();
    }

    // By default the probe plays the two tones into the application's first two inputs.
    void startProbe (std::array<JackProbe::Tone, 2> tones = twoTones)
    {
        startProbe ({ JackProbe::Player { "play_1", "Tamsel:in_1", tones[0] }, JackProbe::Player { "play_2", "Tamsel:in_2", tones[1] } });
    }

    void startProbe (const std::vector<JackProbe::Player>& players)
    {
        ASSERT_TRUE (waitUntil ([&]
                                {
                                    probe = std::make_unique<JackProbe> (jackServer, "Tamsel", players);
                                    return probe->isOpen();
                                },
                                30s, 100ms))
            << "the probe cannot join the JACK server";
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

    // A visible window with that title that shows the colour at the point: mapped and drawn.
    std::string findDrawnWindow (const std::string& titlePattern, int x, int y, std::uint32_t colour) const
    {
        for (const auto& id : findWindows (titlePattern))
            if (const auto pixel = readWindowPixel (displayName, id, x, y); pixel.has_value() && isNear (*pixel, colour, 12))
                return id;

        return {};
    }

    std::string waitForDrawnWindow (const std::string& titlePattern, int x, int y, std::uint32_t colour,
                                    std::chrono::milliseconds timeout = 30s) const
    {
        std::string id;
        waitUntil ([&] { return ! (id = findDrawnWindow (titlePattern, x, y, colour)).empty(); }, timeout, 50ms);
        return id;
    }

    // The main window once its strip is drawn (the AUDIO SETUP button's body).
    std::string waitForMainWindow() const { return waitForDrawnWindow ("^Tamsel$", 356, 14, controlBodyColour); }

    // The audio setup dialog once drawn (its background, left of the device type list).
    std::string findAudioSetup() const { return findDrawnWindow ("^Audio Setup$", 8, 8, panelColour); }

    void click (const std::string& windowId, int x, int y) const
    {
        runTool ({ "xdotool", "mousemove", "--window", windowId, std::to_string (x), std::to_string (y), "click", "1" }, environment());
    }

    // Where a process that should have ended stands, for the failure message.
    std::string threadStacks (pid_t pid) const
    {
        return runTool ({ "gdb", "-p", std::to_string (pid), "-batch", "-nx", "-ex", "thread apply all bt" }, environment(), 120s).output;
    }

    // Quits through the main window's close request and checks the clean exit.
    void quit (TestProcess& app)
    {
        const auto exited = repeatUntil ([&]
                                         {
                                             for (const auto& window : findWindows ("^Tamsel$"))
                                                 sendCloseRequest (displayName, window);
                                         },
                                         [&] { return ! app.isRunning(); },
                                         60s);

        ASSERT_TRUE (exited) << "the application did not quit; its threads:\n" << threadStacks (app.getPid());
        EXPECT_EQ (app.waitForExit (0ms), 0);
    }

    // An application reads its files bounded: whatever they hold, it never comes near the
    // memory that reading a damaged one whole would take.
    static void expectModestPeakMemory (const TestProcess& app)
    {
        constexpr long limitKb = TAMSEL_APP_MEMORY_LIMIT_MB * 1024L;
        const auto peakKb = app.getPeakResidentKilobytes();
        ASSERT_TRUE (peakKb.has_value()) << "the application has not ended";
        EXPECT_LT (*peakKb, limitKb) << "peak resident memory in kB";

        // For people to read; not a pass criterion.
        std::cout << "peak resident memory " << *peakKb << " kB\n";
    }

    // Clicks AUDIO SETUP (at 350, 8, 120 x 34 in the window) and returns the dialog's window
    // once it is drawn. A click that comes before the window takes input is repeated; while a
    // dialog is up, modal, nothing is clicked.
    std::string openAudioSetup (const std::string& mainWindow) const
    {
        std::string dialog;
        repeatUntil ([&]
                     {
                         if (findWindows ("^Audio Setup$").empty())
                             click (mainWindow, 410, 25);
                     },
                     [&] { return ! (dialog = findAudioSetup()).empty(); },
                     60s);
        return dialog;
    }

    // Starts the application and waits until its processed output reaches the probe, or
    // until it ends, which fails at once rather than at the deadline.
    TestProcess& startAndWaitForSound()
    {
        auto& app = startApp();
        const auto heard = [this] { return probe->getFirstSoundTime().has_value(); };

        waitUntil ([&] { return heard() || ! app.isRunning(); }, 30s, 2ms);
        EXPECT_TRUE (app.isRunning()) << "the application ended with " << app.waitForExit (0ms).value_or (-1);
        EXPECT_TRUE (heard()) << "no sound from the application";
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

    void writeState (const juce::MemoryBlock& data) const { writeFile (stateFile(), bytesOf (data)); }

    static void writeFile (const juce::File& file, const std::string& bytes)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());

        // The framework deletes a file that it is given nothing to write into.
        const auto written = bytes.empty() ? file.deleteFile() && file.create().wasOk()
                                           : file.replaceWithData (bytes.data(), bytes.size());
        ASSERT_TRUE (written);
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
    std::unique_ptr<juce::InterProcessLock> turn;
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
    // When set, the file is then stretched to this size by a hole, which costs no disk.
    off_t sparseSize = 0;
};

// A document that nests 50,000 elements inside its root: about 350 KB.
std::string deeplyNested (const std::string& declaredRoot)
{
    constexpr int depth = 50000;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + declaredRoot + ">";

    for (int i = 0; i < depth; ++i)
        text += "<a>";

    for (int i = 0; i < depth; ++i)
        text += "</a>";

    return text + "</" + declaredRoot + ">";
}

void PrintTo (const UnusableState& state, std::ostream* os) { *os << state.name; }

class UnusableStateFile : public TamselApp,
                          public ::testing::WithParamInterface<UnusableState>
{
};

TEST_P (UnusableStateFile, IsIgnoredAtStartAndReplacedAtQuit)
{
    writeFile (stateFile(), GetParam().bytes);

    if (GetParam().sparseSize > 0)
    {
        ASSERT_EQ (truncate (stateFile().getFullPathName().toRawUTF8(), GetParam().sparseSize), 0);
    }

    startProbe();

    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    EXPECT_FALSE (waitForMainWindow().empty()) << "the window is not shown";
    ASSERT_TRUE (app.isRunning()) << "the application ended with " << app.waitForExit (0ms).value_or (-1);
    quit (app);
    expectModestPeakMemory (app);

    juce::MemoryBlock written;
    ASSERT_TRUE (stateFile().loadFileAsData (written));
    EXPECT_EQ (written, makeState ({}));
}

INSTANTIATE_TEST_SUITE_P (
    Contents,
    UnusableStateFile,
    ::testing::Values (UnusableState { "Empty", "" },
                       UnusableState { "Garbage", "this is not a state\n" },
                       UnusableState { "DeeplyNested", frameStateBlob (deeplyNested ("PARAMETERS")) },
                       // A good state at its start, so that reading it whole would restore it.
                       UnusableState { "SparseGigabytes", bytesOf (makeState ({ { "output", -10.0f } })), (off_t) 3 << 30 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The framework's compressed form of a properties file: "CPRP", then a zlib stream of the
// number of values and each key and value ending in a zero byte. One value of a gigabyte,
// which compresses to about a megabyte.
std::string compressedGigabyteSettings()
{
    juce::MemoryOutputStream file;
    file.write ("CPRP", 4);

    {
        juce::GZIPCompressorOutputStream zlib (file, 9);
        zlib.writeInt (1);
        zlib.write ("bassInput", 10);

        const std::string chunk (1 << 20, '1');

        for (int i = 0; i < 1024; ++i)
            zlib.write (chunk.data(), chunk.size());

        zlib.writeByte (0);
    }

    return { static_cast<const char*> (file.getData()), file.getDataSize() };
}

std::string nestedSettings() { return deeplyNested ("PROPERTIES"); }

std::string secondInputSettings()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"bassInput\" val=\"1\"/>\n</PROPERTIES>\n";
}

struct PlacedSettings
{
    const char* name;
    std::string (*bytes)(); // made when the test runs: some take a while
    float heardHz;
    int saved;
};

void PrintTo (const PlacedSettings& settings, std::ostream* os) { *os << settings.name; }

class SettingsFileAtStart : public TamselApp,
                            public ::testing::WithParamInterface<PlacedSettings>
{
};

TEST_P (SettingsFileAtStart, IsReadOnlyWhenSoundAndReplacedWhenNot)
{
    writeFile (settingsFile(), GetParam().bytes());
    startProbe();

    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    EXPECT_FALSE (waitForMainWindow().empty()) << "the window is not shown";

    const auto output = recordSettled();
    EXPECT_NEAR (strongestFrequency (output[0], jackRate, 60.0, 300.0, 0.5), GetParam().heardHz, 1.0);

    quit (app);
    expectModestPeakMemory (app);

    // A file as the application writes it, read back here only once it is known to be small.
    ASSERT_LT (settingsFile().getSize(), 1024);
    EXPECT_EQ (readStoredBassInput(), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P (
    Contents,
    SettingsFileAtStart,
    ::testing::Values (PlacedSettings { "DeeplyNested", nestedSettings, firstInputHz, 0 },
                       PlacedSettings { "CompressedGigabyte", compressedGigabyteSettings, firstInputHz, 0 },
                       PlacedSettings { "SecondInput", secondInputSettings, secondInputHz, 1 }),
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

//==============================================================================
// A four-input interface: the probe's four capture ports, which the application connects
// itself. The dummy back end's own capture ports are turned off, so the application takes
// the probe as its input device; its output device stays the dummy back end.
class FourInputInterface : public TamselApp
{
protected:
    std::vector<std::string> jackBackend() const override
    {
        return { "-d", "dummy", "-C", "0", "-P", "2", "-r", "48000", "-p", "256" };
    }

    // The interface with a tone on the given input only.
    void startInterface (int input, JackProbe::Tone tone)
    {
        std::vector<JackProbe::Player> players;
        for (int i = 1; i <= 4; ++i)
            players.push_back ({ "capture_" + std::to_string (i), {}, i == input ? tone : JackProbe::Tone {} });

        startProbe (players);
    }

    // Moves the bass input choice to the last entry of the list, as a user can with the keys:
    // a click gives the list the focus (and opens its menu, which Escape closes again), and
    // the down key moves the choice one entry on, never past the last, so a repeat cannot
    // overshoot. Repeated until the choice is stored, which the application does at once.
    bool pickLastInput (const std::string& mainWindow, int lastIndex)
    {
        const auto menuShown = [this] { return ! findWindows ("^menu$").empty(); };

        return repeatUntil ([&]
                            {
                                click (mainWindow, 225, 25);

                                if (! waitUntil (menuShown, 5s, 20ms))
                                    return;

                                runTool ({ "xdotool", "key", "Escape" }, environment());

                                if (waitUntil ([&] { return ! menuShown(); }, 5s, 20ms))
                                    runTool ({ "xdotool", "key", "Down" }, environment());
                            },
                            [&] { return readStoredBassInput() == lastIndex; },
                            60s);
    }
};

TEST_F (FourInputInterface, PlaysTheChosenInputAndMovesToAnotherWhileRunning)
{
    writeSettings (2);
    startInterface (3, JackProbe::Tone { firstInputHz, toneAmplitude1 });

    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure()) << "the third input is not heard";

    auto output = recordSettled();
    EXPECT_EQ (output[0], output[1]) << "both outputs carry the same processed signal";
    EXPECT_NEAR (strongestFrequency (output[0], jackRate, 60.0, 300.0, 0.5), firstInputHz, 1.0);
    EXPECT_GT (toneAmplitude (output[0], firstInputHz, jackRate), 0.01);
    EXPECT_TRUE (probe->areConnected ("tamsel_probe:capture_3", "Tamsel:in_3"));

    // A tone on the fourth input too; then the user picks that input while the sound runs.
    probe->setTone (3, JackProbe::Tone { secondInputHz, toneAmplitude1 });
    const auto window = waitForMainWindow();
    ASSERT_FALSE (window.empty());
    ASSERT_TRUE (pickLastInput (window, 3)) << "the fourth input was not picked";

    // Other clients see a new connection from the server's next cycle on.
    EXPECT_TRUE (waitUntil ([this] { return probe->areConnected ("tamsel_probe:capture_4", "Tamsel:in_4"); }, 10s, 5ms));
    EXPECT_TRUE (waitUntil ([this] { return ! probe->areConnected ("tamsel_probe:capture_3", "Tamsel:in_3"); }, 10s, 5ms))
        << "the input no longer chosen stays open";
    ASSERT_TRUE (app.isRunning());

    output = recordSettled();
    EXPECT_EQ (output[0], output[1]);
    EXPECT_NEAR (strongestFrequency (output[0], jackRate, 60.0, 300.0, 0.5), secondInputHz, 1.0);
    EXPECT_LT (relativeDb (toneAmplitude (output[0], firstInputHz, jackRate), toneAmplitude (output[0], secondInputHz, jackRate)), -60.0)
        << "the third input must no longer be heard";

    quit (app);
    EXPECT_EQ (readStoredBassInput(), 3);
}

TEST_F (TamselApp, SecondStartExitsAtOnceAndLeavesTheFirstRunning)
{
    startProbe();
    auto& first = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    const auto window = waitForMainWindow();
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
    const auto window = waitForMainWindow();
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
    const auto window = waitForMainWindow();
    ASSERT_FALSE (window.empty());

    const auto dialog = openAudioSetup (window);
    ASSERT_FALSE (dialog.empty());
    EXPECT_FALSE (settingsFile().exists()) << "nothing writes the settings before the dialog goes";

    // Escape reaches the dialog only once it has the focus.
    EXPECT_TRUE (repeatUntil ([&] { runTool ({ "xdotool", "windowactivate", "--sync", dialog, "key", "Escape" }, environment()); },
                              [this] { return findWindows ("^Audio Setup$").empty(); },
                              60s));
    EXPECT_TRUE (waitUntil ([this] { return readStoredBassInput() == 0; }, 10s, 50ms));
    EXPECT_TRUE (app.isRunning());

    quit (app);
}

TEST_F (TamselApp, WindowShowsTheInputStripAboveTheEditor)
{
    startProbe();
    auto& app = startAndWaitForSound();
    ASSERT_FALSE (HasFailure());
    const auto window = waitForMainWindow();
    ASSERT_FALSE (window.empty());

    const auto near = [] (juce::Colour actual, std::uint32_t expected, int tolerance = 6)
    {
        return isNear (actual.getARGB(), expected, tolerance);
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

    // The editor's meters need a few readings of the running signal, and a slow (instrumented)
    // build takes longer to paint: capture until the window shows them.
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
                          && near (image.getPixelAt (450, 420), panelColour) && countMeterPixels (image) > 1000;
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
    EXPECT_TRUE (near (image.getPixelAt (356, 14), controlBodyColour, 12)) << image.getPixelAt (356, 14).toDisplayString (false);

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
