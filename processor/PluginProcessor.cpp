#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "ProcessingStateBlob.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr auto pid = [] (const char* id) { return juce::ParameterID { id, 1 }; };

// Decibels to gain with -100 dB and below as silence.
float dbToGain (float decibels)
{
    return juce::Decibels::decibelsToGain (decibels, -100.0f);
}

// The shifter's delay budget and crossfade up to 48 kHz; both grow by whole multiples at higher
// rates, so the delay range still spans the period of a low string.
constexpr int downTuneBlockSamples = 576;
constexpr int downTuneIntervalSamples = 144;
constexpr double downTuneBaseRate = 48000.0;
constexpr float downTuneSemitones = -1.0f;

int downTuneRateMultiple (double sampleRate)
{
    return std::max (1, (int) std::ceil (sampleRate / downTuneBaseRate));
}

constexpr float compressorAttackMs = 15.0f;
constexpr float compressorReleaseMs = 100.0f;
constexpr float maxGainReductionDb = 24.0f;
constexpr float meterFloorDb = -80.0f;

void silenceNonFiniteSamples (float* samples, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}
} // namespace

TamselAudioProcessor::TamselAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::mono(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout())
{
}

juce::AudioProcessorValueTreeState::ParameterLayout TamselAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto addSwitch = [&layout] (const char* id, const char* name, bool defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (pid (id), name, defaultValue));
    };

    const auto addValue = [&layout] (const char* id, const char* name, juce::NormalisableRange<float> range,
                                     float defaultValue, const char* unit)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (pid (id), name, range, defaultValue, unit));
    };

    const auto linear = [] (float min, float max, float interval)
    {
        return juce::NormalisableRange<float> (min, max, interval);
    };

    // More travel for the short times and low ratios that bass players set most.
    const auto skewed = [] (float min, float max, float interval)
    {
        return juce::NormalisableRange<float> (min, max, interval, 0.5f, false);
    };

    addSwitch ("downTuneOn", "DownTune", false);
    addSwitch ("tunerOn", "Tuner On", false);
    addSwitch ("gateOn", "Gate On", true);
    addSwitch ("compressorOn", "Compressor On", true);
    addSwitch ("distortionOn", "Distortion On", true);
    addSwitch ("eqOn", "EQ On", true);

    addValue ("gateThreshold", "Gate Threshold", linear (-80.0f, -10.0f, 0.1f), -55.0f, "dB");
    addValue ("gateRelease", "Gate Release", skewed (20.0f, 500.0f, 1.0f), 150.0f, "ms");
    addValue ("gateGain", "Gate Gain", linear (-24.0f, 12.0f, 0.1f), 0.0f, "dB");
    addValue ("compThreshold", "Comp Threshold", linear (-60.0f, 0.0f, 0.1f), -30.0f, "dB");
    addValue ("compRatio", "Comp Ratio", skewed (1.0f, 20.0f, 0.1f), 3.0f, ":1");
    addValue ("compGain", "Comp Gain", linear (-12.0f, 18.0f, 0.1f), 2.0f, "dB");
    addValue ("drive", "Drive", linear (0.0f, 24.0f, 0.1f), 5.0f, "dB");
    addValue ("mix", "Distortion Mix", linear (0.0f, 100.0f, 1.0f), 25.0f, "%");
    addValue ("distGain", "Distortion Gain", linear (-18.0f, 12.0f, 0.1f), 0.0f, "dB");
    addValue ("bass", "Bass", linear (-12.0f, 12.0f, 0.1f), 0.0f, "dB");
    addValue ("lowMid", "Low Mid", linear (-12.0f, 12.0f, 0.1f), 0.0f, "dB");
    addValue ("middle", "Middle", linear (-12.0f, 12.0f, 0.1f), 0.0f, "dB");
    addValue ("treble", "Treble", linear (-12.0f, 12.0f, 0.1f), 0.0f, "dB");
    addValue ("output", "Output", linear (-24.0f, 12.0f, 0.1f), 0.0f, "dB");

    return layout;
}

//==============================================================================
const juce::String TamselAudioProcessor::getName() const { return "Tamsel"; }

void TamselAudioProcessor::releaseResources() {}

double TamselAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TamselAudioProcessor::acceptsMidi() const { return false; }
bool TamselAudioProcessor::producesMidi() const { return false; }
bool TamselAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* TamselAudioProcessor::createEditor()
{
    return new TamselAudioProcessorEditor (*this);
}

bool TamselAudioProcessor::hasEditor() const { return true; }

int TamselAudioProcessor::getNumPrograms() { return 1; }
int TamselAudioProcessor::getCurrentProgram() { return 0; }
void TamselAudioProcessor::setCurrentProgram (int) {}
const juce::String TamselAudioProcessor::getProgramName (int) { return {}; }
void TamselAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TamselAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::mono())
        return false;

    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

float TamselAudioProcessor::getDetectedFrequencyHz() const noexcept
{
    return detectedFrequencyHz.load (std::memory_order_relaxed);
}

