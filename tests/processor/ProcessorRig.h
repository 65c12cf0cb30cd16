#pragma once

#include "PluginProcessor.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace tamsel::test
{
inline const char* const switchIds[] = { "downTuneOn", "tunerOn", "gateOn", "compressorOn", "distortionOn", "eqOn" };

// Both output channels of a run, concatenated over its blocks.
struct StereoSignal
{
    std::vector<float> left, right;
};

// A prepared processor fed block by block, as a host would.
struct ProcessorRig
{
    explicit ProcessorRig (double rate = 48000.0, int preparedBlockSize = 512)
        : sampleRate (rate), blockSize (preparedBlockSize)
    {
        processor.prepareToPlay (sampleRate, blockSize);
    }

    // Sets a parameter through its normalised value, as a host or the editor does, and
    // returns the raw value that processBlock will read.
    float set (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        return raw (id);
    }

    float raw (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    void switchEverythingOff()
    {
        for (auto* id : switchIds)
            set (id, 0.0f);
    }

    // Every switch off but the ones named.
    void switchOnOnly (std::initializer_list<const char*> ids)
    {
        switchEverythingOff();

        for (auto* id : ids)
            set (id, 1.0f);
    }

    // One block with `input` in channel 0; channel 1 starts with junk that the processor must replace.
    juce::AudioBuffer<float> processBlock (const float* input, int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.copyFrom (0, 0, input, numSamples);

        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (1, i, 0.75f);

        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return buffer;
    }

    // Feeds the whole signal in blocks of `size` (the last one may be shorter).
    StereoSignal run (const std::vector<float>& input, int size)
    {
        StereoSignal output;

        for (size_t start = 0; start < input.size(); start += (size_t) size)
        {
            const auto n = (int) std::min ((size_t) size, input.size() - start);
            const auto buffer = processBlock (input.data() + start, n);
            output.left.insert (output.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            output.right.insert (output.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        }

        return output;
    }

    StereoSignal run (const std::vector<float>& input) { return run (input, blockSize); }

    double sampleRate;
    int blockSize;
    TamselAudioProcessor processor;
};

// A sine that continues in phase from `firstSample` on.
inline std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f, long firstSample = 0)
{
    std::vector<float> samples ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency
                                                            * (double) (firstSample + i) / sampleRate);

    return samples;
}

inline std::vector<float> constant (float value, int numSamples)
{
    return std::vector<float> ((size_t) numSamples, value);
}

// Deterministic noise in -amplitude .. amplitude.
inline std::vector<float> noise (int numSamples, float amplitude = 0.5f, juce::int64 seed = 1)
{
    juce::Random random (seed);
    std::vector<float> samples ((size_t) numSamples);

    for (auto& s : samples)
        s = amplitude * (2.0f * random.nextFloat() - 1.0f);

    return samples;
}

inline std::vector<float> concatenate (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace tamsel::test
