#include "PluginEditor.h"

#include "EditorText.h"

using namespace tamsel::look;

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
