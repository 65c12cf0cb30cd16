#include "EditorText.h"

#include <cmath>

namespace
{
// The fractional note number of a frequency: A 440 Hz is 69.
float noteNumberOf (float frequencyHz)
{
    return 69.0f + 12.0f * std::log2 (frequencyHz / 440.0f);
}

bool hasPitch (float frequencyHz)
{
    // NaN and infinity would make the note number meaningless (and its rounding undefined).
    return frequencyHz > 0.0f && std::isfinite (frequencyHz);
}
} // namespace

//==============================================================================
namespace tamsel::tuning
{
juce::String frequencyToNoteName (float frequencyHz)
{
    if (! hasPitch (frequencyHz))
        return "--";

    static const juce::StringArray noteNames { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

    const auto n = (int) std::round (noteNumberOf (frequencyHz));
    return noteNames[((n % 12) + 12) % 12];
}

float transposeFrequency (float frequencyHz, int semitones)
{
    if (! (frequencyHz > 0.0f))
        return 0.0f;

    return frequencyHz * std::pow (2.0f, (float) semitones / 12.0f);
}

std::optional<TuningAnalysis> analyseTuning (float frequencyHz)
{
    if (! hasPitch (frequencyHz))
        return std::nullopt;

    const auto n = (int) std::round (noteNumberOf (frequencyHz));
    const float target = 440.0f * std::pow (2.0f, (float) (n - 69) / 12.0f);

    TuningAnalysis analysis;
    analysis.cents = 1200.0f * std::log2 (frequencyHz / target);
    analysis.inTune = std::abs (analysis.cents) <= 5.0f;
    analysis.noteName = frequencyToNoteName (target);

    const auto k = juce::String ((int) std::round (std::abs (analysis.cents)));

    if (analysis.inTune)
        analysis.status = "IN TUNE";
    else if (analysis.cents < 0.0f)
        analysis.status = "TUNE UP  " + k + " ct";
    else
        analysis.status = "TUNE DOWN  " + k + " ct";

    return analysis;
}

juce::String withOneDecimal (double value, const char* suffix)
{
    return juce::String (value, 1, false) + suffix;
}

juce::String latencyText (double latencyMs)
{
    return "LATENCY: " + withOneDecimal (latencyMs, " ms");
}
} // namespace tamsel::tuning
