#include "PluginEditor.h"

#include "EditorText.h"

#include <cmath>

namespace
{
const juce::Colour backgroundColour { 0xff111317 };
const juce::Colour accentColour { 0xffe5a536 };
const juce::Colour brightTextColour { 0xfff0f1f2 };
const juce::Colour captionColour { 0xffd9dde3 };
const juce::Colour controlBodyColour { 0xff30343a };
const juce::Colour dimTextColour { 0xff777f89 };
const juce::Colour secondaryTextColour { 0xffaeb4bc };
const juce::Colour inactiveTextColour { 0xff686e76 };
const juce::Colour inactiveMarkColour { 0xff454a51 };
const juce::Colour greenColour { 0xff45c95a };
const juce::Colour amberColour { 0xffffc247 };
const juce::Colour outlineColour { 0xff3c424a };

const juce::Colour panelOnColour { 0xff1b1f24 };
const juce::Colour panelOffColour { 0xff171a1e };
const juce::Colour panelOutlineOnColour { 0xff4a5058 };
const juce::Colour panelOutlineOffColour { 0xff2a2e34 };

constexpr float dimmedKnobAlpha = 0.35f;
constexpr float dimmedMeterAlpha = 0.25f;

// The editor's type is JUCE's default sans-serif at a height, in the legacy metrics that
// every measurement of this layout was made with.
juce::Font makeFont (float height, int styleFlags = juce::Font::bold)
{
    JUCE_BEGIN_IGNORE_DEPRECATION_WARNINGS
    return juce::Font (height, styleFlags);
    JUCE_END_IGNORE_DEPRECATION_WARNINGS
}

bool isOn (const std::atomic<float>* rawValue)
{
    return rawValue != nullptr && rawValue->load() > 0.5f;
}

float loadRaw (juce::AudioProcessorValueTreeState& parameters, const char* parameterId)
{
    const auto* rawValue = parameters.getRawParameterValue (parameterId);
    return rawValue != nullptr ? rawValue->load() : 0.0f;
}

// The fractional note number of a frequency: A 440 Hz is 69.
float noteNumberOf (float frequencyHz)
{
    return 69.0f + 12.0f * std::log2 (frequencyHz / 440.0f);
}

bool hasPitch (float frequencyHz)
{
    // NaN and infinity would make the note number meaningless (and its rounding undefined).
    return frequencyHz > 0.0f && std::isfinite (frequencyHz);
}
} // namespace

//==============================================================================
namespace tamsel::tuning
{
juce::String frequencyToNoteName (float frequencyHz)
{
    if (! hasPitch (frequencyHz))
        return "--";

    static const juce::StringArray noteNames { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

    const auto n = (int) std::round (noteNumberOf (frequencyHz));
    return noteNames[((n % 12) + 12) % 12];
}

float transposeFrequency (float frequencyHz, int semitones)
{
    if (! (frequencyHz > 0.0f))
        return 0.0f;

    return frequencyHz * std::pow (2.0f, (float) semitones / 12.0f);
}

std::optional<TuningAnalysis> analyseTuning (float frequencyHz)
{
    if (! hasPitch (frequencyHz))
        return std::nullopt;

    const auto n = (int) std::round (noteNumberOf (frequencyHz));
    const float target = 440.0f * std::pow (2.0f, (float) (n - 69) / 12.0f);

    TuningAnalysis analysis;
    analysis.cents = 1200.0f * std::log2 (frequencyHz / target);
    analysis.inTune = std::abs (analysis.cents) <= 5.0f;
    analysis.noteName = frequencyToNoteName (target);

    const auto k = juce::String ((int) std::round (std::abs (analysis.cents)));

    if (analysis.inTune)
        analysis.status = "IN TUNE";
    else if (analysis.cents < 0.0f)
        analysis.status = "TUNE UP  " + k + " ct";
    else
        analysis.status = "TUNE DOWN  " + k + " ct";

    return analysis;
}

juce::String withOneDecimal (double value, const char* suffix)
{
    return juce::String (value, 1, false) + suffix;
}

juce::String latencyText (double latencyMs)
{
    return "LATENCY: " + withOneDecimal (latencyMs, " ms");
}
} // namespace tamsel::tuning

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

void TamselAudioProcessorEditor::addKnob (const juce::String& parameterId, const juce::String& caption)
{
    auto knob = std::make_unique<Knob>();

    auto& slider = knob->slider;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 20);
    slider.setColour (juce::Slider::rotarySliderFillColourId, accentColour);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, controlBodyColour);
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xffffd275));

    auto& label = knob->label;
    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, captionColour);
    label.setFont (makeFont (12.0f));

    addAndMakeVisible (slider);
    addAndMakeVisible (label);

    sliderAttachments.push_back (std::make_unique<SliderAttachment> (audioProcessor.parameters, parameterId, slider));
    knobs.push_back (std::move (knob));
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
        g.setColour (panel.on ? panelOnColour : panelOffColour);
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

