#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace juce::detail
{
// JUCE's Linux message loop step, as JUCE's own plug-in client declares it: the tests have
// no modal loops to wait with, and the plug-in's window is only drawn while events flow.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
void runMessageLoop (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
}

juce::String runAndRead (const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start (command) ? process.readAllProcessOutput() : juce::String();
}

// A host runs under a window manager; JUCE's X11 code expects the atoms one publishes
// (without one, and outside a JUCE application, an X error ends the process).
class ScopedWindowManager
{
public:
    ScopedWindowManager()
    {
        if (hasWindowManager())
            return;

        if (! process.start ("openbox --sm-disable", 0))
            return;

        for (int i = 0; i < 100 && ! hasWindowManager(); ++i)
            juce::Thread::sleep (50);
    }

    ~ScopedWindowManager()
    {
        if (process.isRunning())
            process.kill();
    }

    static bool hasWindowManager()
    {
        return runAndRead ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).contains ("window id");
    }

private:
    juce::ChildProcess process;
};

std::unique_ptr<juce::AudioPluginInstance> loadPlugIn (juce::VST3PluginFormat& format)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, TAMSEL_VST3_BUNDLE);

    if (found.isEmpty())
        return {};

    juce::String error;
    return format.createInstanceFromDescription (*found.getFirst(), 48000.0, 512, error);
}

// What the X server shows in a window, plug-in child windows included, read at X level
// because the plug-in draws with its own copy of JUCE into its own window.
juce::Image captureWindow (juce::ComponentPeer& peer, const juce::File& pngFile)
{
    pngFile.deleteFile();

    const auto windowId = "0x" + juce::String::toHexString ((juce::pointer_sized_int) peer.getNativeHandle());
    juce::ChildProcess import;

    if (! import.start (juce::StringArray { "import", "-window", windowId, "png:" + pngFile.getFullPathName() }))
        return {};

    import.waitForProcessToFinish (20000);
    return juce::ImageFileFormat::loadFrom (pngFile);
}

int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) <= 8)
                ++count;

    return count;
}

// Where the idle tuner's centre dot is until the editor's first refresh hides the tuner.
const juce::Point<int> tunerDot { 30 + 75, 210 + 70 };

bool showsTheRefreshedEditor (const juce::Image& image)
{
    return image.isValid()
        && image.getWidth() >= 760 && image.getHeight() >= 720
        && colourDistance (image.getPixelAt (5, 5), juce::Colour (0xff111317)) == 0
        && colourDistance (image.getPixelAt (tunerDot.x, tunerDot.y), juce::Colour (0xff171a1e)) == 0;
}
} // namespace

TEST (Vst3Editor, OpensAtItsSizeAndDrawsItselfOnScreen)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (the suite runs under xvfb-run)";

    const ScopedWindowManager windowManager;
    ASSERT_TRUE (ScopedWindowManager::hasWindowManager()) << "no window manager: is openbox installed?";

    juce::VST3PluginFormat format;
    auto instance = loadPlugIn (format);
    ASSERT_NE (instance, nullptr) << TAMSEL_VST3_BUNDLE;
    instance->prepareToPlay (48000.0, 512);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 760);
    EXPECT_EQ (editor->getHeight(), 720);

    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    // The plug-in paints in its own window as its events come through the host's loop:
    // wait until it shows and its timer has refreshed it once.
    const auto pngFile = juce::File (TAMSEL_TEST_ARTEFACTS_DIR).getChildFile ("vst3-editor.png");
    juce::Image capture;

    for (int attempt = 0; attempt < 40 && ! showsTheRefreshedEditor (capture); ++attempt)
    {
        runMessageLoop (250);
        capture = captureWindow (*peer, pngFile);
    }

    ASSERT_TRUE (capture.isValid()) << "no capture: is imagemagick's import installed?";
    EXPECT_TRUE (pngFile.existsAsFile());
    EXPECT_EQ (capture.getWidth(), 760);
    EXPECT_EQ (capture.getHeight(), 720);

    EXPECT_EQ (capture.getPixelAt (5, 5), juce::Colour (0xff111317));
    EXPECT_GT (countPixelsNear (capture, { 25, 15, 200, 40 }, juce::Colour (0xffe5a536)), 50) << "title";
    EXPECT_EQ (capture.getPixelAt (20, 250), juce::Colour (0xff171a1e)) << "downtune panel, off by default";
    EXPECT_EQ (capture.getPixelAt (462, 300), juce::Colour (0xff1b1f24)) << "noise gate panel, on by default";
    EXPECT_EQ (capture.getPixelAt (tunerDot.x, tunerDot.y), juce::Colour (0xff171a1e)) << "tuner shown with the tuner off: no refresh ran";

    editor.reset();
    instance->releaseResources();
}
