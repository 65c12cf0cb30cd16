#include "EditorTestSupport.h"

#include <vector>

using namespace editortest;

namespace
{
// Components keep their alpha in 8 bits.
constexpr float alphaStep = 1.0f / 255.0f;

struct Section
{
    const char* switchId;
    int firstKnob;
    int numKnobs;
    std::vector<int> meters; // child indices
};

// The equaliser's run takes the OUTPUT knob with the four bands.
const Section sections[] = {
    { "gateOn", 0, 3, { gateMeterIndex } },
    { "compressorOn", 3, 3, { compInputMeterIndex, compGrMeterIndex } },
    { "distortionOn", 6, 3, {} },
    { "eqOn", 9, 5, {} },
};

class SectionDimming : public EditorFixture,
                       public ::testing::WithParamInterface<Section>
{
protected:
    void expectSectionLooks (const Section& dimmed, bool isDimmed)
    {
        for (int knob = 0; knob < 14; ++knob)
        {
            const bool inRun = knob >= dimmed.firstKnob && knob < dimmed.firstKnob + dimmed.numKnobs;
            const bool off = isDimmed && inRun;
            const float alpha = off ? 0.35f : 1.0f;

            EXPECT_EQ (knobSlider (knob).isEnabled(), ! off) << "knob " << knob;
            EXPECT_NEAR (knobSlider (knob).getAlpha(), alpha, alphaStep) << "knob " << knob;
            EXPECT_NEAR (knobLabel (knob).getAlpha(), alpha, alphaStep) << "knob " << knob;
            EXPECT_TRUE (knobLabel (knob).isEnabled()) << "knob " << knob;
        }

        for (int meter = gateMeterIndex; meter <= compGrMeterIndex; ++meter)
        {
            const bool ofSection = std::find (dimmed.meters.begin(), dimmed.meters.end(), meter) != dimmed.meters.end();
            EXPECT_NEAR (child (meter).getAlpha(), isDimmed && ofSection ? 0.25f : 1.0f, alphaStep) << "meter child " << meter;
            EXPECT_TRUE (child (meter).isEnabled());
        }
    }
};
} // namespace

TEST_P (SectionDimming, SwitchingOffDimsOnlyItsRunAtTheNextTickAndBackOnRestoresIt)
{
    const auto& section = GetParam();
    expectSectionLooks (section, false);

    setParameter (processor, section.switchId, 0.0f);
    expectSectionLooks (section, false); // not before the refresh
    tick (*editor);
    expectSectionLooks (section, true);

    setParameter (processor, section.switchId, 1.0f);
    tick (*editor);
    expectSectionLooks (section, false);
}

INSTANTIATE_TEST_SUITE_P (EverySection, SectionDimming, ::testing::ValuesIn (sections),
                          [] (const auto& info) { return std::string (info.param.switchId); });

TEST (SectionDimmingAtConstruction, AnEditorMadeWithASectionOffStartsDimmed)
{
    TamselAudioProcessor processor;
    setParameter (processor, "eqOn", 0.0f);
    TamselAudioProcessorEditor editor (processor);

    auto& output = dynamic_cast<juce::Slider&> (*editor.getChildComponent (7 + 2 * 13));
    EXPECT_FALSE (output.isEnabled());
    EXPECT_NEAR (output.getAlpha(), 0.35f, alphaStep);
}

TEST_F (EditorFixture, TunerDisplayIsShownExactlyWhileTheTunerSwitchIsOn)
{
    auto& display = child (tunerDisplayIndex);
    EXPECT_TRUE (display.isVisible()); // until the first refresh

    tick (*editor);
    EXPECT_FALSE (display.isVisible());

    setParameter (processor, "tunerOn", 1.0f);
    EXPECT_FALSE (display.isVisible());
    tick (*editor);
    EXPECT_TRUE (display.isVisible());

    setParameter (processor, "tunerOn", 0.0f);
    tick (*editor);
    EXPECT_FALSE (display.isVisible());
}

