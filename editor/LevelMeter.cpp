#include "PluginEditor.h"

#include "EditorText.h"

using namespace tamsel::look;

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