//==============================================================================
TamselAudioProcessorEditor::TunerDisplay::TunerDisplay()
{
    setInterceptsMouseClicks (false, false);
}

void TamselAudioProcessorEditor::TunerDisplay::setFrequency (float newFrequencyHz)
{
    frequencyHz = newFrequencyHz;
    repaint();
}

void TamselAudioProcessorEditor::TunerDisplay::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const float centreX = (float) w * 0.5f;
    const auto centred = juce::Justification::centred;

    g.setColour (dimTextColour);
    g.setFont (makeFont (10.0f));
    g.drawText ("INPUT", 0, 0, w, 14, centred, true);

    const auto analysis = tamsel::tuning::analyseTuning (frequencyHz);

    if (! analysis.has_value())
    {
        g.setColour (brightTextColour);
        g.setFont (makeFont (26.0f));
        g.drawText ("--", 0, 14, w, 30, centred, true);

        g.setColour (secondaryTextColour);
        g.setFont (makeFont (10.0f));
        g.drawText ("-- Hz", 0, 43, w, 15, centred, true);

        g.setColour (inactiveMarkColour);
        g.drawLine (18.0f, 70.0f, (float) (w - 18), 70.0f, 2.0f);
        g.fillEllipse (centreX - 4.0f, 66.0f, 8.0f, 8.0f);

        g.setColour (inactiveTextColour);
        g.setFont (makeFont (9.0f));
        g.drawText ("PLAY A NOTE", 0, 78, w, 16, centred, true);
        return;
    }

    const bool inTune = analysis->inTune;
    const float cents = analysis->cents;

    g.setColour (inTune ? greenColour : brightTextColour);
    g.setFont (makeFont (26.0f));
    g.drawText (analysis->noteName, 0, 14, w, 30, centred, true);

    g.setColour (secondaryTextColour);
    g.setFont (makeFont (10.0f));
    g.drawText (tamsel::tuning::withOneDecimal (frequencyHz, " Hz"), 0, 43, w, 15, centred, true);

    g.setColour (outlineColour);
    g.drawLine (20.0f, 70.0f, (float) (w - 20), 70.0f, 2.0f);

    // Sharp lights the arrow pointing down the scale, flat the one pointing up.
    juce::Path leftArrow;
    leftArrow.addTriangle (12.0f, 70.0f, 28.0f, 61.0f, 28.0f, 79.0f);
    g.setColour (! inTune && cents > 5.0f ? accentColour : inactiveMarkColour);
    g.fillPath (leftArrow);

    juce::Path rightArrow;
    rightArrow.addTriangle ((float) (w - 12), 70.0f, (float) (w - 28), 61.0f, (float) (w - 28), 79.0f);
    g.setColour (! inTune && cents < -5.0f ? accentColour : inactiveMarkColour);
    g.fillPath (rightArrow);

    g.setColour (inTune ? greenColour : inactiveTextColour);
    g.fillEllipse (centreX - 5.0f, 65.0f, 10.0f, 10.0f);

    g.setColour (inTune ? greenColour : accentColour);
    g.setFont (makeFont (9.0f));
    g.drawText (analysis->status, 0, 80, w, 16, centred, true);
}

//==============================================================================
TamselAudioProcessorEditor::LevelMeter::LevelMeter (Mode meterMode)
    : mode (meterMode)
{
    setInterceptsMouseClicks (false, false);
}

