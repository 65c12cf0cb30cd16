// Cost of the editor's two recurring jobs on the message thread: one full paint of the
// 760 x 720 face and one 30 Hz refresh tick. "frameShare" is the time as a share of the
// 33 ms between two ticks.
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A processor that has heard a bass note, so the tuner, meters and output note all show.
struct PlayingEditor
{
    TamselAudioProcessor processor;
    std::unique_ptr<TamselAudioProcessorEditor> editor;

    PlayingEditor()
    {
        processor.prepareToPlay (sampleRate, blockSize);

        for (const auto* id : { "tunerOn", "downTuneOn" })
            processor.parameters.getParameter (id)->setValueNotifyingHost (1.0f);

        editor = std::make_unique<TamselAudioProcessorEditor> (processor);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0, position = 0; b < 50; ++b)
        {
            buffer.clear();
            for (int i = 0; i < blockSize; ++i, ++position)
                buffer.setSample (0, i, 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 55.0f * (float) position / (float) sampleRate));

            processor.processBlock (buffer, midi);
            tick();
        }
    }

    ~PlayingEditor() { editor.reset(); }

    // The timer base is private; a C-style cast reaches it to run one tick on demand.
    void tick() { ((juce::Timer*) editor.get())->timerCallback(); }
};

// The wall time per iteration as a share of the 1/30 s between two refreshes.
void addFrameShare (benchmark::State& state, std::chrono::steady_clock::time_point start)
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["frameShare"] = elapsed.count() / (double) state.iterations() * 30.0;
}

void fullPaint (benchmark::State& state)
{
    PlayingEditor playing;
    juce::Image image (juce::Image::ARGB, 760, 720, true);
    const auto start = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        juce::Graphics g (image);
        playing.editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (380, 360));
    }

    addFrameShare (state, start);
}

void timerTick (benchmark::State& state)
{
    PlayingEditor playing;
    const auto start = std::chrono::steady_clock::now();

    for (auto _ : state)
        playing.tick();

    addFrameShare (state, start);
}
} // namespace

BENCHMARK (fullPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (timerTick)->Unit (benchmark::kMicrosecond);
