#include "EditorText.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tamsel::tuning;

namespace
{
// The frequency that lies the given cents above 440 Hz.
float centsAboveA (double cents)
{
    return (float) (440.0 * std::pow (2.0, cents / 1200.0));
}

const float halfwayAToBb = centsAboveA (50.0);
} // namespace

TEST (NoteNames, NameTheNearestNoteWithoutOctave)
{
    const struct
    {
        float hz;
        const char* name;
    } cases[] = {
        { 0.0f, "--" },
        { -1.0f, "--" },
        { std::numeric_limits<float>::quiet_NaN(), "--" },
        { std::numeric_limits<float>::infinity(), "--" },
        { 55.0f, "A" },
        { 440.0f, "A" },
        { 466.1638f, "Bb" },
        { 61.74f, "B" },
        { 41.2034f, "E" },
        { 65.4064f, "C" },
        { 69.2957f, "C#" },
        { 92.4986f, "F#" },
        { 103.8262f, "Ab" },
        { 77.7817f, "Eb" },
        { 7.0f, "A" }, // a negative note number still maps onto the twelve names
        { halfwayAToBb, "Bb" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (frequencyToNoteName (c.hz), c.name) << c.hz << " Hz";
}

TEST (TunerReading, StatusTellsWhichWayToTune)
{
    const struct
    {
        float hz;
        const char* note;
        bool inTune;
        const char* status;
    } cases[] = {
        { 440.0f, "A", true, "IN TUNE" },
        { 41.0f, "E", false, "TUNE UP  9 ct" },
        { 200.0f, "G", false, "TUNE DOWN  35 ct" },
        { centsAboveA (4.95), "A", true, "IN TUNE" },
        { centsAboveA (-4.95), "A", true, "IN TUNE" },
        { centsAboveA (5.3), "A", false, "TUNE DOWN  5 ct" },
        { centsAboveA (-5.3), "A", false, "TUNE UP  5 ct" },
        { halfwayAToBb, "Bb", false, "TUNE UP  50 ct" },
    };

    for (const auto& c : cases)
    {
        const auto reading = analyseTuning (c.hz);
        ASSERT_TRUE (reading.has_value()) << c.hz << " Hz";
        EXPECT_EQ (reading->noteName, c.note) << c.hz << " Hz";
        EXPECT_EQ (reading->inTune, c.inTune) << c.hz << " Hz, cents " << reading->cents;
        EXPECT_EQ (reading->status, c.status) << c.hz << " Hz, cents " << reading->cents;
    }

    EXPECT_NEAR (analyseTuning (41.0f)->cents, -8.6f, 0.05f);
    EXPECT_NEAR (analyseTuning (200.0f)->cents, 35.0f, 0.1f);
}

TEST (TunerReading, NoPitchGivesTheIdleView)
{
    for (const float hz : { 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        EXPECT_FALSE (analyseTuning (hz).has_value()) << hz;
}

TEST (Transpose, OneSemitoneDownAndNoPitchStaysNoPitch)
{
    EXPECT_NEAR (transposeFrequency (110.0f, -1), 103.82617f, 1.0e-3f);
    EXPECT_NEAR (transposeFrequency (440.0f, 12), 880.0f, 1.0e-3f);
    EXPECT_EQ (transposeFrequency (0.0f, -1), 0.0f);
    EXPECT_EQ (transposeFrequency (-50.0f, -1), 0.0f);
    EXPECT_EQ (transposeFrequency (std::numeric_limits<float>::quiet_NaN(), -1), 0.0f);
}

TEST (ReadoutText, OneDecimalInFixedNotation)
{
    const struct
    {
        double value;
        const char* suffix;
        const char* text;
    } cases[] = {
        { -0.04, " dB", "-0.0 dB" },
        { 0.04, " dB", "0.0 dB" },
        { -23.44, " dB", "-23.4 dB" },
        { -80.0, " dB", "-80.0 dB" },
        { 2.3, " dB", "2.3 dB" },
        { 103.82617, " Hz", "103.8 Hz" },
        { 440.0, " Hz", "440.0 Hz" },
        { 1.0e7, " Hz", "10000000.0 Hz" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (withOneDecimal (c.value, c.suffix), c.text) << c.value;

    EXPECT_EQ (latencyText (12.0), "LATENCY: 12.0 ms");
    EXPECT_EQ (latencyText (0.0), "LATENCY: 0.0 ms");
    EXPECT_EQ (latencyText (13.3333), "LATENCY: 13.3 ms");
}

// The downtune panel's latency line for the rate the processor was prepared for.
TEST (ReadoutText, LatencyLineFollowsThePreparedRate)
{
    const struct
    {
        double sampleRate;
        const char* text;
    } cases[] = {
        { 44100.0, "LATENCY: 13.1 ms" },  { 48000.0, "LATENCY: 12.0 ms" },  { 88200.0, "LATENCY: 13.1 ms" },
        { 96000.0, "LATENCY: 12.0 ms" },  { 176400.0, "LATENCY: 13.1 ms" }, { 192000.0, "LATENCY: 12.0 ms" },
    };

    for (const auto& c : cases)
    {
        TamselAudioProcessor processor;
        processor.prepareToPlay (c.sampleRate, 512);
        EXPECT_EQ (latencyText (processor.getDownTuneLatencyMs()), c.text) << c.sampleRate << " Hz";
    }
}
