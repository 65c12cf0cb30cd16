#include "PitchShifter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>

using namespace tamsel::testsignals;

namespace
{
    const double downRatio = std::pow (2.0, -1.0 / 12.0);
    constexpr int latency = 576;

    enum class Kind
    {
        sine,
        sawtooth,
        pluck
    };

    const char* kindName (Kind kind)
    {
        switch (kind)
        {
            case Kind::sine: return "sine";
            case Kind::sawtooth: return "sawtooth";
            case Kind::pluck: return "pluck";
        }
        return "";
    }

    Signal makeSignal (Kind kind, double frequency, double sampleRate, int samples)
    {
        switch (kind)
        {
            case Kind::sine: return sine (frequency, sampleRate, samples);
            case Kind::sawtooth: return sawtooth (frequency, sampleRate, samples);
            case Kind::pluck: return pluck (frequency, sampleRate, samples);
        }
        return {};
    }

    int seconds (double s, double sampleRate)
    {
        return (int) std::lround (s * sampleRate);
    }

    //==========================================================================
    // Upper bounds of the figures of one case, with the budget the processor uses at the rate.
    struct Limits
    {
        double cents = 1.0;
        double levelDb = 0.5;
        double modulation = 0.02;               // sines only
        double crestDb = 1.0;                   // sawtooth only
        double offPartialsDb = -35.0;
    };

    struct ToneCase
    {
        Kind kind;
        double frequency;
        double sampleRate;
        Limits limits {};
    };

    std::ostream& operator<< (std::ostream& os, const ToneCase& c)
    {
        return os << kindName (c.kind) << " " << c.frequency << " Hz at " << c.sampleRate << " Hz";
    }

    Limits harmonicLimits()
    {
        Limits limits;
        limits.cents = 2.0;
        limits.offPartialsDb = -25.0;
        return limits;
    }

