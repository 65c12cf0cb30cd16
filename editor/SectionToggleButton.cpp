#include "PluginEditor.h"

using namespace tamsel::look;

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