float TamselAudioProcessor::getGateInputLevelDb() const noexcept { return gateInputLevelDb.load(); }
float TamselAudioProcessor::getCompressorInputLevelDb() const noexcept { return compressorInputLevelDb.load(); }
float TamselAudioProcessor::getCompressorGainReductionDb() const noexcept { return compressorGainReductionDb.load(); }

double TamselAudioProcessor::getDownTuneLatencyMs() const noexcept
{
    return downTuneLatencyMs.load (std::memory_order_relaxed);
}

float TamselAudioProcessor::getRawValue (const char* parameterId) const
{
    return parameters.getRawParameterValue (parameterId)->load();
}

bool TamselAudioProcessor::isSwitchOn (const char* parameterId) const
{
    return getRawValue (parameterId) > 0.5f;
}

//==============================================================================
void TamselAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = sampleRate;

    pitchDetector.prepare (sampleRate);
    samplesSinceAnalysis = 0;
    detectedFrequencyHz.store (0.0f, std::memory_order_relaxed);

    const int rateMultiple = downTuneRateMultiple (sampleRate);
    downTuneStretch.configure (1, rateMultiple * downTuneBlockSamples, rateMultiple * downTuneIntervalSamples, false);
    downTuneStretch.setTransposeSemitones (downTuneSemitones, 0.0f);

    downTuneBuffer.setSize (1, samplesPerBlock, false, false, true);
    downTuneBuffer.clear();

    // Reported whether the downtune is on or not, so a host's delay compensation never jumps.
    setLatencySamples (downTuneStretch.inputLatency() + downTuneStretch.outputLatency());
    downTuneLatencyMs.store (1000.0 * (downTuneStretch.inputLatency() + downTuneStretch.outputLatency()) / sampleRate,
                             std::memory_order_relaxed);

    const juce::dsp::ProcessSpec spec { sampleRate,
                                        (juce::uint32) samplesPerBlock,
                                        (juce::uint32) getTotalNumOutputChannels() };

    compressor.prepare (spec);
    bassFilter.prepare (spec);
    lowMidFilter.prepare (spec);
    middleFilter.prepare (spec);
    trebleFilter.prepare (spec);

    compressor.reset();
    bassFilter.reset();
    lowMidFilter.reset();
    middleFilter.reset();
    trebleFilter.reset();

    gateEnvelopes.assign ((size_t) getTotalNumOutputChannels(), 0.0f);

    gateInputLevelDb.store (meterFloorDb);
    compressorInputLevelDb.store (meterFloorDb);
    compressorGainReductionDb.store (0.0f);

    updateFilters();
}

void TamselAudioProcessor::updateFilters()
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    const auto bass = getRawValue ("bass");
    const auto lowMid = getRawValue ("lowMid");
    const auto middle = getRawValue ("middle");
    const auto treble = getRawValue ("treble");

    *bassFilter.state = *Coefficients::makeLowShelf (currentSampleRate, 80.0f, 0.707f, dbToGain (bass));
    *lowMidFilter.state = *Coefficients::makePeakFilter (currentSampleRate, 300.0f, 0.8f, dbToGain (lowMid));
    *middleFilter.state = *Coefficients::makePeakFilter (currentSampleRate, 900.0f, 0.8f, dbToGain (middle));
    *trebleFilter.state = *Coefficients::makeHighShelf (currentSampleRate, 3500.0f, 0.707f, dbToGain (treble));
}

//==============================================================================
float TamselAudioProcessor::getBufferPeak (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        peak = juce::jmax (peak, buffer.getMagnitude (channel, 0, buffer.getNumSamples()));

    return peak;
}

void TamselAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // Unprepared (no caller does this): stay silent rather than touch unsized state.
    if (gateEnvelopes.empty())
    {
        buffer.clear();
        return;
    }

    // The gate, compressor and filters hold state for the prepared channels only.
    const int numStateChannels = juce::jmin (numChannels, (int) gateEnvelopes.size());

    const bool gateOn = isSwitchOn ("gateOn");
    const bool compressorOn = isSwitchOn ("compressorOn");
    const bool distortionOn = isSwitchOn ("distortionOn");
    const bool eqOn = isSwitchOn ("eqOn");
    const bool tunerOn = isSwitchOn ("tunerOn");

    // The tuner hears the bass as played, before the downtune.
    if (tunerOn && numChannels > 0)
    {
        updatePitchDetector (buffer.getReadPointer (0), numSamples);
    }
    else
    {
        detectedFrequencyHz.store (0.0f, std::memory_order_relaxed);
        pitchDetector.reset();
        samplesSinceAnalysis = 0;
    }

    for (int channel = getTotalNumInputChannels(); channel < juce::jmin (numChannels, getTotalNumOutputChannels()); ++channel)
        buffer.clear (channel, 0, numSamples);

    // The shifter runs on every block that fits, on or off, so its input has no gaps.
    if (numChannels > 0 && numSamples <= downTuneBuffer.getNumSamples())
    {
        const float* input = buffer.getReadPointer (0);
        float* shifted = downTuneBuffer.getWritePointer (0);
        downTuneStretch.process (&input, numSamples, &shifted, numSamples);

        if (isSwitchOn ("downTuneOn"))
            buffer.copyFrom (0, 0, downTuneBuffer, 0, 0, numSamples);
    }

    // A non-finite sample would stay in the compressor's and the filters' state for good;
    // the shifter and the tuner already take it as silence.
    if (numChannels > 0)
        silenceNonFiniteSamples (buffer.getWritePointer (0), numSamples);

    if (numChannels >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    gateInputLevelDb.store (juce::Decibels::gainToDecibels (getBufferPeak (buffer), meterFloorDb),
                            std::memory_order_relaxed);

    if (gateOn)
        processGate (buffer, numStateChannels, numSamples);
    else
        std::fill (gateEnvelopes.begin(), gateEnvelopes.end(), 1.0f);

    const float compressorInputPeak = getBufferPeak (buffer);
    compressorInputLevelDb.store (juce::Decibels::gainToDecibels (compressorInputPeak, meterFloorDb),
                                  std::memory_order_relaxed);

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) numStateChannels);
    const juce::dsp::ProcessContextReplacing<float> context (block);

    if (compressorOn)
        processCompressor (buffer, context, compressorInputPeak);
    else
        compressorGainReductionDb.store (0.0f, std::memory_order_relaxed);

    if (distortionOn)
        processDistortion (buffer, numStateChannels, numSamples);

    if (eqOn)
    {
        updateFilters();
        bassFilter.process (context);
        lowMidFilter.process (context);
        middleFilter.process (context);
        trebleFilter.process (context);
    }

    buffer.applyGain (dbToGain (getRawValue ("output")));
}

void TamselAudioProcessor::processGate (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    const float threshold = dbToGain (getRawValue ("gateThreshold"));
    const float releaseMs = getRawValue ("gateRelease");
    const float makeup = dbToGain (getRawValue ("gateGain"));

    const float sampleRate = (float) currentSampleRate;
    const float release = std::exp (-1.0f / ((0.001f * releaseMs) * sampleRate));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        float envelope = gateEnvelopes[(size_t) channel];
        float* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
        {
            const float target = std::abs (samples[i]) >= threshold ? 1.0f : 0.0f;

            // Strictly greater: an open envelope decays for one sample before the next
            // sample above the threshold opens it again.
            if (target > envelope)
                envelope = target;
            else
                envelope *= release;

            samples[i] *= envelope * makeup;
        }

        gateEnvelopes[(size_t) channel] = envelope;
    }
}

void TamselAudioProcessor::processCompressor (juce::AudioBuffer<float>& buffer,
                                              const juce::dsp::ProcessContextReplacing<float>& context,
                                              float inputPeak)
{
    compressor.setThreshold (getRawValue ("compThreshold"));
    compressor.setRatio (getRawValue ("compRatio"));
    compressor.setAttack (compressorAttackMs);
    compressor.setRelease (compressorReleaseMs);
    compressor.process (context);

    // Measured before the makeup gain, so the makeup never shows as reduction.
    const float outputPeak = getBufferPeak (buffer);
    float gainReduction = 0.0f;

    if (inputPeak > 0.0f)
        gainReduction = juce::jmax (0.0f, juce::Decibels::gainToDecibels (inputPeak / juce::jmax (outputPeak, 1.0e-9f), -100.0f));

    compressorGainReductionDb.store (juce::jlimit (0.0f, maxGainReductionDb, gainReduction), std::memory_order_relaxed);

    buffer.applyGain (dbToGain (getRawValue ("compGain")));
}

void TamselAudioProcessor::processDistortion (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    const float drive = dbToGain (getRawValue ("drive"));
    const float mix = getRawValue ("mix") * 0.01f;
    const float gain = dbToGain (getRawValue ("distGain"));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        float* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = ((1.0f - mix) * samples[i] + mix * std::tanh (drive * samples[i])) * gain;
    }
}

//==============================================================================
void TamselAudioProcessor::updatePitchDetector (const float* samples, int numSamples)
{
    pitchDetector.write (samples, numSamples);
    samplesSinceAnalysis += numSamples;

    const int interval = (int) (currentSampleRate * 0.1);

    if (pitchDetector.hasFullWindow() && samplesSinceAnalysis >= interval)
    {
        samplesSinceAnalysis = 0;
        analysePitch();
    }
}

void TamselAudioProcessor::analysePitch()
{
    detectedFrequencyHz.store (pitchDetector.analyse(), std::memory_order_relaxed);
}

//==============================================================================
void TamselAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    tamsel::stateblob::write (parameters, destData);
}

void TamselAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    tamsel::stateblob::restore (parameters, data, sizeInBytes);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TamselAudioProcessor();
}
