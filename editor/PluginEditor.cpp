#include "PluginEditor.h"

#include "EditorText.h"

using namespace tamsel::look;

namespace
{
const juce::Colour panelOffColour { 0xff171a1e };
const juce::Colour panelOutlineOnColour { 0xff4a5058 };
const juce::Colour panelOutlineOffColour { 0xff2a2e34 };

constexpr float dimmedKnobAlpha = 0.35f;
constexpr float dimmedMeterAlpha = 0.25f;

bool isOn (const std::atomic<float>* rawValue)
{
    return rawValue != nullptr && rawValue->load() > 0.5f;
}

float loadRaw (juce::AudioProcessorValueTreeState& parameters, const char* parameterId)
{
    const auto* rawValue = parameters.getRawParameterValue (parameterId);
    return rawValue != nullptr ? rawValue->load() : 0.0f;
}
} // namespace

//==============================================================================
TamselAudioProcessorEditor::TamselAudioProcessorEditor (TamselAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p)
{
    downTuneButton.setButtonText ("DOWN 1/2 STEP");
    downTuneButton.setClickingTogglesState (true);
    downTuneButton.setColour (juce::ToggleButton::textColourId, captionColour);
    downTuneButton.setColour (juce::ToggleButton::tickColourId, accentColour);
    downTuneButton.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (0xff555b63));

    addAndMakeVisible (downTuneButton);
    addAndMakeVisible (tunerToggle);
    addAndMakeVisible (tunerDisplay);

    auto& parameters = audioProcessor.parameters;
    downTuneAttachment = std::make_unique<ButtonAttachment> (parameters, "downTuneOn", downTuneButton);
    tunerAttachment = std::make_unique<ButtonAttachment> (parameters, "tunerOn", tunerToggle);

    addAndMakeVisible (gateToggle);
    addAndMakeVisible (compressorToggle);
    addAndMakeVisible (distortionToggle);
    addAndMakeVisible (eqToggle);

    gateAttachment = std::make_unique<ButtonAttachment> (parameters, "gateOn", gateToggle);
    compressorAttachment = std::make_unique<ButtonAttachment> (parameters, "compressorOn", compressorToggle);
    distortionAttachment = std::make_unique<ButtonAttachment> (parameters, "distortionOn", distortionToggle);
    eqAttachment = std::make_unique<ButtonAttachment> (parameters, "eqOn", eqToggle);

    addKnob ("gateThreshold", "THRESHOLD");
    addKnob ("gateRelease", "RELEASE");
    addKnob ("gateGain", "GAIN");
    addKnob ("compThreshold", "THRESHOLD");
    addKnob ("compRatio", "RATIO");
    addKnob ("compGain", "GAIN");
    addKnob ("drive", "DRIVE");
    addKnob ("mix", "MIX");
    addKnob ("distGain", "GAIN");
    addKnob ("bass", "BASS");
    addKnob ("lowMid", "LOW MID");
    addKnob ("middle", "MIDDLE");
    addKnob ("treble", "TREBLE");
    addKnob ("output", "OUTPUT");

    addAndMakeVisible (gateMeter);
    addAndMakeVisible (compInputMeter);
    addAndMakeVisible (compGrMeter);

    updateSectionStates();

    setSize (760, 720);
    startTimerHz (30);
}

void TamselAudioProcessorEditor::updateSectionStates()
{
    const bool gateOn = gateToggle.getToggleState();
    const bool compressorOn = compressorToggle.getToggleState();
    const bool distortionOn = distortionToggle.getToggleState();
    const bool eqOn = eqToggle.getToggleState();

    setKnobSectionEnabled (0, 3, gateOn);
    setKnobSectionEnabled (3, 3, compressorOn);
    setKnobSectionEnabled (6, 3, distortionOn);
    // OUTPUT sits in the equaliser panel and is dimmed with it.
    setKnobSectionEnabled (9, 5, eqOn);

    gateMeter.setAlpha (gateOn ? 1.0f : dimmedMeterAlpha);
    compInputMeter.setAlpha (compressorOn ? 1.0f : dimmedMeterAlpha);
    compGrMeter.setAlpha (compressorOn ? 1.0f : dimmedMeterAlpha);
}

