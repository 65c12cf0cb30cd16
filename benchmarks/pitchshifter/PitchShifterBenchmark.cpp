// Cost of the downtune shifter as the processor uses it, as a fraction of real time at 48 kHz.
#include "PitchShifter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <random>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

    // A bass line: plucked-like decaying sawtooth notes at several pitches, a pause, and a
    // stretch of noise, so every kind of jump and the silence handling are exercised.
    std::vector<float> bassLine (int samples)
    {
        std::vector<float> x ((size_t) samples);
        const double notes[] = { 41.2, 55.0, 61.74, 82.41, 110.0, 146.8, 98.0, 43.65 };
        std::mt19937 random (7);
        std::normal_distribution<float> noise (0.0f, 0.1f);
        const int noteLength = (int) (0.6 * sampleRate);

        for (int n = 0; n < samples; ++n)
        {
            const int note = n / noteLength;
            const int inNote = n % noteLength;
            const double f = notes[note % 8];

            if (note % 9 == 8)
                x[(size_t) n] = inNote < noteLength / 2 ? 0.0f : noise (random);
            else
            {
                const double phase = std::fmod (f * inNote / sampleRate, 1.0);
                x[(size_t) n] = (float) ((2.0 * phase - 1.0) * 0.5 * std::exp (-inNote / (0.5 * sampleRate)));
            }
        }
        return x;
    }

    const std::vector<float>& testSignal()
    {
        static const auto signal = bassLine ((int) (20.0 * sampleRate));
        return signal;
    }

    // CPU time of this thread: preemption by other processes does not count.
    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    tamsel::PitchShifter makeShifter()
    {
        tamsel::PitchShifter shifter;
        shifter.configure (1, 576, 144, false);
        shifter.setTransposeSemitones (-1.0f, 0.0f);
        return shifter;
    }
}

// CPU time over the audio's duration for each block size.
static void realTimeFraction (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const auto& input = testSignal();
    std::vector<float> output (input.size());
    auto shifter = makeShifter();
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
BENCHMARK (realTimeFraction)->RangeMultiplier (2)->Range (32, 1024)->Unit (benchmark::kMillisecond);

// The slowest single 64-sample block over the signal, as a fraction of the block's duration.
// Each block's time is the least over the iterations (the shifter restarts each time, so the
// same work is timed), which leaves out what other processes cost it on a busy machine.
static void worstBlockFraction (benchmark::State& state)
{
    constexpr int blockSize = 64;
    const auto& input = testSignal();
    std::vector<float> output (input.size());
    std::vector<double> blockTimes (input.size() / blockSize, 1.0e9);

    for (auto _ : state)
    {
        auto shifter = makeShifter();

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
BENCHMARK (worstBlockFraction)->Iterations (7)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
