#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The editor's read-out rules: note names, the tuner's verdict and the number texts.
// Pure functions, so they can be checked without drawing anything.
namespace tamsel::tuning
{
// Name of the nearest equal-tempered note, without octave; "--" when there is no pitch
// (0, negative, or not a finite number).
juce::String frequencyToNoteName (float frequencyHz);

// The frequency moved by a number of semitones; 0 when there is no pitch.
float transposeFrequency (float frequencyHz, int semitones);

struct TuningAnalysis
{
    juce::String noteName;  // the nearest note
    float cents = 0.0f;     // deviation from it: negative when flat
    bool inTune = false;    // within 5 cents either way
    juce::String status;    // "IN TUNE", "TUNE UP  k ct" or "TUNE DOWN  k ct"
};

// The tuner's reading of a frequency; nothing for the idle view (no pitch).
std::optional<TuningAnalysis> analyseTuning (float frequencyHz);

// A read-out number: fixed notation, one decimal, then the suffix ("-0.04" reads "-0.0").
juce::String withOneDecimal (double value, const char* suffix);

// "LATENCY: 12.0 ms"
juce::String latencyText (double latencyMs);
} // namespace tamsel::tuning
