#include "EditorTestSupport.h"

using namespace editortest;
using Editor = TamselAudioProcessorEditor;

namespace
{
struct KnobRow
{
    const char* parameterId;
    const char* caption;
    juce::Rectangle<int> sliderBounds;
    juce::Rectangle<int> labelBounds;
};

const KnobRow knobTable[] = {
    { "gateThreshold", "THRESHOLD", { 265, 125, 92, 100 }, { 265, 225, 92, 22 } },
    { "gateRelease", "RELEASE", { 365, 125, 92, 100 }, { 365, 225, 92, 22 } },
    { "gateGain", "GAIN", { 315, 250, 92, 100 }, { 315, 350, 92, 22 } },
    { "compThreshold", "THRESHOLD", { 540, 125, 72, 100 }, { 535, 225, 82, 22 } },
    { "compRatio", "RATIO", { 615, 125, 72, 100 }, { 610, 225, 82, 22 } },
    { "compGain", "GAIN", { 575, 250, 82, 100 }, { 575, 350, 82, 22 } },
    { "drive", "DRIVE", { 35, 455, 82, 100 }, { 35, 555, 82, 22 } },
    { "mix", "MIX", { 124, 455, 82, 100 }, { 124, 555, 82, 22 } },
    { "distGain", "GAIN", { 213, 455, 82, 100 }, { 213, 555, 82, 22 } },
    { "bass", "BASS", { 335, 455, 76, 100 }, { 335, 555, 76, 22 } },
    { "lowMid", "LOW MID", { 415, 455, 76, 100 }, { 415, 555, 76, 22 } },
    { "middle", "MIDDLE", { 495, 455, 76, 100 }, { 495, 555, 76, 22 } },
    { "treble", "TREBLE", { 575, 455, 76, 100 }, { 575, 555, 76, 22 } },
    { "output", "OUTPUT", { 655, 455, 76, 100 }, { 655, 555, 76, 22 } },
};

struct SwitchRow
{
    int childIndex;
    const char* parameterId;
    const char* text;
    juce::Rectangle<int> bounds;
};

const SwitchRow switchTable[] = {
    { downTuneButtonIndex, "downTuneOn", "DOWN 1/2 STEP", { 35, 120, 140, 50 } },
    { tunerToggleIndex, "tunerOn", "TUNER", { 50, 175, 110, 30 } },
    { gateToggleIndex, "gateOn", "NOISE GATE", { 245, 91, 185, 28 } },
    { compressorToggleIndex, "compressorOn", "COMPRESSOR", { 520, 91, 185, 28 } },
    { distortionToggleIndex, "distortionOn", "DISTORTION", { 70, 401, 190, 28 } },
    { eqToggleIndex, "eqOn", "EQUALIZER", { 435, 401, 200, 28 } },
};
} // namespace

TEST_F (EditorFixture, IsSevenHundredSixtyBySevenHundredTwenty)
{
    EXPECT_EQ (editor->getWidth(), 760);
    EXPECT_EQ (editor->getHeight(), 720);
}

