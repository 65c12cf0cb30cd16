#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "PitchDetector.h"
#include "PitchShifter.h"

#include <atomic>
#include <vector>

// The processing object shared by the VST3 plug-in and the standalone application:
// downtune, noise gate, compressor, distortion, four-band equaliser and output gain on a
// mono bass signal, plus the tuner's pitch detection and the meter values for the editor.
class TamselAudioProcessor : public juce::AudioProcessor
{
public:
    TamselAudioProcessor();

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Largest absolute sample over every channel of the buffer; 0 for an empty or clear buffer.
    static float getBufferPeak (const juce::AudioBuffer<float>& buffer);

    // Read-outs for the editor: one atomic load each, callable from the message thread.
    float getDetectedFrequencyHz() const noexcept;
    float getGateInputLevelDb() const noexcept;
    float getCompressorInputLevelDb() const noexcept;
    float getCompressorGainReductionDb() const noexcept;
    double getDownTuneLatencyMs() const noexcept;

    juce::AudioProcessorValueTreeState parameters;

private:
    using EqualiserBand = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>,
                                                         juce::dsp::IIR::Coefficients<float>>;

    void updateFilters();
    void updatePitchDetector (const float* samples, int numSamples);
    void analysePitch();

    float getRawValue (const char* parameterId) const;
    bool isSwitchOn (const char* parameterId) const;

    void processGate (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);
    void processCompressor (juce::AudioBuffer<float>& buffer,
                            const juce::dsp::ProcessContextReplacing<float>& context,
                            float inputPeak);
    void processDistortion (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);

    tamsel::PitchShifter downTuneStretch;
    juce::AudioBuffer<float> downTuneBuffer;

    tamsel::PitchDetector pitchDetector;
    int samplesSinceAnalysis = 0;
    std::atomic<float> detectedFrequencyHz { 0.0f };

    juce::dsp::Compressor<float> compressor;
    EqualiserBand bassFilter;
    EqualiserBand lowMidFilter;
    EqualiserBand middleFilter;
    EqualiserBand trebleFilter;

    double currentSampleRate = 44100.0;
    std::atomic<double> downTuneLatencyMs { 0.0 };

    std::vector<float> gateEnvelopes;
    std::atomic<float> gateInputLevelDb { -80.0f };
    std::atomic<float> compressorInputLevelDb { -80.0f };
    std::atomic<float> compressorGainReductionDb { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselAudioProcessor)
};
