#include "PluginProcessor.h"


#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

// processBlock's cost as a fraction of the audio time it processes (0.01 = 1 % of one core),
// with every section, the downtune and the tuner on.
namespace
{
class Chain
{
public:
    Chain (double rate, int size) : sampleRate (rate), blockSize (size), buffer (2, size)
    {
        for (auto* id : { "downTuneOn", "tunerOn", "gateOn", "compressorOn", "distortionOn", "eqOn" })
            processor.parameters.getParameter (id)->setValueNotifyingHost (1.0f);

        processor.prepareToPlay (sampleRate, blockSize);

        // A low E with an overtone, loud enough for every section to work on it.
        input.resize ((size_t) (sampleRate * 2.0));
        for (size_t i = 0; i < input.size(); ++i)
        {
            const auto t = (double) i / sampleRate;
            input[i] = (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 41.2 * t)
                                + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 123.6 * t));
        }
    }

    // Processes the next block and returns the seconds it took.
    double processNextBlock()
    {
        if (position + (size_t) blockSize > input.size())
            position = 0;

        buffer.copyFrom (0, 0, input.data() + position, blockSize);
        buffer.clear (1, 0, blockSize);
        position += (size_t) blockSize;

        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const auto end = std::chrono::steady_clock::now();

        benchmark::DoNotOptimize (buffer.getReadPointer (1));
        return std::chrono::duration<double> (end - start).count();
    }

    double blockSeconds() const { return blockSize / sampleRate; }

    const double sampleRate;
    const int blockSize;
    TamselAudioProcessor processor;

private:
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> input;
    size_t position = 0;
};

void reportFraction (benchmark::State& state, double processingSeconds, double audioSeconds)
{
    state.counters["rt_fraction"] = processingSeconds / audioSeconds;
}

// Average over a long run: the tuner's analysis is paid about ten times a second.
void wholeChain (benchmark::State& state)
{
    Chain chain ((double) state.range (0), (int) state.range (1));
    double processing = 0.0;

    for (auto _ : state)
    {
        const auto seconds = chain.processNextBlock();
        state.SetIterationTime (seconds);
        processing += seconds;
    }

    reportFraction (state, processing, (double) state.iterations() * chain.blockSeconds());
}

// Only the block that completes the tuner's interval and so runs its analysis.
void analysisBlock (benchmark::State& state)
{
    Chain chain ((double) state.range (0), (int) state.range (1));
    const int interval = (int) (chain.sampleRate * 0.1);

    // At the rates benchmarked here the tuner's window is full by the end of the first interval;
    // the checks below catch a timed block that runs no analysis.
    if (interval % chain.blockSize != 0)
    {
        state.SkipWithError ("the blocks must divide the interval");
        return;
    }

    // The analysis runs in every interval's last block; the blocks before it run untimed.
    const int blocksPerAnalysis = interval / chain.blockSize;

    for (int b = 0; b < blocksPerAnalysis - 1; ++b)
        chain.processNextBlock();

    if (chain.processor.getDetectedFrequencyHz() != 0.0f)
    {
        state.SkipWithError ("the tuner published an estimate before its first interval was over");
        return;
    }

    double processing = 0.0;
    bool first = true;

    for (auto _ : state)
    {
        if (! first)
            for (int b = 0; b < blocksPerAnalysis - 1; ++b)
                chain.processNextBlock();

        const auto seconds = chain.processNextBlock();
        state.SetIterationTime (seconds);
        processing += seconds;

        if (first && chain.processor.getDetectedFrequencyHz() == 0.0f)
        {
            state.SkipWithError ("the timed block ran no analysis");
            return;
        }

        first = false;
    }

    reportFraction (state, processing, (double) state.iterations() * chain.blockSeconds());
}
} // namespace

BENCHMARK (wholeChain)
    ->ArgNames ({ "rate", "block" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 32, 64, 128, 256, 512, 1024 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (analysisBlock)
    ->ArgNames ({ "rate", "block" })
    ->Args ({ 48000, 64 })
    ->Args ({ 48000, 32 })
    ->Args ({ 48000, 480 })
    ->Args ({ 44100, 63 })
    ->Args ({ 96000, 64 })
    ->Args ({ 192000, 64 })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