TEST_F (EditorFixture, HasThirtyEightChildrenBackToFrontAtTheirPlaces)
{
    ASSERT_EQ (editor->getNumChildComponents(), 38);

    for (const auto& row : switchTable)
    {
        auto& button = dynamic_cast<juce::ToggleButton&> (child (row.childIndex));
        EXPECT_EQ (button.getButtonText(), row.text);
        EXPECT_EQ (button.getBounds(), row.bounds) << row.text;
        EXPECT_EQ (dynamic_cast<Editor::SectionToggleButton*> (&button) == nullptr, row.childIndex == downTuneButtonIndex) << row.text;
    }

    auto* tunerDisplay = dynamic_cast<Editor::TunerDisplay*> (&child (tunerDisplayIndex));
    ASSERT_NE (tunerDisplay, nullptr);
    EXPECT_EQ (tunerDisplay->getBounds(), juce::Rectangle<int> (30, 210, 150, 100));

    for (int i = 0; i < (int) std::size (knobTable); ++i)
    {
        ASSERT_NE (dynamic_cast<juce::Slider*> (&child (7 + 2 * i)), nullptr) << "knob " << i;
        ASSERT_NE (dynamic_cast<juce::Label*> (&child (8 + 2 * i)), nullptr) << "knob " << i;
        EXPECT_EQ (knobSlider (i).getBounds(), knobTable[i].sliderBounds) << "knob " << i;
        EXPECT_EQ (knobLabel (i).getBounds(), knobTable[i].labelBounds) << "knob " << i;
        EXPECT_EQ (knobLabel (i).getText(), knobTable[i].caption) << "knob " << i;
        EXPECT_EQ (knobSlider (i).getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knobSlider (i).getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knobSlider (i).isTextBoxEditable());
    }

    const juce::Rectangle<int> meterBounds[] = { { 215, 125, 42, 225 }, { 490, 125, 42, 225 }, { 693, 125, 42, 225 } };

    for (int i = 0; i < 3; ++i)
    {
        auto* meter = dynamic_cast<Editor::LevelMeter*> (&child (gateMeterIndex + i));
        ASSERT_NE (meter, nullptr) << "meter " << i;
        EXPECT_EQ (meter->getBounds(), meterBounds[i]) << "meter " << i;
        bool clicksHere = true, clicksInside = true;
        meter->getInterceptsMouseClicks (clicksHere, clicksInside);
        EXPECT_FALSE (clicksHere || clicksInside) << "meter " << i;
    }

    for (int i = 0; i < editor->getNumChildComponents(); ++i)
        EXPECT_TRUE (child (i).isVisible()) << "child " << i;
}

TEST_F (EditorFixture, EachKnobIsBoundToItsParameterInTableOrder)
{
    for (int i = 0; i < (int) std::size (knobTable); ++i)
    {
        const auto* id = knobTable[i].parameterId;
        auto& slider = knobSlider (i);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (id));
        ASSERT_NE (parameter, nullptr) << id;

        const auto range = parameter->getNormalisableRange();
        EXPECT_EQ (slider.getMinimum(), range.start) << id;
        EXPECT_EQ (slider.getMaximum(), range.end) << id;

        // Parameter to knob: a value only this parameter can take at this position.
        const float fromHost = range.snapToLegalValue (range.convertFrom0to1 (0.3f));
        parameter->setValueNotifyingHost (0.3f);
        EXPECT_NEAR (slider.getValue(), fromHost, 1.0e-4) << id;

        // Knob to parameter.
        const float fromKnob = range.snapToLegalValue (range.convertFrom0to1 (0.8f));
        slider.setValue (fromKnob, juce::sendNotificationSync);
        EXPECT_NEAR (rawValue (processor, id), fromKnob, 1.0e-4) << id;
    }
}

TEST_F (EditorFixture, EachSwitchFollowsItsParameterBothWays)
{
    for (const auto& row : switchTable)
    {
        auto& button = dynamic_cast<juce::Button&> (child (row.childIndex));

        for (const float value : { 1.0f, 0.0f, 1.0f })
        {
            setParameter (processor, row.parameterId, value);
            EXPECT_EQ (button.getToggleState(), value > 0.5f) << row.parameterId;
        }

        button.setToggleState (false, juce::sendNotificationSync);
        EXPECT_EQ (rawValue (processor, row.parameterId), 0.0f) << row.parameterId;
        button.setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (rawValue (processor, row.parameterId), 1.0f) << row.parameterId;
    }
}

TEST (EditorFromProcessor, CreateEditorMakesANewEditorEachTime)
{
    TamselAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());

    EXPECT_NE (dynamic_cast<TamselAudioProcessorEditor*> (first.get()), nullptr);
    EXPECT_NE (dynamic_cast<TamselAudioProcessorEditor*> (second.get()), nullptr);
    EXPECT_NE (first.get(), second.get());
}