void TamselAudioProcessorEditor::setKnobSectionEnabled (int firstKnob, int numKnobs, bool enabled)
{
    const float alpha = enabled ? 1.0f : dimmedKnobAlpha;

    for (int i = firstKnob; i < firstKnob + numKnobs; ++i)
    {
        auto& knob = *knobs[(size_t) i];
        knob.slider.setEnabled (enabled);
        knob.slider.setAlpha (alpha);
        // The caption stays enabled, only dimmed.
        knob.label.setAlpha (alpha);
    }
}

float TamselAudioProcessorEditor::smoothMeter (float current, float target, float rising, float falling)
{
    const float k = target > current ? rising : falling;
    return current + k * (target - current);
}

void TamselAudioProcessorEditor::timerCallback()
{
    updateSectionStates();

    const bool tunerOn = tunerToggle.getToggleState();
    tunerDisplay.setVisible (tunerOn);
    tunerDisplay.setFrequency (tunerOn ? audioProcessor.getDetectedFrequencyHz() : 0.0f);

    smoothedGateLevelDb = smoothMeter (smoothedGateLevelDb, audioProcessor.getGateInputLevelDb(), 0.65f, 0.10f);
    smoothedCompInputLevelDb = smoothMeter (smoothedCompInputLevelDb, audioProcessor.getCompressorInputLevelDb(), 0.65f, 0.10f);
    smoothedGainReductionDb = smoothMeter (smoothedGainReductionDb, audioProcessor.getCompressorGainReductionDb(), 0.55f, 0.12f);

    gateMeter.setLevel (smoothedGateLevelDb);
    compInputMeter.setLevel (smoothedCompInputLevelDb);
    compGrMeter.setLevel (smoothedGainReductionDb);

    gateMeter.setThreshold (loadRaw (audioProcessor.parameters, "gateThreshold"));
    compInputMeter.setThreshold (loadRaw (audioProcessor.parameters, "compThreshold"));

    repaint();
}

//==============================================================================
void TamselAudioProcessorEditor::paint (juce::Graphics& g)
{
    const int width = getWidth();

    g.fillAll (backgroundColour);

    g.setColour (accentColour);
    g.setFont (makeFont (28.0f));
    g.drawText ("TAMSEL", 25, 15, width - 50, 40, juce::Justification::centredLeft, true);

    g.setColour (dimTextColour);
    g.setFont (13.0f);
    g.drawText ("DOWNTUNE  >  GATE  >  COMPRESSOR  >  DISTORTION  >  EQ",
                28, 50, width - 56, 22, juce::Justification::centredLeft, true);

    const bool downTuneOn = downTuneButton.getToggleState();

    const struct
    {
        juce::Rectangle<int> area;
        bool on;
    } panels[] = {
        { { 15, 85, 180, 300 }, downTuneOn },
        { { 205, 85, 265, 300 }, gateToggle.getToggleState() },
        { { 480, 85, 265, 300 }, compressorToggle.getToggleState() },
        { { 15, 395, 300, 310 }, distortionToggle.getToggleState() },
        { { 325, 395, 420, 310 }, eqToggle.getToggleState() },
    };

    for (const auto& panel : panels)
    {
        const auto area = panel.area.toFloat();
        g.setColour (panel.on ? panelColour : panelOffColour);
        g.fillRoundedRectangle (area, 10.0f);
        g.setColour (panel.on ? panelOutlineOnColour : panelOutlineOffColour);
        g.drawRoundedRectangle (area, 10.0f, 2.0f);
    }

    g.setColour (downTuneOn ? brightTextColour : inactiveTextColour);
    g.setFont (makeFont (15.0f));
    g.drawText ("DOWNTUNE", 15, 85, 180, 38, juce::Justification::centred, true);

    if (tunerToggle.getToggleState())
    {
        const float detectedHz = audioProcessor.getDetectedFrequencyHz();
        const bool down = isOn (audioProcessor.parameters.getRawParameterValue ("downTuneOn"));
        // The tuner shows the note played; this shows the note that leaves the downtune.
        const float shownHz = down ? tamsel::tuning::transposeFrequency (detectedHz, -1) : detectedHz;

        g.setColour (dimTextColour);
        g.setFont (makeFont (11.0f));
        g.drawText ("OUTPUT", 30, 300, 150, 16, juce::Justification::centred, true);

        g.setColour (down ? amberColour : brightTextColour);
        g.setFont (makeFont (27.0f));
        g.drawText (tamsel::tuning::frequencyToNoteName (shownHz), 30, 315, 150, 30, juce::Justification::centred, true);

        g.setColour (secondaryTextColour);
        g.setFont (10.0f);
        g.drawText (shownHz > 0.0f ? tamsel::tuning::withOneDecimal (shownHz, " Hz") : juce::String ("-- Hz"),
                    30, 342, 150, 16, juce::Justification::centred, true);
    }

    g.setColour (secondaryTextColour);
    g.setFont (makeFont (10.0f));
    g.drawText (tamsel::tuning::latencyText (audioProcessor.getDownTuneLatencyMs()),
                25, 362, 160, 18, juce::Justification::centred, true);
}

