#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"
#include "TamselLook.h"

#include <memory>
#include <vector>

// The plug-in's face: one fixed 760 x 720 panel of switches, knobs, meters and the tuner,
// bound to the processor's parameters and refreshed 30 times a second from its read-outs.
// Each nested view is implemented in the file of its name: Knob.cpp, TunerDisplay.cpp,
// LevelMeter.cpp and SectionToggleButton.cpp.
class TamselAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                         private juce::Timer
{
public:
    explicit TamselAudioProcessorEditor (TamselAudioProcessor&);
    ~TamselAudioProcessorEditor() override = default;

    void paint (juce::Graphics&) override;
    void resized() override;

    // A slider with its caption underneath; addKnob makes and binds one.
    struct Knob
    {
        juce::Slider slider;
        juce::Label label;
    };

    // The chromatic tuner read-out: note, frequency, cents scale and a status line.
    class TunerDisplay : public juce::Component
    {
    public:
        TunerDisplay();
        ~TunerDisplay() override = default;

        void paint (juce::Graphics&) override;

        void setFrequency (float newFrequencyHz);

    private:
        float frequencyHz = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerDisplay)
    };

    // A small vertical meter: an input level with a threshold mark, or a gain reduction.
    class LevelMeter : public juce::Component
    {
    public:
        enum Mode
        {
            inputLevel,
            gainReduction
        };

        explicit LevelMeter (Mode);
        ~LevelMeter() override = default;

        void paint (juce::Graphics&) override;

        void setLevel (float newLevelDb);
        void setThreshold (float newThresholdDb);

    private:
        const Mode mode;
        float levelDb = -80.0f;
        float thresholdDb = -80.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
    };

    // A section's on/off switch: a glowing dot in the section's accent colour and its caption.
    class SectionToggleButton : public juce::ToggleButton
    {
    public:
        SectionToggleButton (const juce::String& text, juce::Colour accent);
        ~SectionToggleButton() override = default;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        const juce::Colour accentColour;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionToggleButton)
    };

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    void timerCallback() override;

    void addKnob (const juce::String& parameterId, const juce::String& caption);
    void updateSectionStates();
    void setKnobSectionEnabled (int firstKnob, int numKnobs, bool enabled);
    static float smoothMeter (float current, float target, float rising, float falling);

    TamselAudioProcessor& audioProcessor;

    std::vector<std::unique_ptr<Knob>> knobs;
    std::vector<std::unique_ptr<SliderAttachment>> sliderAttachments;

    juce::ToggleButton downTuneButton;
    std::unique_ptr<ButtonAttachment> downTuneAttachment;

    SectionToggleButton tunerToggle { "TUNER", tamsel::look::accentColour };
    std::unique_ptr<ButtonAttachment> tunerAttachment;
    TunerDisplay tunerDisplay;

    SectionToggleButton gateToggle { "NOISE GATE", tamsel::look::accentColour };
    SectionToggleButton compressorToggle { "COMPRESSOR", tamsel::look::accentColour };
    SectionToggleButton distortionToggle { "DISTORTION", tamsel::look::secondAccentColour };
    SectionToggleButton eqToggle { "EQUALIZER", tamsel::look::accentColour };

    std::unique_ptr<ButtonAttachment> gateAttachment;
    std::unique_ptr<ButtonAttachment> compressorAttachment;
    std::unique_ptr<ButtonAttachment> distortionAttachment;
    std::unique_ptr<ButtonAttachment> eqAttachment;

    LevelMeter gateMeter { LevelMeter::inputLevel };
    LevelMeter compInputMeter { LevelMeter::inputLevel };
    LevelMeter compGrMeter { LevelMeter::gainReduction };

    float smoothedGateLevelDb = -80.0f;
    float smoothedCompInputLevelDb = -80.0f;
    float smoothedGainReductionDb = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselAudioProcessorEditor)
};
