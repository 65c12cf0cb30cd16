#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <complex>

using namespace tamsel::test;

namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;

constexpr const char* bandIds[] = { "bass", "lowMid", "middle", "treble" };

Coefficients::Ptr makeBand (const juce::String& id, double sampleRate, float gain)
{
    if (id == "bass")
        return Coefficients::makeLowShelf (sampleRate, 80.0f, 0.707f, gain);
    if (id == "lowMid")
        return Coefficients::makePeakFilter (sampleRate, 300.0f, 0.8f, gain);
    if (id == "middle")
        return Coefficients::makePeakFilter (sampleRate, 900.0f, 0.8f, gain);

    return Coefficients::makeHighShelf (sampleRate, 3500.0f, 0.707f, gain);
}

// Magnitude of the discrete-time Fourier transform of an impulse response at one frequency.
double magnitudeAt (const std::vector<float>& impulseResponse, double frequency, double sampleRate)
{
    std::complex<double> sum;
    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;

    for (size_t n = 0; n < impulseResponse.size(); ++n)
        sum += (double) impulseResponse[n] * std::polar (1.0, -w * (double) n);

    return std::abs (sum);
}
} // namespace

TEST (Equaliser, PassesTheSignalUnchangedWithEveryBandAtZero)
{
    ProcessorRig rig;
    rig.switchOnOnly ({ "eqOn" });
    const auto input = concatenate (noise (4096), sine (60.0, rig.sampleRate, 4096, 0.9f));
    const auto output = rig.run (input);

    EXPECT_EQ (output.left, input);
    EXPECT_EQ (output.right, input);
}

TEST (Equaliser, EachBandHasTheResponseOfItsBiquad)
{
    const double frequencies[] = { 30.0, 80.0, 150.0, 300.0, 900.0, 2000.0, 3500.0, 8000.0, 15000.0 };

    for (const auto sampleRate : { 44100.0, 96000.0 })
    {
        for (const auto* band : bandIds)
        {
            for (const auto decibels : { 12.0f, -12.0f })
            {
                ProcessorRig rig (sampleRate);
                rig.switchOnOnly ({ "eqOn" });
                const auto raw = rig.set (band, decibels);

                auto impulse = constant (0.0f, (int) sampleRate);
                impulse[0] = 1.0f;
                const auto response = rig.run (impulse).left;

                const auto expected = makeBand (band, sampleRate, juce::Decibels::decibelsToGain (raw));

                for (const auto f : frequencies)
                {
                    const auto measuredDb = juce::Decibels::gainToDecibels (magnitudeAt (response, f, sampleRate));
                    const auto expectedDb = juce::Decibels::gainToDecibels (expected->getMagnitudeForFrequency (f, sampleRate));
                    // Single-precision filtering strays by up to about 0.02 dB near the bass shelf's poles.
                    EXPECT_NEAR (measuredDb, expectedDb, 0.03) << band << " at " << decibels << " dB, " << f << " Hz, rate " << sampleRate;
                }
            }
        }
    }
}

TEST (Equaliser, ABassChangeTakesEffectInTheNextBlockWithoutClearingTheFilter)
{
    constexpr int block = 256;
    ProcessorRig rig;
    rig.switchOnOnly ({ "eqOn" });

    const auto input = concatenate (sine (55.0, rig.sampleRate, 4 * block, 0.8f), noise (4 * block, 0.3f));
    const float settings[] = { 12.0f, -9.0f, 0.0f, 6.5f };

    // The same filter run without a break, its coefficients switched at the block boundaries.
    juce::dsp::IIR::Filter<float> reference (makeBand ("bass", rig.sampleRate, 1.0f));
    reference.reset();

    for (size_t b = 0; b < input.size() / block; ++b)
    {
        const auto raw = rig.set ("bass", settings[b % std::size (settings)]);
        *reference.coefficients = *makeBand ("bass", rig.sampleRate, juce::Decibels::decibelsToGain (raw));

        const auto output = rig.processBlock (input.data() + b * block, block);

        for (int i = 0; i < block; ++i)
        {
            const auto expected = reference.processSample (input[b * block + (size_t) i]);
            ASSERT_NEAR (output.getSample (0, i), expected, 1.0e-5f) << "block " << b << ", sample " << i;
            ASSERT_EQ (output.getSample (1, i), output.getSample (0, i)) << "block " << b << ", sample " << i;
        }
    }
}

TEST (Equaliser, KeepsItsLastCoefficientsWhileOff)
{
    // Switching the equaliser off and on again goes on from the filter state it left.
    constexpr int block = 128;
    ProcessorRig rig;
    rig.switchOnOnly ({ "eqOn" });
    const auto raw = rig.set ("bass", 12.0f);
    const auto input = sine (70.0, rig.sampleRate, 6 * block, 0.7f);

    juce::dsp::IIR::Filter<float> reference (makeBand ("bass", rig.sampleRate, juce::Decibels::decibelsToGain (raw)));
    reference.reset();

    for (size_t b = 0; b < 6; ++b)
    {
        const bool on = b != 2 && b != 3;
        rig.set ("eqOn", on ? 1.0f : 0.0f);
        const auto output = rig.processBlock (input.data() + b * block, block);

        for (int i = 0; i < block; ++i)
        {
            const auto x = input[b * block + (size_t) i];
            const auto expected = on ? reference.processSample (x) : x;
            ASSERT_NEAR (output.getSample (0, i), expected, 1.0e-5f) << "block " << b << ", sample " << i;
        }
    }
}