void TamselAudioProcessorEditor::resized()
{
    gateToggle.setBounds (245, 91, 185, 28);
    compressorToggle.setBounds (520, 91, 185, 28);
    distortionToggle.setBounds (70, 401, 190, 28);
    eqToggle.setBounds (435, 401, 200, 28);
    downTuneButton.setBounds (35, 120, 140, 50);
    tunerToggle.setBounds (50, 175, 110, 30);
    tunerDisplay.setBounds (30, 210, 150, 100);
    gateMeter.setBounds (215, 125, 42, 225);
    compInputMeter.setBounds (490, 125, 42, 225);
    compGrMeter.setBounds (693, 125, 42, 225);

    // Slider, then caption underneath; the compressor's upper knobs are narrower than
    // their captions, which are centred under them.
    const juce::Rectangle<int> knobPlaces[][2] = {
        { { 265, 125, 92, 100 }, { 265, 225, 92, 22 } },
        { { 365, 125, 92, 100 }, { 365, 225, 92, 22 } },
        { { 315, 250, 92, 100 }, { 315, 350, 92, 22 } },
        { { 540, 125, 72, 100 }, { 535, 225, 82, 22 } },
        { { 615, 125, 72, 100 }, { 610, 225, 82, 22 } },
        { { 575, 250, 82, 100 }, { 575, 350, 82, 22 } },
        { { 35, 455, 82, 100 }, { 35, 555, 82, 22 } },
        { { 124, 455, 82, 100 }, { 124, 555, 82, 22 } },
        { { 213, 455, 82, 100 }, { 213, 555, 82, 22 } },
        { { 335, 455, 76, 100 }, { 335, 555, 76, 22 } },
        { { 415, 455, 76, 100 }, { 415, 555, 76, 22 } },
        { { 495, 455, 76, 100 }, { 495, 555, 76, 22 } },
        { { 575, 455, 76, 100 }, { 575, 555, 76, 22 } },
        { { 655, 455, 76, 100 }, { 655, 555, 76, 22 } },
    };

    for (size_t i = 0; i < knobs.size() && i < std::size (knobPlaces); ++i)
    {
        knobs[i]->slider.setBounds (knobPlaces[i][0]);
        knobs[i]->label.setBounds (knobPlaces[i][1]);
    }
}
