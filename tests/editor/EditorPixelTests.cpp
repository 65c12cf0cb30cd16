#include "EditorTestSupport.h"
#include "EditorText.h"

#include <cmath>
#include <limits>

using namespace editortest;
using Editor = TamselAudioProcessorEditor;

namespace
{
constexpr juce::uint32 accent = 0xffe5a536;
constexpr juce::uint32 green = 0xff45c95a;
constexpr juce::uint32 amber = 0xffffc247;
constexpr juce::uint32 red = 0xffff5c5c;
constexpr juce::uint32 dimMark = 0xff454a51;
constexpr juce::uint32 offDot = 0xff686e76;
constexpr juce::uint32 meterBox = 0xff0b0d10;

int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 colour, int tolerance = 8)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), juce::Colour (colour)) <= tolerance)
                ++count;

    return count;
}

// Crossed by the near-white threshold line (at least three quarters of the pixel).
bool isBright (juce::Colour c)
{
    return c.getRed() > 150 && c.getGreen() > 150 && c.getBlue() > 150;
}
} // namespace

//==============================================================================
namespace
{
struct Panel
{
    const char* switchId;
    juce::Point<int> inside; // clear of every child
    juce::Point<int> onEdge;
};

const Panel panels[] = {
    { "downTuneOn", { 20, 250 }, { 15, 250 } },
    { "gateOn", { 462, 300 }, { 205, 300 } },
    { "compressorOn", { 740, 300 }, { 480, 300 } },
    { "distortionOn", { 25, 650 }, { 15, 650 } },
    { "eqOn", { 700, 650 }, { 325, 650 } },
};

constexpr juce::uint32 panelOn = 0xff1b1f24, panelOff = 0xff171a1e;
constexpr juce::uint32 outlineOn = 0xff4a5058, outlineOff = 0xff2a2e34;
} // namespace

TEST_F (EditorFixture, EachPanelIsLitOrDimmedWithItsOwnSwitch)
{
    setParameter (processor, "downTuneOn", 1.0f);

    for (const auto& switchedOff : panels)
    {
        setParameter (processor, switchedOff.switchId, 0.0f);
        tick (*editor);
        const auto image = render (*editor);

        for (const auto& panel : panels)
        {
            const bool off = &panel == &switchedOff;
            EXPECT_TRUE (pixelIs (image, panel.inside.x, panel.inside.y, off ? panelOff : panelOn, 0))
                << panel.switchId << " with " << switchedOff.switchId << " off";
            EXPECT_TRUE (pixelIs (image, panel.onEdge.x, panel.onEdge.y, off ? outlineOff : outlineOn, 0))
                << panel.switchId << " with " << switchedOff.switchId << " off";
        }

        setParameter (processor, switchedOff.switchId, 1.0f);
    }

    EXPECT_TRUE (pixelIs (render (*editor), 5, 5, 0xff111317, 0));
}

TEST_F (EditorFixture, ThresholdMarkersFollowTheParametersAtTheNextTick)
{
    const auto markRow = [] (float thresholdDb) { return (int) std::floor (199.0f - 175.0f * (thresholdDb + 80.0f) / 80.0f); };
    const auto marked = [this] (int meterIndex, int row) { return isBright (render (child (meterIndex)).getPixelAt (21, row)); };

    tick (*editor); // defaults: -55 dB and -30 dB
    EXPECT_TRUE (marked (gateMeterIndex, markRow (-55.0f)));
    EXPECT_TRUE (marked (compInputMeterIndex, markRow (-30.0f)));

    setParameter (processor, "gateThreshold", -40.0f);
    setParameter (processor, "compThreshold", -60.0f);
    EXPECT_TRUE (marked (gateMeterIndex, markRow (-55.0f)));
    tick (*editor);

    EXPECT_TRUE (marked (gateMeterIndex, markRow (-40.0f)));
    EXPECT_FALSE (marked (gateMeterIndex, markRow (-55.0f)));
    EXPECT_TRUE (marked (compInputMeterIndex, markRow (-60.0f)));
    EXPECT_FALSE (marked (compInputMeterIndex, markRow (-30.0f)));
}

