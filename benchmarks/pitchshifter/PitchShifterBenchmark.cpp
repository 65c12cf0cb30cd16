// Cost of the downtune shifter as the processor uses it, as a fraction of real time, at 48 kHz
// (budget 576) and 192 kHz (budget 2304).
#include "PitchShifter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <random>
#include <vector>

namespace
{
    // A bass line: decaying sawtooth notes at several pitches (a low B below the delay range
    // among them), legato changes, a double stop, a pause and a stretch of noise, so every kind
    // of jump and the silence handling are exercised. One second per cycle of the pattern.
    std::vector<float> bassLine (double sampleRate, int samples)
    {
        std::vector<float> x ((size_t) samples);
        const double notes[] = { 41.2, 55.0, 61.74, 30.87, 82.41, 110.0, 146.8, 98.0, 43.65 };
        constexpr int noteCount = 9;
        std::mt19937 random (7);
        std::normal_distribution<float> noise (0.0f, 0.1f);
        const int noteLength = (int) (0.6 * sampleRate);
        double phase = 0.0, fifthPhase = 0.0;

        for (int n = 0; n < samples; ++n)
        {
            const int note = n / noteLength;
            const int inNote = n % noteLength;
            const double f = notes[note % noteCount];

            if (note % (noteCount + 1) == noteCount)
            {
                x[(size_t) n] = inNote < noteLength / 2 ? 0.0f : noise (random);
                continue;
            }

            // Every third note changes pitch halfway, without a new attack.
            const double played = note % 3 == 1 && inNote > noteLength / 2 ? f * 1.1225 : f;
            phase = std::fmod (phase + played / sampleRate, 1.0);
            double value = 2.0 * phase - 1.0;

            // Every fourth note is a double stop with the fifth above.
            if (note % 4 == 3)
            {
                fifthPhase = std::fmod (fifthPhase + 1.4983 * played / sampleRate, 1.0);
                value = 0.5 * (value + 2.0 * fifthPhase - 1.0);
            }

            const double decay = std::exp (-inNote / (0.5 * sampleRate));
            x[(size_t) n] = (float) (value * 0.5 * decay);
        }
        return x;
    }

    const std::vector<float>& testSignal (double sampleRate)
    {
        static std::map<double, std::vector<float>> signals;
        auto& signal = signals[sampleRate];
        if (signal.empty())
            signal = bassLine (sampleRate, (int) (20.0 * sampleRate));
        return signal;
    }

    // CPU time of this thread: preemption by other processes does not count.
    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    // As the processor configures it: 576 and 144 samples per started 48 kHz.
    tamsel::PitchShifter makeShifter (double sampleRate)
    {
        const int multiple = std::max (1, (int) std::ceil (sampleRate / 48000.0));
        tamsel::PitchShifter shifter;
        shifter.configure (1, 576 * multiple, 144 * multiple, false);
        shifter.setTransposeSemitones (-1.0f, 0.0f);
        return shifter;
    }
}

// CPU time over the audio's duration for each rate and block size.
static void realTimeFraction (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    const auto& input = testSignal (sampleRate);
    std::vector<float> output (input.size());
    auto shifter = makeShifter (sampleRate);
    int64_t processed = 0;
    double cpu = 0.0;

    for (auto _ : state)
    {
        const double start = threadSeconds();
        for (size_t position = 0; position + (size_t) blockSize <= input.size(); position += (size_t) blockSize)
        {
            const float* in = input.data() + position;
            float* out = output.data() + position;
            shifter.process (&in, blockSize, &out, blockSize);
        }
        cpu += threadSeconds() - start;
        processed += (int64_t) (input.size() / (size_t) blockSize) * blockSize;
        benchmark::DoNotOptimize (output.data());
    }

    state.counters["realtime_fraction"] = cpu / ((double) processed / sampleRate);
}
BENCHMARK (realTimeFraction)
    ->ArgsProduct ({ { 48000, 192000 }, { 32, 64, 128, 256, 512, 1024 } })
    ->Unit (benchmark::kMillisecond);

// The slowest single 64-sample block over the signal, as a fraction of the block's duration.
// Each block's time is the least over the iterations (the shifter restarts each time, so the
// same work is timed), which leaves out what other processes cost it on a busy machine.
static void worstBlockFraction (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    constexpr int blockSize = 64;
    const auto& input = testSignal (sampleRate);
    std::vector<float> output (input.size());
    std::vector<double> blockTimes (input.size() / blockSize, 1.0e9);

    for (auto _ : state)
    {
        auto shifter = makeShifter (sampleRate);

        for (size_t block = 0; block < blockTimes.size(); ++block)
        {
            const float* in = input.data() + block * blockSize;
            float* out = output.data() + block * blockSize;
            const double start = threadSeconds();
            shifter.process (&in, blockSize, &out, blockSize);
            blockTimes[block] = std::min (blockTimes[block], threadSeconds() - start);
        }
        benchmark::DoNotOptimize (output.data());
    }

    const double worst = *std::max_element (blockTimes.begin(), blockTimes.end());
    state.counters["worst_block_fraction"] = worst / (blockSize / sampleRate);
}
BENCHMARK (worstBlockFraction)->Arg (48000)->Arg (192000)->Iterations (7)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