namespace
{
// Meters fed by a prepared processor running constant blocks.
class MeterSmoothing : public EditorFixture
{
protected:
    static constexpr int blockSize = 512;

    void SetUp() override { processor.prepareToPlay (48000.0, blockSize); }

    void feed (float constantLevel, int numBlocks = 20)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < numBlocks; ++b)
        {
            buffer.clear();
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), constantLevel, blockSize);
            processor.processBlock (buffer, midi);
        }
    }

    float gateMeterDb() { return inputMeterLevelDb (render (child (gateMeterIndex))); }
    float gainReductionDb() { return gainReductionMeterDb (render (child (compGrMeterIndex))); }
};
} // namespace

TEST_F (MeterSmoothing, InputMeterRisesSixtyFivePercentAndFallsTenPercentOfTheWayPerTick)
{
    feed (0.1f);
    ASSERT_NEAR (processor.getGateInputLevelDb(), -20.0f, 1.0e-3f);

    EXPECT_NEAR (gateMeterDb(), -80.0f, 0.1f);
    tick (*editor);
    EXPECT_NEAR (gateMeterDb(), -41.0f, 0.1f);
    tick (*editor);
    EXPECT_NEAR (gateMeterDb(), -27.35f, 0.1f);

    feed (1.0f);
    tick (*editor, 40);
    EXPECT_NEAR (gateMeterDb(), 0.0f, 0.1f);

    feed (0.0f);
    ASSERT_EQ (processor.getGateInputLevelDb(), -80.0f);
    tick (*editor);
    EXPECT_NEAR (gateMeterDb(), -8.0f, 0.1f);
    tick (*editor);
    EXPECT_NEAR (gateMeterDb(), -15.2f, 0.1f);
}

TEST_F (MeterSmoothing, GainReductionMeterRisesFiftyFiveAndFallsTwelvePercentOfTheWayPerTick)
{
    feed (0.1f); // 10 dB above the default compressor threshold
    const float reduction = processor.getCompressorGainReductionDb();
    ASSERT_GT (reduction, 2.0f);

    EXPECT_NEAR (gainReductionDb(), 0.0f, 0.02f);
    tick (*editor);
    EXPECT_NEAR (gainReductionDb(), 0.55f * reduction, 0.05f);
    tick (*editor);
    const float afterTwo = 0.55f * reduction + 0.55f * 0.45f * reduction;
    EXPECT_NEAR (gainReductionDb(), afterTwo, 0.05f);

    feed (0.0f);
    ASSERT_EQ (processor.getCompressorGainReductionDb(), 0.0f);
    tick (*editor);
    EXPECT_NEAR (gainReductionDb(), 0.88f * afterTwo, 0.05f);
}

namespace
{
// Records what the host would see of one parameter.
struct ParameterRecorder : juce::AudioProcessorParameter::Listener
{
    juce::StringArray events;

    void parameterValueChanged (int, float newValue) override { events.add ("value " + juce::String (newValue)); }
    void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
};

void click (juce::Component& button)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent press (source, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                  juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &button, &button, now, centre, now, 1, false);
    const juce::MouseEvent release (source, centre, juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                    &button, &button, now, centre, now, 1, false);
    button.mouseDown (press);
    button.mouseUp (release);
}
} // namespace

TEST_F (EditorFixture, ClickingDownHalfStepWritesTheParameterAsOneGesture)
{
    auto* parameter = processor.parameters.getParameter ("downTuneOn");
    ParameterRecorder recorder;
    parameter->addListener (&recorder);

    click (child (downTuneButtonIndex));
    EXPECT_EQ (recorder.events, juce::StringArray ({ "begin", "value 1", "end" }));
    EXPECT_EQ (rawValue (processor, "downTuneOn"), 1.0f);

    recorder.events.clear();
    click (child (downTuneButtonIndex));
    EXPECT_EQ (recorder.events, juce::StringArray ({ "begin", "value 0", "end" }));
    EXPECT_EQ (rawValue (processor, "downTuneOn"), 0.0f);

    parameter->removeListener (&recorder);
}