//==============================================================================
TEST (LevelMeterPixels, InputBarColourAndHeightFollowTheLevel)
{
    const struct
    {
        float levelDb;
        juce::uint32 colour;
        float shownDb; // the bar's height, in dB of the scale
    } cases[] = {
        { -40.0f, green, -40.0f },
        { -12.0f, green, -12.0f },
        { -11.9f, amber, -11.9f },
        { -3.0f, amber, -3.0f },
        { -2.9f, red, -2.9f },
        { 2.3f, red, 0.0f },
    };

    Editor::LevelMeter meter (Editor::LevelMeter::inputLevel);
    meter.setBounds (0, 0, 42, 225);

    for (const auto& c : cases)
    {
        meter.setLevel (c.levelDb);
        const auto image = render (meter);
        EXPECT_TRUE (pixelIs (image, 21, 190, c.colour)) << c.levelDb << " dB";
        EXPECT_NEAR (inputMeterLevelDb (image), c.shownDb, 0.05f) << c.levelDb << " dB";
    }

    meter.setLevel (-95.0f);
    EXPECT_TRUE (pixelIs (render (meter), 21, 190, meterBox));
}

TEST (LevelMeterPixels, ThresholdLineCrossesTheBarAtItsLevel)
{
    Editor::LevelMeter meter (Editor::LevelMeter::inputLevel);
    meter.setBounds (0, 0, 42, 225);
    meter.setThreshold (-40.0f); // y 111.5

    auto image = render (meter);
    EXPECT_TRUE (isBright (image.getPixelAt (21, 111)));
    EXPECT_TRUE (isBright (image.getPixelAt (6, 111))); // juts out beside the bar
    EXPECT_TRUE (pixelIs (image, 21, 108, meterBox));
    EXPECT_TRUE (pixelIs (image, 21, 114, meterBox));

    meter.setThreshold (6.0f); // above the scale: the top of the bar area
    image = render (meter);
    EXPECT_TRUE (isBright (image.getPixelAt (21, 23)) || isBright (image.getPixelAt (21, 24)));
    EXPECT_TRUE (pixelIs (image, 21, 111, meterBox));
}

TEST (LevelMeterPixels, GainReductionBarHangsFromTheTopUnderThreeTicks)
{
    Editor::LevelMeter meter (Editor::LevelMeter::gainReduction);
    meter.setBounds (0, 0, 42, 225);

    auto image = render (meter); // not yet given a level: empty
    EXPECT_TRUE (pixelIs (image, 21, 111, 0xff777f89, 0));
    EXPECT_NE (image.getPixelAt (21, 67), juce::Colour (meterBox));
    EXPECT_NE (image.getPixelAt (21, 155), juce::Colour (meterBox));
    EXPECT_TRUE (pixelIs (image, 21, 30, meterBox));
    EXPECT_TRUE (pixelIs (image, 21, 90, meterBox));
    EXPECT_TRUE (pixelIs (image, 21, 130, meterBox));

    const struct
    {
        float levelDb;
        float shownDb;
    } cases[] = { { 10.0f, 10.0f }, { 3.0f, 3.0f }, { 30.0f, 24.0f }, { -4.0f, 0.0f } };

    for (const auto& c : cases)
    {
        meter.setLevel (c.levelDb);
        image = render (meter);
        EXPECT_NEAR (gainReductionMeterDb (image), c.shownDb, 0.05f) << c.levelDb << " dB";
        EXPECT_TRUE (pixelIs (image, 21, 111, 0xff777f89, 0)) << "tick drawn over the bar at " << c.levelDb << " dB";
    }

    meter.setLevel (12.0f); // the upper half
    image = render (meter);
    EXPECT_TRUE (pixelIs (image, 21, 105, 0xffd34a43, 0));
    EXPECT_TRUE (pixelIs (image, 21, 118, meterBox));
}