    std::vector<ToneCase> toneCases()
    {
        std::vector<ToneCase> cases;

        for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            // At 192 kHz the budget makes the search what it is at 48 kHz: the lowest notes,
            // one within the range and a high one are enough there.
            for (double f : { 41.2, 55.0, 82.41, 110.0, 220.0, 440.0, 1000.0 })
                if (rate < 192000.0 || f == 41.2 || f == 55.0 || f == 110.0 || f == 1000.0)
                    cases.push_back ({ Kind::sine, f, rate });

            for (auto kind : { Kind::sawtooth, Kind::pluck })
                for (double f : { 41.2, 110.0 })
                    cases.push_back ({ kind, f, rate, harmonicLimits() });
        }
        return cases;
    }

    class ToneFigures : public ::testing::TestWithParam<ToneCase>
    {
    };

    // Pitch, level, shape and cleanliness over the steady part of the output, measured over
    // enough signal to resolve 1/6 semitone at the shifted fundamental.
    TEST_P (ToneFigures, MeetLimits)
    {
        const auto& c = GetParam();
        const double rate = c.sampleRate;
        const double shifted = c.frequency * downRatio;
        const int start = seconds (0.3, rate);
        const int length = std::max (seconds (1.0, rate), resolvingLength (rate, shifted));

        const auto input = makeSignal (c.kind, c.frequency, rate, start + length);
        const auto output = runShifter (input, fixedBlocks (512), shifterAt (rate));

        // The pluck's pitch is set by its loop filter: compare with what it really plays.
        const double inputFrequency = c.kind == Kind::pluck ? pluckFrequency (c.frequency, rate) : c.frequency;
        const double expected = inputFrequency * downRatio;

        EXPECT_NEAR (cents (measureFrequency (output, start, length, rate, expected), expected), 0.0, c.limits.cents);
        EXPECT_NEAR (rmsDb (output, start, length) - rmsDb (input, start, length), 0.0, c.limits.levelDb);
        EXPECT_LE (energyOffPartialsDb (output, start, length, rate, expected), c.limits.offPartialsDb);

        if (c.kind == Kind::sine)
        {
            EXPECT_LT (amplitudeModulation (output, start, length), c.limits.modulation);
        }

        if (c.kind == Kind::sawtooth)
        {
            EXPECT_NEAR (crestFactorDb (output, start, length) - crestFactorDb (input, start, length), 0.0, c.limits.crestDb);
        }
    }

    std::string toneCaseName (const ::testing::TestParamInfo<ToneCase>& info)
    {
        std::ostringstream stream;
        stream << kindName (info.param.kind) << "_" << info.param.frequency << "Hz_at_" << info.param.sampleRate;
        auto name = stream.str();
        std::replace_if (name.begin(), name.end(), [] (char c) { return ! std::isalnum ((unsigned char) c); }, '_');
        return name;
    }

    INSTANTIATE_TEST_SUITE_P (Tones, ToneFigures, ::testing::ValuesIn (toneCases()), toneCaseName);

    //==========================================================================
    TEST (PitchShifter, ReportsTheBlockAsLatency)
    {
        struct Setting
        {
            int channels, block, interval;
            bool split;
        };

        for (const auto& s : { Setting { 1, 576, 144, false }, Setting { 2, 256, 64, true } })
        {
            tamsel::PitchShifter shifter;
            shifter.configure (s.channels, s.block, s.interval, s.split);
            shifter.setTransposeSemitones (-1.0f, 0.0f);
            EXPECT_EQ (shifter.inputLatency() + shifter.outputLatency(), s.block);
        }
    }

    TEST (PitchShifter, WithoutTranspositionIsAPlainDelay)
    {
        const auto input = concat ({ sawtooth (110.0, 48000.0, 20000), silence (3000), lowpassNoise (0.05, 20000) });
        ShifterRun settings;
        settings.semitones = 0.0f;
        const auto output = runShifter (input, randomBlocks (700, 3), settings);

        for (size_t n = latency; n < input.size(); ++n)
            ASSERT_EQ (output[n], input[n - latency]) << "at " << n;
    }

    // Other intervals use the same jumps; the pitch ratio follows the setting.
    TEST (PitchShifter, FollowsTheTransposition)
    {
        constexpr double rate = 48000.0;
        for (float semitones : { -2.0f, -5.0f, -12.0f })
        {
            const double expected = 110.0 * std::pow (2.0, semitones / 12.0);
            const int start = seconds (0.3, rate), length = resolvingLength (rate, expected);
            const auto input = sawtooth (110.0, rate, start + length);
            ShifterRun settings;
            settings.semitones = semitones;
            const auto output = runShifter (input, fixedBlocks (256), settings);

            EXPECT_NEAR (cents (measureFrequency (output, start, length, rate, expected), expected), 0.0, 2.0) << semitones;
            EXPECT_LE (energyOffPartialsDb (output, start, length, rate, expected), -25.0) << semitones;
        }
    }

    // A note played straight after another settles to the new pitch as cleanly as one played
    // alone, also between a period beyond the delay range and one within it.
    TEST (PitchShifter, LegatoNoteChangesSettle)
    {
        constexpr double rate = 48000.0;
        struct Change
        {
            Kind kind;
            double from, to;
        };

        for (const auto& change : { Change { Kind::sawtooth, 110.0, 146.83 }, Change { Kind::pluck, 82.41, 110.0 },
                                    Change { Kind::sawtooth, 41.2, 61.74 }, Change { Kind::pluck, 61.74, 41.2 } })
        {
            const int first = seconds (0.8, rate), settle = seconds (0.3, rate);
            const int length = resolvingLength (rate, change.to * downRatio);
            const auto second = makeSignal (change.kind, change.to, rate, settle + length);
            const auto input = concat ({ makeSignal (change.kind, change.from, rate, first), second });
            const auto output = runShifter (input, fixedBlocks (128));

            const int start = first + settle;
            const double played = change.kind == Kind::pluck ? measureFrequency (second, settle, length, rate, change.to) : change.to;
            const double expected = played * downRatio;
            EXPECT_NEAR (cents (measureFrequency (output, start, length, rate, expected), expected), 0.0, 2.0) << change.to;
            EXPECT_LE (energyOffPartialsDb (output, start, length, rate, expected), -25.0) << change.to;
        }
    }

    //==========================================================================
    // The delay, estimated window by window on noise (no period to confuse the estimate), where
    // the output matches the input at one delay (not across a crossfade between two). The jumps
    // vary at random on noise, and each sweep of the delay is centred, so the mean settles over
    // many sweeps: ten seconds. What is left of the first and last sweep grows with their length
    // in samples, so the tolerance is 8 samples per 576 of budget: the same time at every rate.
    struct NoiseCase
    {
        double sampleRate, cutoffHz;
    };

    std::ostream& operator<< (std::ostream& os, const NoiseCase& c)
    {
        return os << "noise below " << c.cutoffHz << " Hz at " << c.sampleRate << " Hz";
    }

    class DelayOnNoise : public ::testing::TestWithParam<NoiseCase>
    {
    };

    TEST_P (DelayOnNoise, AveragesTheLatencyAndStaysWithinTwiceIt)
    {
        const auto [rate, cutoffHz] = GetParam();
        const auto settings = shifterAt (rate);
        const int budget = settings.blockSamples, steps = budget / latency;
        const int length = seconds (10.0, rate);
        const auto input = lowpassNoise (cutoffHz / rate, length, 11);
        const auto output = runShifter (input, fixedBlocks (128), settings);

        std::vector<double> delays;
        for (const auto& window : windowedDelays (input, output, steps * 20000, length - 200, steps * 250, downRatio, 2 * budget + 150))
            if (window.match >= 0.9)
                delays.push_back (window.delay);

        ASSERT_GT (delays.size(), (size_t) 1500);
        const double mean = std::accumulate (delays.begin(), delays.end(), 0.0) / (double) delays.size();
        const auto [lo, hi] = std::minmax_element (delays.begin(), delays.end());

        EXPECT_NEAR (mean, budget, 8.0 * steps);
        EXPECT_GE (*lo, 0.0);
        EXPECT_LE (*hi, 2.0 * budget);
    }

    INSTANTIATE_TEST_SUITE_P (Noise, DelayOnNoise,
                              ::testing::Values (NoiseCase { 48000.0, 1200.0 }, NoiseCase { 48000.0, 4800.0 },
                                                 NoiseCase { 192000.0, 1200.0 }),
                              [] (const auto& info)
                              {
                                  return std::to_string ((int) info.param.cutoffHz) + "Hz_noise_at_" + std::to_string ((int) info.param.sampleRate);
                              });

    // After at least 50 ms of silence a note comes out exactly the latency later, so a host's
    // delay compensation lines attacks up, also when the silence follows other notes.
    TEST (PitchShifter, NotesAfterSilenceStartAfterTheLatency)
    {
        for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            const auto settings = shifterAt (rate);

            for (auto kind : { Kind::pluck, Kind::sawtooth })
            {
                for (double f : { 41.2, 110.0 })
                {
                    const int gap = seconds (0.05, rate);
                    const std::vector<Signal> parts { silence (seconds (0.06, rate)), makeSignal (kind, f, rate, seconds (0.7, rate)),
                                                      silence (gap), makeSignal (kind, f * 1.5, rate, seconds (0.5, rate)),
                                                      silence (gap), makeSignal (kind, f, rate, seconds (0.2, rate)) };
                    const auto input = concat (parts);
                    const auto output = runShifter (input, randomBlocks (1024, 5), settings);

                    // The previous note's output has ended before the next note's input starts.
                    int partStart = 0;
                    for (size_t part = 0; part < parts.size(); ++part)
                    {
                        if (part % 2 == 1)
                        {
                            const int inputOnset = firstAbove (input, 1.0e-3f, partStart);
                            const int outputOnset = firstAbove (output, 1.0e-3f, partStart);
                            EXPECT_NEAR (outputOnset - inputOnset, settings.blockSamples, 8)
                                << kindName (kind) << " " << f << " Hz at " << rate << ", note " << part / 2;
                        }
                        partStart += (int) parts[part].size();
                    }
                }
            }
        }
    }

    //==========================================================================
    // Every kind of jump: within the range, beyond it (41.2 Hz), late after a legato change to a
    // higher note, on noise, and the silences between.
    Signal mixedMaterial()
    {
        constexpr double rate = 48000.0;
        std::vector<double> legato (40000, 61.74);
        std::fill (legato.begin() + 20000, legato.end(), 98.0);
        return concat ({ sawtooth (110.0, rate, 30000), silence (4000), pluck (41.2, rate, 40000, 3),
                         sawtooth (legato, rate), silence (100), lowpassNoise (0.1, 20000, 4), sine (1000.0, rate, 10000),
                         silence (30000), pluck (82.41, rate, 25000, 9) });
    }

    TEST (PitchShifter, OutputDoesNotDependOnBlockSizes)
    {
        const auto input = mixedMaterial();

        for (bool split : { false, true })
        {
            ShifterRun settings;
            settings.split = split;
            const auto reference = runShifter (input, fixedBlocks ((int) input.size()), settings);

            const std::vector<std::pair<std::string, BlockSizes>> schemes {
                { "1", fixedBlocks (1) },
                { "64", fixedBlocks (64) },
                { "576", fixedBlocks (576) },
                { "1000", fixedBlocks (1000) },
                { "random", randomBlocks (4096, 17) },
            };

            for (const auto& [name, blocks] : schemes)
            {
                const auto output = runShifter (input, blocks, settings);
                const auto mismatch = std::mismatch (output.begin(), output.end(), reference.begin());
                EXPECT_TRUE (mismatch.first == output.end())
                    << "blocks " << name << ", split " << split << ": differs from sample " << (mismatch.first - output.begin());
            }
        }
    }

    // Spreading the period search over samples only delays its result.
    TEST (PitchShifter, SplitComputationKeepsThePitch)
    {
        constexpr double rate = 48000.0;
        ShifterRun settings;
        settings.split = true;

        for (double f : { 41.2, 110.0 })
        {
            const int start = seconds (0.3, rate), length = resolvingLength (rate, f * downRatio);
            const auto input = sawtooth (f, rate, start + length);
            const auto output = runShifter (input, fixedBlocks (64), settings);
            const double expected = f * downRatio;

            EXPECT_NEAR (cents (measureFrequency (output, start, length, rate, expected), expected), 0.0, 2.0) << f;
            EXPECT_LE (energyOffPartialsDb (output, start, length, rate, expected), -25.0) << f;
        }
    }

    TEST (PitchShifter, ChannelsAreIndependent)
    {
        const auto left = mixedMaterial();
        auto right = lowpassNoise (0.02, (int) left.size(), 23);

        ShifterRun stereo;
        stereo.channels = 2;
        const auto both = runShifter ({ left, right }, randomBlocks (2048, 29), stereo);

        EXPECT_EQ (both[0], runShifter (left, fixedBlocks (512)));
        EXPECT_EQ (both[1], runShifter (right, fixedBlocks (512)));
    }

    TEST (PitchShifter, ResetForgetsEverything)
    {
        const auto first = mixedMaterial();
        const auto second = sawtooth (55.0, 48000.0, 60000);

        tamsel::PitchShifter shifter;
        shifter.configure (1, 576, 144, false);
        shifter.setTransposeSemitones (-1.0f, 0.0f);

        Signal scrap (first.size());
        const float* in = first.data();
        float* out = scrap.data();
        shifter.process (&in, (int) first.size(), &out, (int) first.size());
        shifter.reset();

        Signal afterReset (second.size());
        in = second.data();
        out = afterReset.data();
        shifter.process (&in, (int) second.size(), &out, (int) second.size());

        EXPECT_EQ (afterReset, runShifter (second, fixedBlocks ((int) second.size())));
    }

    //==========================================================================
    // Non-finite input never makes the output non-finite, and once the input is finite again
    // the shifter plays it at the usual level.
    TEST (PitchShifter, RecoversFromNonFiniteInput)
    {
        constexpr double rate = 48000.0;
        const auto clean = sawtooth (82.41, rate, 60000);
        const auto cleanOutput = runShifter (clean, fixedBlocks (256));

        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() })
        {
            auto input = clean;
            constexpr int burstStart = 20000, burstLength = 300;
            for (int n = burstStart; n < burstStart + burstLength; n += 3)
                input[(size_t) n] = bad;

            const auto output = runShifter (input, fixedBlocks (256));
            EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float v) { return std::isfinite (v); })) << bad;

            const int after = burstStart + burstLength + 2 * latency;
            EXPECT_NEAR (rmsDb (output, after, 20000), rmsDb (cleanOutput, after, 20000), 0.5) << bad;
        }
    }

    TEST (PitchShifter, DenormalInputIsHarmless)
    {
        const float tiny = std::numeric_limits<float>::denorm_min() * 1000.0f;
        auto input = sawtooth (110.0, 48000.0, 40000);
        for (size_t n = 10000; n < 20000; ++n)
            input[n] = (n % 2 ? 1.0f : -1.0f) * tiny;

        const auto output = runShifter (input, fixedBlocks (64));
        EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float v) { return std::isfinite (v) && std::abs (v) <= 1.0f; }));
        EXPECT_TRUE (std::all_of (output.begin() + 12000, output.begin() + 20000, [] (float v) { return v == 0.0f; }));
    }
}
