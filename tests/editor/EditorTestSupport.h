#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace editortest
{
// The editor's timer base is private; a C-style cast reaches an inaccessible base, which
// lets a test run exactly one refresh without waiting on the message loop.
inline void tick (TamselAudioProcessorEditor& editor, int times = 1)
{
    for (int i = 0; i < times; ++i)
        ((juce::Timer*) &editor)->timerCallback();
}

inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

inline void setParameter (TamselAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float rawValue (TamselAudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// Largest difference over the four channels.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getAlpha() - (int) b.getAlpha()),
                       std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::uint32 expected, int tolerance = 2)
{
    const auto actual = image.getPixelAt (x, y);

    if (colourDistance (actual, juce::Colour (expected)) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is 0x"
                                         << actual.toDisplayString (true) << ", expected 0x"
                                         << juce::Colour (expected).toDisplayString (true);
}

// A meter's bar area in its own pixels: x 8 to 34, y 24 to 199 for the 42 x 225 meter.
constexpr int meterBarLeft = 8, meterBarTop = 24, meterBarBottom = 199, meterBarHeight = 175;
const juce::Colour meterBoxColour { 0xff0b0d10 };

// Fraction of a pixel covered by a colour over the meter box, from its antialiased blend.
inline float coverage (juce::Colour pixel, juce::Colour full)
{
    const auto channel = [] (juce::Colour c, int i) { return i == 0 ? c.getRed() : (i == 1 ? c.getGreen() : c.getBlue()); };

    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs (channel (full, i) - channel (meterBoxColour, i)) > std::abs (channel (full, best) - channel (meterBoxColour, best)))
            best = i;

    return (float) (channel (pixel, best) - channel (meterBoxColour, best))
         / (float) (channel (full, best) - channel (meterBoxColour, best));
}

// The level an input meter shows, read back from the antialiased top edge of its bar in
// the middle column (the threshold line must lie below the bar's top). The lowest rows,
// where an unset threshold line lies, read as an empty bar.
inline float inputMeterLevelDb (const juce::Image& meter)
{
    const int x = 21;

    for (int y = meterBarTop; y < meterBarBottom - 2; ++y)
    {
        const auto pixel = meter.getPixelAt (x, y);

        if (colourDistance (pixel, meterBoxColour) <= 1)
            continue;

        const float top = (float) (y + 1) - coverage (pixel, meter.getPixelAt (x, y + 2));
        return -80.0f + 80.0f * ((float) meterBarBottom - top) / (float) meterBarHeight;
    }

    return -80.0f;
}

// The gain reduction a meter shows, read back from the bottom edge of its hanging bar;
// the rows of the 6, 12 and 18 dB ticks are skipped.
inline float gainReductionMeterDb (const juce::Image& meter)
{
    const juce::Colour barColour { 0xffd34a43 };
    const int x = 21;

    for (int y = meterBarTop; y < meterBarBottom; ++y)
    {
        if (y == 67 || y == 68 || y == 111 || y == 154 || y == 155)
            continue;

        const auto pixel = meter.getPixelAt (x, y);

        if (colourDistance (pixel, barColour) <= 1)
            continue;

        const float bottom = (float) y + coverage (pixel, barColour);
        return 24.0f * (bottom - (float) meterBarTop) / (float) meterBarHeight;
    }

    return 24.0f;
}

// A processor and its editor, the editor going first.
class EditorFixture : public ::testing::Test
{
protected:
    TamselAudioProcessor processor;
    std::unique_ptr<TamselAudioProcessorEditor> editor = std::make_unique<TamselAudioProcessorEditor> (processor);

    void TearDown() override { editor.reset(); }

    juce::Component& child (int index) { return *editor->getChildComponent (index); }

    juce::Slider& knobSlider (int knob) { return dynamic_cast<juce::Slider&> (child (7 + 2 * knob)); }
    juce::Label& knobLabel (int knob) { return dynamic_cast<juce::Label&> (child (8 + 2 * knob)); }
};

// Children of the editor, by their place back to front.
enum ChildIndex
{
    downTuneButtonIndex = 0,
    tunerToggleIndex = 1,
    tunerDisplayIndex = 2,
    gateToggleIndex = 3,
    compressorToggleIndex = 4,
    distortionToggleIndex = 5,
    eqToggleIndex = 6,
    gateMeterIndex = 35,
    compInputMeterIndex = 36,
    compGrMeterIndex = 37
};
} // namespace editortest