//==============================================================================
TEST (SectionSwitchPixels, DotGlowsInItsAccentWhileOnAndGreyWhileOff)
{
    const auto brighter = [] (juce::uint32 colour, float amount) { return juce::Colour (colour).brighter (amount).getARGB(); };

    const struct
    {
        juce::uint32 accentColour;
        bool on;
        bool highlighted;
        bool down;
        juce::uint32 dot;
        int haloAlpha;
    } cases[] = {
        { accent, true, false, false, accent, 64 },
        { 0xffd26b4f, true, false, false, 0xffd26b4f, 64 },
        { accent, false, false, false, dimMark, 31 },
        { 0xffd26b4f, false, false, false, dimMark, 31 },
        { accent, false, false, true, brighter (dimMark, 0.25f), 31 }, // pressed, not yet flipped
        { accent, true, true, false, brighter (accent, 0.12f), 64 },
        { accent, true, true, true, brighter (accent, 0.25f), 64 },   // pressed wins over highlighted
    };

    for (const auto& c : cases)
    {
        Editor::SectionToggleButton button ("NOISE GATE", juce::Colour (c.accentColour));
        button.setBounds (0, 0, 185, 28);
        button.setToggleState (c.on, juce::dontSendNotification);

        juce::Image image (juce::Image::ARGB, 185, 28, true);
        juce::Graphics g (image);
        button.paintButton (g, c.highlighted, c.down);

        EXPECT_TRUE (pixelIs (image, 9, 14, c.dot, 0)) << "on " << c.on << ", highlighted " << c.highlighted << ", down " << c.down;
        EXPECT_NEAR (image.getPixelAt (3, 14).getAlpha(), c.haloAlpha, 2) << "on " << c.on;
    }
}

//==============================================================================
TEST (TunerDisplayPixels, DotAndArrowsShowTheTuning)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr juce::uint32 none = 0;

    const struct
    {
        float hz;
        juce::uint32 dot;
        juce::uint32 leftArrow;
        juce::uint32 rightArrow;
    } cases[] = {
        { 440.0f, green, dimMark, dimMark },
        { 200.0f, offDot, accent, dimMark }, // sharp: tune down
        { 41.0f, offDot, dimMark, accent },  // flat: tune up
        { 0.0f, dimMark, none, none },        // idle: no arrows
        { -5.0f, dimMark, none, none },
        { nan, dimMark, none, none },
    };

    Editor::TunerDisplay display;
    display.setBounds (0, 0, 150, 100);

    for (const auto& c : cases)
    {
        display.setFrequency (c.hz);
        const auto image = render (display);
        EXPECT_TRUE (pixelIs (image, 75, 70, c.dot, 0)) << c.hz << " Hz";
        EXPECT_TRUE (pixelIs (image, 25, 64, c.leftArrow, 0)) << c.hz << " Hz";
        EXPECT_TRUE (pixelIs (image, 124, 64, c.rightArrow, 0)) << c.hz << " Hz";
    }
}

// The whole way from a string played a little off to what the tuner shows.
TEST_F (EditorFixture, TunerShowsHowFarADetunedStringIsFromPitch)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480;
    const double a1 = 55.0;

    const struct
    {
        double cents;
        const char* status;
        juce::uint32 dot, leftArrow, rightArrow;
    } cases[] = {
        { -30.0, "TUNE UP  30 ct", offDot, dimMark, accent },
        { -10.0, "TUNE UP  10 ct", offDot, dimMark, accent },
        { -3.0, "IN TUNE", green, dimMark, dimMark },
        { 3.0, "IN TUNE", green, dimMark, dimMark },
        { 10.0, "TUNE DOWN  10 ct", offDot, accent, dimMark },
        { 30.0, "TUNE DOWN  30 ct", offDot, accent, dimMark },
    };

    setParameter (processor, "tunerOn", 1.0f);

    for (const auto& c : cases)
    {
        processor.prepareToPlay (sampleRate, blockSize);
        const double hz = a1 * std::exp2 (c.cents / 1200.0);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        // Three analyses of an A string with its octave.
        for (int b = 0; b < 30; ++b)
        {
            buffer.clear();
            for (int i = 0; i < blockSize; ++i)
            {
                const double phase = 2.0 * juce::MathConstants<double>::pi * hz * (double) (b * blockSize + i) / sampleRate;
                buffer.setSample (0, i, (float) (0.3 * std::sin (phase) + 0.2 * std::sin (2.0 * phase + 0.4)));
            }
            processor.processBlock (buffer, midi);
        }

        const auto reading = tamsel::tuning::analyseTuning (processor.getDetectedFrequencyHz());
        ASSERT_TRUE (reading.has_value()) << c.cents << " ct";
        EXPECT_EQ (reading->noteName, "A") << c.cents << " ct";
        EXPECT_NEAR (reading->cents, c.cents, 1.0) << c.cents << " ct";
        EXPECT_EQ (reading->status, c.status) << c.cents << " ct";

        tick (*editor);
        const auto image = render (child (tunerDisplayIndex));
        EXPECT_TRUE (pixelIs (image, 75, 70, c.dot, 0)) << c.cents << " ct";
        EXPECT_TRUE (pixelIs (image, 25, 64, c.leftArrow, 0)) << c.cents << " ct";
        EXPECT_TRUE (pixelIs (image, 124, 64, c.rightArrow, 0)) << c.cents << " ct";
    }
}