void TamselAudioProcessorEditor::LevelMeter::setLevel (float newLevelDb)
{
    levelDb = newLevelDb;
    repaint();
}

void TamselAudioProcessorEditor::LevelMeter::setThreshold (float newThresholdDb)
{
    thresholdDb = newThresholdDb;
    repaint();
}

void TamselAudioProcessorEditor::LevelMeter::paint (juce::Graphics& g)
{
    auto area = getLocalBounds().toFloat();
    const auto captionArea = area.removeFromTop (18.0f);
    const auto valueArea = area.removeFromBottom (20.0f);
    const auto box = area.reduced (5.0f, 3.0f);
    const auto barArea = box.reduced (3.0f);

    g.setColour (secondaryTextColour);
    g.setFont (makeFont (10.0f));
    g.drawText (mode == inputLevel ? "IN" : "GR", captionArea, juce::Justification::centred, true);

    g.setColour (juce::Colour (0xff0b0d10));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (outlineColour);
    g.drawRoundedRectangle (box, 3.0f, 1.0f);

    if (mode == inputLevel)
    {
        const float fill = (juce::jlimit (-80.0f, 0.0f, levelDb) + 80.0f) / 80.0f;
        const auto bar = barArea.withTop (barArea.getBottom() - barArea.getHeight() * fill);

        auto barColour = greenColour;
        if (levelDb > -12.0f)
            barColour = amberColour;
        if (levelDb > -3.0f)
            barColour = juce::Colour (0xffff5c5c);

        g.setColour (barColour);
        g.fillRoundedRectangle (bar, 2.0f);

        const float mark = (juce::jlimit (-80.0f, 0.0f, thresholdDb) + 80.0f) / 80.0f;
        const float y = barArea.getBottom() - barArea.getHeight() * mark;
        g.setColour (juce::Colours::white.withAlpha (0.9f));
        g.drawLine (barArea.getX() - 2.0f, y, barArea.getRight() + 2.0f, y, 1.5f);
    }
    else
    {
        const float fill = juce::jlimit (0.0f, 1.0f, levelDb / 24.0f);
        g.setColour (juce::Colour (0xffd34a43));
        g.fillRoundedRectangle (barArea.withHeight (barArea.getHeight() * fill), 2.0f);

        g.setColour (dimTextColour);
        for (const float tickDb : { 6.0f, 12.0f, 18.0f })
        {
            const float y = barArea.getY() + barArea.getHeight() * tickDb / 24.0f;
            g.drawLine (barArea.getX(), y, barArea.getRight(), y, 1.0f);
        }
    }

    g.setColour (captionColour);
    g.setFont (makeFont (9.5f));
    g.drawText (tamsel::tuning::withOneDecimal (levelDb, " dB"), valueArea, juce::Justification::centred, true);
}

//==============================================================================
TamselAudioProcessorEditor::SectionToggleButton::SectionToggleButton (const juce::String& text, juce::Colour accent)
    : juce::ToggleButton (text),
      accentColour (accent)
{
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void TamselAudioProcessorEditor::SectionToggleButton::paintButton (juce::Graphics& g,
                                                                   bool shouldDrawButtonAsHighlighted,
                                                                   bool shouldDrawButtonAsDown)
{
    const bool on = getToggleState();
    const auto bounds = getLocalBounds().toFloat();
    const juce::Rectangle<float> dot (5.0f, (bounds.getHeight() - 9.0f) * 0.5f, 9.0f, 9.0f);

    auto colour = on ? accentColour : inactiveMarkColour;

    if (shouldDrawButtonAsDown)
        colour = colour.brighter (0.25f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter (0.12f);

    g.setColour (colour.withAlpha (on ? 0.25f : 0.12f));
    g.fillEllipse (dot.expanded (3.0f));

    g.setColour (colour);
    g.fillEllipse (dot);

    g.setColour (on ? brightTextColour : inactiveTextColour);
    g.setFont (makeFont (15.0f));
    g.drawText (getButtonText(), 20, 0, getWidth() - 25, getHeight(), juce::Justification::centred, true);
}
