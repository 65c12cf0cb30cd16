#include "PluginEditor.h"

using namespace tamsel::look;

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