TEST_F (EditorFixture, OutputNoteShowsOnlyWhileTheTunerIsOnAndTheLatencyAlways)
{
    const juce::Rectangle<int> outputArea { 30, 300, 150, 58 }, latencyArea { 25, 362, 160, 18 };
    constexpr juce::uint32 downTunePanelOff = 0xff171a1e;

    tick (*editor);
    auto image = render (*editor);
    EXPECT_EQ (countPixelsNear (image, outputArea, downTunePanelOff, 0), outputArea.getWidth() * outputArea.getHeight());
    EXPECT_GT (countPixelsNear (image, latencyArea, 0xffaeb4bc, 24), 20);

    setParameter (processor, "tunerOn", 1.0f);
    tick (*editor);
    image = render (*editor);
    EXPECT_GT (countPixelsNear (image, { 30, 315, 150, 30 }, 0xfff0f1f2), 20) << "no pitch yet: \"--\"";
}

//==============================================================================
namespace
{
// The editor of a running processor that hears a steady 110 Hz note.
class PlayingEditor : public EditorFixture
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    void SetUp() override
    {
        processor.prepareToPlay (sampleRate, blockSize);
        setParameter (processor, "tunerOn", 1.0f);
    }

    void play (double seconds)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < (int) (seconds * sampleRate) / blockSize; ++b)
        {
            buffer.clear();
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (double) position++ / sampleRate));

            processor.processBlock (buffer, midi);
            tick (*editor);
        }
    }

    juce::int64 position = 0;
};

const juce::Rectangle<int> outputNoteArea { 30, 315, 150, 30 };
} // namespace

TEST_F (PlayingEditor, ShowsTheOutputNoteInAmberWhileDownTunedAndSavesAPicture)
{
    play (0.5);
    ASSERT_NEAR (processor.getDetectedFrequencyHz(), 110.0f, 2.0f);

    auto image = render (*editor);
    EXPECT_GT (countPixelsNear (image, outputNoteArea, 0xfff0f1f2), 20);
    EXPECT_EQ (countPixelsNear (image, outputNoteArea, amber), 0);

    setParameter (processor, "downTuneOn", 1.0f);
    play (0.5);
    image = render (*editor);
    EXPECT_GT (countPixelsNear (image, outputNoteArea, amber), 20);

    // The tuner's own view is active, not idle.
    EXPECT_TRUE (child (tunerDisplayIndex).isVisible());
    const auto dot = image.getPixelAt (30 + 75, 210 + 70);
    EXPECT_TRUE (colourDistance (dot, juce::Colour (green)) == 0 || colourDistance (dot, juce::Colour (offDot)) == 0)
        << dot.toDisplayString (true);

    // The title in the accent colour over the background.
    EXPECT_TRUE (pixelIs (image, 5, 5, 0xff111317, 0));
    EXPECT_GT (countPixelsNear (image, { 25, 15, 200, 40 }, accent), 50);

    const auto file = juce::File (TAMSEL_TEST_ARTEFACTS_DIR).getChildFile ("editor.png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
}
